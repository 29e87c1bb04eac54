#include "SliceCount.h"

#include "CodePageDecoders.h"

#include <algorithm>
#include <atomic>
#include <cstring>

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

// Checks UTF-8 32 bytes at a time without following its characters: each
// byte is judged by its own high nibble and the nibbles of the byte before
// it through three 16-entry tables, each entry a set of the faults that pair
// could be; a fault is where all three tables agree. A third or fourth byte
// of a sequence is told by the lead two or three bytes back. Gives the same
// answer as the decoder's rule (well-formed UTF-8, no sequence cut off).
class TUtf8Check {
public:
    [[gnu::target("avx2")]] TUtf8Check()
        : FPrev(_mm256_setzero_si256()), FCut(_mm256_setzero_si256()), FError(_mm256_setzero_si256())
    {
    }

    // The next 64 bytes.
    [[gnu::target("avx2")]] void Block(__m256i A, __m256i B)
    {
        Bytes(A);
        Bytes(B);
        // Leads near the end whose sequence must go on into the next block.
        const __m256i Last = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                              -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, char(0xF0 - 1),
                                              char(0xE0 - 1), char(0xC0 - 1));
        FCut = _mm256_subs_epu8(B, Last);
    }
    // A block of ASCII: a sequence cut off before it is a fault.
    [[gnu::target("avx2")]] void Ascii()
    {
        FError = _mm256_or_si256(FError, FCut);
        FCut = _mm256_setzero_si256();
        FPrev = _mm256_setzero_si256();
    }
    [[gnu::target("avx2")]] bool Failed() const { return !_mm256_testz_si256(FError, FError); }

private:
    // The faults a pair of bytes may show (from the byte before's nibbles
    // and the byte's high nibble).
    static constexpr char TooShort = 1 << 0;     // a lead or ASCII after a lead
    static constexpr char TooLong = 1 << 1;      // a continuation after ASCII
    static constexpr char Overlong3 = 1 << 2;    // E0 80-9F
    static constexpr char TooLarge = 1 << 3;     // F4 90-BF, F5-FF 90-BF
    static constexpr char Surrogate = 1 << 4;    // ED A0-BF
    static constexpr char Overlong2 = 1 << 5;    // C0-C1 80-BF
    static constexpr char TooLarge1000 = 1 << 6;  // F5-FF 80-8F
    static constexpr char Overlong4 = 1 << 6;    // F0 80-8F
    static constexpr char TwoConts = char(1 << 7);  // a continuation after a continuation
    static constexpr char Carry = TooShort | TooLong | TwoConts;

    template <int K>
    [[gnu::target("avx2")]] static __m256i Before(__m256i In, __m256i Prev)
    {
        return _mm256_alignr_epi8(In, _mm256_permute2x128_si256(Prev, In, 0x21), 16 - K);
    }

    [[gnu::target("avx2")]] void Bytes(__m256i In)
    {
        const __m256i Nibble = _mm256_set1_epi8(0x0F);
        const __m256i Prev1 = Before<1>(In, FPrev);
        const __m256i High1Table = _mm256_setr_epi8(
            TooLong, TooLong, TooLong, TooLong, TooLong, TooLong, TooLong, TooLong, TwoConts, TwoConts, TwoConts,
            TwoConts, TooShort | Overlong2, TooShort, TooShort | Overlong3 | Surrogate,
            TooShort | TooLarge | TooLarge1000 | Overlong4,
            TooLong, TooLong, TooLong, TooLong, TooLong, TooLong, TooLong, TooLong, TwoConts, TwoConts, TwoConts,
            TwoConts, TooShort | Overlong2, TooShort, TooShort | Overlong3 | Surrogate,
            TooShort | TooLarge | TooLarge1000 | Overlong4);
        constexpr char Big = Carry | TooLarge | TooLarge1000;
        const __m256i Low1Table = _mm256_setr_epi8(
            Carry | Overlong3 | Overlong2 | Overlong4, Carry | Overlong2, Carry, Carry, Carry | TooLarge, Big, Big, Big,
            Big, Big, Big, Big, Big, Big | Surrogate, Big, Big,
            Carry | Overlong3 | Overlong2 | Overlong4, Carry | Overlong2, Carry, Carry, Carry | TooLarge, Big, Big, Big,
            Big, Big, Big, Big, Big, Big | Surrogate, Big, Big);
        constexpr char Cont = TooLong | Overlong2 | TwoConts;
        const __m256i High2Table = _mm256_setr_epi8(
            TooShort, TooShort, TooShort, TooShort, TooShort, TooShort, TooShort, TooShort,
            Cont | Overlong3 | TooLarge1000 | Overlong4, Cont | Overlong3 | TooLarge, Cont | Surrogate | TooLarge,
            Cont | Surrogate | TooLarge, TooShort, TooShort, TooShort, TooShort,
            TooShort, TooShort, TooShort, TooShort, TooShort, TooShort, TooShort, TooShort,
            Cont | Overlong3 | TooLarge1000 | Overlong4, Cont | Overlong3 | TooLarge, Cont | Surrogate | TooLarge,
            Cont | Surrogate | TooLarge, TooShort, TooShort, TooShort, TooShort);
        const __m256i High1 = _mm256_shuffle_epi8(High1Table, _mm256_and_si256(_mm256_srli_epi16(Prev1, 4), Nibble));
        const __m256i Low1 = _mm256_shuffle_epi8(Low1Table, _mm256_and_si256(Prev1, Nibble));
        const __m256i High2 = _mm256_shuffle_epi8(High2Table, _mm256_and_si256(_mm256_srli_epi16(In, 4), Nibble));
        const __m256i Special = _mm256_and_si256(_mm256_and_si256(High1, Low1), High2);
        // A byte two after a lead E0-FF or three after F0-FF must continue
        // the sequence: 80 where it must, to meet the 80 of the tables' TwoConts.
        const __m256i Third = _mm256_subs_epu8(Before<2>(In, FPrev), _mm256_set1_epi8(char(0xE0 - 0x80)));
        const __m256i Fourth = _mm256_subs_epu8(Before<3>(In, FPrev), _mm256_set1_epi8(char(0xF0 - 0x80)));
        const __m256i Must = _mm256_and_si256(_mm256_or_si256(Third, Fourth), _mm256_set1_epi8(char(0x80)));
        FError = _mm256_or_si256(FError, _mm256_xor_si256(Must, Special));
        FPrev = In;
    }

    __m256i FPrev;   // the 32 bytes before
    __m256i FCut;    // non-zero where they end in a cut sequence
    __m256i FError;  // non-zero once a fault was seen
};

// The sums of S in one pass of 64 bytes a step. Units, when asked for,
// with a check that the bytes are well-formed UTF-8 (false when they are
// not; blocks of ASCII need little of it).
template <bool Units>
[[gnu::target("avx2,popcnt")]] bool SumAvx2(const uint8_t* S, qsizetype N, bool Check, TSums& Sums)
{
    const __m256i Cr = _mm256_set1_epi8('\r'), Lf = _mm256_set1_epi8('\n');
    const __m256i BelowLead = _mm256_set1_epi8(char(0xC0));  // signed: 80-BF lie below it
    const __m256i FourLead = _mm256_set1_epi8(char(0xF0));
    TUtf8Check Utf8;
    // The last bytes, fewer than 64, make a block padded with zeros: no
    // line breaks, no part of a character, one unit each (taken off again).
    alignas(32) uint8_t Padded[64];
    const qsizetype Whole = N & ~qsizetype(63);
    for (qsizetype I = 0; I < N; I += 64) {
        __m256i A, B;
        if (I < Whole) {
            A = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(S + I));
            B = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(S + I + 32));
        } else {
            memset(Padded, 0, sizeof Padded);
            memcpy(Padded, S + I, size_t(N - I));
            A = _mm256_load_si256(reinterpret_cast<const __m256i*>(Padded));
            B = _mm256_load_si256(reinterpret_cast<const __m256i*>(Padded + 32));
            if constexpr (Units)
                Sums.Units -= 64 - (N - I);
        }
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
                if (Check)
                    Utf8.Ascii();
                continue;
            }
            const uint64_t Cont = Mask64(_mm256_cmpgt_epi8(BelowLead, A), _mm256_cmpgt_epi8(BelowLead, B));
            const uint64_t Four = Mask64(_mm256_cmpeq_epi8(_mm256_max_epu8(A, FourLead), A),
                                         _mm256_cmpeq_epi8(_mm256_max_epu8(B, FourLead), B));
            Sums.Units += 64 - __builtin_popcountll(Cont) + __builtin_popcountll(Four);
            if (Check) {
                Utf8.Block(A, B);
                if (Utf8.Failed())
                    return false;
            }
        }
    }
    if (Check) {
        Utf8.Ascii();  // nothing may be cut off at the end
        if (Utf8.Failed())
            return false;
    }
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
#ifdef NUBO_COUNT_AVX2
    if (UseAvx2() && Size > 0) {
        TSums Sums;
        return SumAvx2<true>(reinterpret_cast<const uint8_t*>(Data), Size, true, Sums);
    }
#endif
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
