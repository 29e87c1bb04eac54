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
    static const std::vector<char16_t> Table = BuildEuc(true);
    return Table.data();
}

}  // namespace CodePageTables
