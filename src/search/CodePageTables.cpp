#include "CodePageTables.h"

#include <unicode/ucnv.h>

#include <memory>
#include <vector>

namespace CodePageTables {

namespace {

struct TConverterCloser {
    void operator()(UConverter* C) const { ucnv_close(C); }
};
using TConverterPtr = std::unique_ptr<UConverter, TConverterCloser>;

// A converter that stops at unmapped bytes, so that "unmapped" can be told
// from a mapping to a substitute-looking character.
TConverterPtr OpenStrict(const char* Name)
{
    UErrorCode Err = U_ZERO_ERROR;
    TConverterPtr C(ucnv_open(Name, &Err));
    if (U_FAILURE(Err))
        return nullptr;
    ucnv_setToUCallBack(C.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &Err);
    return C;
}

// The one UTF-16 unit that Bytes decode to, or 0.
char16_t DecodeOne(UConverter* C, const char* Bytes, int32_t Size)
{
    if (!C)
        return 0;
    UChar Out[4];
    UErrorCode Err = U_ZERO_ERROR;
    int32_t N = ucnv_toUChars(C, Out, 4, Bytes, Size, &Err);
    if (U_FAILURE(Err) || N != 1)
        return 0;
    return char16_t(Out[0]);
}

std::vector<char16_t> BuildShiftJis()
{
    std::vector<char16_t> T(0x80 * 0xC0, 0);
    TConverterPtr C = OpenStrict("windows-31j");
    for (int Lead = 0x81; Lead <= 0xFC; ++Lead) {
        if (!IsShiftJisLead(uint8_t(Lead)))
            continue;
        for (int Trail = 0x40; Trail <= 0xFC; ++Trail) {
            if (!IsShiftJisTrail(uint8_t(Trail)))
                continue;
            const char B[2] = {char(Lead), char(Trail)};
            T[(Lead - 0x80) * 0xC0 + (Trail - 0x40)] = DecodeOne(C.get(), B, 2);
        }
    }
    return T;
}

std::vector<char16_t> BuildEuc(bool ThreeByte)
{
    std::vector<char16_t> T(94 * 94, 0);
    TConverterPtr C = OpenStrict("EUC-JP");
    for (int First = 0xA1; First <= 0xFE; ++First) {
        for (int Second = 0xA1; Second <= 0xFE; ++Second) {
            const char B[3] = {char(0x8F), char(First), char(Second)};
            char16_t U = ThreeByte ? DecodeOne(C.get(), B, 3) : DecodeOne(C.get(), B + 1, 2);
            // Rows 85-94 of the two-byte codes are user-defined characters,
            // which Windows maps to the private use area from U+E000.
            if (!ThreeByte && U == 0 && First >= 0xF5)
                U = char16_t(0xE000 + (First - 0xF5) * 94 + (Second - 0xA1));
            T[(First - 0xA1) * 94 + (Second - 0xA1)] = U;
        }
    }
    return T;
}

// eucJP-ms puts the IBM extension characters that JIS X 0212 lacks at
// 8F F3 F3 - 8F F4 FE, in this order; code page 51932 has each of them as a
// two-byte code (rows 13 and 89-92), given here.
constexpr uint16_t EucJpMsIbmForms[] = {
    0xFCF1, 0xFCF2, 0xFCF3, 0xFCF4, 0xFCF5, 0xFCF6, 0xFCF7, 0xFCF8, 0xFCF9, 0xFCFA, 0xADB5, 0xADB6,
    0xADB7, 0xADB8, 0xADB9, 0xADBA, 0xADBB, 0xADBC, 0xADBD, 0xADBE, 0xFCFD, 0xFCFE, 0xADEA, 0xADE2,
    0xADE4, 0xF9A7, 0xF9AF, 0xF9C1, 0xF9C7, 0xF9CE, 0xF9CF, 0xF9D4, 0xF9D6, 0xF9DA, 0xF9DF, 0xF9E0,
    0xF9E1, 0xF9EE, 0xF9F2, 0xF9F4, 0xF9F5, 0xF9FE, 0xFAA3, 0xFAA7, 0xFAB3, 0xFAB6, 0xFABB, 0xFABE,
    0xFAC6, 0xFACB, 0xFACE, 0xFAD0, 0xFAD4, 0xFAD8, 0xFAE6, 0xFAE7, 0xFAF3, 0xFAFB, 0xFBA3, 0xFBB3,
    0xFBB5, 0xFBB7, 0xFBBA, 0xFBC1, 0xFBC2, 0xFBC3, 0xFBC4, 0xFBC6, 0xFBC9, 0xFBCA, 0xFBCD, 0xFBD1,
    0xFBD2, 0xFBD6, 0xFBD8, 0xFBE1, 0xFBE2, 0xFBE3, 0xFBE4, 0xFBE5, 0xFBED, 0xFBF0, 0xFBF2, 0xFBF4,
    0xFBF5, 0xFBF7, 0xFBF8, 0xFBFA, 0xFBFB, 0xFBFC, 0xFCB9, 0xFCC0, 0xFCCE, 0xFCCF, 0xFCD0, 0xFCD4,
    0xFCD6, 0xFCD8, 0xFCDC, 0xFCDD, 0xFCDF, 0xFCE0, 0xFCE2, 0xFCE5, 0xFCEC, 0xFCEE,
};

// The three-byte table with the eucJP-ms codes above read like their
// two-byte forms.
std::vector<char16_t> BuildEuc0212()
{
    std::vector<char16_t> T = BuildEuc(true);
    const char16_t* TwoByte = EucJis0208();
    size_t Code = (0xF3 - 0xA1) * 94 + (0xF3 - 0xA1);
    for (uint16_t Form : EucJpMsIbmForms) {
        if (T[Code] == 0)
            T[Code] = TwoByte[((Form >> 8) - 0xA1) * 94 + ((Form & 0xFF) - 0xA1)];
        ++Code;
    }
    return T;
}

std::vector<char16_t> BuildIso2022Jp()
{
    std::vector<char16_t> T(94 * 94, 0);
    TConverterPtr C = OpenStrict("ISO-2022-JP");
    for (int First = 0x21; First <= 0x7E; ++First) {
        for (int Second = 0x21; Second <= 0x7E; ++Second) {
            const char B[5] = {0x1B, '$', 'B', char(First), char(Second)};
            const char16_t U = DecodeOne(C.get(), B, 5);
            // Nothing here decodes to ASCII; keep it that way for the decoder.
            T[(First - 0x21) * 94 + (Second - 0x21)] = U >= 0x80 ? U : 0;
        }
    }
    return T;
}

}  // namespace

const char16_t* Iso2022JpJis0208()
{
    static const std::vector<char16_t> Table = BuildIso2022Jp();
    return Table.data();
}

const char16_t* ShiftJisPairs()
{
    static const std::vector<char16_t> Table = BuildShiftJis();
    return Table.data();
}

const char16_t* EucJis0208()
{
    static const std::vector<char16_t> Table = BuildEuc(false);
    return Table.data();
}

const char16_t* EucJis0212()
{
    static const std::vector<char16_t> Table = BuildEuc0212();
    return Table.data();
}

}  // namespace CodePageTables
