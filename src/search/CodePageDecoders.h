// The decoders of the code pages we decode ourselves, written against a
// "sink" that receives the UTF-16 units, so that the same code fills a string,
// builds the searched text, or scores a reading for the detector.
// Internal to the search library.
#pragma once

#include "CodePageTables.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define NUBO_SSE2 1
#endif

namespace CodePageDecoders {

using namespace CodePageTables;

constexpr char16_t Replacement = 0xFFFD;

// ---------------------------------------------------------------------------
// Byte helpers. ASCII stretches are the common case, so they go 16 bytes at a
// time where SSE2 is there.

// Length of the leading run of bytes below 0x80.
inline size_t AsciiRun(const uint8_t* S, size_t N)
{
    size_t I = 0;
#ifdef NUBO_SSE2
    for (; I + 16 <= N; I += 16) {
        int Mask = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(S + I)));
        if (Mask)
            return I + std::countr_zero(unsigned(Mask));
    }
#endif
    while (I < N && S[I] < 0x80)
        ++I;
    return I;
}

// Offset of the first CR or LF, or N.
inline size_t FindBreak(const uint8_t* S, size_t N)
{
    size_t I = 0;
#ifdef NUBO_SSE2
    const __m128i Cr = _mm_set1_epi8('\r'), Lf = _mm_set1_epi8('\n');
    for (; I + 16 <= N; I += 16) {
        __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S + I));
        int Mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(V, Cr), _mm_cmpeq_epi8(V, Lf)));
        if (Mask)
            return I + std::countr_zero(unsigned(Mask));
    }
#endif
    while (I < N && S[I] != '\r' && S[I] != '\n')
        ++I;
    return I;
}

inline void Widen(const uint8_t* S, size_t N, char16_t* D)
{
    size_t I = 0;
#ifdef NUBO_SSE2
    const __m128i Zero = _mm_setzero_si128();
    for (; I + 16 <= N; I += 16) {
        __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S + I));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(D + I), _mm_unpacklo_epi8(V, Zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(D + I + 8), _mm_unpackhi_epi8(V, Zero));
    }
#endif
    for (; I < N; ++I)
        D[I] = S[I];
}

// What a pre-pass learns to size the output: lone CR and lone LF bytes (each
// grows by one unit in the searched text), and for UTF-8 the number of UTF-16
// units that valid input gives.
struct TByteCounts {
    size_t LoneBreaks = 0;
    size_t Utf8Units = 0;
};

inline TByteCounts CountBytes(const uint8_t* S, size_t N, bool WantUtf8)
{
    size_t Cr = 0, Lf = 0, Pairs = 0, Continuations = 0, FourByteLeads = 0;
    size_t I = 0;
#ifdef NUBO_SSE2
    const __m128i CrV = _mm_set1_epi8('\r'), LfV = _mm_set1_epi8('\n');
    const __m128i ContLimit = _mm_set1_epi8(char(0xC0));  // signed: 80-BF are below C0
    const __m128i FourLimit = _mm_set1_epi8(char(0xEF));  // signed: F0-FF are above EF
    for (; I + 16 <= N; I += 16) {
        __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S + I));
        unsigned CrMask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(V, CrV)));
        unsigned LfMask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(V, LfV)));
        Cr += std::popcount(CrMask);
        Lf += std::popcount(LfMask);
        Pairs += std::popcount(CrMask & (LfMask >> 1));
        if ((CrMask & 0x8000) && I + 16 < N && S[I + 16] == '\n')
            ++Pairs;
        if (WantUtf8) {
            Continuations += std::popcount(unsigned(_mm_movemask_epi8(_mm_cmplt_epi8(V, ContLimit))));
            __m128i Four = _mm_and_si128(_mm_cmpgt_epi8(V, FourLimit), _mm_cmplt_epi8(V, _mm_setzero_si128()));
            FourByteLeads += std::popcount(unsigned(_mm_movemask_epi8(Four)));
        }
    }
#endif
    for (; I < N; ++I) {
        uint8_t B = S[I];
        if (B == '\r') {
            ++Cr;
            if (I + 1 < N && S[I + 1] == '\n')
                ++Pairs;
        } else if (B == '\n') {
            ++Lf;
        } else if (B >= 0x80 && B <= 0xBF) {
            ++Continuations;
        } else if (B >= 0xF0) {
            ++FourByteLeads;
        }
    }
    TByteCounts R;
    R.LoneBreaks = (Cr - Pairs) + (Lf - Pairs);
    R.Utf8Units = N - Continuations + FourByteLeads;
    return R;
}

inline char16_t Unit16(const uint8_t* S, bool BigEndian)
{
    return BigEndian ? char16_t((S[0] << 8) | S[1]) : char16_t(S[0] | (S[1] << 8));
}

inline size_t CountLoneBreaks16(const uint8_t* S, size_t N, bool BigEndian)
{
    size_t Count = 0;
    for (size_t I = 0; I + 1 < N; I += 2) {
        char16_t U = Unit16(S + I, BigEndian);
        if (U == '\n')
            ++Count;
        else if (U == '\r') {
            if (I + 3 < N && Unit16(S + I + 2, BigEndian) == '\n')
                I += 2;  // CR LF stays as it is
            else
                ++Count;
        }
    }
    return Count;
}

// ---------------------------------------------------------------------------
// Decoders. Each takes a block of bytes and returns how many it used; unless
// `Final`, an incomplete sequence at the end of the block is left for the
// next block. Invalid bytes become U+FFFD; a sequence that breaks off is
// replaced as far as it went and the breaking byte is read again.

template <class TSink>
size_t DecodeUtf8(const uint8_t* S, size_t N, bool Final, TSink& Out)
{
    size_t I = 0;
    while (I < N) {
        uint8_t B = S[I];
        if (B < 0x80) {
            size_t K = AsciiRun(S + I, N - I);
            Out.PutAscii(S + I, K);
            I += K;
            continue;
        }
        size_t Need;
        uint8_t Lo = 0x80, Hi = 0xBF;
        uint32_t Cp;
        if (B >= 0xC2 && B <= 0xDF) {
            Need = 1;
            Cp = B & 0x1F;
        } else if (B >= 0xE0 && B <= 0xEF) {
            Need = 2;
            Cp = B & 0x0F;
            if (B == 0xE0)
                Lo = 0xA0;
            else if (B == 0xED)
                Hi = 0x9F;
        } else if (B >= 0xF0 && B <= 0xF4) {
            Need = 3;
            Cp = B & 0x07;
            if (B == 0xF0)
                Lo = 0x90;
            else if (B == 0xF4)
                Hi = 0x8F;
        } else {
            Out.Put(Replacement);
            ++I;
            continue;
        }
        size_t K = 1;
        for (; K <= Need; ++K) {
            if (I + K >= N)
                break;
            uint8_t C = S[I + K];
            if (C < Lo || C > Hi)
                break;
            Lo = 0x80;
            Hi = 0xBF;
            Cp = (Cp << 6) | (C & 0x3F);
        }
        if (K <= Need) {
            if (I + K >= N && !Final)
                return I;  // wait for the rest of the sequence
            Out.Put(Replacement);
            I += K;
            continue;
        }
        if (Cp >= 0x10000) {
            Cp -= 0x10000;
            Out.Put(char16_t(0xD800 + (Cp >> 10)));
            Out.Put(char16_t(0xDC00 + (Cp & 0x3FF)));
        } else {
            Out.Put(char16_t(Cp));
        }
        I += Need + 1;
    }
    return I;
}

template <class TSink>
size_t DecodeUtf16(const uint8_t* S, size_t N, bool Final, bool BigEndian, TSink& Out)
{
    size_t I = 0;
    while (I + 1 < N) {
        char16_t U = Unit16(S + I, BigEndian);
        if (U < 0xD800 || U > 0xDFFF) {
            Out.Put(U);
            I += 2;
        } else if (U <= 0xDBFF) {
            if (I + 3 < N) {
                char16_t L = Unit16(S + I + 2, BigEndian);
                if (L >= 0xDC00 && L <= 0xDFFF) {
                    Out.Put(U);
                    Out.Put(L);
                    I += 4;
                } else {
                    Out.Put(Replacement);
                    I += 2;
                }
            } else {
                if (!Final)
                    return I;
                Out.Put(Replacement);
                I += 2;
            }
        } else {
            Out.Put(Replacement);  // a low surrogate on its own
            I += 2;
        }
    }
    return Final ? N : I;  // an odd last byte is ignored
}

template <class TSink>
size_t DecodeShiftJis(const uint8_t* S, size_t N, bool Final, TSink& Out)
{
    const char16_t* Pairs = ShiftJisPairs();
    size_t I = 0;
    while (I < N) {
        uint8_t B = S[I];
        if (B < 0x80) {
            size_t K = AsciiRun(S + I, N - I);
            Out.PutAscii(S + I, K);
            I += K;
        } else if (IsShiftJisLead(B)) {
            if (I + 1 >= N) {
                if (!Final)
                    return I;
                Out.Put(Replacement);
                ++I;
            } else if (IsShiftJisTrail(S[I + 1])) {
                char16_t C = ShiftJisPair(Pairs, B, S[I + 1]);
                Out.Put(C ? C : Replacement);
                I += 2;
            } else {
                Out.Put(Replacement);
                ++I;
            }
        } else {
            Out.Put(ShiftJisSingle(B));
            ++I;
        }
    }
    return I;
}

template <class TSink>
size_t DecodeEucJp(const uint8_t* S, size_t N, bool Final, TSink& Out)
{
    const char16_t* Jis0208 = EucJis0208();
    const char16_t* Jis0212 = EucJis0212();
    size_t I = 0;
    while (I < N) {
        uint8_t B = S[I];
        if (B < 0x80) {
            size_t K = AsciiRun(S + I, N - I);
            Out.PutAscii(S + I, K);
            I += K;
            continue;
        }
        size_t Need = (B == 0x8F) ? 2 : (B == 0x8E || IsEucByte(B)) ? 1 : 0;
        if (Need == 0) {
            Out.Put(Replacement);
            ++I;
            continue;
        }
        size_t K = 1;
        for (; K <= Need && I + K < N; ++K) {
            uint8_t C = S[I + K];
            bool Ok = (B == 0x8E) ? (C >= 0xA1 && C <= 0xDF) : IsEucByte(C);
            if (!Ok)
                break;
        }
        if (K <= Need) {
            if (I + K >= N && !Final)
                return I;
            Out.Put(Replacement);
            I += K;
            continue;
        }
        char16_t C;
        if (B == 0x8E)
            C = char16_t(0xFF61 + (S[I + 1] - 0xA1));
        else if (B == 0x8F)
            C = Jis0212[(S[I + 1] - 0xA1) * 94 + (S[I + 2] - 0xA1)];
        else
            C = Jis0208[(B - 0xA1) * 94 + (S[I + 1] - 0xA1)];
        Out.Put(C ? C : Replacement);
        I += Need + 1;
    }
    return I;
}

}  // namespace CodePageDecoders
