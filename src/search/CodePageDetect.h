// Code-page detection over exactly the supported set. Internal to the search
// library; callers use DetectCodePage (MLangUtils.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace CodePageDetect {

// One of 932, 1200, 1201, 20932, 50220, 65001 for the bytes, or -1 when
// there is nothing to detect (no bytes). Pure ASCII answers 65001.
int32_t Detect(const uint8_t* Data, size_t Size);

}  // namespace CodePageDetect
