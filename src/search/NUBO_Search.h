// The search worker: walks a folder tree, decodes every file whose name
// matches the masks, runs the pattern once over each file's text and reports
// one row per match, in walk order, to a TSearchConsumer.
//
// The engine knows nothing of windows: the main window and the headless print
// mode are two consumers of the same worker.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <thread>

// One search request; the worker keeps its own copy.
struct TSearchInfo {
    QString Path;            // folder to search
    QString FileMask;        // masks separated by ";"
    QString Pattern;         // the pattern as the user typed it
    uint32_t CodePage = 0;   // 0 = detect each file's code page
    bool SubfolderToo = false;
    bool ExcludeHidden = false;  // only with SubfolderToo
    bool WholeWord = false;
    bool IgnoreCase = false;
    bool MultiLine = false;
};

class TCompiledPattern;
class TTextChunks;

// The request's pattern with its options (whole words, case, multi-line,
// every match), compiled as every search of it is; throws the matcher's
// error for a pattern it rejects.
std::shared_ptr<const TCompiledPattern> CompileSearchPattern(const TSearchInfo& Info);

// One match as the result list keeps it.
struct TSearchResult {
    QString FileName;       // search folder joined with subfolder and file names
    uint32_t CodePage = 0;  // the code page the file was decoded with; never 0
    int32_t Index = 0;      // 0-based, UTF-16 code units, in the searched text (lines joined by CR LF)
    int32_t Length = 0;     // UTF-16 code units
    int32_t Line = 0;       // 1-based
    int32_t Digit = 0;      // 1-based column in UTF-16 code units
};

// A row as delivered to a consumer: the record plus the texts of the row.
struct TSearchRow {
    TSearchResult Result;
    QString Text;   // the whole line the match begins on, without its line break
    QString Match;  // the matched text; filled only when TSearchOptions::WantMatchText
};

// Strings and numbers only: a list of rows grows by moving its memory.
Q_DECLARE_TYPEINFO(TSearchResult, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(TSearchRow, Q_RELOCATABLE_TYPE);

// Progress as the first and third status panels show it.
struct TSearchProgress {
    int32_t DetectFile = 0;  // files with at least one match
    int32_t DetectLine = 0;  // rows reported
    QString Report;          // path of the file being read (empty before the first file)
};

// A file that could not be opened, read or decoded; the search goes on.
struct TSearchFileError {
    QString FileName;
    QString Reason;
};

// Everything that happened since the previous delivery, in walk order.
struct TSearchBatch {
    QList<TSearchRow> Rows;
    // With TSearchOptions::PackTexts, the memory the rows' line texts share:
    // a consumer that keeps the texts keeps this too.
    std::shared_ptr<TTextChunks> Texts;
    QList<TSearchFileError> Errors;
    TSearchProgress Progress;  // counts after the last row of this batch
};

struct TSearchEnd {
    bool Stopped = false;    // a stop request ended the walk: Report is "検索中止"
    QString Report;          // "検索終了" or "検索中止"; empty when Error is set
    QString Error;           // the message of a failure that ended the search
                             // (a rejected pattern, an invalid mask, an invalid path)
    int32_t DetectFile = 0;
    int32_t DetectLine = 0;
    int32_t FilesSearched = 0;  // files whose names matched and were read
    int32_t Unreadable = 0;     // files skipped because they could not be read
    int32_t UnlistedFolders = 0;  // folders inside the tree that could not be listed
};

// Implemented by the main window and by the print mode. Every call for one
// worker arrives on one thread, in order: batches in walk order, then SearchEnded
// exactly once. `Generation` identifies the worker (TSearchThread::Generation()),
// so a consumer can drop the deliveries of a worker that is no longer current.
class TSearchConsumer {
public:
    virtual ~TSearchConsumer() = default;
    virtual void SearchBatch(uint64_t Generation, const TSearchBatch& Batch) = 0;
    // The same with the batch handed over: a consumer that keeps the rows
    // moves them out instead of copying them, so the strings the search's
    // threads made are not touched again on this thread.
    virtual void TakeSearchBatch(uint64_t Generation, TSearchBatch&& Batch) { SearchBatch(Generation, Batch); }
    virtual void SearchEnded(uint64_t Generation, const TSearchEnd& End) = 0;
};

// The file sizes at which a file is read and searched another way. The
// defaults suit real files; tests make them small, so that a fixture of a few
// kilobytes takes the paths of a file of many megabytes.
struct TSearchSizes {
    int64_t MapBytes = int64_t(8) << 20;    // files at least this large are mapped instead of read
    int64_t SliceBytes = int64_t(4) << 20;  // a mapped file is decoded and searched in slices of about this size
    // A mapped file whose matches stay within lines is read into each
    // thread's buffer a slice of at most this size (and SliceBytes) at a
    // time: a small buffer is less new memory to clear, and fewer rows wait.
    int64_t ReadSliceBytes = int64_t(1) << 20;
    // The longest searched text (UTF-16 code units): positions are 32-bit.
    int64_t MaxTextUnits = INT32_MAX;
    // A file that reports no size (as /proc/self/pagemap, which never ends)
    // is read up to this many bytes; beyond them it is too large.
    int64_t UnsizedBytes = int64_t(32) << 20;
    // UTF-8 matched as bytes gives the engine only the lines that hold the
    // pattern's required text, one by one, until lines given make up more
    // than half of at least this many bytes; the rest then goes whole.
    int64_t DenseLookBytes = int64_t(256) << 10;
    // With TSearchOptions::TransientTexts, the rows' texts are written into
    // blocks of this many UTF-16 units (a longer text gets its own memory).
    int64_t TextBlockUnits = int64_t(128) << 10;
    // Rows of the file being delivered that may wait for the consumer (a
    // slow reader of the print mode's output); its threads wait beyond them.
    int64_t WaitingRows = 16384;
};

struct TSearchOptions {
    bool WantMatchText = false;  // fill TSearchRow::Match
    // Pack the rows' line texts into large chunks (TSearchBatch::Texts), for
    // a consumer that keeps many rows; one that drops them at once (the
    // print mode) would only hold the memory longer.
    bool PackTexts = false;
    // The consumer has no context, keeps no row's texts after its call, and
    // sees every row of a batch within that call (the print mode): the
    // rows' line texts may then share memory that is written again once
    // they have been delivered (TTextRing).
    bool TransientTexts = false;
    int Threads = 0;             // files read/decoded/matched in parallel; 0 = choose
    TSearchSizes Sizes;
};

class TVBRegexp;

// One search. Construction starts the worker at once.
//
// Delivery: with a `Context` object, every consumer call is queued to the
// thread of `Context` (normally the main thread) and dropped if `Context` has
// been destroyed. Without one, the consumer is called directly on the worker's
// thread (the print mode does this).
//
// Lifetime: the owner deletes the object. Deleting it asks the worker to stop
// and waits for it; no consumer call is made after the destructor returns.
// The window deletes a worker after its SearchEnded has arrived (or at close).
// Without a context, the worker must not be deleted from inside a consumer call.
//
// Files are read, decoded and matched on TSearchOptions::Threads threads while
// one thread walks the folders; rows still arrive in walk order. After a stop,
// the file being delivered is finished and the files read ahead are dropped.
class TSearchThread : public QObject {
    Q_OBJECT
public:
    TSearchThread(const TSearchInfo& Info, TSearchConsumer* Consumer, QObject* Context = nullptr,
                  const TSearchOptions& Options = {});
    ~TSearchThread() override;

    // Sets the stop flag; the worker notices it before the next directory
    // entry, so the rest of the current file's matches is still reported.
    void Terminate();
    // Stops sooner: the files being searched are given up as well, with the
    // rows they hold that have not been delivered yet; what was delivered
    // stands, then SearchEnded ("検索中止"). For a program told to end
    // (SIGINT, SIGTERM) or whose output is gone.
    void Abort();
    bool Terminated() const;
    // Blocks until the worker has ended (its SearchEnded has been sent).
    // Called on the context's thread, it lets the worker queue its remaining
    // batches without waiting for that thread to run them.
    void WaitFor();
    bool Finished() const;
    uint64_t Generation() const { return FGeneration; }

private:
    class TImpl;
    std::unique_ptr<TImpl> FImpl;
    uint64_t FGeneration;
};
