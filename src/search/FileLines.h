// Where the lines of a file begin in its bytes, found without decoding it,
// for the code pages where the bytes tell that soundly: those whose CR and LF
// bytes always break lines (UTF-8, Shift_JIS, EUC-JP), UTF-16 (CR and LF code
// units), and ISO-2022-JP as far as its escapes and characters are the ones
// understood here. The lines are those of the decoded searched text: CR LF, a
// lone CR and a lone LF each end one, and a break at the very end starts no
// further line.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class TEncoding;

enum class TLineBreaks { None, Bytes, Utf16LE, Utf16BE, Iso2022Jp };

// How a decoder's line breaks lie in the bytes; None when they cannot be told.
TLineBreaks LineBreaksOf(const TEncoding& Decoder);

// A line start.
struct TLinePlace {
    qsizetype Offset = 0;
    int64_t Line = 0;  // 0-based
    // ISO-2022-JP: the line starts in JIS X 0201 Roman, which a line break
    // keeps (every other set returns to ASCII there).
    bool Roman = false;
};

// Line starts learnt by the reads of one file's lines, for the later reads:
// a line far into a large file is then counted from a place near it rather
// than from the start. Shared by threads; it forgets what it learnt when it
// is used for a file of another size or read with other line breaks.
class TLineIndex {
public:
    // The learnt place with the greatest line not after Line (the file's
    // start when there is none).
    TLinePlace Before(int64_t Line, qsizetype Size, TLineBreaks Breaks);
    void Add(const TLinePlace& Place);
    // True when no place is learnt after Place.
    bool IsLast(const TLinePlace& Place);
    // Held by a read that counts lines beyond the last place learnt, so that
    // two reads never count the same bytes at once.
    std::mutex& Counting() { return FCounting; }
    // Reads waiting to count: one that learns lines for later gives way to them.
    std::atomic<int>& Waiting() { return FWaiting; }
    size_t PlaceCount();

    // Byte and UTF-16 line breaks: the file is cut into blocks of about a
    // megabyte, each ending after an LF, whose lines are counted once in any
    // order (by several threads at once) and then summed. Lines begun in Block;
    // -1 while not counted.
    int64_t BlockLines(size_t Block);
    void SetBlockLines(size_t Block, int64_t Lines);
    // Prepares the index for a file of Size bytes read with Breaks.
    void Use(qsizetype Size, TLineBreaks Breaks);

private:
    void Reset(qsizetype Size, TLineBreaks Breaks);
    std::mutex FMutex;
    std::mutex FCounting;
    std::atomic<int> FWaiting{0};
    std::vector<TLinePlace> FPlaces;  // ascending
    std::vector<int64_t> FBlockLines;
    qsizetype FSize = -1;
    TLineBreaks FBreaks = TLineBreaks::None;
};

// Steps from line start to line start through a file's bytes.
class TLineWalker {
public:
    TLineWalker(TLineBreaks Breaks, const char* Data, qsizetype Size);
    void MoveTo(const TLinePlace& Place);
    // Moves to the start of the next line, or to Size after the last one.
    // False where the bytes cannot tell (an ISO-2022-JP sequence not
    // understood here); the place stays then.
    bool Next();
    // Moves on by whole lines towards Line, over about Block bytes at most
    // (whole blocks of lines are counted at once where the code page allows).
    // False where the bytes cannot tell.
    bool Skip(int64_t Line, qsizetype Block);
    const TLinePlace& Place() const { return FPlace; }
    TLineBreaks Breaks() const { return FBreaks; }
    bool AtEnd() const { return FPlace.Offset >= FSize; }
    const char* Data() const { return FData; }
    // What must come before the bytes from Place on for a decoder of them
    // alone to begin in the state a decoder of the whole file is in there.
    QByteArray Prefix(const TLinePlace& Place) const;
    // Copies Count bytes from Offset into Buffer; false when it could not.
    using TReadAt = std::function<bool(qsizetype Offset, char* Buffer, qsizetype Count)>;
    // A mapped file's bytes read once in bulk (counting whole blocks) are
    // copied through ReadAt: scanning a stretch once costs several times
    // less so than through the mapping, whose pages each cost a fault.
    void SetReadAt(TReadAt ReadAt) { FReadAt = std::move(ReadAt); }
    const TReadAt& ReadAt() const { return FReadAt; }

private:
    bool NextBytes();
    void NextUtf16();
    bool NextIso2022Jp();
    TLineBreaks FBreaks;
    const char* FData;
    qsizetype FSize;
    TLinePlace FPlace;
    TReadAt FReadAt;
};

// Moves Walker to the start of the 0-based Line, or to the file's end when
// it has fewer lines, starting from the nearest place Index knows (may be
// null) and teaching it the places passed. False when cancelled or where the
// bytes cannot tell.
bool SeekLine(TLineWalker& Walker, int64_t Line, TLineIndex* Index, qsizetype Size,
              const std::function<bool()>& Cancelled);
// Teaches Index the places of the lines beyond the last one it knows, to the
// file's end, a block at a time (a read that needs lines meanwhile goes
// first). Byte and UTF-16 line breaks: counts the blocks not yet counted,
// from the file's end backwards when FromEnd, otherwise from its middle
// backwards and then on from the middle (beside a read counting from the
// start, three threads meet rather than count the same blocks); for
// ISO-2022-JP FromEnd does nothing.
void LearnLines(TLineWalker& Walker, TLineIndex& Index, qsizetype Size, bool FromEnd,
                const std::function<bool()>& Cancelled);
