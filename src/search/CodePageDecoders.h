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
// time where SSE2 is there (always on x86-64).

// Length of the leading run of bytes below 0x80. Long runs go 64 bytes a
// step (the high bits of four blocks tested at once), the rest 16.
inline size_t AsciiRun(const uint8_t* S, size_t N)
{
    size_t I = 0;
#ifdef NUBO_SSE2
    for (; I + 64 <= N; I += 64) {
        const __m128i A = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S + I));
        const __m128i B = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S + I + 16));
        const __m128i C = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S + I + 32));
        const __m128i D = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S + I + 48));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(A, B), _mm_or_si128(C, D))))
            break;
    }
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

inline char16_t Unit16(const uint8_t* S, bool BigEndian)
{
    return BigEndian ? char16_t((S[0] << 8) | S[1]) : char16_t(S[0] | (S[1] << 8));
}

// Length, in units, of the leading run of UTF-16 units (N units available)
// that are neither surrogates nor CR or LF: those need no more than copying.
inline size_t PlainUnits16(const uint8_t* S, size_t N, bool BigEndian)
{
    size_t I = 0;
#ifdef NUBO_SSE2
    const __m128i Cr = _mm_set1_epi16(0x000D), Lf = _mm_set1_epi16(0x000A);
    const __m128i SurrogateBits = _mm_set1_epi16(short(0xF800)), Surrogate = _mm_set1_epi16(short(0xD800));
    for (; I + 8 <= N; I += 8) {
        __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S + 2 * I));
        if (BigEndian)
            V = _mm_or_si128(_mm_slli_epi16(V, 8), _mm_srli_epi16(V, 8));
        __m128i Stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(V, Cr), _mm_cmpeq_epi16(V, Lf)),
                                    _mm_cmpeq_epi16(_mm_and_si128(V, SurrogateBits), Surrogate));
        if (int Mask = _mm_movemask_epi8(Stop))
            return I + std::countr_zero(unsigned(Mask)) / 2;
    }
#endif
    for (; I < N; ++I) {
        char16_t U = Unit16(S + 2 * I, BigEndian);
        if (U == '\r' || U == '\n' || (U >= 0xD800 && U <= 0xDFFF))
            break;
    }
    return I;
}

// Copies N UTF-16 units from bytes in the given order.
inline void CopyUnits16(const uint8_t* S, size_t N, bool BigEndian, char16_t* D)
{
    if (!BigEndian) {
        std::memcpy(D, S, N * sizeof(char16_t));
        return;
    }
    size_t I = 0;
#ifdef NUBO_SSE2
    for (; I + 8 <= N; I += 8) {
        __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S + 2 * I));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(D + I), _mm_or_si128(_mm_slli_epi16(V, 8), _mm_srli_epi16(V, 8)));
    }
#endif
    for (; I < N; ++I)
        D[I] = Unit16(S + 2 * I, true);
}

// ---------------------------------------------------------------------------
// Decoders. Each takes a block of bytes and returns how many it used; unless
// `Final`, an incomplete sequence at the end of the block is left for the
// next block. Invalid bytes become U+FFFD; a sequence that breaks off is
// replaced as far as it went and the breaking byte is read again.
//
// A sink offers:
//   size_t PutAsciiRun(const uint8_t* S, size_t Avail)
//       S[0] is below 0x80: take the whole run of such bytes that starts at
//       S (at most Avail bytes, all readable) and return its length. A CR
//       and the LF after it are always in the same run.
//   void PutChar(char16_t C)      one unit that is neither CR nor LF
//   void PutInvalid()             U+FFFD for an invalid sequence
//   void PutUnit(char16_t C)      any unit (UTF-16 input)
//   void PutPlainUnits16(const uint8_t* S, size_t N, bool BigEndian)
//       N units of UTF-16 input that PlainUnits16 let through; or instead
//   size_t PutUnitRun16(const uint8_t* S, size_t Avail, bool BigEndian)
//       take the run of units up to the first surrogate (at most Avail
//       units, all readable; a CR and the LF after it always in the same
//       run) and return its length
//   bool Enough() const           (optional) true: stop; the decoder returns
//                                 where it is (checked between characters,
//                                 not inside a run of them)

template <class TSink>
inline bool Enough(const TSink& Out)
{
    if constexpr (requires { Out.Enough(); })
        return Out.Enough();
    else
        return false;
}

// Well-formed UTF-8: a lead byte, the number of continuation bytes after it
// and the range its first continuation byte must lie in (the others lie in
// 80..BF), which rules out overlong forms, surrogates and values above
// U+10FFFF. False for a byte that begins no sequence.
struct TUtf8Lead {
    uint8_t Need = 0;
    uint8_t Lo = 0x80;
    uint8_t Hi = 0xBF;
};
inline bool Utf8Lead(uint8_t B, TUtf8Lead& Lead)
{
    Lead = {};
    if (B >= 0xC2 && B <= 0xDF) {
        Lead.Need = 1;
    } else if (B >= 0xE0 && B <= 0xEF) {
        Lead.Need = 2;
        if (B == 0xE0)
            Lead.Lo = 0xA0;
        else if (B == 0xED)
            Lead.Hi = 0x9F;
    } else if (B >= 0xF0 && B <= 0xF4) {
        Lead.Need = 3;
        if (B == 0xF0)
            Lead.Lo = 0x90;
        else if (B == 0xF4)
            Lead.Hi = 0x8F;
    } else {
        return false;
    }
    return true;
}

template <class TSink>
size_t DecodeUtf8(const uint8_t* S, size_t N, bool Final, TSink& Out)
{
    size_t I = 0;
    while (I < N) {
        if (Enough(Out))
            return I;
        uint8_t B = S[I];
        if (B < 0x80) {
            I += Out.PutAsciiRun(S + I, N - I);
            continue;
        }
        // The common well-formed two- and three-byte forms first; a run of
        // three-byte characters (Japanese text) stays in its own loop.
        if (B >= 0xE0 && B <= 0xEF) {
            size_t Start = I;
            while (I + 2 < N) {
                const uint8_t L = S[I], C1 = S[I + 1], C2 = S[I + 2];
                if ((L & 0xF0) != 0xE0 || (C1 & 0xC0) != 0x80 || (C2 & 0xC0) != 0x80)
                    break;
                const char16_t U = char16_t(((L & 0x0F) << 12) | ((C1 & 0x3F) << 6) | (C2 & 0x3F));
                if (U < 0x800 || (U >= 0xD800 && U <= 0xDFFF))
                    break;
                Out.PutChar(U);
                I += 3;
            }
            if (I != Start)
                continue;
        } else if (B >= 0xC2 && B <= 0xDF && I + 1 < N && (S[I + 1] & 0xC0) == 0x80) {
            Out.PutChar(char16_t(((B & 0x1F) << 6) | (S[I + 1] & 0x3F)));
            I += 2;
            continue;
        }
        TUtf8Lead Lead;
        if (!Utf8Lead(B, Lead)) {
            Out.PutInvalid();
            ++I;
            continue;
        }
        const size_t Need = Lead.Need;
        uint8_t Lo = Lead.Lo, Hi = Lead.Hi;
        uint32_t Cp = B & (0x7Fu >> (Need + 1));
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
            Out.PutInvalid();
            I += K;
            continue;
        }
        if (Cp >= 0x10000) {
            Cp -= 0x10000;
            Out.PutChar(char16_t(0xD800 + (Cp >> 10)));
            Out.PutChar(char16_t(0xDC00 + (Cp & 0x3FF)));
        } else {
            Out.PutChar(char16_t(Cp));
        }
        I += Need + 1;
    }
    return I;
}

// The length of the well-formed UTF-8 sequence at S (S[0] >= 0x80, Avail
// bytes readable), or 0 when it is invalid or cut off.
inline size_t Utf8SequenceLength(const uint8_t* S, size_t Avail)
{
    TUtf8Lead Lead;
    if (!Utf8Lead(S[0], Lead) || Avail <= Lead.Need)
        return 0;
    if (S[1] < Lead.Lo || S[1] > Lead.Hi)
        return 0;
    for (size_t K = 2; K <= Lead.Need; ++K)
        if ((S[K] & 0xC0) != 0x80)
            return 0;
    return Lead.Need + 1;
}

// Moves I over whole characters of S while it is below End; false, with I at
// its start, at a sequence that is not well-formed UTF-8.
inline bool Utf8CharsUpTo(const uint8_t* S, size_t N, size_t& I, size_t End)
{
    while (I < End) {
        if (S[I] < 0x80) {
            ++I;
        } else if (const size_t K = Utf8SequenceLength(S + I, N - I)) {
            I += K;
        } else {
            return false;
        }
    }
    return true;
}

// The length of the longest prefix of S that is well-formed UTF-8 and ends
// between characters: N when all of it is. Checks 16 bytes at a time both
// over ASCII and over the three-byte characters of Japanese text; other
// sequences go one by one.
inline size_t Utf8ValidLength(const uint8_t* S, size_t N)
{
    size_t I = 0;
#ifdef NUBO_SSE2
    const __m128i ContLimit = _mm_set1_epi8(char(0xC0)), HighNibble = _mm_set1_epi8(char(0xF0));
    const __m128i E0 = _mm_set1_epi8(char(0xE0)), ED = _mm_set1_epi8(char(0xED));
    while (I + 16 <= N) {
        const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S + I));
        const unsigned High = unsigned(_mm_movemask_epi8(V));
        if (!High) {
            I += AsciiRun(S + I, N - I);
            continue;
        }
        // I is at the start of a character. The block passes when its bytes
        // of 80-FF are leads E1-EC or EE-EF (E0 and ED limit the next byte)
        // each followed by two continuation bytes (80-BF), and continuation
        // bytes nowhere else; a character that the block's end cuts is left
        // for the next block.
        const __m128i Cont = _mm_cmplt_epi8(V, ContLimit);  // signed: 80-BF only
        const __m128i Lead = _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi8(V, E0), _mm_cmpeq_epi8(V, ED)),
                                              _mm_cmpeq_epi8(_mm_and_si128(V, HighNibble), E0));
        const __m128i Expected = _mm_or_si128(_mm_slli_si128(Lead, 1), _mm_slli_si128(Lead, 2));
        const unsigned ContMask = unsigned(_mm_movemask_epi8(Cont));
        const unsigned LeadMask = unsigned(_mm_movemask_epi8(Lead));
        if ((ContMask | LeadMask) == High && ContMask == unsigned(_mm_movemask_epi8(Expected))) {
            const unsigned Cut = LeadMask & 0xC000;  // leads whose character goes on past the block
            I += Cut ? unsigned(std::countr_zero(Cut)) : 16;
            continue;
        }
        // One character at a time to the end of the block.
        if (!Utf8CharsUpTo(S, N, I, I + 16))
            return I;
    }
#endif
    Utf8CharsUpTo(S, N, I, N);
    return I;
}

template <class TSink>
size_t DecodeUtf16(const uint8_t* S, size_t N, bool Final, bool BigEndian, TSink& Out)
{
    size_t I = 0;
    while (I + 1 < N) {
        if (Enough(Out))
            return I;
        if constexpr (requires { Out.PutUnitRun16(S, N, BigEndian); }) {
            // The sink takes plain units and line breaks itself.
            I += 2 * Out.PutUnitRun16(S + I, (N - I) / 2, BigEndian);
            if (I + 1 >= N)
                break;
        } else if (size_t K = PlainUnits16(S + I, (N - I) / 2, BigEndian)) {
            Out.PutPlainUnits16(S + I, K, BigEndian);
            I += 2 * K;
            if (I + 1 >= N)
                break;
        }
        char16_t U = Unit16(S + I, BigEndian);
        if (U < 0xD800 || U > 0xDFFF) {
            Out.PutUnit(U);
            I += 2;
        } else if (U <= 0xDBFF) {
            if (I + 3 < N) {
                char16_t L = Unit16(S + I + 2, BigEndian);
                if (L >= 0xDC00 && L <= 0xDFFF) {
                    Out.PutUnit(U);
                    Out.PutUnit(L);
                    I += 4;
                } else {
                    Out.PutUnit(Replacement);
                    I += 2;
                }
            } else {
                if (!Final)
                    return I;
                Out.PutUnit(Replacement);
                I += 2;
            }
        } else {
            Out.PutUnit(Replacement);  // a low surrogate on its own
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
        if (Enough(Out))
            return I;
        uint8_t B = S[I];
        if (B < 0x80) {
            I += Out.PutAsciiRun(S + I, N - I);
        } else if (IsShiftJisLead(B)) {
            // A run of mapped pairs (Japanese text) stays in its own loop.
            const size_t Start = I;
            while (I + 1 < N && IsShiftJisLead(S[I]) && IsShiftJisTrail(S[I + 1])) {
                const char16_t C = ShiftJisPair(Pairs, S[I], S[I + 1]);
                if (!C)
                    break;
                Out.PutChar(C);
                I += 2;
            }
            if (I != Start)
                continue;
            if (I + 1 >= N) {
                if (!Final)
                    return I;
                Out.PutInvalid();
                ++I;
            } else if (IsShiftJisTrail(S[I + 1])) {
                // Unmapped pairs are 0 in the table.
                if (char16_t C = ShiftJisPair(Pairs, B, S[I + 1]))
                    Out.PutChar(C);
                else
                    Out.PutInvalid();
                I += 2;
            } else {
                Out.PutInvalid();
                ++I;
            }
        } else {
            Out.PutChar(ShiftJisSingle(B));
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
        if (Enough(Out))
            return I;
        uint8_t B = S[I];
        if (B < 0x80) {
            I += Out.PutAsciiRun(S + I, N - I);
            continue;
        }
        // The common two-byte form first, a run of it (Japanese text) in its
        // own loop.
        if (IsEucByte(B) && I + 1 < N && IsEucByte(S[I + 1])) {
            do {
                if (char16_t C = Jis0208[(S[I] - 0xA1) * 94 + (S[I + 1] - 0xA1)])
                    Out.PutChar(C);
                else
                    Out.PutInvalid();
                I += 2;
            } while (I + 1 < N && IsEucByte(S[I]) && IsEucByte(S[I + 1]));
            continue;
        }
        size_t Need = (B == 0x8F) ? 2 : (B == 0x8E || IsEucByte(B)) ? 1 : 0;
        if (Need == 0) {
            Out.PutInvalid();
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
            Out.PutInvalid();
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
        if (C)
            Out.PutChar(C);
        else
            Out.PutInvalid();
        I += Need + 1;
    }
    return I;
}

// Whether all bytes are 7-bit and none is SO or SI.
inline bool SevenBitWithoutShifts(const uint8_t* S, size_t N)
{
    size_t I = 0;
#ifdef NUBO_SSE2
    const __m128i So = _mm_set1_epi8(0x0E), Si = _mm_set1_epi8(0x0F);
    for (; I + 16 <= N; I += 16) {
        __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S + I));
        __m128i Bad = _mm_or_si128(V, _mm_or_si128(_mm_cmpeq_epi8(V, So), _mm_cmpeq_epi8(V, Si)));
        if (_mm_movemask_epi8(Bad))
            return false;
    }
#endif
    for (; I < N; ++I)
        if (S[I] >= 0x80 || S[I] == 0x0E || S[I] == 0x0F)
            return false;
    return true;
}

// ISO-2022-JP as it is commonly written: 7-bit bytes; ASCII, JIS X 0208
// after ESC $ B or ESC $ @, JIS X 0212 after ESC $ ( D, half-width katakana
// after ESC ( I, ASCII again after ESC ( B; line breaks in ASCII. At anything else (SO and SI, 8-bit
// bytes, other designations, a line break or a stray byte in a double-byte
// run, a CR just before an escape, an unmapped code) it returns false,
// having written part of the text, and the caller starts over with ICU's
// converter, which knows every case.
template <class TSink>
bool DecodeIso2022JpCommon(const uint8_t* S, size_t N, TSink& Out)
{
    if (!SevenBitWithoutShifts(S, N))
        return false;
    const char16_t* Jis0208 = Iso2022JpJis0208();
    const char16_t* Jis0212 = EucJis0212();
    enum { Ascii, Jis, Jis0212Mode, Kana } Mode = Ascii;
    size_t I = 0;
    while (I < N) {
        if (S[I] == 0x1B) {
            if (I + 2 >= N)
                return false;
            const uint8_t A = S[I + 1], B = S[I + 2];
            if (A == '(' && B == 'B')
                Mode = Ascii;
            else if (A == '$' && (B == 'B' || B == '@'))
                Mode = Jis;
            else if (A == '(' && B == 'I')
                Mode = Kana;
            else if (A == '$' && B == '(' && I + 3 < N && S[I + 3] == 'D') {
                Mode = Jis0212Mode;
                ++I;  // the sequence has four bytes
            } else
                return false;
            I += 3;
            continue;
        }
        if (Mode == Ascii) {
            const void* Esc = std::memchr(S + I, 0x1B, N - I);
            const size_t End = Esc ? size_t(static_cast<const uint8_t*>(Esc) - S) : N;
            // ICU would pair that CR with an LF after the escape.
            if (Esc && S[End - 1] == '\r')
                return false;
            while (I < End)
                I += Out.PutAsciiRun(S + I, End - I);
        } else if (Mode == Jis) {
            if (I + 1 >= N)
                return false;
            const uint8_t A = S[I], B = S[I + 1];
            if (A < 0x21 || A > 0x7E || B < 0x21 || B > 0x7E)
                return false;
            const char16_t C = Jis0208[(A - 0x21) * 94 + (B - 0x21)];
            if (!C)
                return false;
            Out.PutChar(C);
            I += 2;
        } else if (Mode == Jis0212Mode) {
            if (I + 1 >= N)
                return false;
            const uint8_t A = S[I], B = S[I + 1];
            // Rows 83 and up are eucJP-ms's own, not JIS X 0212.
            if (A < 0x21 || A >= 0x73 || B < 0x21 || B > 0x7E)
                return false;
            const char16_t C = Jis0212[(A - 0x21) * 94 + (B - 0x21)];
            if (!C)
                return false;
            Out.PutChar(C);
            I += 2;
        } else {
            if (S[I] < 0x21 || S[I] > 0x5F)
                return false;
            Out.PutChar(char16_t(0xFF61 + (S[I] - 0x21)));
            ++I;
        }
    }
    return true;
}

}  // namespace CodePageDecoders
