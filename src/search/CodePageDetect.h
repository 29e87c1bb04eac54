// Code-page detection over exactly the supported set. Internal to the search
// library; callers use DetectCodePage (MLangUtils.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace CodePageDetect {

// One of 932, 1200, 1201, 20932, 50220, 65001 for the bytes, or -1 when
// there is nothing to detect (no bytes). Pure ASCII answers 65001.
// When WellFormedUtf8 is given, it is set true only when the answer is 65001
// and every byte was seen to be well-formed UTF-8 on the way (no sequence
// cut off at the end); false says nothing.
//
// MayHold, when given, is asked before the costly part of detection whether
// the bytes may hold what the caller looks for when read in any of some code
// pages; when it says no for every code page the answer can still be,
// detection stops there and answers NotHeld.
using THeldTest = std::function<bool(std::span<const int32_t> CodePages)>;
constexpr int32_t NotHeld = -2;
int32_t Detect(const uint8_t* Data, size_t Size, bool* WellFormedUtf8 = nullptr, const THeldTest* MayHold = nullptr);

}  // namespace CodePageDetect
