// One file of a search: read it, decode it into the searched text (lines
// joined by CR LF), run the pattern once and map every match to its line.
#pragma once

#include "Errors.h"
#include "NUBO_Search.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class TCompiledPattern;
class TEncoding;
class TPatternScanner;
class TByteScanner;
class TBytePrefilter;
class TLineIndex;

// Receives what one file yields, in order: FileMatched once before the first
// row (also when no match can be reported as a row), then the rows.
class TFileSink {
public:
    virtual ~TFileSink() = default;
    virtual void FileMatched() = 0;
    // False ends the reporting of this file (the search was stopped or dropped).
    virtual bool Row(TSearchRow&& Row) = 0;
    // The rows of a list, in order, as Row would take them one by one; the
    // list is handed over with them (a sink that passes the list on whole
    // spares moving each row). False ends the reporting as Row's false does.
    virtual bool Rows(QList<TSearchRow>&& List)
    {
        for (TSearchRow& R : List)
            if (!Row(std::move(R)))
                return false;
        return true;
    }
    // Makes List (empty) ready for rows, with the memory of a list handed
    // over before where the sink keeps such lists. May be called on any
    // thread that searches the file.
    virtual void TakeList(QList<TSearchRow>& List) { (void)List; }
    // True when nobody wants this file's rows any more; long work stops early.
    virtual bool Cancelled() const { return false; }
};

// What every file of one search shares; read-only once the search runs.
struct TFileSearchSetup {
    std::shared_ptr<const TCompiledPattern> Pattern;
    uint32_t CodePage = 0;  // 0 = detect each file
    bool WantMatchText = false;
    // Lets a file without the pattern's required text skip decoding; may be null.
    std::shared_ptr<const TBytePrefilter> Prefilter;
    // Threads a large file may be searched on at once.
    int Threads = 1;
    TSearchSizes Sizes;
};

// Maps ascending match positions to lines of a searched text in one forward
// pass. Every line of a searched text ends with CR LF and no other CR occurs,
// so the next CR is the end of the current line.
class TLineCursor {
public:
    TLineCursor(const char16_t* Text, qsizetype Length) : FText(Text), FLength(Length) { FindEnd(); }
    // Moves to the line on which Position lies; a position inside a line's
    // CR LF belongs to that line. Position must be below the text's length and
    // not below the previous call's.
    void MoveTo(qsizetype Position);
    qsizetype LineStart() const { return FStart; }
    qsizetype LineLength() const { return FEnd - FStart; }
    int64_t LineNumber() const { return FNumber; }  // 1-based

private:
    void FindEnd();
    const char16_t* FText;
    qsizetype FLength;
    qsizetype FStart = 0;
    qsizetype FEnd = 0;
    int64_t FNumber = 1;
};

// An open folder whose files are opened relative to it, which spares the
// system a lookup of the whole path for every file.
class TFolderHandle {
public:
    explicit TFolderHandle(int Fd) : FFd(Fd) {}
    ~TFolderHandle();
    TFolderHandle(const TFolderHandle&) = delete;
    TFolderHandle& operator=(const TFolderHandle&) = delete;
    int Fd() const { return FFd; }

private:
    int FFd;
};

// What the worker opens: a name within an open folder, or a path.
struct TFileLocation {
    std::shared_ptr<const TFolderHandle> Folder;  // null: Name is a path
    QByteArray Name;
};

// A whole file as its searched text, read and decoded the way a search reads it.
struct TFileText {
    QString Text;           // the file's lines, each followed by CR LF
    uint32_t CodePage = 0;  // the code page of the decoder that made Text
};

// Whole lines of a file around one of them, as its searched text.
struct TFileLines {
    QString Text;           // the lines, each followed by CR LF
    int64_t FirstLine = 0;  // the 0-based number of the first of them in the file
    bool ToEnd = false;     // the file's last line is among them
    uint32_t CodePage = 0;  // the code page of the decoder that made Text
    // A piece of one long line: the column (UTF-16 units) of the line where
    // Text begins, and whether the line goes on past Text's end (Text still
    // ends with CR LF then).
    int64_t FirstColumn = 0;
    bool OpenEnd = false;
};

// A file that cannot be opened; the message names the file and the system's reason.
class EFOpenError : public Exception {
public:
    using Exception::Exception;
};

// One per thread: owns the thread's matcher state, decoders and read buffer.
class TFileSearcher {
public:
    explicit TFileSearcher(const TFileSearchSetup& Setup);
    ~TFileSearcher();
    TFileSearcher(const TFileSearcher&) = delete;
    TFileSearcher& operator=(const TFileSearcher&) = delete;

    // Searches one file. False when the file could not be opened, read or
    // decoded; Reason then says why. Nothing was given to the sink then,
    // except for a file whose text is too large for 32-bit positions: the
    // rows before the first position that passes the limit are given. A
    // failure of the matcher itself (ERegexpException) is thrown.
    // FileName is what rows carry; Location is what is opened.
    bool Search(const QString& FileName, const TFileLocation& Location, TFileSink& Sink, QString& Reason);

    // Reads FileName whole in CodePage (0 = detect), its own byte-order mark
    // skipped. FileName is a path as the search gives it, undecodable bytes
    // included (see DecodeFileName). Throws EFOpenError when it cannot be opened, Exception when it
    // cannot be read, EDecodeError when it cannot be decoded.
    // Cancel, when given, is looked at between slices of a large file; once
    // it is set, what was read so far is returned.
    static TFileText ReadFileText(const QString& FileName, uint32_t CodePage,
                                  const std::atomic<bool>* Cancel = nullptr);
    // Reads the lines around the 0-based Line of FileName (the last line
    // when the file has fewer) and decodes only them: at most MaxLines lines
    // and MaxBytes bytes, Line itself whatever its length, about as many
    // above it as below (one more above where the first would begin with the
    // code page's mark, which only the file's start may skip). The file's
    // line breaks are found in its bytes (see FileLines.h): for a code page
    // where they cannot be, or CodePage 0, nothing is returned. Index, when
    // given, is asked for a place near Line and learns the places passed;
    // one index serves one file. Throws where ReadFileText does; cancelled,
    // returns nothing. When Line alone is longer than MaxBytes and its code
    // page lets a line be cut (UTF-8, Shift_JIS, EUC-JP), only about
    // MaxBytes of it around its 0-based Column are decoded (see FirstColumn).
    static std::optional<TFileLines> ReadFileLines(const QString& FileName, uint32_t CodePage, int64_t Line,
                                                   int MaxLines, qsizetype MaxBytes,
                                                   const std::atomic<bool>* Cancel = nullptr,
                                                   TLineIndex* Index = nullptr, int64_t Column = 0);
    // Teaches Index where the lines of FileName begin, to the file's end
    // (see LearnLines for FromEnd); gives up quietly where that cannot be told.
    static void LearnFileLines(const QString& FileName, uint32_t CodePage, TLineIndex& Index, bool FromEnd = false,
                               const std::atomic<bool>* Cancel = nullptr);

private:
    bool SearchLoaded(const QString& FileName, TFileSink& Sink, QString& Reason);
    const TEncoding& Encoding(uint32_t CodePage);
    bool SearchDecoded(const QString& FileName, uint32_t CodePage, const TEncoding& Decoder, bool Utf8Checked,
                       bool Held, TFileSink& Sink, QString& Reason);
    class TReader;
    // Decodes what Reader holds. Throws EDecodeError, also for a text too
    // large for 32-bit positions. Cancelled is asked between slices.
    static QString Decode(TReader& Reader, const TEncoding& Decoder, const TSearchSizes& Sizes,
                          const std::function<bool()>& Cancelled);
    void Report(const QString& FileName, uint32_t CodePage, const QString& Text, TFileSink& Sink);
    bool ReportInWindows(const QString& FileName, const TEncoding& Decoder, TFileSink& Sink);
    struct TSlice;
    bool Sliceable(const TEncoding& Decoder, bool Large) const;
    std::vector<TSlice> EvenSlices(const TEncoding& Decoder) const;
    std::vector<TSlice> LineSlices(const TEncoding& Decoder, const char* Data, qsizetype Size, qsizetype Offset) const;
    void SearchSlices(const QString& FileName, uint32_t CodePage, const TEncoding& Decoder, TFileSink& Sink,
                      std::vector<TSlice> Slices, bool Probed);
    // Room: the bytes lie in a buffer with two more bytes to spare after
    // them, which may be overwritten.
    void SearchSlice(TSlice& Slice, const char* Bytes, bool Room, bool Last, const QString& FileName,
                     TPatternScanner& Scanner, TByteScanner* ByteScanner, const TEncoding& Decoder) const;
    bool SearchUtf8(TSlice& Slice, const char* Bytes, bool Room, bool Last, const QString& FileName,
                    TByteScanner& Scanner, const TEncoding& Decoder) const;
    bool ScanUtf8(bool FileStart, const char* Bytes, qsizetype Size, bool Room, bool Last, bool Checked,
                  const QString& FileName, TByteScanner& Scanner, const TEncoding& Decoder,
                  const std::function<bool(TSearchRow&)>& Give, struct TSliceRows* Into, bool& Matched,
                  struct TTextCount* Count) const;
    TByteScanner* ByteScanner(const TEncoding& Decoder);
    char* ReadSlice(const TSlice& Slice) const;
    // The size of the slices a large file is read in, one at a time, by each of its threads.
    qsizetype ReadSliceBytes() const
    {
        return qsizetype(std::min(FSetup.Sizes.SliceBytes, FSetup.Sizes.ReadSliceBytes));
    }

    TFileSearchSetup FSetup;
    bool FLineLocal = false;  // every match lies within one line and depends on nothing outside it
    std::unique_ptr<TPatternScanner> FScanner;
    std::unique_ptr<TByteScanner> FByteScanner;  // made with the first UTF-8 file
    std::map<uint32_t, std::unique_ptr<TEncoding>> FEncodings;
    std::unique_ptr<TReader> FReader;
    QString FText;  // the searched text of the last file read whole, kept for its memory
};
