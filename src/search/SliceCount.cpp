#include "SliceCount.h"

#include "CodePageDecoders.h"

#include <algorithm>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

#ifdef __SSE2__
int64_t SumBytes(__m128i Acc)
{
    const __m128i Sums = _mm_sad_epu8(Acc, _mm_setzero_si128());
    return int64_t(_mm_cvtsi128_si64(Sums)) + int64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(Sums, Sums)));
}
#endif

const uint8_t* SkipMark(const uint8_t* S, qsizetype& N)
{
    if (N >= 3 && S[0] == 0xEF && S[1] == 0xBB && S[2] == 0xBF) {
        N -= 3;
        return S + 3;
    }
    return S;
}

// The count of CountUtf8SearchText for well-formed bytes (mark skipped).
TTextCount CountWellFormed(const uint8_t* S, qsizetype N)
{
    TTextCount Count;
    if (N <= 0)
        return Count;
    // Each character gives one unit per byte that does not continue a
    // sequence, and one more when it lies beyond the BMP (a four-byte form);
    // each line break becomes CR LF, so a lone CR or LF gains a unit.
    int64_t Units = 0;   // bytes that begin a character, plus four-byte leads
    int64_t Breaks = 0;  // CR and LF bytes
    int64_t Pairs = 0;   // CR LF pairs
    qsizetype I = 0;
#ifdef __SSE2__
    const __m128i NotCont = _mm_set1_epi8(-65);  // 0xBF: bytes above it (signed) begin a character
    const __m128i FourLead = _mm_set1_epi8(char(0xF0));  // and the bytes from it on lead four-byte forms
    const __m128i Cr = _mm_set1_epi8('\r'), Lf = _mm_set1_epi8('\n');
    while (I + 17 <= N) {
        // Byte lanes count up to 2 per block: add them up before they overflow.
        __m128i AccUnits = _mm_setzero_si128(), AccBreaks = _mm_setzero_si128(), AccPairs = _mm_setzero_si128();
        for (int Round = 0; Round < 127 && I + 17 <= N; ++Round, I += 16) {
            const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S + I));
            const __m128i Next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S + I + 1));
            AccUnits = _mm_sub_epi8(AccUnits, _mm_cmpgt_epi8(V, NotCont));
            AccUnits = _mm_sub_epi8(AccUnits, _mm_cmpeq_epi8(_mm_max_epu8(V, FourLead), V));
            const __m128i IsCr = _mm_cmpeq_epi8(V, Cr);
            AccBreaks = _mm_sub_epi8(AccBreaks, _mm_or_si128(IsCr, _mm_cmpeq_epi8(V, Lf)));
            AccPairs = _mm_sub_epi8(AccPairs, _mm_and_si128(IsCr, _mm_cmpeq_epi8(Next, Lf)));
        }
        Units += SumBytes(AccUnits);
        Breaks += SumBytes(AccBreaks);
        Pairs += SumBytes(AccPairs);
    }
#endif
    for (; I < N; ++I) {
        const uint8_t B = S[I];
        Units += (B & 0xC0) != 0x80;
        Units += B >= 0xF0;
        if (B == '\r' || B == '\n') {
            ++Breaks;
            Pairs += B == '\r' && I + 1 < N && S[I + 1] == '\n';
        }
    }
    Count.Units = Units + Breaks - 2 * Pairs;
    Count.Lines = Breaks - Pairs;
    if (S[N - 1] != '\r' && S[N - 1] != '\n') {
        // The last line gets its CR LF too.
        Count.Units += 2;
        Count.Lines += 1;
    }
    return Count;
}

}  // namespace

bool CountUtf8SearchText(const char* Data, qsizetype Size, TTextCount& Count)
{
    qsizetype N = Size;
    const uint8_t* S = SkipMark(reinterpret_cast<const uint8_t*>(Data), N);
    if (CodePageDecoders::Utf8ValidLength(S, size_t(N)) != size_t(N))
        return false;
    Count = CountWellFormed(S, N);
    return true;
}

TTextCount CountWellFormedUtf8SearchText(const char* Data, qsizetype Size)
{
    qsizetype N = Size;
    const uint8_t* S = SkipMark(reinterpret_cast<const uint8_t*>(Data), N);
    return CountWellFormed(S, N);
}

bool IsWellFormedUtf8(const char* Data, qsizetype Size)
{
    return Size <= 0 ||
           CodePageDecoders::Utf8ValidLength(reinterpret_cast<const uint8_t*>(Data), size_t(Size)) == size_t(Size);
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
