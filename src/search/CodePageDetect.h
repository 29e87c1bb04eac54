// Code-page detection over exactly the supported set. Internal to the search
// library; callers use DetectCodePage (MLangUtils.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace CodePageDetect {

// One of 932, 1200, 1201, 20932, 50220, 65001 for the bytes, or -1 when
// there is nothing to detect (no bytes). Pure ASCII answers 65001.
// When WellFormedUtf8 is given, it is set true only when the answer is 65001
// and every byte was seen to be well-formed UTF-8 on the way (no sequence
// cut off at the end); false says nothing.
int32_t Detect(const uint8_t* Data, size_t Size, bool* WellFormedUtf8 = nullptr);

}  // namespace CodePageDetect
