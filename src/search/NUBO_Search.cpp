#include "NUBO_Search.h"

#include "Delivery.h"
#include "Errors.h"
#include "FileUtils.h"
#include "SearchFile.h"
#include "SearchPrefilter.h"
#include "TextChunks.h"
#include "TextRing.h"
#include "Texts.h"
#include "VBRegexp.h"
#include "WorkerPriority.h"

#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

namespace {

using TClock = std::chrono::steady_clock;

std::atomic<uint64_t> GenerationCounter{0};

// A progress-only batch at most every ProgressInterval.
constexpr auto ProgressInterval = std::chrono::milliseconds(50);
// Rows the files not yet being delivered may hold together before their
// threads wait.
constexpr qsizetype MaxRowsAhead = 16384;
// A reading thread hands rows over in chunks of this many, and the rows of the
// file being delivered at least this often.
constexpr qsizetype ChunkRows = 512;
constexpr auto HandOverInterval = std::chrono::milliseconds(10);
// Rows of the file being delivered that wake the walk thread when it waits.
constexpr qsizetype WakeRows = 2048;
// Files waiting to be read that wake an idle reading thread.
constexpr qsizetype WakeFiles = 8;

// Batch lists emptied by the consumer, to be filled again: a list of
// thousands of rows made afresh for each batch would be freed on the
// consumer's thread (a window's main thread) and its memory would often come
// fresh from the system. A list comes back with what the consumer left in it
// (rows whose texts it took, or all of them); they are destroyed when it is
// taken again, on the walk thread.
class TBatchLists {
public:
    TBatchLists() { FLists.reserve(MaxLists); }
    void Give(QList<TSearchRow>&& List)
    {
        if (List.capacity() < qsizetype(Delivery::BatchRows))
            return;
        std::lock_guard Guard(FLock);
        if (FLists.size() < MaxLists)
            FLists.push_back(std::move(List));
    }
    // Gives List (empty) room for a batch.
    void Take(QList<TSearchRow>& List)
    {
        {
            std::lock_guard Guard(FLock);
            if (!FLists.empty()) {
                List.swap(FLists.back());
                FLists.pop_back();
            }
        }
        List.clear();
        List.reserve(qsizetype(Delivery::BatchRows));
    }

private:
    static constexpr size_t MaxLists = 8;  // more than the batches ever queued
    std::mutex FLock;
    std::vector<QList<TSearchRow>> FLists;  // guarded by FLock
};

// Collects rows, errors and progress in walk order and hands them to the
// consumer in batches.
class TSearchOutbox {
public:
    TSearchOutbox(TSearchConsumer* Consumer, QObject* Context, uint64_t Generation,
                  std::shared_ptr<TTextChunks> Texts)
        : FConsumer(Consumer), FCalls(Context), FAtOnce(!Context), FGeneration(Generation), FTexts(std::move(Texts))
    {
    }

    // Once it returns, no consumer call runs or will start.
    void Close() { FCalls.Close(); }
    void Unbound() { FCalls.Unbound(); }
    bool Alive() const { return FCalls.Open(); }

    void SetReport(const QString& FileName)
    {
        FPending.Progress.Report = FileName;
        FDirty = true;
    }
    void FileMatched()
    {
        ++FPending.Progress.DetectFile;
        FDirty = true;
    }
    // The rows of a reading thread's list, moved out of it in one go.
    void AddRows(QList<TSearchRow>& List)
    {
        if (List.isEmpty())
            return;
        if (FPending.Rows.capacity() == 0)
            FLists->Take(FPending.Rows);
        // A batch never grows past the room it was given.
        if (FPending.Rows.size() + List.size() > FPending.Rows.capacity() && !FPending.Rows.isEmpty())
            Flush();
        if (FPending.Rows.capacity() == 0)
            FLists->Take(FPending.Rows);
        FPending.Rows.append(std::move(List));
        FPending.Progress.DetectLine += int32_t(List.size());
        FDirty = true;
        if (Delivery::TPacer::Full(size_t(FPending.Rows.size())))
            Flush();
        else
            MaybeFlush();
    }
    void AddError(TSearchFileError Error)
    {
        FPending.Errors.append(std::move(Error));
        FDirty = true;
    }
    // Rows of Ring's thread handed over up to Mark have been added: once
    // they have been sent, the ring may write over their texts.
    void Delivered(TTextRing* Ring, int64_t Mark)
    {
        for (auto& [R, M] : FMarks)
            if (R == Ring) {
                M = std::max(M, Mark);
                return;
            }
        FMarks.emplace_back(Ring, Mark);
    }
    const TSearchProgress& Progress() const { return FPending.Progress; }
    // Forgets the rows and errors not yet sent (no memory to send them).
    void DropPending()
    {
        FPending.Rows.clear();
        FPending.Errors.clear();
    }

    // Sends what is pending when its time has come.
    void MaybeFlush()
    {
        if (!FDirty)
            return;
        const bool HasItems = !FPending.Rows.isEmpty() || !FPending.Errors.isEmpty();
        if (FPacer.Due(HasItems ? Delivery::BatchInterval : ProgressInterval))
            Flush();
    }

    void Flush()
    {
        if (!FDirty)
            return;
        TSearchBatch Batch;
        Batch.Progress = FPending.Progress;
        if (!FPending.Rows.isEmpty())
            Batch.Texts = FTexts;
        Batch.Rows.swap(FPending.Rows);
        Batch.Errors.swap(FPending.Errors);
        FDirty = false;
        FPacer.Sent();
        // Each call runs once: the batch can be handed over.
        FCalls.Post([Consumer = FConsumer, Generation = FGeneration, Batch = std::move(Batch),
                     Lists = FLists]() mutable {
            Consumer->TakeSearchBatch(Generation, std::move(Batch));
            // The consumer took what it keeps; the list itself comes back.
            Lists->Give(std::move(Batch.Rows));
        });
        // Without a context the consumer has seen the rows by now.
        if (FAtOnce) {
            for (const auto& [Ring, Mark] : FMarks)
                Ring->Release(Mark);
            FMarks.clear();
        }
    }

    void End(const TSearchEnd& End)
    {
        Flush();
        FCalls.Post([Consumer = FConsumer, Generation = FGeneration, End] { Consumer->SearchEnded(Generation, End); });
    }

private:
    TSearchConsumer* const FConsumer;
    TCallQueue FCalls;
    const bool FAtOnce;  // the consumer is called on the walk thread
    const uint64_t FGeneration;
    const std::shared_ptr<TTextChunks> FTexts;  // null when texts are not packed
    const std::shared_ptr<TBatchLists> FLists = std::make_shared<TBatchLists>();
    TSearchBatch FPending;
    std::vector<std::pair<TTextRing*, int64_t>> FMarks;  // rings to release after the next batch
    bool FDirty = false;
    Delivery::TPacer FPacer;
};

// Rows a reading thread gathered, in the lists it filled, in order. The
// lists are passed on whole, never appended to one another, and go back to
// the pool emptied to be filled again.
struct TRowLists {
    std::vector<QList<TSearchRow>> Lists;
    qsizetype Rows = 0;

    qsizetype size() const { return Rows; }
    bool isEmpty() const { return Rows == 0; }
    void Append(QList<TSearchRow>&& List)
    {
        Lists.push_back(std::move(List));
        Rows += Lists.back().size();
    }
    void swap(TRowLists& Other) noexcept
    {
        Lists.swap(Other.Lists);
        std::swap(Rows, Other.Rows);
    }
};

// One file handed to the reading threads, and what it yielded so far.
// Everything but Dropped is guarded by TFilePool::FMutex.
struct TFileJob {
    QString FileName;
    TFileLocation Location;
    TRowLists Rows;  // produced, not yet delivered
    TTextRing* Ring = nullptr;  // where the rows' texts lie, up to RingMark
    int64_t RingMark = 0;
    bool Matched = false;
    bool MatchedTaken = false;
    bool Done = false;
    bool Failed = false;  // could not be opened, read or decoded
    bool Folder = false;  // a folder that could not be listed (Failed is set)
    QString Reason;
    QString Fatal;  // the matcher failed: the search ends here
    bool Head = false;  // the oldest undelivered file: its rows go out at once
    std::atomic<bool> HeadFlag{false};  // Head, for a look without the lock
    std::atomic<bool> Dropped{false};
};

// Reads, decodes and matches files on a few threads; the walk thread hands
// files in and takes results out in walk order.
class TFilePool {
public:
    // Starts as many of Threads reading threads as the system allows;
    // throws std::system_error when it allows none.
    // With Texts, the rows' line texts are packed into its chunks.
    // With Rings (one per thread), each thread makes its rows' texts in its ring.
    TFilePool(const TFileSearchSetup& Setup, int Threads, std::shared_ptr<TTextChunks> Texts,
              const std::vector<std::unique_ptr<TTextRing>>* Rings)
        : FSetup(Setup),
          FTexts(std::move(Texts)),
          FLowWater(2 * Threads),
          FWaitingRows(std::max<qsizetype>(WakeRows, qsizetype(Setup.Sizes.WaitingRows)))
    {
        // Room for all first: once one thread runs, nothing here may throw
        // but the start of another.
        FSpareLists.reserve(MaxSpareLists);
        FThreads.reserve(size_t(Threads));
        for (int I = 0; I < Threads; ++I) {
            try {
                TTextRing* Ring = Rings ? (*Rings)[size_t(I)].get() : nullptr;
                FThreads.emplace_back([this, Ring] { Run(Ring); });
            } catch (const std::system_error&) {
                if (FThreads.empty())
                    throw;
                break;  // fewer threads do the same work
            }
        }
    }
    ~TFilePool()
    {
        {
            std::lock_guard Lock(FMutex);
            FQuit = true;
            for (auto& Job : FOrder)
                Job->Dropped = true;
        }
        FWorkCv.notify_all();
        FHeadCv.notify_all();
        for (auto& Thread : FThreads)
            Thread.join();
    }

    // Idle reading threads are woken for a few files at a time, not for
    // each one: a thread woken for one small file takes the walk thread's
    // processor away from it, finishes, and sleeps again.
    // Returns the number of files in flight.
    qsizetype Submit(std::shared_ptr<TFileJob> Job)
    {
        std::unique_lock Lock(FMutex);
        FOrder.push_back(Job);
        FQueue.push_back(std::move(Job));
        const qsizetype InFlight = qsizetype(FOrder.size());
        const bool Wake = FIdle > 0 && qsizetype(FQueue.size()) >= WakeFiles;
        Lock.unlock();
        if (Wake)
            FWorkCv.notify_all();
        return InFlight;
    }

    // A folder that could not be listed: in walk order with the files, never read.
    void SubmitFailed(std::shared_ptr<TFileJob> Job)
    {
        std::lock_guard Lock(FMutex);
        Job->Failed = true;
        Job->Done = true;
        FOrder.push_back(std::move(Job));
        if (FWaiting && WakeDue())
            FResultCv.notify_all();
    }

    // Whether the head may have something to deliver; read without the lock.
    bool HeadNews() const { return FHeadNews.load(std::memory_order_relaxed); }

    // No more files will come: idle reading threads take what waits and then
    // sleep until they are needed no more.
    void WalkEnded()
    {
        {
            std::lock_guard Lock(FMutex);
            FWalkEnded = true;
        }
        FWorkCv.notify_all();
    }

    // Wakes idle reading threads for whatever waits; the walk thread calls
    // this before it waits or turns to slow work.
    void Kick()
    {
        std::unique_lock Lock(FMutex);
        const bool Wake = FIdle > 0 && !FQueue.empty();
        Lock.unlock();
        if (Wake)
            FWorkCv.notify_all();
    }

    // What the walk thread takes from one file.
    struct TTaken {
        std::shared_ptr<TFileJob> Job;
        bool NewHead = false;  // not looked at before
        bool Matched = false;  // found to match since last looked at
        bool Done = false;
        TRowLists Rows;
        TTextRing* Ring = nullptr;  // the rows' texts lie there, before RingMark
        int64_t RingMark = 0;
    };

    // Takes, in walk order, every finished file from the head on and what
    // the first unfinished one has so far; false when no file is in flight.
    // With a Timeout, first waits (at most that long) until the head has many
    // rows, or until all but Keep of the files in flight are finished from the
    // head on: the walk thread then wakes once per run of files.
    bool TakeReady(std::vector<TTaken>& Out, qsizetype& InFlight, std::chrono::milliseconds Timeout, qsizetype Keep)
    {
        Out.clear();
        std::unique_lock Lock(FMutex);
        if (FOrder.empty())
            return false;
        if (Timeout.count() > 0) {
            FNeedDone = std::max<qsizetype>(1, qsizetype(FOrder.size()) - Keep);
            if (FIdle > 0 && !FQueue.empty())
                FWorkCv.notify_all();
            if (!WakeDue()) {
                FWaiting = true;
                FResultCv.wait_for(Lock, Timeout, [this] { return WakeDue(); });
                FWaiting = false;
            }
        }
        bool HeadMoved = false;
        while (!FOrder.empty()) {
            const auto& Job = FOrder.front();
            TTaken& T = Out.emplace_back();
            T.Job = Job;
            T.NewHead = !Job->Head;
            if (T.NewHead) {
                Job->Head = true;
                Job->HeadFlag = true;
                FRowsAhead -= Job->Rows.size();
                HeadMoved = true;
            }
            T.Matched = Job->Matched && !Job->MatchedTaken;
            Job->MatchedTaken = Job->Matched;
            T.Done = Job->Done;
            T.Rows.swap(Job->Rows);
            T.Ring = Job->Ring;
            T.RingMark = Job->RingMark;
            if (!T.Done)
                break;
            FOrder.pop_front();
        }
        FHeadNews = false;
        if (HeadMoved || FHeadFull > 0)
            FHeadCv.notify_all();
        InFlight = qsizetype(FOrder.size());
        return true;
    }

    // Forgets what TakeReady gave; the lists of its rows, emptied, are
    // filled again by the reading threads.
    void Recycle(std::vector<TTaken>& Taken)
    {
        for (TTaken& T : Taken)
            for (QList<TSearchRow>& List : T.Rows.Lists)
                List.clear();
        {
            std::lock_guard Lock(FMutex);
            for (TTaken& T : Taken)
                for (QList<TSearchRow>& List : T.Rows.Lists)
                    if (List.capacity() >= ChunkRows && FSpareLists.size() < MaxSpareLists)
                        FSpareLists.push_back(std::move(List));
        }
        Taken.clear();
    }

    // Drops every file after the head (or all of them); those not yet begun
    // never will be.
    void DropAfterHead(bool IncludingHead)
    {
        std::lock_guard Lock(FMutex);
        while (FOrder.size() > (IncludingHead ? 0u : 1u)) {
            if (!FOrder.back()->Head)
                FRowsAhead -= FOrder.back()->Rows.size();
            FOrder.back()->Dropped = true;
            FOrder.pop_back();
        }
        if (IncludingHead)
            FQueue.clear();
        else
            while (!FQueue.empty() && (FOrder.empty() || FQueue.back() != FOrder.front()))
                FQueue.pop_back();
        FHeadCv.notify_all();
    }

private:
    // Under FMutex: whether the waiting walk thread has enough to do: many
    // rows of the head, a run of finished files from the head on, or a
    // finished head while the reading threads are about to run out of files.
    bool WakeDue() const
    {
        if (FOrder.empty())
            return true;
        const TFileJob& Head = *FOrder.front();
        if (!Head.Head || Head.Rows.size() >= WakeRows)
            return true;
        if (!Head.Done)
            return false;
        if (qsizetype(FQueue.size()) <= FLowWater)
            return true;
        qsizetype Done = 0;
        for (const auto& Job : FOrder) {
            if (!Job->Done)
                return false;
            if (++Done >= FNeedDone)
                return true;
        }
        return true;
    }

    // Room for a chunk of rows: an emptied list when there is one.
    void TakeList(QList<TSearchRow>& List)
    {
        {
            std::lock_guard Lock(FMutex);
            if (!FSpareLists.empty()) {
                List.swap(FSpareLists.back());
                FSpareLists.pop_back();
            }
        }
        if (List.capacity() < ChunkRows)
            List.reserve(ChunkRows);
    }

    // An emptied list with room, kept to be filled again.
    void GiveList(QList<TSearchRow>&& List)
    {
        List.clear();
        std::lock_guard Lock(FMutex);
        if (List.capacity() >= ChunkRows && FSpareLists.size() < MaxSpareLists)
            FSpareLists.push_back(std::move(List));
    }

    // Gathers a file's rows on its thread and hands them over in chunks, so
    // that the two sides meet once per chunk rather than once per row.
    class TJobSink : public TFileSink {
    public:
        // The chunk's room is taken with the first row: most files have none.
        TJobSink(TFilePool& Pool, TFileJob& Job, TTextChunks::TPacker* Packer, TTextRing* Ring)
            : FPool(Pool), FJob(Job), FPacker(Packer), FRing(Ring)
        {
        }
        void FileMatched() override { FMatched = true; }
        bool Row(TSearchRow&& Row) override
        {
            if (FJob.Dropped.load(std::memory_order_relaxed))
                return false;
            if (FRows.capacity() == 0)
                FPool.TakeList(FRows);
            if (FPacker)
                FPacker->Pack(Row.Text);
            FRows.append(std::move(Row));
            // The file being delivered streams its rows; the others wait in chunks.
            if (FRows.size() >= ChunkRows || (FJob.HeadFlag.load(std::memory_order_relaxed) && HandOverDue()))
                HandOver(false);
            return !FJob.Dropped.load(std::memory_order_relaxed);
        }
        // A whole list goes on as it is, after the rows gathered before it.
        bool Rows(QList<TSearchRow>&& List) override
        {
            if (FJob.Dropped.load(std::memory_order_relaxed))
                return false;
            if (List.isEmpty()) {
                FPool.GiveList(std::move(List));
                return true;
            }
            if (FPacker)
                for (TSearchRow& Row : List)
                    FPacker->Pack(Row.Text);
            HandOver(false, false, {}, {}, &List);
            return !FJob.Dropped.load(std::memory_order_relaxed);
        }
        void TakeList(QList<TSearchRow>& List) override { FPool.TakeList(List); }
        bool Cancelled() const override { return FJob.Dropped.load(std::memory_order_relaxed); }
        // Hands the rest over, and More after it; with Done, the file is finished.
        void HandOver(bool Done, bool Failed = false, QString Reason = {}, QString Fatal = {},
                      QList<TSearchRow>* More = nullptr)
        {
            FLastHandOver = CoarseNow();
            std::unique_lock Lock(FPool.FMutex);
            FJob.Matched = FJob.Matched || FMatched;
            if (!FJob.Head && !FJob.Dropped)
                FPool.FRowsAhead += FRows.size() + (More ? More->size() : 0);
            if (!FRows.isEmpty())
                FJob.Rows.Append(std::move(FRows));
            FRows = QList<TSearchRow>();
            if (More)
                FJob.Rows.Append(std::move(*More));
            if (FRing) {
                FJob.Ring = FRing;
                FJob.RingMark = FRing->Mark();
            }
            if (Done) {
                FJob.Failed = Failed;
                FJob.Reason = std::move(Reason);
                FJob.Fatal = std::move(Fatal);
                FJob.Done = true;
            }
            if (FJob.Head || (Done && FPool.FOrder.size() > 0 && FPool.FOrder.front().get() == &FJob))
                FPool.FHeadNews = true;
            if (FPool.FWaiting && FPool.WakeDue()) {
                // Woken after the lock is let go, so it need not wait for it.
                Lock.unlock();
                FPool.FResultCv.notify_all();
                Lock.lock();
            }
            if (!FJob.Head && !Done && FPool.FRowsAhead >= MaxRowsAhead) {
                // Hold no more than so many rows of files nobody reads yet.
                FPool.FHeadCv.wait(Lock, [this] {
                    return FJob.Head || FJob.Dropped || FPool.FQuit || FPool.FRowsAhead < MaxRowsAhead;
                });
            }
            if (FJob.Head && !Done && FJob.Rows.size() >= FPool.FWaitingRows) {
                // Nor more of the file being delivered than its consumer
                // has yet to take: a slow reader of the output holds the
                // search back instead of letting its rows pile up.
                ++FPool.FHeadFull;
                FPool.FHeadCv.wait(Lock, [this] {
                    return FJob.Dropped || FPool.FQuit || FJob.Rows.size() < FPool.FWaitingRows;
                });
                --FPool.FHeadFull;
            }
        }

    private:
        TFilePool& FPool;
        TFileJob& FJob;
        TTextChunks::TPacker* const FPacker;  // null when texts are not packed
        TTextRing* const FRing;  // null when texts have memory of their own
        // The monotonic clock as of the system's last tick, in milliseconds:
        // it is read for every row, where the precise clock costs a few percent.
        static int64_t CoarseNow()
        {
            timespec T;
            clock_gettime(CLOCK_MONOTONIC_COARSE, &T);
            return int64_t(T.tv_sec) * 1000 + T.tv_nsec / 1000000;
        }
        bool HandOverDue() const { return CoarseNow() - FLastHandOver >= HandOverInterval.count(); }

        QList<TSearchRow> FRows;
        bool FMatched = false;
        int64_t FLastHandOver = CoarseNow();  // milliseconds
    };

    void Run(TTextRing* Ring)
    {
        pthread_setname_np(pthread_self(), "SearchFile");
        const TTextRing::TBind Bind(Ring);
        LowerWorkerThread();
        std::unique_ptr<TFileSearcher> Searcher;
        try {
            Searcher = std::make_unique<TFileSearcher>(FSetup);
        } catch (...) {
        }
        std::optional<TTextChunks::TPacker> Packer;
        if (FTexts)
            Packer.emplace(FTexts);
        for (;;) {
            std::shared_ptr<TFileJob> Job;
            {
                std::unique_lock Lock(FMutex);
                while (!FQuit && FQueue.empty()) {
                    ++FIdle;
                    // A file held back by Submit is not left waiting long;
                    // once the walk has ended, none can be.
                    if (FWalkEnded)
                        FWorkCv.wait(Lock);
                    else
                        FWorkCv.wait_for(Lock, std::chrono::milliseconds(2));
                    --FIdle;
                }
                if (FQuit)
                    return;
                Job = std::move(FQueue.front());
                FQueue.pop_front();
                if (FWaiting && WakeDue()) {
                    Lock.unlock();
                    FResultCv.notify_all();
                }
            }
            bool Failed = false;
            QString Reason;
            QString Fatal;
            TJobSink Sink(*this, *Job, Packer ? &*Packer : nullptr, Ring);
            if (!Job->Dropped) {
                try {
                    if (!Searcher)
                        throw std::bad_alloc();
                    Failed = !Searcher->Search(Job->FileName, Job->Location, Sink, Reason);
                } catch (const ERegexpException& E) {
                    // The pattern was compiled before the walk: what fails
                    // now is one text too complex for it. The others may not be.
                    Failed = true;
                    Reason = E.Message();
                } catch (const Exception& E) {
                    Fatal = E.Message();
                } catch (const std::bad_alloc&) {
                    Failed = true;
                    Reason = FOutOfMemory;
                } catch (const std::exception& E) {
                    try {
                        Fatal = QString::fromLocal8Bit(E.what());
                    } catch (...) {
                        Failed = true;
                        Reason = FOutOfMemory;
                    }
                }
            }
            try {
                Sink.HandOver(true, Failed, std::move(Reason), std::move(Fatal));
            } catch (...) {
                // Out of memory while handing the rows over: the file fails,
                // and nothing may escape the thread.
                std::lock_guard Lock(FMutex);
                Job->Failed = true;
                Job->Reason = FOutOfMemory;
                Job->Done = true;
                FHeadNews = true;
                FResultCv.notify_all();
            }
        }
    }

    const TFileSearchSetup FSetup;
    const std::shared_ptr<TTextChunks> FTexts;
    // Emptied row lists (guarded by FMutex), room for all reserved at the start.
    static constexpr size_t MaxSpareLists = 2 * MaxRowsAhead / ChunkRows;
    std::vector<QList<TSearchRow>> FSpareLists;
    // Made before any thread runs: reporting a lack of memory needs none.
    const QString FOutOfMemory = QString::fromUtf16(TextOutOfMemory);
    std::vector<std::thread> FThreads;
    std::mutex FMutex;
    std::condition_variable FWorkCv;    // a file waits in FQueue, or quit
    std::condition_variable FResultCv;  // the head has news
    std::condition_variable FHeadCv;    // the head moved on
    std::deque<std::shared_ptr<TFileJob>> FQueue;  // not begun yet
    std::deque<std::shared_ptr<TFileJob>> FOrder;  // undelivered, in walk order
    bool FQuit = false;
    bool FWalkEnded = false;  // no file will be submitted any more
    int FIdle = 0;  // reading threads waiting for files
    bool FWaiting = false;  // the walk thread waits for news of the head
    qsizetype FNeedDone = 1;  // files done from the head on that wake it
    qsizetype FRowsAhead = 0;  // rows held by files after the head
    std::atomic<bool> FHeadNews{false};  // the head got rows or was finished since it was last looked at
    const qsizetype FLowWater;  // so few files not begun: time to list more
    // Rows of the head not yet taken beyond which its threads wait; never
    // fewer than wake the walk thread, which takes them.
    const qsizetype FWaitingRows;
    int FHeadFull = 0;  // threads of the head waiting for its rows to be taken
};

// A failure that ends the whole search with its message.
struct TSearchFailure {
    QString Message;
};

}  // namespace

class TSearchThread::TImpl {
public:
    TImpl(const TSearchInfo& Info, TSearchConsumer* Consumer, QObject* Context, const TSearchOptions& Options,
          uint64_t Generation)
        : FInfo(Info),
          FOptions(Options),
          FTexts(Options.PackTexts ? std::make_shared<TTextChunks>() : nullptr),
          FTransientTexts(Options.TransientTexts && !Context && !Options.PackTexts),
          FDelivery(Consumer, Context, Generation, FTexts)
    {
        try {
            FThread = std::thread([this] { Run(); });
        } catch (const std::system_error& E) {
            // No thread for the search: it ends at once, with the reason.
            TSearchEnd End;
            End.Error = QStringView(TextCannotStartThread).arg(QString::fromLocal8Bit(E.code().message().c_str()));
            FDelivery.End(End);
            FFinished = true;
        }
    }

    ~TImpl()
    {
        FStop = true;
        FDelivery.Close();
        Join();
    }

    void Terminate() { FStop = true; }
    void Abort()
    {
        FAbort = true;
        FStop = true;
    }
    bool Terminated() const { return FStop; }
    bool Finished() const { return FFinished; }

    void WaitFor()
    {
        // The consumer's thread may be the one waiting: queued batches
        // cannot run now, so stop holding the worker back.
        FDelivery.Unbound();
        Join();
    }

private:
    void Join()
    {
        std::lock_guard Lock(FJoinMutex);
        if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
            FThread.join();
    }

    void Run()
    {
        pthread_setname_np(pthread_self(), "SearchThd");
        LowerWorkerThread();
        TSearchEnd End;
        try {
            Search();
            End.Stopped = FStop;
            End.Report = QString::fromUtf16(FStop ? TextSearchStopped : TextSearchFinished);
        } catch (const TSearchFailure& Failure) {
            End.Error = Failure.Message;
        } catch (const Exception& E) {
            End.Error = E.Message();
        } catch (const std::bad_alloc&) {
            End.Error = FOutOfMemory;
        } catch (const std::exception& E) {
            try {
                End.Error = QString::fromLocal8Bit(E.what());
            } catch (...) {
                End.Error = FOutOfMemory;
            }
        }
        FPool.reset();
        End.DetectFile = FDelivery.Progress().DetectFile;
        End.DetectLine = FDelivery.Progress().DetectLine;
        End.FilesSearched = FFilesSearched;
        End.Unreadable = FUnreadable;
        End.UnlistedFolders = FUnlistedFolders;
        try {
            FDelivery.End(End);
        } catch (...) {
            // Out of memory while delivering: the end still comes, with the
            // reason and without what could not be delivered.
            End.Report.clear();
            End.Error = FOutOfMemory;
            try {
                FDelivery.DropPending();
                FDelivery.End(End);
            } catch (...) {
            }
        }
        FFinished = true;
    }

    void Search()
    {
        TFileSearchSetup Setup;
        // A pattern the matcher rejects fails before anything is searched.
        Setup.Pattern = CompileSearchPattern(FInfo);
        Setup.CodePage = FInfo.CodePage;
        Setup.WantMatchText = FOptions.WantMatchText;
        Setup.Prefilter = TBytePrefilter::Create(*Setup.Pattern);
        FMasks = std::make_unique<TMaskList>(FInfo.FileMask);
        // A folder text the system cannot take (a NUL would cut it short and
        // list another folder) fails before anything is listed.
        JoinPath(FInfo.Path, QStringLiteral("x"));

        int Threads = FOptions.Threads;
        if (Threads <= 0)
            Threads = std::max(1u, std::thread::hardware_concurrency());
        // Files ahead of the one being delivered: enough that one large
        // file does not leave the other threads without work.
        FMaxJobs = 32 * Threads + 64;
        // Descriptors: each reading thread opens one file at a time, the walk
        // keeps the deepest few folders open, and the files in flight keep
        // theirs. Under a low limit, fewer of both.
        const int Spare = std::max(2, FreeDescriptors() - Threads - 2);
        FMaxOpenFolders = size_t(std::clamp(Spare / 4, 1, 64));
        FMaxJobs = std::min<qsizetype>(FMaxJobs, std::max<qsizetype>(1, Spare - qsizetype(FMaxOpenFolders)));
        Setup.Threads = Threads;
        Setup.Sizes = FOptions.Sizes;
        if (FTransientTexts)
            for (int I = 0; I < Threads; ++I)
                FRings.push_back(std::make_unique<TTextRing>(qsizetype(FOptions.Sizes.TextBlockUnits)));
        try {
            FPool = std::make_unique<TFilePool>(Setup, Threads, FTexts, FTransientTexts ? &FRings : nullptr);
        } catch (const std::system_error& E) {
            throw TSearchFailure{
                QStringView(TextCannotStartThread).arg(QString::fromLocal8Bit(E.code().message().c_str()))};
        }

        std::exception_ptr WalkFailure;
        try {
            Walk();
        } catch (...) {
            // The files met before the failure are still reported in full.
            WalkFailure = std::current_exception();
        }
        FPool->WalkEnded();
        Pump(EPump::All);
        if (WalkFailure)
            std::rethrow_exception(WalkFailure);
    }

    // One folder of the walk: its listing, read whole when it is entered,
    // and the place reached in it. Only the deepest few folders stay open;
    // one closed to save descriptors is opened again from its child's "..",
    // so a tree of any depth is walked with a bounded number of them, and no
    // path longer than a name is ever handed to the system.
    struct TLevel {
        QString Folder;      // the path the rows carry
        QByteArray Name;     // its name within its parent
        QByteArray Names;    // the entries' names, each ended by a NUL
        std::vector<std::pair<qsizetype, unsigned char>> Entries;  // offset into Names, d_type
        size_t Next = 0;
        std::shared_ptr<const TFolderHandle> Handle;  // null while closed
        dev_t Dev = 0;
        ino_t Ino = 0;
    };

    // Walks the tree in the order the file system lists it, depth first.
    // A search folder that cannot be listed (missing, a file, no right to
    // read it) fails the search: it is not a folder without matches. A
    // folder inside the tree that cannot be listed is reported and skipped.
    void Walk()
    {
        FRootNative = FInfo.Path.isEmpty() ? QByteArray(".") : EncodeFileName(FInfo.Path);
        const int Fd = OpenFolder(AT_FDCWD, FRootNative.constData(), false);
        const int Error = Fd < 0 ? errno : Enter(FInfo.Path, QByteArray(), Fd);
        if (Error != 0) {
            FLevels.clear();
            throw TSearchFailure{(FInfo.Path.isEmpty() ? QStringLiteral(".") : ReadableFileName(FInfo.Path)) + QStringLiteral(": ") +
                                 QString::fromUtf16(TextCannotOpen) + QStringLiteral(": ") + qt_error_string(Error)};
        }
        while (!FLevels.empty()) {
            if (FStop)
                return;
            TLevel& Level = FLevels.back();
            if (Level.Next >= Level.Entries.size()) {
                Leave();
                continue;
            }
            const auto [Offset, Type] = Level.Entries[Level.Next++];
            const char* Name = Level.Names.constData() + Offset;
            const int DirFd = Level.Handle->Fd();
            const EKind Kind = Classify(DirFd, Name, Type);
            if (Kind == EKind::Skip)
                continue;
            if (Kind == EKind::Folder) {
                if (!FInfo.SubfolderToo)
                    continue;
                // Hidden stand-in: a name that begins with a dot.
                if (FInfo.ExcludeHidden && Name[0] == '.')
                    continue;
                const QString Sub = JoinPath(Level.Folder, DecodeFileName(Name));
                const QByteArray SubName(Name);
                const int SubFd = OpenFolder(DirFd, SubName.constData(), true);
                if (SubFd < 0) {
                    FolderFailed(Sub, errno);
                    continue;
                }
                if (const int ListError = Enter(Sub, SubName, SubFd))
                    FolderFailed(Sub, ListError);  // what was listed is still searched
                continue;
            }
            const QString FileName = DecodeFileName(Name);
            if (FMasks->Matches(FileName)) {
                auto Job = std::make_shared<TFileJob>();
                Job->FileName = JoinPath(Level.Folder, FileName);
                // Opened relative to the folder, which the job keeps open.
                Job->Location.Folder = Level.Handle;
                Job->Location.Name = Name;
                const qsizetype InFlight = FPool->Submit(std::move(Job));
                if (InFlight >= FMaxJobs)
                    Pump(EPump::UntilSlot);
                else if (FPool->HeadNews() || TClock::now() - FLastPump >= Delivery::BatchInterval)
                    Pump(EPump::Ready);
                else
                    FDelivery.MaybeFlush();
            } else {
                FDelivery.MaybeFlush();
            }
        }
    }

    // Opens a folder for listing; Below: a name inside the tree, which must
    // be a folder itself and not a link to one. Out of descriptors, gives
    // back those it can and tries once more.
    int OpenFolder(int At, const char* Name, bool Below)
    {
        const int Flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | (Below ? O_NOFOLLOW : 0);
        int Fd = openat(At, Name, Flags);
        if (Fd < 0 && (errno == EMFILE || errno == ENFILE) && FLevels.size() > 0) {
            // The files in flight hold their folders open: let them finish,
            // and close every folder above the current one.
            Pump(EPump::All);
            for (size_t I = 0; I + 1 < FLevels.size(); ++I)
                FLevels[I].Handle.reset();
            Fd = openat(At, Name, Flags);
        }
        return Fd;
    }

    // Lists the open folder Fd and makes it the current one; returns 0, or
    // the error that cut its listing short.
    int Enter(const QString& Folder, const QByteArray& Name, int Fd)
    {
        TLevel Level;
        Level.Folder = Folder;
        Level.Name = Name;
        Level.Handle = std::make_shared<const TFolderHandle>(Fd);
        struct stat St;
        if (fstat(Fd, &St) == 0) {
            Level.Dev = St.st_dev;
            Level.Ino = St.st_ino;
        }
        const int Error = List(Fd, Level);
        FLevels.push_back(std::move(Level));
        // The open folders are the deepest ones: close the one that falls out.
        if (FLevels.size() > FMaxOpenFolders)
            FLevels[FLevels.size() - FMaxOpenFolders - 1].Handle.reset();
        return Error;
    }

    static int List(int Fd, TLevel& Level)
    {
        alignas(8) char Buffer[32768];
        for (;;) {
            const ssize_t N = getdents64(Fd, Buffer, sizeof Buffer);
            if (N < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            if (N == 0)
                return 0;
            for (ssize_t P = 0; P < N;) {
                const auto* Entry = reinterpret_cast<const dirent64*>(Buffer + P);
                P += Entry->d_reclen;
                const char* Name = Entry->d_name;
                if (Name[0] == '.' && (Name[1] == 0 || (Name[1] == '.' && Name[2] == 0)))
                    continue;
                Level.Entries.emplace_back(Level.Names.size(), Entry->d_type);
                Level.Names.append(Name, qsizetype(strlen(Name)) + 1);
            }
        }
    }

    // Done with the current folder: back to its parent, opened again when
    // it was closed.
    void Leave()
    {
        TLevel Child = std::move(FLevels.back());
        FLevels.pop_back();
        FPool->Kick();
        if (FLevels.empty() || FLevels.back().Handle)
            return;
        TLevel& Parent = FLevels.back();
        int Fd = Child.Handle ? openat(Child.Handle->Fd(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW) : -1;
        if (Fd >= 0 && !SameFolder(Fd, Parent)) {
            close(Fd);
            Fd = -1;
        }
        if (Fd < 0)
            Fd = OpenFromAbove(FLevels.size() - 1);
        if (Fd >= 0) {
            Parent.Handle = std::make_shared<const TFolderHandle>(Fd);
            return;
        }
        // Moved away or gone: the rest of it cannot be searched.
        if (Parent.Next < Parent.Entries.size())
            FolderFailed(Parent.Folder, errno ? errno : ENOENT);
        Parent.Next = Parent.Entries.size();
    }

    // Opens level Index by its names from the nearest open folder above it
    // (or the search folder); -1 when that does not lead to the same folder.
    int OpenFromAbove(size_t Index)
    {
        size_t From = Index;
        while (From > 0 && !FLevels[From - 1].Handle)
            --From;
        int Fd = From > 0 ? fcntl(FLevels[From - 1].Handle->Fd(), F_DUPFD_CLOEXEC, 0)
                          : OpenFolder(AT_FDCWD, FRootNative.constData(), false);
        for (size_t I = From == 0 ? 1 : From; Fd >= 0 && I <= Index; ++I) {
            const int Next = openat(Fd, FLevels[I].Name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
            close(Fd);
            Fd = Next;
        }
        if (Fd >= 0 && !SameFolder(Fd, FLevels[Index])) {
            close(Fd);
            errno = ESTALE;
            return -1;
        }
        return Fd;
    }

    static bool SameFolder(int Fd, const TLevel& Level)
    {
        struct stat St;
        return fstat(Fd, &St) == 0 && St.st_dev == Level.Dev && St.st_ino == Level.Ino;
    }

    // A folder that could not be listed, reported in walk order.
    void FolderFailed(const QString& Folder, int Error)
    {
        auto Job = std::make_shared<TFileJob>();
        Job->FileName = Folder;
        Job->Folder = true;
        Job->Reason = QString::fromUtf16(TextCannotOpen) + QStringLiteral(": ") + qt_error_string(Error);
        FPool->SubmitFailed(std::move(Job));
    }

    enum class EKind { File, Folder, Skip };

    // Anything but a regular file or a folder (FIFO, socket, device, dangling
    // link) stands in for the system attribute: never listed, never opened.
    // Links to files are searched; links to folders are not entered.
    static EKind Classify(int DirFd, const char* Name, unsigned char Type)
    {
        struct stat St;
        switch (Type) {
        case DT_REG:
            return EKind::File;
        case DT_DIR:
            return EKind::Folder;
        case DT_LNK:
            if (fstatat(DirFd, Name, &St, 0) != 0)
                return EKind::Skip;
            return S_ISREG(St.st_mode) ? EKind::File : EKind::Skip;
        case DT_UNKNOWN:
            if (fstatat(DirFd, Name, &St, AT_SYMLINK_NOFOLLOW) != 0)
                return EKind::Skip;
            if (S_ISDIR(St.st_mode))
                return EKind::Folder;
            if (S_ISREG(St.st_mode))
                return EKind::File;
            if (S_ISLNK(St.st_mode) && fstatat(DirFd, Name, &St, 0) == 0 && S_ISREG(St.st_mode))
                return EKind::File;
            return EKind::Skip;
        default:
            return EKind::Skip;
        }
    }

    enum class EPump {
        Ready,      // deliver what is ready, do not wait
        UntilSlot,  // wait until fewer than FMaxJobs files are in flight
        All,        // wait until every file is delivered
    };

    // Delivers the finished part of the files in walk order.
    void Pump(EPump Mode)
    {
        FLastPump = TClock::now();
        for (;;) {
            if (!FDelivery.Alive()) {
                FPool->DropAfterHead(true);
                return;
            }
            if (FAbort && !FAbortSeen) {
                // The files being read are given up with the rows they hold
                // (a file may yield rows far faster than they are written);
                // the rows already taken are still delivered.
                FAbortSeen = FStopSeen = true;
                FPool->DropAfterHead(true);
                continue;
            }
            if (FStop && !FStopSeen) {
                // The rest of the current file is still reported; the files
                // after it are not searched.
                FStopSeen = true;
                FPool->DropAfterHead(false);
            }
            const bool Wait = Mode != EPump::Ready;
            qsizetype InFlight = 0;
            if (!FPool->TakeReady(FTaken, InFlight, Wait ? Delivery::BatchInterval : std::chrono::milliseconds(0),
                                  Mode == EPump::UntilSlot ? FMaxJobs - FMaxJobs / 4 : 0))
                break;
            for (size_t I = 0; I < FTaken.size(); ++I) {
                if (I > 0 && FStop) {
                    // Stopped after a whole file: nothing more is reported.
                    FStopSeen = true;
                    FPool->DropAfterHead(true);
                    break;
                }
                Deliver(FTaken[I]);
            }
            FPool->Recycle(FTaken);
            FDelivery.MaybeFlush();
            if (Mode == EPump::Ready || (Mode == EPump::UntilSlot && InFlight <= FMaxJobs - FMaxJobs / 4))
                break;
        }
        FDelivery.MaybeFlush();
    }

    // Descriptors this process may still open.
    static int FreeDescriptors()
    {
        rlimit Limit;
        if (getrlimit(RLIMIT_NOFILE, &Limit) != 0 || Limit.rlim_cur == RLIM_INFINITY || Limit.rlim_cur > 1 << 20)
            return 1 << 20;
        int Open = 0;
        if (DIR* Dir = opendir("/proc/self/fd")) {
            while (readdir(Dir))
                ++Open;
            closedir(Dir);
            Open -= 3;  // ".", ".." and the listing's own
        } else {
            Open = 16;
        }
        return int(Limit.rlim_cur) - Open;
    }

    void Deliver(TFilePool::TTaken& Taken)
    {
        TFileJob& Job = *Taken.Job;
        if (Taken.NewHead)
            FDelivery.SetReport(Job.FileName);
        if (Taken.Matched)
            FDelivery.FileMatched();
        for (QList<TSearchRow>& List : Taken.Rows.Lists)
            FDelivery.AddRows(List);
        if (Taken.Ring && !Taken.Rows.isEmpty())
            FDelivery.Delivered(Taken.Ring, Taken.RingMark);
        if (!Taken.Done)
            return;
        if (!Job.Fatal.isEmpty()) {
            FPool->DropAfterHead(true);
            throw TSearchFailure{Job.Fatal};
        }
        if (Job.Failed) {
            ++(Job.Folder ? FUnlistedFolders : FUnreadable);
            FDelivery.AddError({Job.FileName, Job.Reason});
        } else if (!Job.Dropped) {
            ++FFilesSearched;
        }
    }

    const TSearchInfo FInfo;
    const TSearchOptions FOptions;
    // Made before the thread runs: reporting a lack of memory needs none.
    const QString FOutOfMemory = QString::fromUtf16(TextOutOfMemory);
    const std::shared_ptr<TTextChunks> FTexts;  // null when texts are not packed
    const bool FTransientTexts;
    // The reading threads' texts (with FTransientTexts): rows waiting in
    // FDelivery show them until the end has been delivered.
    std::vector<std::unique_ptr<TTextRing>> FRings;
    TSearchOutbox FDelivery;
    std::unique_ptr<TMaskList> FMasks;
    std::unique_ptr<TFilePool> FPool;
    qsizetype FMaxJobs = 4;
    bool FStopSeen = false;
    bool FAbortSeen = false;
    std::vector<TFilePool::TTaken> FTaken;  // reused by Pump
    TClock::time_point FLastPump;
    int32_t FFilesSearched = 0;
    int32_t FUnreadable = 0;
    int32_t FUnlistedFolders = 0;
    std::vector<TLevel> FLevels;  // the folders being walked, the search folder first
    size_t FMaxOpenFolders = 64;
    QByteArray FRootNative;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FAbort{false};
    std::atomic<bool> FFinished{false};
    std::mutex FJoinMutex;
    std::thread FThread;  // last: starts once everything above exists
};

TSearchThread::TSearchThread(const TSearchInfo& Info, TSearchConsumer* Consumer, QObject* Context,
                             const TSearchOptions& Options)
    : FGeneration(++GenerationCounter)
{
    FImpl = std::make_unique<TImpl>(Info, Consumer, Context, Options, FGeneration);
}

TSearchThread::~TSearchThread() = default;

void TSearchThread::Terminate()
{
    FImpl->Terminate();
}

void TSearchThread::Abort()
{
    FImpl->Abort();
}

bool TSearchThread::Terminated() const
{
    return FImpl->Terminated();
}

void TSearchThread::WaitFor()
{
    FImpl->WaitFor();
}

bool TSearchThread::Finished() const
{
    return FImpl->Finished();
}

std::shared_ptr<const TCompiledPattern> CompileSearchPattern(const TSearchInfo& Info)
{
    TVBRegexp Regexp;
    Regexp.SetPattern(Info.WholeWord ? TVBRegexp::WholeWordPattern(Info.Pattern) : Info.Pattern);
    Regexp.SetIgnoreCase(Info.IgnoreCase);
    Regexp.SetMultiLine(Info.MultiLine);
    Regexp.SetGlobal(true);
    return Regexp.Compile();
}
