// Re-reading listed results: every file that has rows is read, decoded and
// matched once more (in a given code page, or detected again), with the
// pattern and options of the search that listed it, and its k-th match is
// paired with its k-th row. No folder is walked and no row is added.
//
// The engine knows nothing of the list: a row is a slot number that the
// caller chose, and a refreshed row comes back with its slot.
#pragma once

#include "NUBO_Search.h"

#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// One file and its rows, in the order in which they are paired with the
// file's matches (the list's order).
struct TRereadFile {
    QString FileName;
    std::vector<int32_t> Slots;
};

// A row refreshed with its new match: Row.Result.FileName is the file's, and
// Row.Text the whole line the match begins on.
struct TRereadRow {
    int32_t Slot = 0;
    TSearchRow Row;
};

struct TRereadBatch {
    std::vector<TRereadRow> Rows;
    int32_t FilesDone = 0;  // files read (or skipped as unreadable) so far
    int32_t Files = 0;      // files to read in all
};

struct TRereadEnd {
    QString Error;               // a failure that ended it (a rejected pattern)
    int32_t FilesDone = 0;
    int32_t Unreadable = 0;      // files that could not be opened, read or decoded; their rows stay
    TSearchFileError FirstUnreadable;  // the first of them in the order of the files given
};

// Calls for one re-read arrive on the context's thread, in order: batches,
// then RereadEnded exactly once. What a batch still holds when RereadBatch
// returns (say, the rows' old texts, swapped in) is freed on one of the
// re-read's threads.
class TRereadConsumer {
public:
    virtual ~TRereadConsumer() = default;
    virtual void RereadBatch(uint64_t Generation, TRereadBatch&& Batch) = 0;
    virtual void RereadEnded(uint64_t Generation, const TRereadEnd& End) = 0;
};

// One re-read, started at construction on threads of its own (Threads; 0 =
// one per core). Info gives the pattern and its options (Pattern, WholeWord,
// IgnoreCase, MultiLine); its folder, masks and code page are not used.
// CodePage 0 detects each file's code page again. Each file is read, decoded
// and matched once, by the search's own reader (TFileSearcher), the files
// taken in the order given; a file that cannot be read is skipped and counted.
//
// Every consumer call is queued to the thread of Context (which must not be
// null) and dropped once Context is gone. Deleting the object on that thread
// (also from inside a consumer call) stops the re-read within the files being
// read and waits for its threads; no call is made after that.
class TRereadThread {
public:
    TRereadThread(const TSearchInfo& Info, uint32_t CodePage, std::vector<TRereadFile> Files,
                  TRereadConsumer* Consumer, QObject* Context, int Threads = 0);
    ~TRereadThread();
    TRereadThread(const TRereadThread&) = delete;
    TRereadThread& operator=(const TRereadThread&) = delete;

    uint64_t Generation() const { return FGeneration; }

private:
    class TImpl;
    std::unique_ptr<TImpl> FImpl;
    uint64_t FGeneration;
};
