#include "SliceCount.h"

#include "CodePageDecoders.h"

#include <algorithm>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Checks well-formed UTF-8 byte by byte, by the decoder's own rule.
class TUtf8Check {
public:
    bool Step(uint8_t B)
    {
        if (FNeed == 0) {
            if (B < 0x80)
                return true;
            CodePageDecoders::TUtf8Lead Lead;
            if (!CodePageDecoders::Utf8Lead(B, Lead))
                return false;
            FNeed = Lead.Need;
            FLo = Lead.Lo;
            FHi = Lead.Hi;
            return true;
        }
        if (B < FLo || B > FHi)
            return false;
        FLo = 0x80;
        FHi = 0xBF;
        --FNeed;
        return true;
    }
    // Inside a sequence: the next byte must continue it.
    bool Pending() const { return FNeed != 0; }

private:
    unsigned FNeed = 0;
    uint8_t FLo = 0x80;
    uint8_t FHi = 0xBF;
};

#ifdef __SSE2__
int64_t SumBytes(__m128i Acc)
{
    const __m128i Sums = _mm_sad_epu8(Acc, _mm_setzero_si128());
    return int64_t(_mm_cvtsi128_si64(Sums)) + int64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(Sums, Sums)));
}
#endif

}  // namespace

bool CountUtf8SearchText(const char* Data, qsizetype Size, TTextCount& Count)
{
    Count = {};
    const auto* S = reinterpret_cast<const uint8_t*>(Data);
    qsizetype N = Size;
    if (N >= 3 && S[0] == 0xEF && S[1] == 0xBB && S[2] == 0xBF) {
        S += 3;
        N -= 3;
    }
    if (N <= 0)
        return true;
    // Each character gives one unit per byte that does not continue a
    // sequence, and one more when it lies beyond the BMP (a four-byte form);
    // each line break becomes CR LF, so a lone CR or LF gains a unit.
    int64_t Units = 0;   // bytes that begin a character, plus four-byte leads
    int64_t Breaks = 0;  // CR and LF bytes
    int64_t Pairs = 0;   // CR LF pairs
    TUtf8Check Check;
    qsizetype I = 0;
#ifdef __SSE2__
    const __m128i NotCont = _mm_set1_epi8(-65);  // 0xBF: bytes above it (signed) begin a character
    const __m128i FourLead = _mm_set1_epi8(char(0xF0));  // and the bytes from it on lead four-byte forms
    const __m128i Cr = _mm_set1_epi8('\r'), Lf = _mm_set1_epi8('\n');
    while (I + 65 <= N) {
        // Byte lanes count up to 4 per round: add them up before they overflow.
        __m128i AccUnits = _mm_setzero_si128(), AccBreaks = _mm_setzero_si128(), AccPairs = _mm_setzero_si128();
        for (int Round = 0; Round < 63 && I + 65 <= N; ++Round) {
            const auto* At = reinterpret_cast<const __m128i*>(S + I);
            const __m128i V0 = _mm_loadu_si128(At), V1 = _mm_loadu_si128(At + 1);
            const __m128i V2 = _mm_loadu_si128(At + 2), V3 = _mm_loadu_si128(At + 3);
            if (!Check.Pending() &&
                _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(V0, V1), _mm_or_si128(V2, V3))) == 0) {
                // 64 ASCII bytes: one unit each, and their line breaks.
                Units += 64;
                const __m128i C0 = _mm_cmpeq_epi8(V0, Cr), C1 = _mm_cmpeq_epi8(V1, Cr);
                const __m128i C2 = _mm_cmpeq_epi8(V2, Cr), C3 = _mm_cmpeq_epi8(V3, Cr);
                AccBreaks = _mm_sub_epi8(AccBreaks, _mm_or_si128(C0, _mm_cmpeq_epi8(V0, Lf)));
                AccBreaks = _mm_sub_epi8(AccBreaks, _mm_or_si128(C1, _mm_cmpeq_epi8(V1, Lf)));
                AccBreaks = _mm_sub_epi8(AccBreaks, _mm_or_si128(C2, _mm_cmpeq_epi8(V2, Lf)));
                AccBreaks = _mm_sub_epi8(AccBreaks, _mm_or_si128(C3, _mm_cmpeq_epi8(V3, Lf)));
                if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(C0, C1), _mm_or_si128(C2, C3)))) {
                    for (qsizetype K = I; K < I + 64; ++K)
                        Pairs += S[K] == '\r' && S[K + 1] == '\n';
                }
                I += 64;
                continue;
            }
            // A block of 16 with other bytes: checked one by one.
            for (int K = 0; K < 16; ++K)
                if (!Check.Step(S[I + K]))
                    return false;
            const __m128i Next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S + I + 1));
            AccUnits = _mm_sub_epi8(AccUnits, _mm_cmpgt_epi8(V0, NotCont));
            AccUnits = _mm_sub_epi8(AccUnits, _mm_cmpeq_epi8(_mm_max_epu8(V0, FourLead), V0));
            const __m128i IsCr = _mm_cmpeq_epi8(V0, Cr);
            AccBreaks = _mm_sub_epi8(AccBreaks, _mm_or_si128(IsCr, _mm_cmpeq_epi8(V0, Lf)));
            AccPairs = _mm_sub_epi8(AccPairs, _mm_and_si128(IsCr, _mm_cmpeq_epi8(Next, Lf)));
            I += 16;
        }
        Units += SumBytes(AccUnits);
        Breaks += SumBytes(AccBreaks);
        Pairs += SumBytes(AccPairs);
    }
#endif
    for (; I < N; ++I) {
        const uint8_t B = S[I];
        if (!Check.Step(B))
            return false;
        Units += (B & 0xC0) != 0x80;
        Units += B >= 0xF0;
        if (B == '\r' || B == '\n') {
            ++Breaks;
            Pairs += B == '\r' && I + 1 < N && S[I + 1] == '\n';
        }
    }
    if (Check.Pending())
        return false;  // a sequence cut off at the end
    Count.Units = Units + Breaks - 2 * Pairs;
    Count.Lines = Breaks - Pairs;
    if (S[N - 1] != '\r' && S[N - 1] != '\n') {
        // The last line gets its CR LF too.
        Count.Units += 2;
        Count.Lines += 1;
    }
    return true;
}

int64_t CountSearchTextLines(const char* Data, qsizetype Size)
{
    const auto* S = reinterpret_cast<const uint8_t*>(Data);
    if (Size <= 0)
        return 0;
    int64_t Breaks = 0, Pairs = 0;
    qsizetype I = 0;
#ifdef __SSE2__
    const __m128i Cr = _mm_set1_epi8('\r'), Lf = _mm_set1_epi8('\n');
    while (I + 65 <= Size) {
        // Byte lanes count up to 4 per round: add them up before they overflow.
        __m128i Acc = _mm_setzero_si128();
        for (int Round = 0; Round < 63 && I + 65 <= Size; ++Round, I += 64) {
            const auto* At = reinterpret_cast<const __m128i*>(S + I);
            const __m128i V0 = _mm_loadu_si128(At), V1 = _mm_loadu_si128(At + 1);
            const __m128i V2 = _mm_loadu_si128(At + 2), V3 = _mm_loadu_si128(At + 3);
            const __m128i C0 = _mm_cmpeq_epi8(V0, Cr), C1 = _mm_cmpeq_epi8(V1, Cr);
            const __m128i C2 = _mm_cmpeq_epi8(V2, Cr), C3 = _mm_cmpeq_epi8(V3, Cr);
            Acc = _mm_sub_epi8(Acc, _mm_or_si128(C0, _mm_cmpeq_epi8(V0, Lf)));
            Acc = _mm_sub_epi8(Acc, _mm_or_si128(C1, _mm_cmpeq_epi8(V1, Lf)));
            Acc = _mm_sub_epi8(Acc, _mm_or_si128(C2, _mm_cmpeq_epi8(V2, Lf)));
            Acc = _mm_sub_epi8(Acc, _mm_or_si128(C3, _mm_cmpeq_epi8(V3, Lf)));
            if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(C0, C1), _mm_or_si128(C2, C3)))) {
                for (qsizetype K = I; K < I + 64; ++K)
                    Pairs += S[K] == '\r' && S[K + 1] == '\n';
            }
        }
        Breaks += SumBytes(Acc);
    }
#endif
    for (; I < Size; ++I) {
        if (S[I] == '\r' || S[I] == '\n') {
            ++Breaks;
            Pairs += S[I] == '\r' && I + 1 < Size && S[I + 1] == '\n';
        }
    }
    const bool Open = S[Size - 1] != '\r' && S[Size - 1] != '\n';  // the last line gets its break too
    return Breaks - Pairs + (Open ? 1 : 0);
}

qsizetype CountLineFeeds(const char16_t* Text, qsizetype Length)
{
    qsizetype Count = 0;
    qsizetype I = 0;
#ifdef __SSE2__
    const __m128i Lf = _mm_set1_epi16(u'\n');
    while (Length - I >= 8) {
        // Each lane counts down by one per LF; sum before a lane can overflow.
        __m128i Acc = _mm_setzero_si128();
        const qsizetype Blocks = std::min<qsizetype>((Length - I) / 8, 0x7FFF);
        for (qsizetype B = 0; B < Blocks; ++B, I += 8) {
            const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Text + I));
            Acc = _mm_sub_epi16(Acc, _mm_cmpeq_epi16(V, Lf));
        }
        alignas(16) uint16_t Lanes[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(Lanes), Acc);
        for (const uint16_t L : Lanes)
            Count += L;
    }
#endif
    for (; I < Length; ++I)
        Count += Text[I] == u'\n';
    return Count;
}
