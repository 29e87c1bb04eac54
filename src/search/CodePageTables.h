// Conversion tables of the Japanese code pages, read once from ICU's
// converters and corrected where Windows decodes differently. Shared by the
// decoders and the detector.
#pragma once

#include <cstdint>

namespace CodePageTables {

inline bool IsShiftJisLead(uint8_t B) { return (B >= 0x81 && B <= 0x9F) || (B >= 0xE0 && B <= 0xFC); }
inline bool IsShiftJisTrail(uint8_t B) { return B >= 0x40 && B <= 0xFC && B != 0x7F; }
inline bool IsEucByte(uint8_t B) { return B >= 0xA1 && B <= 0xFE; }

// Code page 932, a lead and a trail byte: the character, or 0 when unmapped.
// Index: (Lead - 0x80) * 0xC0 + (Trail - 0x40).
const char16_t* ShiftJisPairs();
inline char16_t ShiftJisPair(const char16_t* Pairs, uint8_t Lead, uint8_t Trail)
{
    return Pairs[(Lead - 0x80) * 0xC0 + (Trail - 0x40)];
}

// Code page 932, a byte 80-FF that is not a lead byte: 80 -> U+0080,
// A0 -> U+F8F0, A1-DF -> half-width katakana, FD-FF -> U+F8F1-U+F8F3.
inline char16_t ShiftJisSingle(uint8_t B)
{
    if (B >= 0xA1 && B <= 0xDF)
        return char16_t(0xFF61 + (B - 0xA1));
    switch (B) {
    case 0x80: return 0x0080;
    case 0xA0: return 0xF8F0;
    case 0xFD: return 0xF8F1;
    case 0xFE: return 0xF8F2;
    default: return 0xF8F3;  // FF
    }
}

// EUC-JP two-byte codes A1-FE x A1-FE (JIS X 0208 with the NEC and IBM
// extensions ICU knows; rows 85-94 to private use as Windows does), and the
// three-byte codes 8F A1-FE A1-FE (JIS X 0212, and at 8F F3 F3 - 8F F4 FE
// the IBM extension characters of eucJP-ms). 0 when unmapped.
// Index: (First - 0xA1) * 94 + (Second - 0xA1).
const char16_t* EucJis0208();
const char16_t* EucJis0212();

// ISO-2022-JP, JIS X 0208 as ICU's converter reads it after ESC $ B: the
// character, or 0 when unmapped. Index: (First - 0x21) * 94 + (Second - 0x21).
const char16_t* Iso2022JpJis0208();

}  // namespace CodePageTables
