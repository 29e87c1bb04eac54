#include "SearchFile.h"

#include "CodePageDetect.h"
#include "Errors.h"
#include "FileLines.h"
#include "FileUtils.h"
#include "MLangUtils.h"
#include "MapGuard.h"
#include "SearchPrefilter.h"
#include "SliceCount.h"
#include "TextChunks.h"
#include "TextRing.h"
#include "Texts.h"
#include "VBRegexp.h"

#include <QSysInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The end of a stretch of lines that begins with the line holding a needle
// at At: the lines of further needles that begin within Gap of the
// stretch's end join it. At becomes the first needle beyond, or -1.
template <class TFindFrom, class TNextLine>
qsizetype EndOfNearLines(qsizetype& At, qsizetype Size, qsizetype Gap, TFindFrom&& FindFrom, TNextLine&& NextLine)
{
    qsizetype End = NextLine(At);
    for (;;) {
        At = End < Size ? FindFrom(End) : -1;
        if (At < 0 || At - End > Gap)
            return End;
        End = NextLine(At);
    }
}

// The largest text of a whole file a thread keeps for the next file.
constexpr qsizetype KeptTextUnits = qsizetype(4) << 20;

QString Failure(const char16_t* What, int Error)
{
    return QString::fromUtf16(What) + QStringLiteral(": ") + qt_error_string(Error);
}

// A text of many megabytes is written once from end to end: large pages,
// where the system offers them on request, save most of the page faults.
void AdviseHugePages(QString& Text)
{
#ifdef MADV_HUGEPAGE
    const uintptr_t Huge = uintptr_t(2) << 20;
    const uintptr_t From = (reinterpret_cast<uintptr_t>(Text.data()) + Huge - 1) & ~(Huge - 1);
    const uintptr_t To = reinterpret_cast<uintptr_t>(Text.data() + Text.capacity()) & ~(Huge - 1);
    if (To > From)
        madvise(reinterpret_cast<void*>(From), size_t(To - From), MADV_HUGEPAGE);
#else
    Q_UNUSED(Text);
#endif
}

// Makes room in Text for the searched text of Size more bytes, as
// AppendSearchText would (no byte gives more than one unit; a margin for
// line breaks), in memory offered large pages: such a text is written once
// from end to end, and a fault per 4 KB of it costs more than decoding it.
void ReserveLarge(QString& Text, qsizetype Size)
{
    Text.reserve(Text.size() + Size + Size / 16 + 64);
    AdviseHugePages(Text);
}

// The text of a line without its line break, as Decoder.GetString gives it.
// One longer than Long bytes is decoded into a string offered large pages.
QString DecodeLine(const TEncoding& Decoder, const char* Data, qsizetype Size, qsizetype Long)
{
    const QByteArray Mark = Decoder.Preamble();
    // The searched text skips a leading mark, which is text here.
    if (Size <= Long ||
        (!Mark.isEmpty() && Size >= Mark.size() && memcmp(Data, Mark.constData(), size_t(Mark.size())) == 0))
        return Decoder.GetString(Data, Size);
    QString Text;
    ReserveLarge(Text, Size);
    AppendSearchText(Decoder, Data, Size, Text);
    Text.chop(2);  // its CR LF
    return Text;
}

// The length and lines of the searched text of some bytes, without building it.
TTextCount MeasureText(const TEncoding& Decoder, const char* Bytes, qsizetype Size)
{
    TTextCount Count;
    if (Decoder.Kind() == TEncoding::TKind::Utf8 && CountUtf8SearchText(Bytes, Size, Count))
        return Count;
    const TSearchTextSize Measured = CountSearchText(Decoder, Bytes, Size);
    Count.Units = Measured.Units;
    Count.Lines = Measured.Lines;
    return Count;
}

// UTF-16 units of valid UTF-8: one per byte that begins a character, two
// for a four-byte form.
qsizetype Utf16Units(const char* Data, qsizetype Size)
{
    const auto* S = reinterpret_cast<const uint8_t*>(Data);
    qsizetype Units = 0;
    qsizetype I = 0;
#ifdef __SSE2__
    const __m128i NotCont = _mm_set1_epi8(-65);  // 0xBF: bytes above it (signed) begin a character
    const __m128i FourLead = _mm_set1_epi8(char(0xF0));
    while (Size - I >= 16) {
        // Byte lanes gain at most 2 per block: add them up before they overflow.
        __m128i Acc = _mm_setzero_si128();
        for (int Block = 0; Block < 127 && Size - I >= 16; ++Block, I += 16) {
            const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S + I));
            Acc = _mm_sub_epi8(Acc, _mm_cmpgt_epi8(V, NotCont));
            Acc = _mm_sub_epi8(Acc, _mm_cmpeq_epi8(_mm_max_epu8(V, FourLead), V));
        }
        const __m128i Sums = _mm_sad_epu8(Acc, _mm_setzero_si128());
        Units += qsizetype(_mm_cvtsi128_si64(Sums)) + qsizetype(_mm_cvtsi128_si64(_mm_unpackhi_epi64(Sums, Sums)));
    }
#endif
    for (; I < Size; ++I)
        Units += qsizetype((S[I] & 0xC0) != 0x80) + qsizetype(S[I] >= 0xF0);
    return Units;
}

// Just after the last CR or LF of Data[From, To); From when there is none.
// One look back for either byte: lines are short, the stretch since the
// previous row may be long.
qsizetype AfterLastBreak(const char* Data, qsizetype From, qsizetype To)
{
    qsizetype I = To;
#ifdef __SSE2__
    const __m128i Cr = _mm_set1_epi8('\r'), Lf = _mm_set1_epi8('\n');
    while (I - From >= 16) {
        const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + I - 16));
        const int Breaks = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(V, Cr), _mm_cmpeq_epi8(V, Lf)));
        if (Breaks != 0)
            return I - 16 + (32 - __builtin_clz(unsigned(Breaks)));
        I -= 16;
    }
#endif
    for (; I > From; --I)
        if (Data[I - 1] == '\r' || Data[I - 1] == '\n')
            return I;
    return From;
}

// The first CR or LF byte in Data[From, To); To when there is none.
qsizetype FindLineBreak(const char* Data, qsizetype From, qsizetype To)
{
    qsizetype I = From;
#ifdef __SSE2__
    const __m128i Cr = _mm_set1_epi8('\r'), Lf = _mm_set1_epi8('\n');
    for (; To - I >= 16; I += 16) {
        const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + I));
        const int Breaks = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(V, Cr), _mm_cmpeq_epi8(V, Lf)));
        if (Breaks != 0)
            return I + __builtin_ctz(unsigned(Breaks));
    }
#endif
    for (; I < To; ++I)
        if (Data[I] == '\r' || Data[I] == '\n')
            return I;
    return To;
}

bool IsUtf8Mark(const char* Data, qsizetype Size)
{
    return Size >= 3 && memcmp(Data, "\xEF\xBB\xBF", 3) == 0;
}

// CountUtf8SearchText for bytes that do not begin a file, where a mark is
// text (U+FEFF), not skipped. Checked: the bytes are known to be well-formed.
bool CountUtf8Text(const char* Data, qsizetype Size, TTextCount& Count, bool Checked)
{
    int64_t Marks = 0;
    while (IsUtf8Mark(Data, Size)) {
        ++Marks;
        Data += 3;
        Size -= 3;
    }
    if (Checked)
        Count = CountWellFormedUtf8SearchText(Data, Size);
    else if (!CountUtf8SearchText(Data, Size, Count))
        return false;
    if (Marks > 0) {
        Count.Units += Marks;
        if (Size == 0) {  // a last line of marks alone gets its CR LF too
            Count.Units += 2;
            Count.Lines += 1;
        }
    }
    return true;
}

}  // namespace

void TLineCursor::FindEnd()
{
    // Searching bytes with memchr is much faster than a loop over code units;
    // a hit is a CR only at an even offset with a zero high byte.
    const char* Bytes = reinterpret_cast<const char*>(FText);
    const char* End = reinterpret_cast<const char*>(FText + FLength);
    const char* P = reinterpret_cast<const char*>(FText + FStart);
    while (P < End) {
        const void* Hit = memchr(P, '\r', End - P);
        if (!Hit)
            break;
        const char* H = static_cast<const char*>(Hit);
        const qsizetype Offset = H - Bytes;
        if ((Offset & 1) == 0 && FText[Offset / 2] == u'\r') {
            FEnd = Offset / 2;
            return;
        }
        P = H + 1;
    }
    FEnd = FLength;
}

void TLineCursor::MoveTo(qsizetype Position)
{
    if (Position < FEnd + 2 || FEnd >= FLength)
        return;  // still on the current line (its CR LF included)
    // The line of Position begins after the last LF before it.
    const qsizetype Next = FEnd + 2;
    qsizetype LastLf = Position - 1;
    while (LastLf >= Next && FText[LastLf] != u'\n')
        --LastLf;
    if (LastLf >= Next) {
        FNumber += 1 + CountLineFeeds(FText + Next, LastLf + 1 - Next);
        FStart = LastLf + 1;
    } else {
        FNumber += 1;
        FStart = Next;
    }
    FindEnd();
}

// Reads a whole file: small files into a buffer kept for the next file,
// large ones (from MapBytes on) mapped, so that their bytes never sit in
// memory beside their text for longer than decoding needs.
class TFileSearcher::TReader {
public:
    TReader(qsizetype MapBytes, qsizetype UnsizedBytes) : FMapBytes(MapBytes), FUnsizedBytes(UnsizedBytes) {}
    ~TReader()
    {
        Release();
        if (FRegion)
            munmap(FRegion, size_t(FRegionBytes));
    }

    // A file given by its name, as the preview reads one: Cancel is asked
    // before every read.
    bool LoadNamed(const QString& FileName, const std::atomic<bool>* Cancel, QString& Reason)
    {
        TFileLocation Location;
        Location.Name = EncodeFileName(FileName);
        return Load(Location, [Cancel] { return Cancel && Cancel->load(); }, Reason);
    }

    // Cancelled is asked between reads whether the file is still wanted.
    bool Load(const TFileLocation& Location, const std::function<bool()>& Cancelled, QString& Reason)
    {
        Release();
        FChanged = false;
        FShortRead.store(false);
        FReadError.store(0);
        FOpenError = 0;
        // O_NONBLOCK: a FIFO put in place of a listed file must not hang the search.
        const int Fd = openat(Location.Folder ? Location.Folder->Fd() : AT_FDCWD, Location.Name.constData(),
                              O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (Fd < 0) {
            FOpenError = errno;
            Reason = Failure(TextCannotOpen, errno);
            return false;
        }
        struct TCloser {
            int Fd;
            ~TCloser()
            {
                if (Fd >= 0)
                    close(Fd);
            }
        } Closer{Fd};
        struct stat St;
        if (fstat(Fd, &St) != 0) {
            Reason = Failure(TextCannotRead, errno);
            return false;
        }
        if (!S_ISREG(St.st_mode)) {
            FOpenError = EINVAL;
            Reason = Failure(TextCannotOpen, EINVAL);
            return false;
        }
        if (St.st_size >= FMapBytes) {
            void* Map = mmap(nullptr, size_t(St.st_size), PROT_READ, MAP_PRIVATE, Fd, 0);
            // Unguarded, a file that shrinks now would end the process.
            if (Map != MAP_FAILED && !FGuard.Guard(Map, size_t(St.st_size))) {
                munmap(Map, size_t(St.st_size));
                Map = MAP_FAILED;
            }
            if (Map != MAP_FAILED) {
                madvise(Map, size_t(St.st_size), MADV_SEQUENTIAL);
                // Kept open: stretches that are read once go through ReadAt.
                FFd = Fd;
                Closer.Fd = -1;
                FMap = Map;
                FMapSize = size_t(St.st_size);
                FData = static_cast<const char*>(Map);
                FSize = qsizetype(St.st_size);
                return true;
            }
        }
        // Files of the size 0 may still have content (as in /proc): read to
        // the end. Some never end (/proc/self/pagemap): more than so many
        // bytes of such a file make it too large.
        const bool Unsized = St.st_size == 0;
        qsizetype Size = 0;
        // Room for two bytes more: a last line may get its line break in place.
        Reserve(std::max<qsizetype>(qsizetype(St.st_size) + 2, 4096), Size);
        for (;;) {
            if (Cancelled()) {
                Reason = Failure(TextCannotRead, ECANCELED);
                return false;
            }
            if (Unsized && Size >= FUnsizedBytes) {
                char Probe[64];  // some files are read 8 bytes at a time
                ssize_t N;
                do
                    N = read(Fd, Probe, sizeof Probe);
                while (N < 0 && errno == EINTR);
                if (N == 0)
                    break;
                Reason = N > 0 ? QString::fromUtf16(TextTooLarge) : Failure(TextCannotRead, errno);
                return false;
            }
            qsizetype Count = FCapacity - Size;
            if (Unsized) {
                // Read whole pages, and never a count that is not a multiple
                // of 8 (/proc/self/pagemap refuses it).
                if (Count < 4096) {
                    Reserve(std::max(Size + 4096, std::min(FCapacity * 2, FUnsizedBytes + 4096)), Size);
                    Count = FCapacity - Size;
                }
                Count = std::max<qsizetype>(8, std::min(Count, FUnsizedBytes - Size) & ~qsizetype(7));
            } else if (Count == 0) {
                Reserve(FCapacity * 2, Size);
                Count = FCapacity - Size;
            }
            const ssize_t N = read(Fd, FBase + Size, size_t(Count));
            if (N < 0) {
                if (errno == EINTR)
                    continue;
                Reason = Failure(TextCannotRead, errno);
                return false;
            }
            if (N == 0)
                break;
            Size += N;
            // The size the file had when opened is read: no need to ask again.
            if (Size == qsizetype(St.st_size))
                break;
        }
        FData = FBase;
        FSize = Size;
        return true;
    }

    const char* Data() const { return FData; }
    qsizetype Size() const { return FSize; }
    bool Mapped() const { return FMap != nullptr; }
    // Bytes of the buffer after the file's, which may be written; none when mapped.
    qsizetype Spare() const { return FMap ? 0 : FCapacity - FSize; }

    // The bytes before Offset are no longer needed: drop their pages.
    void Consumed(qsizetype Offset)
    {
        if (!FMap)
            return;
        const qsizetype Page = qsizetype(sysconf(_SC_PAGESIZE));
        const qsizetype Whole = Offset / Page * Page;
        if (Whole > FDropped) {
            madvise(static_cast<char*>(FMap) + FDropped, size_t(Whole - FDropped), MADV_DONTNEED);
            FDropped = Whole;
        }
    }

    // Copies Count bytes of a mapped file from Offset into Buffer with the
    // system's reads: scanning a stretch once costs far less this way than
    // through the mapping, whose pages each cost a fault and a translation.
    // False when the file ended early (it changed: see Changed) or could
    // not be read (see ReadError).
    bool ReadAt(qsizetype Offset, char* Buffer, qsizetype Count)
    {
        while (Count > 0) {
            const ssize_t N = pread(FFd, Buffer, size_t(Count), off_t(Offset));
            if (N < 0) {
                if (errno == EINTR)
                    continue;
                FReadError.store(errno);
                return false;
            }
            if (N == 0) {
                FShortRead.store(true);
                return false;
            }
            Buffer += N;
            Offset += N;
            Count -= N;
        }
        return true;
    }

    // The start of the line after the first LF at From or later, passing
    // over lines that begin with Mark (a decode of it would skip the mark); the
    // file's size when none does. Read in small pieces with ReadAt: a line of
    // hundreds of megabytes passes through a bounded buffer, never through
    // the mapping. A read that fails ends the search there (see ReadAt).
    qsizetype NextLineStart(qsizetype From, const QByteArray& Mark)
    {
        constexpr qsizetype First = 4 * 1024, Later = 64 * 1024;  // most lines end within the first piece
        std::unique_ptr<char[]> Piece;
        qsizetype Want = First;
        while (From < FSize) {
            if (!Piece)
                Piece.reset(new char[size_t(Later)]);
            const qsizetype Count = std::min(Want, FSize - From);
            if (!ReadAt(From, Piece.get(), Count))
                return FSize;
            for (qsizetype At = 0; At < Count;) {
                const void* Lf = memchr(Piece.get() + At, '\n', size_t(Count - At));
                if (!Lf)
                    break;
                At = static_cast<const char*>(Lf) - Piece.get() + 1;
                const qsizetype After = From + At;
                if (Mark.isEmpty() || FSize - After < Mark.size())
                    return After;
                char Head[8];
                const qsizetype N = std::min<qsizetype>(Mark.size(), sizeof Head);
                if (At + N <= Count)
                    memcpy(Head, Piece.get() + At, size_t(N));
                else if (!ReadAt(After, Head, N))
                    return FSize;
                if (memcmp(Head, Mark.constData(), size_t(N)) != 0)
                    return After;
            }
            From += Count;
            Want = Later;
        }
        return FSize;
    }

    // True when the mapped file shrank while it was read: what was read
    // past its new end were zeros, not the file.
    bool Changed() const { return FChanged || FShortRead.load(); }
    // The system's error number of a failed ReadAt; 0 when none failed.
    int ReadError() const { return FReadError.load(); }
    // The system's error number when the last Load could not open the file; 0 otherwise.
    int OpenError() const { return FOpenError; }

    void Release()
    {
        if (FFd >= 0) {
            close(FFd);
            FFd = -1;
        }
        if (FMap) {
            FChanged = FChanged || FGuard.Shrunk();
            FGuard.Release();
            munmap(FMap, FMapSize);
            FMap = nullptr;
            FDropped = 0;
        }
        // Keep a modest buffer for the next file; give a large one back.
        if (FBuffer && FCapacity > FMapBytes) {
            FBuffer.reset();
            FBase = static_cast<char*>(FRegion);
            FCapacity = FRegion ? FRegionBytes : 0;
        }
        FData = nullptr;
        FSize = 0;
    }

private:
    // Grows the buffer, keeping its first Keep bytes. Files up to the size
    // from which files are mapped are read into one region, reserved once
    // and offered for huge pages: the files of a thread reuse its pages,
    // where a buffer grown for each larger file would be fresh memory again,
    // a page fault per 4 KB of it. Larger (unsized) files grow a buffer of
    // their own.
    void Reserve(qsizetype Capacity, qsizetype Keep)
    {
        if (Capacity <= FCapacity)
            return;
        constexpr qsizetype LargestRegion = qsizetype(64) << 20;
        if (!FRegion && !FBuffer && Capacity <= FMapBytes + 2 && FMapBytes + 2 <= LargestRegion) {
            FRegionBytes = (FMapBytes + 2 + qsizetype(HugePageBytes) - 1) & ~(qsizetype(HugePageBytes) - 1);
            FRegion = MapHugePageRegion(size_t(FRegionBytes));
            if (FRegion) {
                FBase = static_cast<char*>(FRegion);
                FCapacity = FRegionBytes;
                return;
            }
        }
        std::unique_ptr<char[]> Buffer(new char[size_t(Capacity)]);
        if (Keep > 0)
            memcpy(Buffer.get(), FBase, size_t(Keep));
        FBuffer = std::move(Buffer);
        FBase = FBuffer.get();
        FCapacity = Capacity;
    }

    const qsizetype FMapBytes;
    const qsizetype FUnsizedBytes;
    void* FRegion = nullptr;  // see Reserve
    qsizetype FRegionBytes = 0;
    std::unique_ptr<char[]> FBuffer;
    char* FBase = nullptr;  // the region or FBuffer
    qsizetype FCapacity = 0;
    void* FMap = nullptr;
    size_t FMapSize = 0;
    TMapGuard FGuard;
    bool FChanged = false;
    int FFd = -1;  // a mapped file's, for ReadAt
    std::atomic<bool> FShortRead{false};
    std::atomic<int> FReadError{0};
    int FOpenError = 0;
    qsizetype FDropped = 0;  // bytes of the mapping already given back
    const char* FData = nullptr;
    qsizetype FSize = 0;
};

namespace {

// True when every match lies within one line and whether it matches depends
// on that line alone: then a file can be searched as slices of whole lines.
bool MatchesStayInLines(const TCompiledPattern& Pattern)
{
    return Pattern.Global() && Pattern.BoundToLines();
}

// Runs the pattern over a searched text and calls Matched(Row) for each
// match, or Matched(nullptr) for one at the very end of the text, which lies
// on no line. Matched returns false to stop. Without LineTexts the rows'
// Text is left for the caller to fill.
template <typename TMatched>
void ScanRows(TPatternScanner& Scanner, const QString& Text, const QString& FileName, uint32_t CodePage,
              bool WantMatchText, bool LineTexts, TMatched&& Matched)
{
    const char16_t* T = reinterpret_cast<const char16_t*>(Text.utf16());
    const qsizetype Length = Text.size();
    TLineCursor Cursor(T, Length);
    qsizetype TextLine = -1;  // start of the line LineText holds
    QString LineText;
    Scanner.Scan(T, Length, [&](qsizetype First, qsizetype MatchLength) {
        if (First >= Length)
            return Matched(static_cast<TSearchRow*>(nullptr));
        Cursor.MoveTo(First);
        if (LineTexts && Cursor.LineStart() != TextLine) {
            TextLine = Cursor.LineStart();
            LineText = TTextRing::Text(T + TextLine, Cursor.LineLength());
        }
        TSearchRow Row;
        Row.Result.FileName = FileName;
        Row.Result.CodePage = CodePage;
        Row.Result.Index = int32_t(First);
        Row.Result.Length = int32_t(MatchLength);
        Row.Result.Line = int32_t(Cursor.LineNumber());
        Row.Result.Digit = int32_t(First - Cursor.LineStart() + 1);
        Row.Text = LineText;
        if (WantMatchText)
            Row.Match = QString(reinterpret_cast<const QChar*>(T + First), MatchLength);
        return Matched(&Row);
    });
}

// Where the slice that begins at Begin ends: after the first LF at least
// SliceBytes on. A later slice must not begin with the decoder's mark, which
// a decode of it would skip.
qsizetype SliceEnd(const char* Data, qsizetype Size, qsizetype Begin, qsizetype SliceBytes, const QByteArray& Mark)
{
    qsizetype From = Begin + SliceBytes;
    while (From < Size) {
        const void* Lf = memchr(Data + From, '\n', size_t(Size - From));
        if (!Lf)
            break;
        const qsizetype After = static_cast<const char*>(Lf) - Data + 1;
        if (After < Size && !Mark.isEmpty() && Size - After >= Mark.size() &&
            memcmp(Data + After, Mark.constData(), size_t(Mark.size())) == 0) {
            From = After;
            continue;
        }
        return After;
    }
    return Size;
}

// A thread's buffer for the slices it reads. Large pages, where the system
// offers them on request, spare most of the faults of its first use. New
// memory costs its clearing (on some machines more than the search of it):
// a thread that ends gives its buffer to the next one, as slice helpers that
// end with their file give theirs to the helpers of the next large file.
struct TSliceBuffer {
    struct TFree {
        void operator()(char* P) const { std::free(P); }
    };
    using TData = std::unique_ptr<char, TFree>;
    TData Data;
    qsizetype Capacity = 0;

    static TSliceBuffer& OfThread()
    {
        thread_local TSliceBuffer Buffer;
        return Buffer;
    }

    TSliceBuffer() = default;
    TSliceBuffer(const TSliceBuffer&) = delete;
    TSliceBuffer& operator=(const TSliceBuffer&) = delete;
    ~TSliceBuffer()
    {
        if (!Data)
            return;
        TSpare& S = Spare();
        std::lock_guard Lock(S.Mutex);
        if (S.Buffers.size() < TSpare::MaxBuffers)
            S.Buffers.emplace_back(std::move(Data), Capacity);
    }

    char* Reserve(qsizetype Size)
    {
        if (Size <= Capacity)
            return Data.get();
        Data.reset();
        Capacity = 0;
        {
            TSpare& S = Spare();
            std::lock_guard Lock(S.Mutex);
            for (auto It = S.Buffers.begin(); It != S.Buffers.end(); ++It) {
                if (It->second >= Size) {
                    Data = std::move(It->first);
                    Capacity = It->second;
                    S.Buffers.erase(It);
                    return Data.get();
                }
            }
        }
        constexpr qsizetype Huge = qsizetype(2) << 20;
        const qsizetype Room = (Size + Huge - 1) & ~(Huge - 1);
        Data.reset(static_cast<char*>(std::aligned_alloc(size_t(Huge), size_t(Room))));
        if (!Data)
            throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
        madvise(Data.get(), size_t(Room), MADV_HUGEPAGE);
#endif
        Capacity = Room;
        return Data.get();
    }

    // A buffer grown for one enormous line is not kept for the next slice.
    void Trim(qsizetype Kept)
    {
        if (Capacity > Kept) {
            Data.reset();
            Capacity = 0;
        }
    }

private:
    // Buffers of threads that ended, for the threads to come.
    struct TSpare {
        static constexpr size_t MaxBuffers = 4;
        std::mutex Mutex;
        std::vector<std::pair<TData, qsizetype>> Buffers;
    };
    static TSpare& Spare()
    {
        static TSpare* S = new TSpare;  // outlives every thread's buffer
        return *S;
    }
};

}  // namespace

// A slice's rows in lists of a few hundred, each taken from the sink as the
// one before is full: no list grows by moving its rows, the memory of lists
// handed over before is filled again, and each list goes on whole.
struct TSliceRows {
    static constexpr qsizetype ListRows = 512;
    TFileSink* Sink = nullptr;  // gives the lists; null: lists of their own
    std::vector<QList<TSearchRow>> Lists;
    qsizetype Count = 0;

    bool isEmpty() const { return Count == 0; }
    TSearchRow& Add()
    {
        if (Lists.empty() || Lists.back().size() >= Lists.back().capacity()) {
            QList<TSearchRow>& List = Lists.emplace_back();
            if (Sink)
                Sink->TakeList(List);
            if (List.capacity() < ListRows)
                List.reserve(ListRows);
        }
        ++Count;
        return Lists.back().emplace_back();
    }
    // Calls Each for every row from the First-th on.
    template <typename TEach>
    void From(qsizetype First, TEach&& Each)
    {
        for (QList<TSearchRow>& List : Lists) {
            if (First >= List.size()) {
                First -= List.size();
                continue;
            }
            for (qsizetype I = First; I < List.size(); ++I)
                Each(List[I]);
            First = 0;
        }
    }
    // Forgets the rows from the N-th on.
    void Truncate(qsizetype N)
    {
        while (Count > N) {
            QList<TSearchRow>& List = Lists.back();
            const qsizetype Keep = std::max<qsizetype>(0, List.size() - (Count - N));
            Count -= List.size() - Keep;
            List.resize(Keep);
            if (Count > N)
                Lists.pop_back();
        }
    }
};

struct TFileSearcher::TSlice {
    qsizetype Begin = 0;
    qsizetype End = 0;
    bool MayMatch = true;  // the bytes hold the required text, or there is none
    bool Lines = false;    // lines with the required text and little else
    TTextCount Count;
    TSliceRows Rows;  // positions within the slice's text
    bool Matched = false;
    std::exception_ptr Error;
    bool Unread = false;  // its bytes could not be read
    bool Done = false;
};

TFileSearcher::TFileSearcher(const TFileSearchSetup& Setup)
    : FSetup(Setup),
      FLineLocal(MatchesStayInLines(*Setup.Pattern)),
      FScanner(std::make_unique<TPatternScanner>(Setup.Pattern)),
      FReader(std::make_unique<TReader>(qsizetype(Setup.Sizes.MapBytes), qsizetype(Setup.Sizes.UnsizedBytes)))
{
}

TFileSearcher::~TFileSearcher() = default;

// The thread's byte scanner when files in this decoder's code page may be
// matched as bytes (see SearchUtf8); null otherwise.
TByteScanner* TFileSearcher::ByteScanner(const TEncoding& Decoder)
{
    if (!FLineLocal || Decoder.Kind() != TEncoding::TKind::Utf8)
        return nullptr;
    if (!FByteScanner && FSetup.Pattern->HasByteForm())
        FByteScanner = std::make_unique<TByteScanner>(FSetup.Pattern);
    return FByteScanner.get();
}

const TEncoding& TFileSearcher::Encoding(uint32_t CodePage)
{
    auto& Slot = FEncodings[CodePage];
    if (!Slot)
        Slot = CodePageToEncoding(CodePage);
    return *Slot;
}

TFolderHandle::~TFolderHandle()
{
    close(FFd);
}

bool TFileSearcher::Search(const QString& FileName, const TFileLocation& Location, TFileSink& Sink, QString& Reason)
{
    struct TRelease {
        TReader& R;
        ~TRelease() { R.Release(); }
    } Release{*FReader};
    if (!FReader->Load(Location, [&] { return Sink.Cancelled(); }, Reason))
        return false;
    const bool Searched = SearchLoaded(FileName, Sink, Reason);
    FReader->Release();
    if (FReader->Changed()) {
        Reason = QString::fromUtf16(TextFileChanged);
        return false;
    }
    if (FReader->ReadError() != 0) {
        Reason = Failure(TextCannotRead, FReader->ReadError());
        return false;
    }
    return Searched;
}

bool TFileSearcher::SearchLoaded(const QString& FileName, TFileSink& Sink, QString& Reason)
{
    const char* Data = FReader->Data();
    const qsizetype Size = FReader->Size();

    uint32_t CodePage = FSetup.CodePage;
    bool Utf8Checked = false;  // the bytes were seen to be well-formed UTF-8
    bool Held = false;         // the prefilter found the required text in the code page's forms
    if (CodePage == 0) {
        // A file read whole that lacks the required text in every code page
        // detection may still answer is not searched: most of detection's
        // work is deciding among those.
        uint32_t HeldIn = 0;  // the code page whose forms the prefilter found
        const CodePageDetect::THeldTest MayHold = [&](std::span<const int32_t> CodePages) {
            const TEncoding* Encodings[8];
            size_t Count = 0;
            for (const int32_t C : CodePages)
                if (Count < std::size(Encodings))
                    Encodings[Count++] = &Encoding(uint32_t(C));
            return Count < CodePages.size()
                   || FSetup.Prefilter->MayMatchAny(std::span(Encodings, Count), Data, Size, &HeldIn);
        };
        const bool Filter = FSetup.Prefilter && Size >= 8 && !FReader->Mapped();
        bool Checked = false;
        const int32_t Detected = CodePageDetect::Detect(reinterpret_cast<const uint8_t*>(Data), size_t(Size),
                                                        &Checked, Filter ? &MayHold : nullptr);
        if (Detected == CodePageDetect::NotHeld)
            return true;
        Utf8Checked = Checked;
        // Nothing detected (-1) decodes with the ANSI stand-in.
        CodePage = uint32_t(Detected);
        // Asked already when the answer's forms are those found.
        Held = HeldIn != 0 && FSetup.Prefilter->SameForms(Encoding(HeldIn), Encoding(CodePage));
    }
    const TEncoding& Decoder = Encoding(CodePage);
    try {
        return SearchDecoded(FileName, CodePage, Decoder, Utf8Checked, Held, Sink, Reason);
    } catch (const EDecodeError& E) {
        // Also a text too large for 32-bit positions, found before it was
        // built; the rows before that point have been given.
        Reason = E.Message();
        return false;
    }
}

bool TFileSearcher::SearchDecoded(const QString& FileName, uint32_t CodePage, const TEncoding& Decoder,
                                  bool Utf8Checked, bool Held, TFileSink& Sink, QString& Reason)
{
    const char* Data = FReader->Data();
    const qsizetype Size = FReader->Size();
    // Tests its slices for the required text on several threads.
    if (Sliceable(Decoder, true)) {
        // Slices are read, not looked at through the mapping: what detection
        // read of it need not stay in memory beside them.
        FReader->Consumed(Size);
        SearchSlices(FileName, CodePage, Decoder, Sink, EvenSlices(Decoder), false);
        return true;
    }
    // Most files of a tree hold no match: find that out from the bytes. A
    // few bytes are decoded anyway, so that one that cannot be is reported.
    if (FSetup.Prefilter && Size >= 8 && !Held && !FSetup.Prefilter->MayMatch(Decoder, Data, Size))
        return true;
    // Valid UTF-8 is matched as it is, and only the lines with matches
    // decoded; rows go out as they are found. A searched text has at most
    // two units per byte and a last CR LF: only a text that may pass the
    // limit of positions is measured first.
    auto FitsPositions = [&] {
        return 2 * int64_t(Size) + 2 <= FSetup.Sizes.MaxTextUnits ||
               CountWellFormedUtf8SearchText(Data, Size).Units <= FSetup.Sizes.MaxTextUnits;
    };
    if (TByteScanner* Bytes = ByteScanner(Decoder);
        Bytes && (Utf8Checked || IsWellFormedUtf8(Data, Size)) && FitsPositions()) {
        bool Matched = false;
        bool Told = false;
        const bool Searched = ScanUtf8(true, Data, Size, FReader->Spare() >= 2, true, true, FileName, *Bytes, Decoder,
                                       [&](TSearchRow& Row) {
                                           if (!Told) {
                                               Told = true;
                                               Sink.FileMatched();
                                           }
                                           return Sink.Row(std::move(Row));
                                       },
                                       nullptr, Matched, nullptr);
        if (Searched) {
            if (Matched && !Told)
                Sink.FileMatched();  // a match at the end of the text, on no line
            return true;
        }
    }
    // Only the lines with the required text need decoding and matching.
    if (Size >= 8 && Sliceable(Decoder, false)) {
        std::vector<TSlice> Slices = LineSlices(Decoder, Data, Size, 0);
        if (!Slices.empty()) {
            SearchSlices(FileName, CodePage, Decoder, Sink, std::move(Slices), true);
            return true;
        }
    }

    if (ReportInWindows(FileName, Decoder, Sink))
        return true;

    // A file read into the buffer is decoded into the text the thread keeps
    // for the next file: fresh memory for each file's text would cost a page
    // fault per few kilobytes of it.
    const bool Kept = !FReader->Mapped();
    QString Decoded;
    if (Kept) {
        FText.resize(0);
        AppendSearchText(Decoder, Data, Size, FText);
    } else {
        Decoded = Decode(*FReader, Decoder, FSetup.Sizes, [&] { return Sink.Cancelled(); });
    }
    struct TTrim {
        QString& Text;
        ~TTrim()
        {
            if (Text.capacity() > KeptTextUnits)
                Text = QString();
        }
    } Trim{FText};
    const QString& Text = Kept ? FText : Decoded;
    FReader->Release();
    if (Sink.Cancelled())
        return true;
    if (Text.size() > FSetup.Sizes.MaxTextUnits) {
        // Positions are 32-bit everywhere else.
        Reason = QString::fromUtf16(TextTooLarge);
        return false;
    }
    Report(FileName, Decoder.CodePage(), Text, Sink);
    return true;
}

// A large file in a code page where an LF byte always ends a character is
// decoded slice by slice, each ending after an LF, and the bytes of a slice
// are given back as soon as it is decoded: the file's bytes and its text are
// never both whole in memory. The result equals a decode of the whole.
QString TFileSearcher::Decode(TReader& Reader, const TEncoding& Decoder, const TSearchSizes& Sizes,
                             const std::function<bool()>& Cancelled)
{
    const char* Data = Reader.Data();
    const qsizetype Size = Reader.Size();
    const auto Kind = Decoder.Kind();
    const qsizetype Max = qsizetype(Sizes.MaxTextUnits);
    // Two bytes of UTF-16 give one unit at least: a file this large cannot
    // fit, and is not decoded to find that out.
    if ((Kind == TEncoding::TKind::Utf16LE || Kind == TEncoding::TKind::Utf16BE) && (Size - 2) / 2 > Max)
        throw EDecodeError(QString::fromUtf16(TextTooLarge));
    const bool Sliced =
        Kind == TEncoding::TKind::Utf8 || Kind == TEncoding::TKind::ShiftJis || Kind == TEncoding::TKind::EucJp;
    const qsizetype SliceBytes = qsizetype(Sizes.SliceBytes);
    if (!Reader.Mapped() || !Sliced || Size <= SliceBytes)
        return DecodeToSearchText(Decoder, Data, Size);
    const QByteArray Mark = Decoder.Preamble();
    std::vector<qsizetype> Ends;
    for (qsizetype Begin = 0; Begin < Size;) {
        Begin = SliceEnd(Data, Size, Begin, SliceBytes, Mark);
        Ends.push_back(Begin);
    }
    // One string for the whole text, sized once, each slice decoded straight
    // into it. No byte gives more than one unit, and lines of 16 bytes or
    // more add no more than a sixteenth; where that estimate passes the
    // limit of positions, the text is measured first (without building it)
    // and the string sized exactly.
    qsizetype Reserve = Size + Size / 16 + qsizetype(Ends.size() + 2) * 64;
    if (Reserve > Max) {
        int64_t Units = 0;
        qsizetype Begin = 0;
        for (const qsizetype End : Ends) {
            Units += MeasureText(Decoder, Data + Begin, End - Begin).Units;
            if (Units > Max)
                throw EDecodeError(QString::fromUtf16(TextTooLarge));
            if (Cancelled())
                return {};
            Begin = End;
        }
        Reserve = qsizetype(Units) + 64;
    }
    QString Text;
    Text.reserve(Reserve);
    AdviseHugePages(Text);
    qsizetype Begin = 0;
    for (const qsizetype End : Ends) {
        if (Cancelled())
            break;
        AppendSearchText(Decoder, Data + Begin, End - Begin, Text);
        Reader.Consumed(End);
        Begin = End;
    }
    return Text;
}

namespace {

// The file's own error for a reader that could not load it.
[[noreturn]] void ThrowLoadError(const QString& FileName, int OpenError, const QString& Reason)
{
    if (OpenError != 0)
        throw EFOpenError(
            QString::fromUtf16(TextFileOpenError).arg(ReadableFileName(FileName), qt_error_string(OpenError)));
    throw Exception(ReadableFileName(FileName) + QStringLiteral(": ") + Reason);
}

}  // namespace

TFileText TFileSearcher::ReadFileText(const QString& FileName, uint32_t CodePage, const std::atomic<bool>* Cancel)
{
    const TSearchSizes Sizes;
    TReader Reader(qsizetype(Sizes.MapBytes), qsizetype(Sizes.UnsizedBytes));
    QString Reason;
    if (!Reader.LoadNamed(FileName, Cancel, Reason))
        ThrowLoadError(FileName, Reader.OpenError(), Reason);
    if (CodePage == 0)
        CodePage = uint32_t(DetectCodePage(Reader.Data(), Reader.Size()));
    const std::unique_ptr<TEncoding> Decoder = CodePageToEncoding(CodePage);
    TFileText Result;
    // A large file is decoded slice by slice, each slice's bytes given back
    // once decoded: the file and its text are never both whole in memory.
    try {
        Result.Text = Decode(Reader, *Decoder, Sizes, [Cancel] { return Cancel && Cancel->load(); });
    } catch (const EDecodeError& E) {
        throw EDecodeError(ReadableFileName(FileName) + QStringLiteral(": ") + E.Message());
    }
    Reader.Release();
    if (Reader.Changed())
        throw Exception(ReadableFileName(FileName) + QStringLiteral(": ") + QString::fromUtf16(TextFileChanged));
    Result.CodePage = Decoder->CodePage();
    if (Result.Text.size() > Sizes.MaxTextUnits)
        throw Exception(ReadableFileName(FileName) + QStringLiteral(": ") + QString::fromUtf16(TextTooLarge));
    return Result;
}

namespace {

// A place at or before At, and after Low, where the bytes of a line can be
// cut so that decoding them from there gives the whole line's decoding from
// there: not inside a character, nor before the code page's mark (a decode
// that begins with it skips it). Low when there is none near At.
qsizetype LineCutBefore(TEncoding::TKind Kind, const QByteArray& Mark, const char* Data, qsizetype Low, qsizetype At)
{
    const auto* S = reinterpret_cast<const uint8_t*>(Data);
    // Bytes that always stand alone: a character begins after them.
    const uint8_t Alone = Kind == TEncoding::TKind::ShiftJis ? 0x40 : 0x80;
    const qsizetype Limit = std::max(Low, At - (qsizetype(64) << 10));
    while (At > Low) {
        if (Kind == TEncoding::TKind::Utf8) {
            // Before a byte that does not continue a sequence.
            qsizetype Q = At;
            while (Q > Low && Q > At - 4 && (S[Q] & 0xC0) == 0x80)
                --Q;
            At = Q;
        } else {
            qsizetype Q = At;
            while (Q > Limit && S[Q - 1] >= Alone)
                --Q;
            if (Q <= Limit && (Q == Low || S[Q - 1] >= Alone))
                return Low;
            At = Q;
        }
        if (At <= Low || Mark.isEmpty() || memcmp(Data + At, Mark.constData(), size_t(Mark.size())) != 0)
            return std::max(At, Low);
        --At;
    }
    return Low;
}

// A piece of a line too long to decode whole for a glance.
struct TLinePiece {
    QString Text;
    int64_t FirstColumn = 0;
    bool OpenEnd = false;
    qsizetype End = 0;  // where its bytes end
};

// The piece of about MaxBytes of the line from Start that holds its Column:
// the line's units are counted step by step up to that column (its end is
// looked for only as far), and the bytes around the step decoded. Nothing
// where the line cannot be cut, or when cancelled.
std::optional<TLinePiece> ReadLinePiece(const TEncoding& Decoder, const char* Data, qsizetype Size, qsizetype Start,
                                        int64_t Column, qsizetype MaxBytes, const std::function<bool()>& Cancelled)
{
    const auto Kind = Decoder.Kind();
    const QByteArray Mark = Decoder.Preamble();
    // A line that begins with the mark keeps it as text; a decode of it alone would not.
    if (Start > 0 && !Mark.isEmpty() && Size - Start >= Mark.size() &&
        memcmp(Data + Start, Mark.constData(), size_t(Mark.size())) == 0)
        return std::nullopt;
    auto BreakIn = [Data](qsizetype From, qsizetype To) -> qsizetype {
        if (To <= From)
            return -1;
        const void* Lf = memchr(Data + From, '\n', size_t(To - From));
        const qsizetype LfAt = Lf ? static_cast<const char*>(Lf) - Data : To;
        const void* Cr = memchr(Data + From, '\r', size_t(LfAt - From));
        return Cr ? static_cast<const char*>(Cr) - Data : Lf ? LfAt : -1;
    };
    const qsizetype Step = std::clamp<qsizetype>(MaxBytes / 4, 16, qsizetype(64) << 10);
    struct TKnown {
        qsizetype Offset;
        int64_t Column;
    };
    std::vector<TKnown> Known{{Start, 0}};
    qsizetype LineEnd = -1;  // where its break begins (or the file ends), once seen
    while (LineEnd < 0 || Known.back().Offset < LineEnd) {
        if (Cancelled())
            return std::nullopt;
        const TKnown Last = Known.back();
        qsizetype Next = std::min(Size, Last.Offset + Step);
        if (Next < Size) {
            Next = LineCutBefore(Kind, Mark, Data, Last.Offset, Next);
            if (Next <= Last.Offset)
                return std::nullopt;
        }
        TTextCount Count = MeasureText(Decoder, Data + Last.Offset, Next - Last.Offset);
        if (Count.Lines > 1 || Data[Next - 1] == '\n' || Data[Next - 1] == '\r') {
            // The line ends in this step: counted again to its break.
            LineEnd = BreakIn(Last.Offset, Next);
            if (LineEnd == Last.Offset)
                break;
            Next = LineEnd;
            Count = MeasureText(Decoder, Data + Last.Offset, Next - Last.Offset);
        } else if (Next == Size) {
            LineEnd = Size;
        }
        // A text without a break at its end gains a CR LF.
        Known.push_back({Next, Last.Column + Count.Units - 2});
        if (Known.back().Column > Column)
            break;
    }
    if (Known.size() < 2)
        return std::nullopt;
    // From about half of MaxBytes before the step with Column to about
    // MaxBytes further, and never short of the step after it.
    const size_t Hit = Known.size() - 2;
    size_t First = Hit;
    while (First > 0 && Known[Hit].Offset - Known[First - 1].Offset <= MaxBytes / 2)
        --First;
    TLinePiece Piece;
    const qsizetype From = Known[First].Offset;
    qsizetype To = std::min(Size, std::max(From + MaxBytes, Known[Hit + 1].Offset + Step));
    if (LineEnd < 0) {
        const qsizetype Break = BreakIn(Known.back().Offset, To);
        LineEnd = Break >= 0 ? Break : To == Size ? Size : -1;
    }
    if (LineEnd >= 0 && To >= LineEnd) {
        // The line's end and its break.
        To = LineEnd;
        if (To < Size)
            To += Data[To] == '\r' && To + 1 < Size && Data[To + 1] == '\n' ? 2 : 1;
    } else {
        To = LineCutBefore(Kind, Mark, Data, Known[Hit + 1].Offset, To);
        Piece.OpenEnd = true;
    }
    Piece.Text = DecodeToSearchText(Decoder, Data + From, To - From);
    Piece.FirstColumn = Known[First].Column;
    Piece.End = To;
    return Piece;
}

}  // namespace

std::optional<TFileLines> TFileSearcher::ReadFileLines(const QString& FileName, uint32_t CodePage, int64_t Line,
                                                       int MaxLines, qsizetype MaxBytes,
                                                       const std::atomic<bool>* Cancel, TLineIndex* Index,
                                                       int64_t Column)
{
    if (CodePage == 0)
        return std::nullopt;
    const std::unique_ptr<TEncoding> Decoder = CodePageToEncoding(CodePage);
    const TLineBreaks Breaks = LineBreaksOf(*Decoder);
    if (Breaks == TLineBreaks::None)
        return std::nullopt;
    const TSearchSizes Sizes;
    TReader Reader(qsizetype(Sizes.MapBytes), qsizetype(Sizes.UnsizedBytes));
    QString Reason;
    if (!Reader.LoadNamed(FileName, Cancel, Reason))
        ThrowLoadError(FileName, Reader.OpenError(), Reason);
    auto Cancelled = [Cancel] { return Cancel && Cancel->load(); };
    const char* Data = Reader.Data();
    const qsizetype Size = Reader.Size();

    // The starts of the lines from MaxLines above Line to MaxLines below it,
    // then one past the last of them.
    TLineWalker Walker(Breaks, Data, Size);
    if (Reader.Mapped())
        Walker.SetReadAt([&Reader](qsizetype At, char* Buffer, qsizetype Count) { return Reader.ReadAt(At, Buffer, Count); });
    if (!SeekLine(Walker, std::max<int64_t>(0, Line - MaxLines), Index, Size, Cancelled))
        return std::nullopt;
    std::vector<TLinePlace> Starts;
    const auto Kind = Decoder->Kind();
    const bool Cuttable = Breaks == TLineBreaks::Bytes && (Kind == TEncoding::TKind::Utf8 ||
                                                           Kind == TEncoding::TKind::ShiftJis ||
                                                           Kind == TEncoding::TKind::EucJp);
    qsizetype LineBegin = -1;
    while (!Walker.AtEnd() && Walker.Place().Line <= Line + MaxLines) {
        const TLinePlace& Place = Walker.Place();
        // Lines that begin more than MaxBytes below Line's start cannot be taken.
        if (LineBegin >= 0 && Place.Offset - LineBegin > MaxBytes)
            break;
        Starts.push_back(Place);
        if (Place.Line == Line) {
            LineBegin = Place.Offset;
            // A line without a break in its first MaxBytes bytes is not read
            // to its end: a piece of it around Column is.
            const qsizetype Probe = std::min(Size, Place.Offset + MaxBytes + 2);
            if (Cuttable && !memchr(Data + Place.Offset, '\n', size_t(Probe - Place.Offset)) &&
                !memchr(Data + Place.Offset, '\r', size_t(Probe - Place.Offset))) {
                std::optional<TLinePiece> Piece =
                    ReadLinePiece(*Decoder, Data, Size, Place.Offset, Column, MaxBytes, Cancelled);
                if (Cancelled())
                    return std::nullopt;
                if (Piece) {
                    TFileLines Result;
                    Result.Text = std::move(Piece->Text);
                    Result.FirstLine = Place.Line;
                    Result.FirstColumn = Piece->FirstColumn;
                    Result.OpenEnd = Piece->OpenEnd;
                    Result.ToEnd = Piece->End == Size;
                    Result.CodePage = Decoder->CodePage();
                    Reader.Release();
                    if (Reader.Changed())
                        throw Exception(ReadableFileName(FileName) + QStringLiteral(": ") +
                                        QString::fromUtf16(TextFileChanged));
                    return Result;
                }
            }
        }
        if (!Walker.Next())
            return std::nullopt;
    }
    if (Starts.empty()) {
        // Fewer lines than asked for: the last ones.
        if (Size == 0 || Walker.Place().Line == 0) {
            TFileLines Empty;
            Empty.ToEnd = true;
            Empty.CodePage = Decoder->CodePage();
            return Empty;
        }
        return ReadFileLines(FileName, CodePage, Walker.Place().Line - 1, MaxLines, MaxBytes, Cancel, Index, Column);
    }
    Starts.push_back(Walker.Place());
    const bool ToEnd = Walker.AtEnd();
    const int Count = int(Starts.size()) - 1;

    // Line itself, then lines below and above in turn while they fit.
    int Low = int(std::clamp<int64_t>(Line - Starts.front().Line, 0, Count - 1));
    int High = Low + 1;
    auto Bytes = [&](int L, int H) { return Starts[size_t(H)].Offset - Starts[size_t(L)].Offset; };
    bool Up = true;
    bool Down = true;
    while ((Up || Down) && High - Low < MaxLines) {
        if (Down) {
            if (High < Count && Bytes(Low, High + 1) <= MaxBytes)
                ++High;
            else
                Down = false;
        }
        if (Up && High - Low < MaxLines) {
            if (Low > 0 && Bytes(Low - 1, High) <= MaxBytes)
                --Low;
            else
                Up = false;
        }
    }
    // A line that begins with the code page's mark keeps it as text, as in a
    // decode of the whole file: only the file's first bytes are a mark.
    const QByteArray Mark = Decoder->Preamble();
    auto MarkAt = [&](int L) {
        const qsizetype At = Starts[size_t(L)].Offset;
        return !Mark.isEmpty() && Size - At >= Mark.size() && memcmp(Data + At, Mark.constData(), size_t(Mark.size())) == 0;
    };
    while (Low > 0 && MarkAt(Low))
        --Low;

    TFileLines Result;
    const TLinePlace& Begin = Starts[size_t(Low)];
    const qsizetype Length = Starts[size_t(High)].Offset - Begin.Offset;
    const QByteArray Prefix = Walker.Prefix(Begin);
    if (Prefix.isEmpty()) {
        Result.Text = DecodeToSearchText(*Decoder, Data + Begin.Offset, Length);
    } else {
        // Decoded from the state the whole file's decoder is in there.
        Result.Text = DecodeToSearchText(*Decoder, Prefix + QByteArray::fromRawData(Data + Begin.Offset, Length));
    }
    Result.FirstLine = Begin.Line;
    Result.ToEnd = ToEnd && High == Count;
    Result.CodePage = Decoder->CodePage();
    Reader.Release();
    if (Reader.Changed())
        throw Exception(ReadableFileName(FileName) + QStringLiteral(": ") + QString::fromUtf16(TextFileChanged));
    return Result;
}

void TFileSearcher::LearnFileLines(const QString& FileName, uint32_t CodePage, TLineIndex& Index, bool FromEnd,
                                   const std::atomic<bool>* Cancel)
{
    if (CodePage == 0)
        return;
    const std::unique_ptr<TEncoding> Decoder = CodePageToEncoding(CodePage);
    const TLineBreaks Breaks = LineBreaksOf(*Decoder);
    if (Breaks == TLineBreaks::None)
        return;
    const TSearchSizes Sizes;
    TReader Reader(qsizetype(Sizes.MapBytes), qsizetype(Sizes.UnsizedBytes));
    QString Reason;
    if (!Reader.LoadNamed(FileName, Cancel, Reason))
        return;
    auto Cancelled = [Cancel] { return Cancel && Cancel->load(); };
    TLineWalker Walker(Breaks, Reader.Data(), Reader.Size());
    if (Reader.Mapped())
        Walker.SetReadAt([&Reader](qsizetype At, char* Buffer, qsizetype Count) { return Reader.ReadAt(At, Buffer, Count); });
    LearnLines(Walker, Index, Reader.Size(), FromEnd, Cancelled);
}

// Rows of a whole searched text. Where every match lies within a line and
// every line with a match holds one of the prefilter's needles, only the
// stretches of lines that hold one go to the engine, each as a text of its
// own as the lines of a slice do; the rest is only looked through for the
// needles (in the text's own UTF-16 units) and its lines counted.
void TFileSearcher::Report(const QString& FileName, uint32_t CodePage, const QString& Text, TFileSink& Sink)
{
    bool Matched = false;
    auto Give = [&](TSearchRow* Row) {
        if (!Matched) {
            Matched = true;
            Sink.FileMatched();
        }
        return Row && Sink.Row(std::move(*Row));
    };
    const std::vector<TBytePrefilter::TNeedle>* Needles =
        FLineLocal && FSetup.Prefilter
            ? FSetup.Prefilter->LineNeedles(Encoding(QSysInfo::ByteOrder == QSysInfo::LittleEndian ? 1200 : 1201))
            : nullptr;
    if (!Needles) {
        ScanRows(*FScanner, Text, FileName, CodePage, FSetup.WantMatchText, true, Give);
        return;
    }
    const char16_t* T = reinterpret_cast<const char16_t*>(Text.utf16());
    const qsizetype Length = Text.size();
    TNeedleCursor Cursor(*Needles, reinterpret_cast<const char*>(T), 2 * Length);
    // The unit where a needle next begins at or after From; -1: none.
    auto FindFrom = [&](qsizetype From) {
        const qsizetype At = Cursor.Next(2 * From);
        return At < 0 ? At : At / 2;
    };
    // Every line of the searched text ends with an LF.
    auto NextLine = [&](qsizetype At) {
        const qsizetype Lf = QStringView(T + At, Length - At).indexOf(u'\n');
        return Lf < 0 ? Length : At + Lf + 1;
    };
    // Most texts decoded whole are small: whether the needles are dense is
    // known early.
    const qsizetype EarlyLook = std::min<qsizetype>(qsizetype(FSetup.Sizes.DenseLookBytes), 16 * 1024);
    // Lines this close behind a stretch are matched with it.
    constexpr qsizetype Gap = 1024;
    qsizetype Done = 0;        // a line start: the text before it is searched
    int64_t LinesDone = 0;     // the lines before Done
    qsizetype Taken = 0;       // units given to the engine
    bool Stopped = false;
    // Gives the engine the lines [Begin, End) as a text of their own.
    auto Scan = [&](qsizetype Begin, qsizetype End) {
        LinesDone += CountLineFeeds(T + Done, Begin - Done);
        const int64_t LinesBefore = LinesDone;
        const bool AtEnd = End == Length;
        const QString Lines = QString::fromRawData(reinterpret_cast<const QChar*>(T + Begin), End - Begin);
        ScanRows(*FScanner, Lines, FileName, CodePage, FSetup.WantMatchText, true, [&](TSearchRow* Row) {
            if (!Row) {
                // The end of the stretch is the start of a line that holds
                // no needle, where nothing matches; the end of the text is
                // where the whole text's search would find it too.
                if (AtEnd)
                    Give(nullptr);
                return false;
            }
            Row->Result.Index = int32_t(Row->Result.Index + Begin);
            Row->Result.Line = int32_t(Row->Result.Line + LinesBefore);
            Stopped = !Give(Row);
            return !Stopped;
        });
        LinesDone += CountLineFeeds(T + Begin, End - Begin);
        Taken += End - Begin;
        Done = End;
    };
    for (qsizetype At = FindFrom(0); At >= 0 && !Stopped;) {
        // Where most of the text so far were such lines, the rest goes whole.
        if (2 * Done >= EarlyLook && Taken > Done / 2) {
            Scan(Done, Length);
            return;
        }
        qsizetype Begin = At;
        while (Begin > Done && T[Begin - 1] != u'\n')
            --Begin;
        const qsizetype End = EndOfNearLines(At, Length, Gap, FindFrom, NextLine);
        Scan(Begin, End);
    }
}

// A large file whose matches may cross lines is one text to the pattern,
// but that text need not be whole in memory: it is decoded a few slices at
// a time into a window that moves along it. The engine is told that the text
// goes on past the window; where a match could reach past it, the window
// takes more text and the engine looks again from where it stood. Where
// every match begins on a line that holds one of the prefilter's needles,
// the lines before the next such line are only measured, not decoded, and
// the engine is given that line with a few lines before it. Rows equal
// those of Report on the whole text. False when the file or the pattern is
// not for this (the caller then decodes the whole text).
bool TFileSearcher::ReportInWindows(const QString& FileName, const TEncoding& Decoder, TFileSink& Sink)
{
    const char* Data = FReader->Data();
    const qsizetype Size = FReader->Size();
    const auto Kind = Decoder.Kind();
    const qsizetype SliceBytes = qsizetype(FSetup.Sizes.SliceBytes);
    qsizetype Behind = 0;  // units before the scan's place the engine may look at
    if (!FReader->Mapped() || Size <= 2 * SliceBytes ||
        (Kind != TEncoding::TKind::Utf8 && Kind != TEncoding::TKind::ShiftJis && Kind != TEncoding::TKind::EucJp) ||
        !FScanner->CanScanOpen(Behind))
        return false;
    const QByteArray Mark = Decoder.Preamble();
    // Positions are 32-bit: a text that could pass the limit is measured
    // first, and not searched when it does, as a whole decode would not be.
    const qsizetype Max = qsizetype(FSetup.Sizes.MaxTextUnits);
    if (Size + Size / 16 + (Size / SliceBytes + 2) * 64 > Max) {
        int64_t Units = 0;
        for (qsizetype Begin = 0; Begin < Size;) {
            const qsizetype End = SliceEnd(Data, Size, Begin, SliceBytes, Mark);
            Units += MeasureText(Decoder, Data + Begin, End - Begin).Units;
            if (Units > Max)
                throw EDecodeError(QString::fromUtf16(TextTooLarge));
            if (Sink.Cancelled())
                return true;
            Begin = End;
        }
    }

    QString Window;        // the text of the bytes from some line start up to Begin
    int64_t Base = 0;      // the text's units before Window
    int64_t BaseLines = 0; // and its lines
    qsizetype Begin = 0;   // the first byte not in Window
    std::optional<TLineCursor> Cursor;
    int64_t TextLine = -1;  // the line LineText holds, by its start in the text
    QString LineText;
    bool Told = false;
    TPatternScanner::TPlace Place;

    // Where lines are skipped: the needles, and the bytes decoded so far.
    const std::vector<TBytePrefilter::TNeedle>* Needles =
        FSetup.Prefilter ? FSetup.Prefilter->FirstLineNeedles(Decoder) : nullptr;
    std::optional<TNeedleCursor> Look;
    if (Needles)
        Look.emplace(*Needles, Data, Size);
    qsizetype Taken = 0;
    qsizetype Dropped = 0;  // the mapping's pages before this were given back
    // Lines this close to the next needle are decoded rather than measured.
    constexpr qsizetype Gap = 128;
    // A match that may go on past the window of lines with needles first gets this much more.
    constexpr qsizetype Step = 4096;

    // Decodes whole lines after the window, at least Bytes of them.
    auto Extend = [&](qsizetype Bytes) {
        const qsizetype End = SliceEnd(Data, Size, Begin, Bytes, Mark);
        AppendSearchText(Decoder, Data + Begin, End - Begin, Window);
        Taken += End - Begin;
        Begin = End;
        // The pages read are given back a megabyte or more at a time.
        if (Begin - Dropped >= (qsizetype(1) << 20)) {
            FReader->Consumed(Begin);
            Dropped = Begin;
        }
        Cursor.reset();
    };
    // Drops the text before the start of the line that holds Keep.
    auto DropBefore = [&](qsizetype Keep) {
        const char16_t* T = reinterpret_cast<const char16_t*>(Window.utf16());
        qsizetype Cut = std::min(Keep, Window.size());
        while (Cut > 0 && T[Cut - 1] != u'\n')
            --Cut;
        if (Cut <= 0)
            return;
        BaseLines += CountLineFeeds(T, Cut);
        Base += Cut;
        // Moved to the front by hand: the decoder fills the string up to its
        // capacity, which room left before the text would not count in.
        char16_t* W = reinterpret_cast<char16_t*>(Window.data());
        memmove(W, W + Cut, size_t(Window.size() - Cut) * sizeof(char16_t));
        Window.resize(Window.size() - Cut);
        Place.Start -= Cut;
        Cursor.reset();
    };
    // The start of the line before the one that begins at At (> Begin),
    // never one that begins with the mark (a decode from it would skip it).
    auto LineBefore = [&](qsizetype At) {
        for (;;) {
            const void* Lf = At - 1 > Begin ? memrchr(Data + Begin, '\n', size_t(At - 1 - Begin)) : nullptr;
            At = Lf ? static_cast<const char*>(Lf) - Data + 1 : Begin;
            if (At == Begin || Mark.isEmpty() || Size - At < Mark.size() ||
                memcmp(Data + At, Mark.constData(), size_t(Mark.size())) != 0)
                return At;
        }
    };
    // With the window looked through: the lines up to the next one with a
    // needle are measured, a few lines before it decoded for the engine to
    // look back at, and that line decoded. False when no needle is left:
    // no match begins after the window.
    auto Skip = [&] {
        if (Begin >= qsizetype(FSetup.Sizes.DenseLookBytes) && Taken > Begin / 2) {
            Look.reset();  // most lines hold a needle: decoded a slice at a time
            return true;
        }
        const qsizetype Hit = Look->Next(Begin);
        if (Hit < 0)
            return false;
        const qsizetype Line = Hit > Begin ? LineBefore(Hit + 1) : Begin;
        if (Line - Begin >= Gap) {
            // Lines before it whose text is sure to be longer than the engine looks back.
            qsizetype From = Line;
            while (From > Begin && Line - From < 3 * Behind + 3)
                From = LineBefore(From);
            if (From > Begin) {
                BaseLines += CountLineFeeds(reinterpret_cast<const char16_t*>(Window.utf16()), Window.size());
                Base += Window.size();
                Window.resize(0);
                const TTextCount Passed = MeasureText(Decoder, Data + Begin, From - Begin);
                Base += Passed.Units;
                BaseLines += Passed.Lines;
                Begin = From;
                if (Line > From)
                    Extend(Line - From - 1);
                Place.Start = Window.size();
                Place.Options = 0;
            }
        }
        Extend(std::max(Hit - Begin, Gap));
        return true;
    };
    const std::function<bool(qsizetype, qsizetype)> OnMatch = [&](qsizetype First, qsizetype Length) {
        if (!Told) {
            Told = true;
            Sink.FileMatched();
        }
        const char16_t* T = reinterpret_cast<const char16_t*>(Window.utf16());
        if (First >= Window.size())
            return false;  // a match at the very end of the text, on no line
        if (!Cursor)
            Cursor.emplace(T, Window.size());
        Cursor->MoveTo(First);
        if (Base + Cursor->LineStart() != TextLine) {
            TextLine = Base + Cursor->LineStart();
            LineText = QString(reinterpret_cast<const QChar*>(T + Cursor->LineStart()), Cursor->LineLength());
        }
        TSearchRow Row;
        Row.Result.FileName = FileName;
        Row.Result.CodePage = Decoder.CodePage();
        Row.Result.Index = int32_t(Base + First);
        Row.Result.Length = int32_t(Length);
        Row.Result.Line = int32_t(BaseLines + Cursor->LineNumber());
        Row.Result.Digit = int32_t(First - Cursor->LineStart() + 1);
        Row.Text = LineText;
        if (FSetup.WantMatchText)
            Row.Match = QString(reinterpret_cast<const QChar*>(T + First), Length);
        return Sink.Row(std::move(Row));
    };
    if (Look) {
        if (!Skip())
            return true;
    } else {
        Extend(SliceBytes);
    }
    for (;;) {
        if (Sink.Cancelled())
            break;
        const bool More = Begin < Size;
        const auto End = FScanner->ScanOpen(reinterpret_cast<const char16_t*>(Window.utf16()), Window.size(), More,
                                            Place, OnMatch);
        if (End == TPatternScanner::TOpenEnd::Stopped || !More)
            break;
        DropBefore(Place.Start - Behind);
        if (End == TPatternScanner::TOpenEnd::More) {
            // A match that may go on past the window: at least as much again,
            // so that a long one costs no more than twice its length.
            Extend(std::max(Look ? Step : SliceBytes, Window.size() - Place.Start));
        } else if (!Look) {
            Extend(SliceBytes);
        } else if (!Skip()) {
            break;
        }
    }
    return true;
}

// A large file whose matches each lie within one line is searched as slices
// of whole lines, on several threads: a slice whose bytes lack the required
// text is only measured (its length and lines), the others are decoded and
// matched, and their rows are moved by the length and lines of the slices
// before them. The rows equal those of a search of the whole text.
bool TFileSearcher::Sliceable(const TEncoding& Decoder, bool Large) const
{
    const auto Kind = Decoder.Kind();
    if (!FLineLocal || (Large && (!FReader->Mapped() || FReader->Size() <= 2 * FSetup.Sizes.SliceBytes)))
        return false;
    // A file of any size: rows whose positions would pass the 32-bit limit
    // are not given, and the file is reported too large at that point.
    return Kind == TEncoding::TKind::Utf8 || Kind == TEncoding::TKind::ShiftJis || Kind == TEncoding::TKind::EucJp;
}


void TFileSearcher::SearchSlice(TSlice& Slice, const char* Bytes, bool Room, bool Last, const QString& FileName,
                                TPatternScanner& Scanner, TByteScanner* ByteScanner, const TEncoding& Decoder) const
{
    const qsizetype Size = Slice.End - Slice.Begin;
    if (!Slice.MayMatch) {
        // Measured without building the text it would decode to.
        Slice.Count = MeasureText(Decoder, Bytes, Size);
        return;
    }
    if (!Slice.Lines && ByteScanner && SearchUtf8(Slice, Bytes, Room, Last, FileName, *ByteScanner, Decoder))
        return;
    if (!Slice.Lines) {
        // Only the lines with the required text need decoding and matching.
        std::vector<TSlice> Parts = LineSlices(Decoder, Bytes, Size, Slice.Begin);
        if (!Parts.empty()) {
            if (Parts.back().End < Size) {
                Parts.emplace_back();
                Parts.back().Begin = Parts[Parts.size() - 2].End;
                Parts.back().End = Size;
                Parts.back().MayMatch = false;
            }
            for (TSlice& Part : Parts) {
                // The part's rows go into the slice's list, after those before.
                const qsizetype From = Slice.Rows.Count;
                std::swap(Part.Rows, Slice.Rows);
                SearchSlice(Part, Bytes + Part.Begin, false, Last && Part.End == Size, FileName, Scanner, nullptr,
                            Decoder);
                std::swap(Part.Rows, Slice.Rows);
                Slice.Matched = Slice.Matched || Part.Matched;
                Slice.Rows.From(From, [&](TSearchRow& Row) {
                    Row.Result.Index = int32_t(Row.Result.Index + Slice.Count.Units);
                    Row.Result.Line = int32_t(Row.Result.Line + Slice.Count.Lines);
                });
                Slice.Count.Units += Part.Count.Units;
                Slice.Count.Lines += Part.Count.Lines;
            }
            return;
        }
    }
    // A slice of one enormous line: measured first, and not built when its
    // text could hold no position in 32 bits.
    if (2 * Size + 2 > FSetup.Sizes.MaxTextUnits &&
        MeasureText(Decoder, Bytes, Size).Units > FSetup.Sizes.MaxTextUnits)
        throw EDecodeError(QString::fromUtf16(TextTooLarge));
    // Each thread decodes its slices into one buffer: fresh memory for every
    // slice would cost a page fault per few kilobytes of text.
    // The largest text a thread keeps for its next slice, in UTF-16 units.
    const qsizetype Kept = 8 * qsizetype(FSetup.Sizes.SliceBytes);
    thread_local QString Buffer;
    struct TKeep {
        QString& Text;
        qsizetype Kept;
        ~TKeep()
        {
            Text.resize(0);
            if (Text.capacity() > Kept)
                Text = QString();  // one enormous line: not kept for the next slice
        }
    } Keep{Buffer, Kept};
    if (Size > Kept)
        ReserveLarge(Buffer, Size);
    AppendSearchText(Decoder, Bytes, Size, Buffer);
    const QString& Text = Buffer;
    Slice.Count.Units = Text.size();
    Slice.Count.Lines = Text.isEmpty() ? 0 : CountSearchTextLines(Bytes, Size);
    // The text of a slice of one enormous line, which is not kept for the
    // next slice, becomes its rows' line text instead of a copy of it.
    const bool OneLine = Slice.Count.Lines == 1 && Buffer.capacity() > Kept;
    ScanRows(Scanner, Text, FileName, Decoder.CodePage(), FSetup.WantMatchText, !OneLine, [&](TSearchRow* Row) {
        if (!Row) {
            // The end of a slice's text is the start of the next slice's
            // first line, where the next slice finds what matches there.
            if (Last)
                Slice.Matched = true;
            return false;
        }
        Slice.Matched = true;
        Slice.Rows.Add() = std::move(*Row);
        return true;
    });
    if (OneLine && !Slice.Rows.isEmpty()) {
        QString Line = std::move(Buffer);
        Line.chop(2);  // its CR LF
        Slice.Rows.From(0, [&](TSearchRow& Row) { Row.Text = Line; });
    }
}

// Whole lines of UTF-8 (the slice's bytes) matched as bytes: rows, length
// and lines equal those of a decode and a search of the slice's text when
// the bytes are valid UTF-8 and every match lies within a line and depends
// on that line alone. Line breaks differ only in kind (the searched text
// ends each line with CR LF), which such a pattern cannot see: no match
// holds a CR or an LF, and "$" and "\b" see a CR as they see an LF. The last
// line of a file without a line break gets its CR LF, so that the end of the
// text is as in the searched text. Positions are
// counted in UTF-16 units only up to the lines with matches; only those
// lines are decoded. False, with the slice unchanged, when the bytes are
// not valid UTF-8 or the engine gave up: the slice is then decoded.
bool TFileSearcher::SearchUtf8(TSlice& Slice, const char* Bytes, bool Room, bool Last, const QString& FileName,
                               TByteScanner& Scanner, const TEncoding& Decoder) const
{
    // Rows are made in the slice's list, and taken back out on failure.
    const qsizetype Had = Slice.Rows.Count;
    bool Matched = false;
    TTextCount Count;
    const bool Searched = ScanUtf8(Slice.Begin == 0, Bytes, Slice.End - Slice.Begin, Room, Last, false, FileName, Scanner,
                                   Decoder, {}, &Slice.Rows, Matched, &Count);
    if (!Searched || Count.Units > FSetup.Sizes.MaxTextUnits) {
        Slice.Rows.Truncate(Had);
        return false;  // positions past the limit: the decoded text reports them
    }
    Slice.Count = Count;
    Slice.Matched = Matched;
    return true;
}

// The work of SearchUtf8 with each row given to Give as it is found (false
// from Give ends the search, which then counts nothing more), or appended
// to Into when that is given (Give is not called then); Count, when
// given, gets the length and lines of the text. Checked: the bytes are known
// to be well-formed UTF-8, and are not checked again. False when the bytes
// are not valid UTF-8 or the engine gave up before any row.
bool TFileSearcher::ScanUtf8(bool FileStart, const char* Bytes, qsizetype Size, bool Room, bool Last, bool Checked,
                             const QString& FileName, TByteScanner& Scanner, const TEncoding& Decoder,
                             const std::function<bool(TSearchRow&)>& Give, TSliceRows* Into, bool& Matched,
                             TTextCount* Count) const
{
    const char* S = Bytes;
    if (FileStart && IsUtf8Mark(S, Size)) {  // the file's mark is not text
        S += 3;
        Size -= 3;
    }
    // The last line of a file that lacks its line break gets its CR LF, as
    // in the searched text: in place where the buffer has room, else in a
    // copy of that line, matched apart (Body ends before it).
    qsizetype Body = Size;
    if (Last && Size > 0 && S[Size - 1] != '\n' && S[Size - 1] != '\r') {
        if (Room) {
            char* End = const_cast<char*>(S + Size);  // the caller's buffer
            End[0] = '\r';
            End[1] = '\n';
            Size += 2;
            Body = Size;
        } else {
            Body = AfterLastBreak(S, 0, Size);
        }
    }

    Matched = false;
    bool Given = false;       // a row went out
    bool Stopped = false;     // Give asked to stop
    TTextCount Before;      // the text of S[0, Counted)
    qsizetype Counted = 0;  // a line start: bytes counted into Before
    bool Valid = true;
    qsizetype LineBegin = -1, LineEnd = -1;  // the line of the last row, in S
    qsizetype LastFirst = -1, LastColumn = 0;  // where the last row's match begins, in S and in its line
    QString LineText;
    qsizetype NextCr = -1;  // the first CR at or after LineEnd's search start
    const uint32_t CodePage = Decoder.CodePage();

    // A row for a match at First (Length bytes) of the line [Begin, End) of S.
    auto AddRow = [&](qsizetype First, qsizetype Length, qsizetype Begin, qsizetype End) {
        if (Begin != LineBegin) {
            TTextCount Lines;
            if (!CountUtf8Text(S + Counted, Begin - Counted, Lines, Checked)) {
                Valid = false;
                return false;
            }
            Before.Units += Lines.Units;
            Before.Lines += Lines.Lines;
            Counted = Begin;
            LineBegin = Begin;
            LineEnd = End;
            LineText = TTextRing::Text(DecodeLine(Decoder, S + Begin, End - Begin, qsizetype(FSetup.Sizes.SliceBytes)));
            LastFirst = Begin;
            LastColumn = 0;
        }
        TSearchRow Own;
        // Made in its list where there is one: a row is 96 bytes.
        TSearchRow& Row = Into ? Into->Add() : Own;
        Row.Result.FileName = FileName;
        Row.Result.CodePage = CodePage;
        // Counted on from the line's last row: matches come in order.
        const qsizetype Column = LastColumn + Utf16Units(S + LastFirst, First - LastFirst);
        LastFirst = First;
        LastColumn = Column;
        const int64_t Index = Before.Units + Column;
        const qsizetype Units = Utf16Units(S + First, Length);
        Row.Result.Index = int32_t(std::min<int64_t>(Index, INT32_MAX));
        Row.Result.Length = int32_t(Units);
        Row.Result.Line = int32_t(std::min<int64_t>(Before.Lines + 1, INT32_MAX));
        Row.Result.Digit = int32_t(Column + 1);
        Row.Text = LineText;
        if (FSetup.WantMatchText)
            Row.Match = Decoder.GetString(S + First, Length);
        Matched = true;
        Given = true;
        Stopped = !Into && !Give(Row);
        return !Stopped;
    };
    qsizetype KnownBegin = -1, KnownEnd = -1;  // the line being matched, when known
    const std::function<bool(qsizetype, qsizetype)> OnMatch = [&](qsizetype First, qsizetype Length) {
        if (First >= Body) {
            // The end of the bytes: the end of the text when nothing
            // follows, else the start of a line matched there.
            if (Last && Body == Size)
                Matched = true;
            return false;
        }
        if (LineEnd >= 0 && First <= LineEnd)  // on the line of the last row (or at its break)
            return AddRow(First, Length, LineBegin, LineEnd);
        if (First >= KnownBegin && First <= KnownEnd)
            return AddRow(First, Length, KnownBegin, KnownEnd);
        // The line begins after the last CR or LF before First.
        const qsizetype Begin = AfterLastBreak(S, std::max<qsizetype>(LineEnd, 0), First);
        // It ends at the first CR or LF from First on.
        const qsizetype At = First + Length;
        const void* NextLf = memchr(S + At, '\n', size_t(Body - At));
        if (NextCr < At) {
            const void* Found = memchr(S + At, '\r', size_t(Body - At));
            NextCr = Found ? static_cast<const char*>(Found) - S : Body;
        }
        const qsizetype End = std::min(NextLf ? static_cast<const char*>(NextLf) - S : Body, NextCr);
        return AddRow(First, Length, Begin, End);
    };
    try {
        const std::vector<TBytePrefilter::TNeedle>* Needles =
            FSetup.Prefilter ? FSetup.Prefilter->LineNeedles(Decoder) : nullptr;
        if (!Needles) {
            Scanner.Scan(S, Body, OnMatch);
        } else {
            // Every match holds one of the needles and lies within one line:
            // only the lines with a needle go to the engine, one by one,
            // unless most of the text is such lines.
            const qsizetype EarlyLook = qsizetype(FSetup.Sizes.DenseLookBytes);
            TNeedleCursor Cursor(*Needles, S, Body);
            qsizetype Done = 0;   // a line start: the bytes before it are searched
            qsizetype Taken = 0;  // bytes of the lines given to the engine
            while (Done < Body && Valid && !Stopped) {
                if (Done >= EarlyLook && Taken > Done / 2) {
                    Scanner.Scan(S, Body, Done, OnMatch);
                    break;
                }
                const qsizetype At = Cursor.Next(Done);
                if (At < 0)
                    break;
                KnownBegin = AfterLastBreak(S, Done, At);
                KnownEnd = FindLineBreak(S, At, Body);
                const bool CrLf = KnownEnd + 1 < Body && S[KnownEnd] == '\r' && S[KnownEnd + 1] == '\n';
                const qsizetype Next = KnownEnd == Body ? Body : KnownEnd + (CrLf ? 2 : 1);
                Scanner.Scan(S, Next, KnownBegin, OnMatch);
                Taken += Next - KnownBegin;
                Done = Next;
            }
        }
        if (Valid && !Stopped && Body < Size) {
            // The last line with its CR LF, as the searched text ends.
            const qsizetype TailLength = Size - Body;
            QByteArray Tail;
            Tail.reserve(TailLength + 2);  // copied once, however long the line
            Tail.append(S + Body, TailLength);
            Tail.append("\r\n", 2);
            Scanner.Scan(Tail.constData(), Tail.size(), [&](qsizetype First, qsizetype Length) {
                if (First > TailLength) {
                    Matched = true;  // the end of the text
                    return false;
                }
                // Positions in the tail are those of S from Body on.
                return AddRow(Body + First, Length, Body, Size);
            });
        }
    } catch (const ERegexpException&) {
        if (Given)
            throw;
        return false;  // the engine gave up: the decoded text tells how
    }
    if (Stopped)
        return true;
    if (!Valid)
        return false;
    if (!Count && Checked)
        return true;
    TTextCount Rest;
    if (!CountUtf8Text(S + Counted, Size - Counted, Rest, Checked))
        return false;
    if (Count) {
        Count->Units = Before.Units + Rest.Units;
        Count->Lines = Before.Lines + Rest.Lines;
    }
    return true;
}

std::vector<TFileSearcher::TSlice> TFileSearcher::EvenSlices(const TEncoding& Decoder) const
{
    const qsizetype Size = FReader->Size();
    const QByteArray Mark = Decoder.Preamble();
    std::vector<TSlice> Slices;
    for (qsizetype Begin = 0; Begin < Size;) {
        TSlice Slice;
        Slice.Begin = Begin;
        // A line longer than a slice makes one slice.
        Slice.End = FReader->NextLineStart(Begin + ReadSliceBytes(), Mark);
        Begin = Slice.End;
        Slices.push_back(std::move(Slice));
    }
    return Slices;
}

// The lines of some whole lines of a file (Size bytes at Data, which lie at
// Offset in the file) that hold one of the needles, with the lines close
// behind them, become slices to match; the lines between become slices to
// measure. Slices count from Data. Empty when that would leave little to
// measure.
std::vector<TFileSearcher::TSlice> TFileSearcher::LineSlices(const TEncoding& Decoder, const char* Data,
                                                             qsizetype Size, qsizetype Offset) const
{
    if (!FSetup.Prefilter)
        return {};
    const std::vector<TBytePrefilter::TNeedle>* Needles = FSetup.Prefilter->LineNeedles(Decoder);
    if (!Needles)
        return {};
    const qsizetype From = 0;
    const qsizetype To = Size;
    const QByteArray Mark = Decoder.Preamble();
    // No slice but the file's first may begin with the mark, which its decode would skip.
    auto MarkAt = [&](qsizetype At) {
        return Offset + At > 0 && !Mark.isEmpty() && Size - At >= Mark.size() &&
               memcmp(Data + At, Mark.constData(), size_t(Mark.size())) == 0;
    };
    auto LineStart = [&](qsizetype At) {  // the start of the line that holds byte At
        for (;;) {
            const void* Lf = memrchr(Data, '\n', size_t(At));
            const qsizetype Start = Lf ? static_cast<const char*>(Lf) - Data + 1 : 0;
            if (Start == 0 || !MarkAt(Start))
                return Start;
            At = Start - 1;
        }
    };
    auto NextLine = [&](qsizetype At) {  // the start of the line after the one that holds byte At
        for (;;) {
            const void* Lf = memchr(Data + At, '\n', size_t(Size - At));
            if (!Lf)
                return Size;
            const qsizetype Next = static_cast<const char*>(Lf) - Data + 1;
            if (!MarkAt(Next))
                return Next;
            At = Next;
        }
    };
    TNeedleCursor Cursor(*Needles, Data, Size);
    auto FindFrom = [&](qsizetype From) { return Cursor.Next(From); };
    // Lines this close behind a matched one are matched with it: one call
    // for a few lines costs less than measuring them apart (and than a
    // slice, with its list of rows, for each).
    constexpr qsizetype Gap = 2048;
    constexpr qsizetype EarlyLook = 256 * 1024;
    std::vector<TSlice> Slices;
    qsizetype Done = From;
    qsizetype Matched = 0;
    for (qsizetype At = FindFrom(From); At >= 0;) {
        const qsizetype Begin = std::max(LineStart(At), Done);
        const qsizetype End = EndOfNearLines(At, Size, Gap, FindFrom, NextLine);
        if (Begin > Done) {
            Slices.emplace_back();
            Slices.back().Begin = Done;
            Slices.back().End = Begin;
            Slices.back().MayMatch = false;
        }
        Slices.emplace_back();
        Slices.back().Begin = Begin;
        Slices.back().End = End;
        Slices.back().Lines = true;
        Matched += End - Begin;
        Done = End;
        if (Matched > (To - From) / 2)
            return {};
        // Where the first stretch is mostly lines to match, the rest will
        // be too: better known before the whole range has been looked at.
        if (Done - From >= EarlyLook && Matched > (Done - From) / 2)
            return {};
    }
    return Slices;
}

void TFileSearcher::SearchSlices(const QString& FileName, uint32_t CodePage, const TEncoding& Decoder, TFileSink& Sink,
                                 std::vector<TSlice> Slices, bool Probed)
{
    // Slices not yet tested for the required text are those of a mapped
    // file: each is read into its thread's buffer, tested, and measured or
    // matched while its bytes are fresh in the cache. The others lie in
    // memory already.
    const bool Read = !Probed;
    const char* Data = Read ? nullptr : FReader->Data();
    const size_t Count = Slices.size();

    // Slices are taken in order by whichever thread is free, and the rows go
    // out in order from this thread. Threads stay at most Window slices
    // ahead of the delivered ones, so memory stays bounded.
    struct TShared {
        std::mutex Mutex;
        std::condition_variable Cv;
        size_t Limit = 0;      // slices to search
        size_t Next = 0;       // the next slice to take
        size_t Delivered = 0;  // slices delivered
        bool Quit = false;
    } Shared;
    Shared.Limit = Count;
    if (!Read && FSetup.Prefilter) {
        // Nothing after the last slice with the required text needs measuring.
        while (Shared.Limit > 0 && !Slices[Shared.Limit - 1].MayMatch)
            --Shared.Limit;
    }
    const size_t Helpers = Probed ? 0 : size_t(std::clamp<qsizetype>(FSetup.Threads - 1, 0, qsizetype(Count) - 1));
    // With helpers, this thread may search a slice while an earlier one's
    // rows still wait: their texts must not lie in the thread's ring, which
    // rows handed over in between would let go.
    const TTextRing::TBind Ring(Helpers > 0 ? nullptr : TTextRing::OfThread());
    const size_t Window = 4 * (Helpers + 1);
    auto Work = [&](size_t I, TPatternScanner& Scanner, TByteScanner* ByteScanner, const TEncoding& SliceDecoder) {
        TSlice& Slice = Slices[I];
        try {
            struct TTrim {
                bool Read;
                qsizetype Kept;
                ~TTrim()
                {
                    if (Read)
                        TSliceBuffer::OfThread().Trim(Kept);
                }
            } Trim{Read, 4 * qsizetype(FSetup.Sizes.SliceBytes)};
            const char* Bytes = Data ? Data + Slice.Begin : ReadSlice(Slice);
            if (!Bytes) {
                Slice.Unread = true;
            } else {
                if (Read && FSetup.Prefilter) {
                    try {
                        Slice.MayMatch = FSetup.Prefilter->MayMatch(SliceDecoder, Bytes, Slice.End - Slice.Begin);
                    } catch (...) {
                        Slice.MayMatch = true;  // searched the usual way
                    }
                }
                // Rows are made in the lists that carry them on.
                Slice.Rows.Sink = &Sink;
                SearchSlice(Slice, Bytes, Read, Slice.End == FReader->Size(), FileName, Scanner, ByteScanner,
                            SliceDecoder);
            }
        } catch (...) {
            Slices[I].Error = std::current_exception();
        }
        std::lock_guard Lock(Shared.Mutex);
        Slice.Done = true;
        Shared.Cv.notify_all();
    };
    // Made here, before any helper starts: helpers only learn from it whether
    // to make a byte scanner of their own.
    TByteScanner* const MainByteScanner = ByteScanner(Decoder);
    std::vector<std::thread> Threads;
    struct TJoin {
        TShared& S;
        std::vector<std::thread>& T;
        ~TJoin()
        {
            {
                std::lock_guard Lock(S.Mutex);
                S.Quit = true;
            }
            S.Cv.notify_all();
            for (auto& Thread : T)
                Thread.join();
        }
    } Join{Shared, Threads};
    for (size_t H = 0; H < Helpers; ++H) {
        try {
            Threads.emplace_back([&] {
                // Each thread has its own matcher state and decoder.
                std::unique_ptr<TPatternScanner> Scanner;
                std::unique_ptr<TByteScanner> HelperByteScanner;
                std::unique_ptr<TEncoding> HelperDecoder;
                try {
                    Scanner = std::make_unique<TPatternScanner>(FSetup.Pattern);
                    HelperDecoder = CodePageToEncoding(CodePage);
                    if (MainByteScanner)
                        HelperByteScanner = std::make_unique<TByteScanner>(FSetup.Pattern);
                } catch (...) {
                    return;  // the other threads do the work
                }
                std::unique_lock Lock(Shared.Mutex);
                for (;;) {
                    Shared.Cv.wait(Lock, [&] {
                        return Shared.Quit || Shared.Next >= Shared.Limit || Shared.Next < Shared.Delivered + Window;
                    });
                    if (Shared.Quit || Shared.Next >= Shared.Limit)
                        return;
                    const size_t I = Shared.Next++;
                    Lock.unlock();
                    Work(I, *Scanner, HelperByteScanner.get(), *HelperDecoder);
                    Lock.lock();
                }
            });
        } catch (const std::system_error&) {
            break;  // fewer threads do the same work
        }
    }

    std::unique_lock Lock(Shared.Mutex);
    int64_t UnitsBefore = 0;
    int64_t LinesBefore = 0;
    bool Matched = false;
    while (Shared.Delivered < Shared.Limit) {
        TSlice& Slice = Slices[Shared.Delivered];
        if (!Slice.Done) {
            if (Shared.Next < Shared.Limit && Shared.Next < Shared.Delivered + Window) {
                const size_t I = Shared.Next++;
                Lock.unlock();
                Work(I, *FScanner, MainByteScanner, Decoder);
                Lock.lock();
            } else {
                Shared.Cv.wait(Lock, [&] { return Slice.Done; });
            }
            if (Sink.Cancelled())
                return;
            continue;
        }
        Lock.unlock();
        if (Slice.Error)
            std::rethrow_exception(Slice.Error);
        if (Slice.Unread)
            return;  // the reader tells why
        if (Slice.Matched && !Matched) {
            Matched = true;
            Sink.FileMatched();
        }
        // Positions move by the slices before; the lists go on whole, with
        // the rows before the first that passes the limit of positions.
        for (QList<TSearchRow>& List : Slice.Rows.Lists) {
            const qsizetype Rows = List.size();
            qsizetype Fit = 0;
            for (; Fit < Rows; ++Fit) {
                TSearchRow& Row = List[Fit];
                const int64_t Index = Row.Result.Index + UnitsBefore;
                if (Index + Row.Result.Length > FSetup.Sizes.MaxTextUnits)
                    break;
                Row.Result.Index = int32_t(Index);
                Row.Result.Line = int32_t(Row.Result.Line + LinesBefore);
            }
            if (Fit < Rows)
                List.resize(Fit);
            if (!Sink.Rows(std::move(List)))
                return;
            if (Fit < Rows)
                throw EDecodeError(QString::fromUtf16(TextTooLarge));
        }
        Slice.Rows = TSliceRows();
        UnitsBefore += Slice.Count.Units;
        LinesBefore += Slice.Count.Lines;
        Lock.lock();
        ++Shared.Delivered;
        Shared.Cv.notify_all();
    }
}

// The bytes of a slice of a mapped file, read into the calling thread's
// buffer, which has room for two more bytes after them; null when they
// could not be read.
char* TFileSearcher::ReadSlice(const TSlice& Slice) const
{
    const qsizetype Size = Slice.End - Slice.Begin;
    // Slices pass their nominal size by a line: room for that, so that the
    // buffer is made once.
    char* Buffer = TSliceBuffer::OfThread().Reserve(std::max(Size + 2, ReadSliceBytes() * 5 / 4));
    return FReader->ReadAt(Slice.Begin, Buffer, Size) ? Buffer : nullptr;
}
