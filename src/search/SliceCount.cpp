#include "SliceCount.h"

#include "CodePageDecoders.h"

#include <algorithm>
#include <atomic>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define NUBO_COUNT_AVX2 1
#include <immintrin.h>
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

// What a count of line breaks and characters adds up: the searched text
// has one unit per byte that begins a character and one more per four-byte
// form, and each line break becomes CR LF, so a lone CR or LF gains a unit.
struct TSums {
    int64_t Units = 0;   // bytes that begin a character, plus four-byte leads
    int64_t Breaks = 0;  // CR and LF bytes
    int64_t Pairs = 0;   // CR LF pairs
};

TTextCount Finish(const uint8_t* S, qsizetype N, const TSums& Sums)
{
    TTextCount Count;
    if (N <= 0)
        return Count;
    Count.Units = Sums.Units + Sums.Breaks - 2 * Sums.Pairs;
    Count.Lines = Sums.Breaks - Sums.Pairs;
    if (S[N - 1] != '\r' && S[N - 1] != '\n') {
        // The last line gets its CR LF too.
        Count.Units += 2;
        Count.Lines += 1;
    }
    return Count;
}

// Breaks and pairs of one byte at a time, from I to N.
void SumBreaksFrom(const uint8_t* S, qsizetype N, qsizetype I, TSums& Sums)
{
    for (; I < N; ++I) {
        if (S[I] == '\r' || S[I] == '\n') {
            ++Sums.Breaks;
            Sums.Pairs += S[I] == '\r' && I + 1 < N && S[I + 1] == '\n';
        }
    }
}

std::atomic<bool> PortableOnly{false};

#ifdef NUBO_COUNT_AVX2
const bool HasAvx2 = [] {
    __builtin_cpu_init();  // may run before the library's own initialisation
    return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("popcnt") != 0;
}();

bool UseAvx2()
{
    return HasAvx2 && !PortableOnly.load(std::memory_order_relaxed);
}

[[gnu::target("avx2")]] inline uint64_t Mask64(__m256i Low, __m256i High)
{
    return uint64_t(uint32_t(_mm256_movemask_epi8(Low))) | uint64_t(uint32_t(_mm256_movemask_epi8(High))) << 32;
}

// The sums of S in one pass of 64 bytes a step. Units, when asked for,
// with a check that the bytes are well-formed UTF-8 (false when they are
// not): blocks of ASCII need none, the others are checked from where the
// check stands (a character's start) to their end or past it.
template <bool Units>
[[gnu::target("avx2,popcnt")]] bool SumAvx2(const uint8_t* S, qsizetype N, bool Check, TSums& Sums)
{
    const __m256i Cr = _mm256_set1_epi8('\r'), Lf = _mm256_set1_epi8('\n');
    const __m256i BelowLead = _mm256_set1_epi8(char(0xC0));  // signed: 80-BF lie below it
    const __m256i FourLead = _mm256_set1_epi8(char(0xF0));
    size_t Valid = 0;  // the bytes before it are whole well-formed characters
    qsizetype I = 0;
    for (; I + 64 <= N; I += 64) {
        const __m256i A = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(S + I));
        const __m256i B = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(S + I + 32));
        const uint64_t CrMask = Mask64(_mm256_cmpeq_epi8(A, Cr), _mm256_cmpeq_epi8(B, Cr));
        const uint64_t Breaks = CrMask | Mask64(_mm256_cmpeq_epi8(A, Lf), _mm256_cmpeq_epi8(B, Lf));
        if (Breaks) {
            Sums.Breaks += __builtin_popcountll(Breaks);
            if (CrMask) {
                // A CR followed by an LF, also the LF that begins the next block.
                const uint64_t LfMask = Breaks & ~CrMask;
                Sums.Pairs += __builtin_popcountll(CrMask & (LfMask >> 1));
                Sums.Pairs += (CrMask >> 63) && I + 64 < N && S[I + 64] == '\n';
            }
        }
        if constexpr (Units) {
            if (_mm256_testz_si256(_mm256_or_si256(A, B), _mm256_set1_epi8(char(0x80)))) {
                Sums.Units += 64;
                Valid = std::max(Valid, size_t(I + 64));
                continue;
            }
            const uint64_t Cont = Mask64(_mm256_cmpgt_epi8(BelowLead, A), _mm256_cmpgt_epi8(BelowLead, B));
            const uint64_t Four = Mask64(_mm256_cmpeq_epi8(_mm256_max_epu8(A, FourLead), A),
                                         _mm256_cmpeq_epi8(_mm256_max_epu8(B, FourLead), B));
            Sums.Units += 64 - __builtin_popcountll(Cont) + __builtin_popcountll(Four);
            if (Check && Valid < size_t(I + 64) &&
                !CodePageDecoders::Utf8ValidUpTo(S, size_t(N), Valid, size_t(I + 64)))
                return false;
        }
    }
    if constexpr (Units) {
        for (qsizetype K = I; K < N; ++K)
            Sums.Units += ((S[K] & 0xC0) != 0x80) + (S[K] >= 0xF0);
        if (Check && Valid < size_t(N) && !CodePageDecoders::Utf8ValidUpTo(S, size_t(N), Valid, size_t(N)))
            return false;
    }
    SumBreaksFrom(S, N, I, Sums);
    return true;
}
#else
bool UseAvx2()
{
    return false;
}
#endif

// The count of CountUtf8SearchText for well-formed bytes (mark skipped).
TTextCount CountWellFormed(const uint8_t* S, qsizetype N)
{
    TSums Sums;
    if (N <= 0)
        return {};
#ifdef NUBO_COUNT_AVX2
    if (UseAvx2()) {
        SumAvx2<true>(S, N, false, Sums);
        return Finish(S, N, Sums);
    }
#endif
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
        Sums.Units += SumBytes(AccUnits);
        Sums.Breaks += SumBytes(AccBreaks);
        Sums.Pairs += SumBytes(AccPairs);
    }
#endif
    for (qsizetype K = I; K < N; ++K)
        Sums.Units += ((S[K] & 0xC0) != 0x80) + (S[K] >= 0xF0);
    SumBreaksFrom(S, N, I, Sums);
    return Finish(S, N, Sums);
}

}  // namespace

bool CountUtf8SearchText(const char* Data, qsizetype Size, TTextCount& Count)
{
    qsizetype N = Size;
    const uint8_t* S = SkipMark(reinterpret_cast<const uint8_t*>(Data), N);
#ifdef NUBO_COUNT_AVX2
    if (UseAvx2()) {
        // Checked and counted in one pass.
        TSums Sums;
        if (!SumAvx2<true>(S, N, true, Sums))
            return false;
        Count = Finish(S, N, Sums);
        return true;
    }
#endif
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
    const bool Open = S[Size - 1] != '\r' && S[Size - 1] != '\n';  // the last line gets its break too
#ifdef NUBO_COUNT_AVX2
    if (UseAvx2()) {
        TSums Sums;
        SumAvx2<false>(S, Size, false, Sums);
        return Sums.Breaks - Sums.Pairs + (Open ? 1 : 0);
    }
#endif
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

void SetPortableCounting(bool Portable)
{
    PortableOnly.store(Portable, std::memory_order_relaxed);
}

bool WideCountingAvailable()
{
#ifdef NUBO_COUNT_AVX2
    return HasAvx2;
#else
    return false;
#endif
}
