#include "FileLines.h"

#include "MLangUtils.h"
#include "SliceCount.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <thread>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

TLineBreaks LineBreaksOf(const TEncoding& Decoder)
{
    switch (Decoder.Kind()) {
    case TEncoding::TKind::Utf8:
    case TEncoding::TKind::ShiftJis:
    case TEncoding::TKind::EucJp: return TLineBreaks::Bytes;
    case TEncoding::TKind::Utf16LE: return TLineBreaks::Utf16LE;
    case TEncoding::TKind::Utf16BE: return TLineBreaks::Utf16BE;
    case TEncoding::TKind::Icu: return Decoder.CodePage() == 50220 ? TLineBreaks::Iso2022Jp : TLineBreaks::None;
    }
    return TLineBreaks::None;
}

// ---- TLineIndex -------------------------------------------------------------------

namespace {

// Lines are counted, and places learnt, a block of about this many bytes at a time.
constexpr qsizetype LineBlock = qsizetype(1) << 20;

// Line breaks that are found in any block of bytes alone, so that blocks are
// counted in any order: bytes whose CR and LF always break, and UTF-16,
// whose CR and LF code units are never part of another character.
bool InBlocks(TLineBreaks Breaks)
{
    return Breaks == TLineBreaks::Bytes || Breaks == TLineBreaks::Utf16LE || Breaks == TLineBreaks::Utf16BE;
}

// Where the first LF is in the bytes [From, To), or -1: in UTF-16 an LF
// code unit, at an even offset.
qsizetype FindLf(TLineBreaks Breaks, const char* Data, qsizetype Size, qsizetype From, qsizetype To)
{
    To = std::min(To, Size);
    if (Breaks == TLineBreaks::Bytes) {
        const void* Lf = From < To ? memchr(Data + From, '\n', size_t(To - From)) : nullptr;
        return Lf ? static_cast<const char*>(Lf) - Data : -1;
    }
    // The LF byte of an LF code unit: its low byte, first in little-endian.
    const qsizetype Low = Breaks == TLineBreaks::Utf16LE ? 0 : 1;
    for (qsizetype At = From + Low; At < To;) {
        const void* Lf = memchr(Data + At, '\n', size_t(To - At));
        if (!Lf)
            break;
        const qsizetype Byte = static_cast<const char*>(Lf) - Data;
        const qsizetype Unit = Byte - Low;
        if (Unit % 2 == 0 && Unit + 1 < Size && Data[Unit + 1 - Low] == 0)
            return Unit;
        At = Byte + 1;
    }
    return -1;
}

// The bytes of an LF.
qsizetype LfWidth(TLineBreaks Breaks) { return Breaks == TLineBreaks::Bytes ? 1 : 2; }

// The blocks of a file of Size bytes, and where block K begins: after the
// first LF from K blocks on; Size after the last.
size_t BlockCount(qsizetype Size) { return size_t((Size + LineBlock - 1) / LineBlock); }
qsizetype BlockStart(TLineBreaks Breaks, const char* Data, qsizetype Size, size_t K)
{
    const qsizetype From = qsizetype(K) * LineBlock;
    if (K == 0 || From >= Size)
        return std::min(From, Size);
    const qsizetype Lf = FindLf(Breaks, Data, Size, From - LfWidth(Breaks), Size);
    if (Lf < 0)
        return Size;
    const qsizetype After = Lf + LfWidth(Breaks);
    // UTF-16: an odd last byte is no character, so no line.
    return Breaks != TLineBreaks::Bytes && Size - After < 2 ? Size : After;
}

// Lines begun in UTF-16 text that ends after an LF code unit: its LF code
// units and its CR code units that no LF follows.
int64_t CountUtf16Lines(const char* Data, qsizetype Size, bool BigEndian)
{
    using TUnit = uint16_t __attribute__((may_alias));
    const auto* U = reinterpret_cast<const TUnit*>(Data);
    const qsizetype Units = Size / 2;
    // Compared as the bytes stand in memory.
    const uint16_t Lf = BigEndian ? 0x0A00 : 0x000A, Cr = BigEndian ? 0x0D00 : 0x000D;
    int64_t Lines = 0;
    qsizetype I = 0;
#ifdef __SSE2__
    const __m128i LfUnits = _mm_set1_epi16(short(Lf)), CrUnits = _mm_set1_epi16(short(Cr));
    for (; I + 9 <= Units; I += 8) {
        const __m128i This = _mm_loadu_si128(reinterpret_cast<const __m128i*>(U + I));
        const __m128i Next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(U + I + 1));
        const __m128i Ends = _mm_or_si128(_mm_cmpeq_epi16(This, LfUnits),
                                          _mm_andnot_si128(_mm_cmpeq_epi16(Next, LfUnits), _mm_cmpeq_epi16(This, CrUnits)));
        Lines += __builtin_popcount(unsigned(_mm_movemask_epi8(Ends))) / 2;
    }
#endif
    for (; I < Units; ++I)
        Lines += U[I] == Lf || (U[I] == Cr && (I + 1 == Units || U[I + 1] != Lf));
    return Lines;
}

// Lines begun in the Length bytes from Begin that end after an LF, read
// through the walker's ReadAt where it has one.
int64_t CountLines(const TLineWalker& Walker, qsizetype Begin, qsizetype Length)
{
    auto Count = [&Walker](const char* Data, qsizetype Length) {
        return Walker.Breaks() == TLineBreaks::Bytes
                   ? CountSearchTextLines(Data, Length)
                   : CountUtf16Lines(Data, Length, Walker.Breaks() == TLineBreaks::Utf16BE);
    };
    if (Walker.ReadAt() && Length <= 4 * LineBlock) {
        thread_local std::vector<char> Buffer;
        if (Buffer.size() < size_t(Length))
            Buffer.resize(size_t(std::max(Length, LineBlock + 4096)));
        if (Walker.ReadAt()(Begin, Buffer.data(), Length))
            return Count(Buffer.data(), Length);
    }
    return Count(Walker.Data() + Begin, Length);
}

// Lines begun in block K. A block with no LF in its own megabyte is empty
// (its start is the next block's): only that megabyte is looked at, so the
// blocks of a long line cost one pass over it, not one each.
int64_t CountBlockLines(const TLineWalker& Walker, qsizetype Size, size_t K)
{
    const TLineBreaks Breaks = Walker.Breaks();
    const char* Data = Walker.Data();
    const qsizetype From = qsizetype(K) * LineBlock - LfWidth(Breaks);
    if (K > 0 && From + LfWidth(Breaks) < Size && FindLf(Breaks, Data, Size, From, From + LineBlock) < 0)
        return 0;
    const qsizetype Begin = BlockStart(Breaks, Data, Size, K);
    return CountLines(Walker, Begin, BlockStart(Breaks, Data, Size, K + 1) - Begin);
}

}  // namespace

void TLineIndex::Reset(qsizetype Size, TLineBreaks Breaks)
{
    if (FSize == Size && FBreaks == Breaks)
        return;
    FPlaces.clear();
    FBlockLines.assign(InBlocks(Breaks) ? BlockCount(Size) : 0, -1);
    FSize = Size;
    FBreaks = Breaks;
}

void TLineIndex::Use(qsizetype Size, TLineBreaks Breaks)
{
    std::lock_guard Lock(FMutex);
    Reset(Size, Breaks);
}

int64_t TLineIndex::BlockLines(size_t Block)
{
    std::lock_guard Lock(FMutex);
    return Block < FBlockLines.size() ? FBlockLines[Block] : -1;
}

void TLineIndex::SetBlockLines(size_t Block, int64_t Lines)
{
    std::lock_guard Lock(FMutex);
    if (Block < FBlockLines.size())
        FBlockLines[Block] = Lines;
}

TLinePlace TLineIndex::Before(int64_t Line, qsizetype Size, TLineBreaks Breaks)
{
    std::lock_guard Lock(FMutex);
    Reset(Size, Breaks);
    const auto It = std::upper_bound(FPlaces.begin(), FPlaces.end(), Line,
                                     [](int64_t L, const TLinePlace& P) { return L < P.Line; });
    return It == FPlaces.begin() ? TLinePlace{} : *std::prev(It);
}

void TLineIndex::Add(const TLinePlace& Place)
{
    std::lock_guard Lock(FMutex);
    const auto It = std::lower_bound(FPlaces.begin(), FPlaces.end(), Place.Offset,
                                     [](const TLinePlace& P, qsizetype O) { return P.Offset < O; });
    if (It == FPlaces.end() || It->Offset != Place.Offset)
        FPlaces.insert(It, Place);
}

bool TLineIndex::IsLast(const TLinePlace& Place)
{
    std::lock_guard Lock(FMutex);
    return FPlaces.empty() || FPlaces.back().Offset <= Place.Offset;
}

size_t TLineIndex::PlaceCount()
{
    std::lock_guard Lock(FMutex);
    return FPlaces.size() + size_t(std::count_if(FBlockLines.begin(), FBlockLines.end(), [](int64_t L) { return L >= 0; }));
}

// ---- TLineWalker ------------------------------------------------------------------

TLineWalker::TLineWalker(TLineBreaks Breaks, const char* Data, qsizetype Size)
    : FBreaks(Breaks), FData(Data), FSize(Size)
{
}

void TLineWalker::MoveTo(const TLinePlace& Place)
{
    FPlace = Place;
}

bool TLineWalker::Next()
{
    if (AtEnd())
        return true;
    switch (FBreaks) {
    case TLineBreaks::Bytes: return NextBytes();
    case TLineBreaks::Utf16LE:
    case TLineBreaks::Utf16BE: NextUtf16(); return true;
    case TLineBreaks::Iso2022Jp: return NextIso2022Jp();
    case TLineBreaks::None: break;
    }
    return false;
}

bool TLineWalker::NextBytes()
{
    const qsizetype From = FPlace.Offset;
    const void* Lf = memchr(FData + From, '\n', size_t(FSize - From));
    const qsizetype LfAt = Lf ? static_cast<const char*>(Lf) - FData : FSize;
    // A CR before the LF ends the line first, unless the LF follows it. Only
    // the line's own bytes are looked at: a file without CR is not searched
    // to its end for one at every step.
    const void* Cr = memchr(FData + From, '\r', size_t(LfAt - From));
    const qsizetype CrAt = Cr ? static_cast<const char*>(Cr) - FData : LfAt;
    if (CrAt < LfAt && CrAt + 1 != LfAt)
        FPlace.Offset = CrAt + 1;  // a lone CR
    else
        FPlace.Offset = Lf ? LfAt + 1 : FSize;
    ++FPlace.Line;
    return true;
}

void TLineWalker::NextUtf16()
{
    // Code units from the file's start: a line start is always at an even offset.
    const auto* S = reinterpret_cast<const uint8_t*>(FData);
    const int Low = FBreaks == TLineBreaks::Utf16LE ? 0 : 1;
    auto Unit = [&](qsizetype I) { return unsigned(S[I + Low]) | unsigned(S[I + 1 - Low]) << 8; };
    qsizetype After = FSize;
    for (qsizetype I = FPlace.Offset; I + 1 < FSize; I += 2) {
        const unsigned U = Unit(I);
        if (U == '\n') {
            After = I + 2;
            break;
        }
        if (U == '\r') {
            After = I + 2;
            if (After + 1 < FSize && Unit(After) == '\n')
                After += 2;
            break;
        }
    }
    // An odd last byte is no character, so no line.
    FPlace.Offset = FSize - After < 2 ? FSize : After;
    ++FPlace.Line;
}

namespace {

enum class TJisSet { Ascii, Roman, Kana, Jis0208, Jis0212 };

// The escape sequence at S[I]: its length and the set it designates; 0 for
// one not understood here.
qsizetype JisEscape(const uint8_t* S, qsizetype I, qsizetype Size, TJisSet& Set)
{
    if (Size - I < 3)
        return 0;
    const uint8_t A = S[I + 1], B = S[I + 2];
    if (A == '(' && B == 'B')
        Set = TJisSet::Ascii;
    else if (A == '(' && B == 'J')
        Set = TJisSet::Roman;
    else if (A == '(' && B == 'I')
        Set = TJisSet::Kana;
    else if (A == '$' && (B == 'B' || B == '@'))
        Set = TJisSet::Jis0208;
    else if (A == '$' && B == '(' && Size - I >= 4 && S[I + 3] == 'D') {
        Set = TJisSet::Jis0212;
        return 4;
    } else
        return 0;
    return 3;
}

// The set a line break leaves: JIS X 0201 Roman stays, any other returns to ASCII.
TJisSet AfterBreak(TJisSet Set) { return Set == TJisSet::Roman ? Set : TJisSet::Ascii; }

}  // namespace

// ISO-2022-JP, as its decoders read it: a CR or LF byte breaks the line in
// any set (in a two-byte set where a character would begin), and every set
// but JIS X 0201 Roman returns to ASCII there; escapes between a CR and an LF
// leave them one break. Anything else in a two-byte set than pairs of
// 21-7E, 8-bit bytes, SO and SI, and escapes other than those of
// ASCII/Roman/kana/JIS X 0208/JIS X 0212 are not understood.
bool TLineWalker::NextIso2022Jp()
{
    const auto* S = reinterpret_cast<const uint8_t*>(FData);
    TJisSet Set = FPlace.Roman ? TJisSet::Roman : TJisSet::Ascii;
    qsizetype I = FPlace.Offset;
    qsizetype After = FSize;
    while (I < FSize) {
        const uint8_t B = S[I];
        if (B == 0x1B) {
            const qsizetype Length = JisEscape(S, I, FSize, Set);
            if (Length == 0)
                return false;
            I += Length;
            continue;
        }
        if (B >= 0x80 || B == 0x0E || B == 0x0F)
            return false;
        if (B == '\r' || B == '\n') {
            Set = AfterBreak(Set);
            After = I + 1;
            if (B == '\r') {
                TJisSet Between = Set;
                qsizetype J = After;
                while (J < FSize && S[J] == 0x1B) {
                    const qsizetype Length = JisEscape(S, J, FSize, Between);
                    if (Length == 0)
                        return false;
                    J += Length;
                }
                if (J < FSize && S[J] == '\n') {
                    After = J + 1;
                    Set = AfterBreak(Between);
                }
            }
            break;
        }
        if (Set == TJisSet::Jis0208 || Set == TJisSet::Jis0212) {
            if (FSize - I < 2 || B < 0x21 || B > 0x7E || S[I + 1] < 0x21 || S[I + 1] > 0x7E)
                return false;
            I += 2;
        } else if (Set == TJisSet::Kana) {
            if (B < 0x21 || B > 0x5F)
                return false;
            ++I;
        } else {
            ++I;
        }
    }
    // Escapes alone after the last break give no character, so no line.
    qsizetype Rest = After;
    TJisSet Ignored = Set;
    while (Rest < FSize && S[Rest] == 0x1B) {
        const qsizetype Length = JisEscape(S, Rest, FSize, Ignored);
        if (Length == 0)
            break;
        Rest += Length;
    }
    FPlace.Offset = Rest >= FSize ? FSize : After;
    FPlace.Roman = Set == TJisSet::Roman;
    ++FPlace.Line;
    return true;
}

bool TLineWalker::Skip(int64_t Line, qsizetype Block)
{
    const qsizetype Start = FPlace.Offset;
    if (FBreaks == TLineBreaks::Bytes) {
        // A block of lines that ends after an LF is counted whole, much
        // faster than stepping from line to line.
        if (FSize - Start > Block) {
            if (const void* Lf = memchr(FData + Start + Block, '\n', size_t(FSize - Start - Block))) {
                const qsizetype End = static_cast<const char*>(Lf) - FData + 1;
                const int64_t Count = CountLines(*this, Start, End - Start);
                if (FPlace.Line + Count <= Line) {
                    FPlace.Offset = End;
                    FPlace.Line += Count;
                    return true;
                }
            }
        }
    }
    while (FPlace.Line < Line && !AtEnd() && FPlace.Offset - Start < Block)
        if (!Next())
            return false;
    return true;
}

QByteArray TLineWalker::Prefix(const TLinePlace& Place) const
{
    return FBreaks == TLineBreaks::Iso2022Jp && Place.Roman ? QByteArray("\x1b(J") : QByteArray();
}

// ---- Seeking ----------------------------------------------------------------------

namespace {

// Line breaks in blocks: whole blocks are summed from their counts, those not yet
// counted counted now; then lines are stepped through within the block that
// holds Line.
bool SeekByBlocks(TLineWalker& Walker, int64_t Line, TLineIndex& Index, qsizetype Size,
                  const std::function<bool()>& Cancelled)
{
    const char* Data = Walker.Data();
    const size_t Count = BlockCount(Size);
    size_t K = 0;
    int64_t Number = 0;
    // The last block is always stepped through: its count would include a
    // last line without a break. A block begins with a line: the one that
    // begins with Line is not counted.
    while (K + 1 < Count && Number < Line) {
        int64_t Lines = Index.BlockLines(K);
        if (Lines < 0) {
            if (Cancelled())
                return false;
            Lines = CountBlockLines(Walker, Size, K);
            Index.SetBlockLines(K, Lines);
        }
        if (Number + Lines > Line)
            break;
        Number += Lines;
        ++K;
    }
    Walker.MoveTo({BlockStart(Walker.Breaks(), Data, Size, K), Number, false});
    while (Walker.Place().Line < Line && !Walker.AtEnd()) {
        Walker.Next();
        if ((Walker.Place().Line & 0xFFFF) == 0 && Cancelled())
            return false;
    }
    return true;
}

}  // namespace

bool SeekLine(TLineWalker& Walker, int64_t Line, TLineIndex* Index, qsizetype Size,
              const std::function<bool()>& Cancelled)
{
    std::unique_lock<std::mutex> Counting;
    if (Index && InBlocks(Walker.Breaks())) {
        Index->Use(Size, Walker.Breaks());
        return SeekByBlocks(Walker, Line, *Index, Size, Cancelled);
    }
    if (Index) {
        Walker.MoveTo(Index->Before(Line, Size, Walker.Breaks()));
        // Beyond what is learnt, lines are counted by one read at a time:
        // the others then go on from what it learnt.
        if (Index->IsLast(Walker.Place()) && Walker.Place().Line < Line && !Walker.AtEnd()) {
            ++Index->Waiting();
            Counting = std::unique_lock(Index->Counting());
            --Index->Waiting();
            Walker.MoveTo(Index->Before(Line, Size, Walker.Breaks()));
        }
    } else {
        Walker.MoveTo({});
    }
    qsizetype Learnt = Walker.Place().Offset;
    while (Walker.Place().Line < Line && !Walker.AtEnd()) {
        if (Cancelled())
            return false;
        if (!Walker.Skip(Line, LineBlock))
            return false;
        if (Index && Walker.Place().Offset - Learnt >= LineBlock / 2 && !Walker.AtEnd()) {
            Index->Add(Walker.Place());
            Learnt = Walker.Place().Offset;
        }
    }
    return true;
}

void LearnLines(TLineWalker& Walker, TLineIndex& Index, qsizetype Size, bool FromEnd,
                const std::function<bool()>& Cancelled)
{
    if (InBlocks(Walker.Breaks())) {
        Index.Use(Size, Walker.Breaks());
        const size_t Count = BlockCount(Size);
        // A read of lines counts from the file's start: the other learner
        // goes from the middle down to the start, then on from the middle,
        // so that the three meet rather than count the same blocks.
        const size_t Middle = (Count - 1) / 2;
        for (size_t I = 0; I + 1 < Count; ++I) {
            if (Cancelled())
                return;
            const size_t K = FromEnd ? Count - 2 - I : I < Middle ? Middle - 1 - I : I;
            if (Index.BlockLines(K) >= 0)
                continue;
            Index.SetBlockLines(K, CountBlockLines(Walker, Size, K));
        }
        return;
    }
    if (FromEnd)
        return;
    const int64_t Last = std::numeric_limits<int64_t>::max();
    for (;;) {
        if (Cancelled())
            return;
        // One block at a time, so that a read waiting for lines gets in between.
        while (Index.Waiting() > 0)
            std::this_thread::yield();
        std::lock_guard Counting(Index.Counting());
        Walker.MoveTo(Index.Before(Last, Size, Walker.Breaks()));
        if (Walker.AtEnd() || !Walker.Skip(Last, LineBlock) || Walker.AtEnd())
            return;
        Index.Add(Walker.Place());
    }
}
