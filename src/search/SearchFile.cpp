#include "SearchFile.h"

#include "Errors.h"
#include "MLangUtils.h"
#include "SearchPrefilter.h"
#include "Texts.h"
#include "VBRegexp.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Files up to this size are read into a buffer the thread keeps; larger ones
// are mapped, so that their bytes never sit in memory beside their text for
// longer than decoding needs.
constexpr qsizetype MapThreshold = qsizetype(8) << 20;
// A mapped file is decoded in slices of about this size, and the pages of
// each slice are given back once it is decoded.
constexpr qsizetype SliceBytes = qsizetype(4) << 20;

QString Failure(const char16_t* What, int Error)
{
    return QString::fromUtf16(What) + QStringLiteral(": ") + qt_error_string(Error);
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

// Number of LF code units in Text[From, To).
static qsizetype CountLineFeeds(const char16_t* Text, qsizetype From, qsizetype To)
{
    qsizetype Count = 0;
    qsizetype I = From;
#ifdef __SSE2__
    const __m128i Lf = _mm_set1_epi16(u'\n');
    while (To - I >= 8) {
        // Each lane counts down by one per LF; sum before a lane can overflow.
        __m128i Acc = _mm_setzero_si128();
        const qsizetype Blocks = std::min<qsizetype>((To - I) / 8, 0x7FFF);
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
    for (; I < To; ++I)
        Count += Text[I] == u'\n';
    return Count;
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
        FNumber += 1 + CountLineFeeds(FText, Next, LastLf + 1);
        FStart = LastLf + 1;
    } else {
        FNumber += 1;
        FStart = Next;
    }
    FindEnd();
}

// Reads a whole file: small files into a buffer kept for the next file,
// large ones mapped.
class TFileSearcher::TReader {
public:
    ~TReader() { Release(); }

    bool Load(const TFileLocation& Location, QString& Reason)
    {
        Release();
        // O_NONBLOCK: a FIFO put in place of a listed file must not hang the search.
        const int Fd = openat(Location.Folder ? Location.Folder->Fd() : AT_FDCWD, Location.Name.constData(),
                              O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (Fd < 0) {
            Reason = Failure(TextCannotOpen, errno);
            return false;
        }
        struct TCloser {
            int Fd;
            ~TCloser() { close(Fd); }
        } Closer{Fd};
        struct stat St;
        if (fstat(Fd, &St) != 0) {
            Reason = Failure(TextCannotRead, errno);
            return false;
        }
        if (!S_ISREG(St.st_mode)) {
            Reason = Failure(TextCannotOpen, EINVAL);
            return false;
        }
        if (St.st_size >= MapThreshold) {
            void* Map = mmap(nullptr, size_t(St.st_size), PROT_READ, MAP_PRIVATE, Fd, 0);
            if (Map != MAP_FAILED) {
                madvise(Map, size_t(St.st_size), MADV_SEQUENTIAL);
                FMap = Map;
                FMapSize = size_t(St.st_size);
                FData = static_cast<const char*>(Map);
                FSize = qsizetype(St.st_size);
                return true;
            }
        }
        // Files of the size 0 may still have content (as in /proc): read to the end.
        qsizetype Size = 0;
        Reserve(std::max<qsizetype>(qsizetype(St.st_size) + 1, 4096), Size);
        for (;;) {
            if (Size == FCapacity)
                Reserve(FCapacity * 2, Size);
            const ssize_t N = read(Fd, FBuffer.get() + Size, size_t(FCapacity - Size));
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
        FData = FBuffer.get();
        FSize = Size;
        return true;
    }

    const char* Data() const { return FData; }
    qsizetype Size() const { return FSize; }
    bool Mapped() const { return FMap != nullptr; }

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

    void Release()
    {
        if (FMap) {
            munmap(FMap, FMapSize);
            FMap = nullptr;
            FDropped = 0;
        }
        // Keep a modest buffer for the next file; give a large one back.
        if (FCapacity > MapThreshold) {
            FBuffer.reset();
            FCapacity = 0;
        }
        FData = nullptr;
        FSize = 0;
    }

private:
    // Grows the buffer, keeping its first Keep bytes.
    void Reserve(qsizetype Capacity, qsizetype Keep)
    {
        if (Capacity <= FCapacity)
            return;
        std::unique_ptr<char[]> Buffer(new char[size_t(Capacity)]);
        if (Keep > 0)
            memcpy(Buffer.get(), FBuffer.get(), size_t(Keep));
        FBuffer = std::move(Buffer);
        FCapacity = Capacity;
    }

    std::unique_ptr<char[]> FBuffer;
    qsizetype FCapacity = 0;
    void* FMap = nullptr;
    size_t FMapSize = 0;
    qsizetype FDropped = 0;  // bytes of the mapping already given back
    const char* FData = nullptr;
    qsizetype FSize = 0;
};

TFileSearcher::TFileSearcher(const TFileSearchSetup& Setup)
    : FSetup(Setup), FScanner(std::make_unique<TPatternScanner>(Setup.Pattern)), FReader(std::make_unique<TReader>())
{
}

TFileSearcher::~TFileSearcher() = default;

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
    if (!FReader->Load(Location, Reason))
        return false;
    const char* Data = FReader->Data();
    const qsizetype Size = FReader->Size();

    uint32_t CodePage = FSetup.CodePage;
    if (CodePage == 0) {
        // Nothing detected (-1) decodes with the ANSI stand-in.
        CodePage = uint32_t(DetectCodePage(Data, Size));
    }
    const TEncoding& Decoder = Encoding(CodePage);
    // Most files of a tree hold no match: find that out from the bytes. A
    // few bytes are decoded anyway, so that one that cannot be is reported.
    if (FSetup.Prefilter && Size >= 8 && !FSetup.Prefilter->MayMatch(Decoder, Data, Size))
        return true;

    QString Text;
    try {
        Text = Decode(Decoder, Data, Size, Sink);
    } catch (const EDecodeError& E) {
        Reason = E.Message();
        return false;
    }
    FReader->Release();
    if (Sink.Cancelled())
        return true;
    if (Text.size() > std::numeric_limits<int32_t>::max()) {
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
QString TFileSearcher::Decode(const TEncoding& Decoder, const char* Data, qsizetype Size, const TFileSink& Sink)
{
    const auto Kind = Decoder.Kind();
    const bool Sliceable =
        Kind == TEncoding::TKind::Utf8 || Kind == TEncoding::TKind::ShiftJis || Kind == TEncoding::TKind::EucJp;
    if (!FReader->Mapped() || !Sliceable || Size <= SliceBytes)
        return DecodeToSearchText(Decoder, Data, Size);
    // Only the first slice may begin with the decoder's own mark; a later
    // slice must not begin with those bytes, or they would be skipped.
    const QByteArray Mark = Decoder.Preamble();
    QString Text;
    Text.reserve(Size + Size / 8 + 16);
    qsizetype Begin = 0;
    while (Begin < Size && !Sink.Cancelled()) {
        qsizetype End = Size;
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
            End = After;
            break;
        }
        Text.append(DecodeToSearchText(Decoder, Data + Begin, End - Begin));
        FReader->Consumed(End);
        Begin = End;
    }
    return Text;
}

void TFileSearcher::Report(const QString& FileName, uint32_t CodePage, const QString& Text, TFileSink& Sink)
{
    const char16_t* T = reinterpret_cast<const char16_t*>(Text.utf16());
    const qsizetype Length = Text.size();
    TLineCursor Cursor(T, Length);
    bool Matched = false;
    qsizetype TextLine = -1;  // start of the line LineText holds
    QString LineText;
    FScanner->Scan(T, Length, [&](qsizetype First, qsizetype MatchLength) {
        if (!Matched) {
            Matched = true;
            Sink.FileMatched();
        }
        if (First >= Length)
            return false;  // at the very end of the text: not on any line
        Cursor.MoveTo(First);
        if (Cursor.LineStart() != TextLine) {
            TextLine = Cursor.LineStart();
            LineText = QString(reinterpret_cast<const QChar*>(T + TextLine), Cursor.LineLength());
        }
        TSearchRow Row;
        Row.Result.FileName = FileName;
        Row.Result.CodePage = CodePage;
        Row.Result.Index = int32_t(First);
        Row.Result.Length = int32_t(MatchLength);
        Row.Result.Line = int32_t(Cursor.LineNumber());
        Row.Result.Digit = int32_t(First - TextLine + 1);
        Row.Text = LineText;
        if (FSetup.WantMatchText)
            Row.Match = QString(reinterpret_cast<const QChar*>(T + First), MatchLength);
        return Sink.Row(std::move(Row));
    });
}
