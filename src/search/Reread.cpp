#include "Reread.h"

#include "Delivery.h"
#include "Errors.h"
#include "FileUtils.h"
#include "SearchFile.h"
#include "SearchPrefilter.h"
#include "Texts.h"
#include "VBRegexp.h"
#include "WorkerPriority.h"


#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <pthread.h>

namespace {

std::atomic<uint64_t> RereadGenerations{0};

// Rows refreshed by one thread, handed on in batches.
class TOutbox {
public:
    explicit TOutbox(std::function<void(std::vector<TRereadRow>&&)> Send) : FSend(std::move(Send)) {}
    void Add(TRereadRow&& Row)
    {
        FRows.push_back(std::move(Row));
        // A file with many rows is handed on in parts, not at its end.
        if (Delivery::TPacer::Full(FRows.size()))
            Flush();
    }
    // Between files: sends what is pending (or just the progress) when its time has come.
    void Tick()
    {
        if (FPacer.Due())
            Flush();
    }
    void Flush()
    {
        FSend(std::move(FRows));
        FRows = {};
        FPacer.Sent();
    }
    bool Empty() const { return FRows.empty(); }

private:
    std::function<void(std::vector<TRereadRow>&&)> FSend;
    std::vector<TRereadRow> FRows;
    Delivery::TPacer FPacer;
};

// Batches whose calls have run, freed by the re-read's threads: what the
// consumer left in them (the old texts of the rows) was mostly made on other
// threads, and freeing it on the consumer's thread would make that thread
// wait for their allocators.
class TSpentBatches {
public:
    void Add(std::vector<TRereadRow>&& Rows)
    {
        std::lock_guard Lock(FMutex);
        FSpent.push_back(std::move(Rows));
    }
    void Free()
    {
        std::vector<std::vector<TRereadRow>> Spent;
        {
            std::lock_guard Lock(FMutex);
            Spent.swap(FSpent);
        }
    }

private:
    std::mutex FMutex;
    std::vector<std::vector<TRereadRow>> FSpent;
};

// Pairs a file's matches, in text order, with its rows, in list order, and
// ends the file's search once every row has its match.
class TPairSink : public TFileSink {
public:
    TPairSink(const std::vector<int32_t>& Slots, TOutbox& Out, const std::atomic<bool>& Stop)
        : FSlots(Slots), FOut(Out), FStop(Stop)
    {
    }
    void FileMatched() override {}
    bool Row(TSearchRow&& Row) override
    {
        if (FNext >= FSlots.size() || FStop)
            return false;
        FOut.Add(TRereadRow{FSlots[FNext++], std::move(Row)});
        return FNext < FSlots.size();
    }
    bool Cancelled() const override { return FStop; }

private:
    const std::vector<int32_t>& FSlots;
    TOutbox& FOut;
    const std::atomic<bool>& FStop;
    size_t FNext = 0;
};

}  // namespace

class TRereadThread::TImpl {
public:
    TImpl(const TSearchInfo& Info, uint32_t CodePage, std::vector<TRereadFile> Files, TRereadConsumer* Consumer,
          QObject* Context, int Threads, uint64_t Generation)
        : FInfo(Info),
          FCodePage(CodePage),
          FFiles(std::move(Files)),
          FConsumer(Consumer),
          FGeneration(Generation),
          FCalls(Context),
          FSpent(std::make_shared<TSpentBatches>())
    {
        if (Threads <= 0)
            Threads = int(std::max(1u, std::thread::hardware_concurrency()));
        Threads = std::max(1, std::min<int>(Threads, int(FFiles.size())));
        FRunning = Threads;
        try {
            for (int I = 0; I < Threads; ++I)
                FThreads.emplace_back([this] { Run(); });
        } catch (...) {
            // No thread to be had: the ones started stop unheard.
            Close();
            throw;
        }
    }

    ~TImpl() { Close(); }

private:
    void Close()
    {
        FStop = true;
        FCalls.Close();
        for (std::thread& Thread : FThreads)
            Thread.join();
    }

    void Run()
    {
        pthread_setname_np(pthread_self(), "Reread");
        LowerWorkerThread();
        TOutbox Out([this](std::vector<TRereadRow>&& Rows) { Send(std::move(Rows)); });
        try {
            TFileSearcher Searcher(Setup());
            for (;;) {
                const size_t Index = FNextFile.fetch_add(1);
                if (FStop || Index >= FFiles.size())
                    break;
                const TRereadFile& File = FFiles[Index];
                if (!File.Slots.empty()) {
                    TPairSink Sink(File.Slots, Out, FStop);
                    QString Reason;
                    const TFileLocation Location{nullptr, EncodeFileName(File.FileName)};
                    if (!Searcher.Search(File.FileName, Location, Sink, Reason) && !FStop)
                        Unreadable(Index, File.FileName, Reason);
                }
                ++FFilesDone;
                FSpent->Free();
                Out.Tick();
            }
        } catch (const Exception& E) {
            Fail(E.Message());
        } catch (const std::bad_alloc&) {
            Fail(QString::fromUtf16(TextOutOfMemory));
        } catch (const std::exception& E) {
            Fail(QString::fromLocal8Bit(E.what()));
        }
        if (!Out.Empty())
            Out.Flush();
        // The last thread to end reports the end, after every batch.
        if (--FRunning == 0) {
            TRereadEnd End;
            {
                std::lock_guard Lock(FEndMutex);
                End.Error = FError;
                End.Unreadable = FUnreadable;
                End.FirstUnreadable = FFirstUnreadable;
            }
            End.FilesDone = FFilesDone;
            FCalls.Post([Consumer = FConsumer, Generation = FGeneration, End] { Consumer->RereadEnded(Generation, End); });
        }
    }

    TFileSearchSetup Setup() const
    {
        TFileSearchSetup Setup;
        Setup.Pattern = CompileSearchPattern(FInfo);
        Setup.CodePage = FCodePage;
        Setup.Prefilter = TBytePrefilter::Create(*Setup.Pattern);
        Setup.Threads = 1;
        return Setup;
    }

    void Unreadable(size_t Index, const QString& FileName, const QString& Reason)
    {
        std::lock_guard Lock(FEndMutex);
        ++FUnreadable;
        if (Index < FFirstUnreadableIndex) {
            FFirstUnreadableIndex = Index;
            FFirstUnreadable = {FileName, Reason};
        }
    }

    void Fail(const QString& Message)
    {
        FStop = true;  // the other threads stop too: the same pattern fails there
        std::lock_guard Lock(FEndMutex);
        if (FError.isEmpty())
            FError = Message;
    }

    void Send(std::vector<TRereadRow>&& Rows)
    {
        TRereadBatch Batch;
        Batch.Rows = std::move(Rows);
        Batch.FilesDone = FFilesDone;
        Batch.Files = int32_t(FFiles.size());
        FCalls.Post([Consumer = FConsumer, Generation = FGeneration, Spent = FSpent,
                     Batch = std::move(Batch)]() mutable {
            Consumer->RereadBatch(Generation, std::move(Batch));
            Spent->Add(std::move(Batch.Rows));
        });
    }

    const TSearchInfo FInfo;
    const uint32_t FCodePage;
    const std::vector<TRereadFile> FFiles;
    TRereadConsumer* const FConsumer;
    const uint64_t FGeneration;
    TCallQueue FCalls;
    // Shared with the queued calls, which may run after the re-read is gone
    // (and then do nothing but free their batch).
    const std::shared_ptr<TSpentBatches> FSpent;
    std::atomic<size_t> FNextFile{0};
    std::atomic<int32_t> FFilesDone{0};
    std::atomic<bool> FStop{false};
    std::atomic<int> FRunning{0};
    std::mutex FEndMutex;  // guards the four below
    QString FError;
    int32_t FUnreadable = 0;
    size_t FFirstUnreadableIndex = SIZE_MAX;
    TSearchFileError FFirstUnreadable;
    std::vector<std::thread> FThreads;  // last: they start once everything above exists
};

TRereadThread::TRereadThread(const TSearchInfo& Info, uint32_t CodePage, std::vector<TRereadFile> Files,
                             TRereadConsumer* Consumer, QObject* Context, int Threads)
    : FGeneration(++RereadGenerations)
{
    FImpl = std::make_unique<TImpl>(Info, CodePage, std::move(Files), Consumer, Context, Threads, FGeneration);
}

TRereadThread::~TRereadThread() = default;
