#include "Reread.h"

#include "Errors.h"
#include "FileUtils.h"
#include "SearchFile.h"
#include "SearchPrefilter.h"
#include "Texts.h"
#include "VBRegexp.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <pthread.h>

namespace {

using TClock = std::chrono::steady_clock;

std::atomic<uint64_t> RereadGenerations{0};

// A batch at most every BatchInterval or BatchRows rows; the threads wait
// while MaxInFlight batches have not run yet.
constexpr size_t BatchRows = 4000;
constexpr auto BatchInterval = std::chrono::milliseconds(20);
constexpr int MaxInFlight = 4;

// Rows refreshed by one thread, handed on in batches.
class TOutbox {
public:
    explicit TOutbox(std::function<void(std::vector<TRereadRow>&&)> Send) : FSend(std::move(Send)) {}
    void Add(TRereadRow&& Row)
    {
        FRows.push_back(std::move(Row));
        // A file with many rows is handed on in parts, not at its end.
        if (FRows.size() >= BatchRows)
            Flush();
    }
    // Between files: sends what is pending (or just the progress) when its time has come.
    void Tick()
    {
        if (TClock::now() - FLastSend >= BatchInterval)
            Flush();
    }
    void Flush()
    {
        FSend(std::move(FRows));
        FRows = {};
        FLastSend = TClock::now();
    }
    bool Empty() const { return FRows.empty(); }

private:
    std::function<void(std::vector<TRereadRow>&&)> FSend;
    std::vector<TRereadRow> FRows;
    TClock::time_point FLastSend = TClock::now();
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
          FContext(Context),
          FGeneration(Generation),
          FState(std::make_shared<TState>())
    {
        // Calls are posted to a receiver of our own on the context's thread;
        // it outlives the threads that post (they are joined first), and the
        // context is only looked at from its own thread.
        FReceiver = std::make_unique<QObject>();
        if (Context && FReceiver->thread() != Context->thread())
            FReceiver->moveToThread(Context->thread());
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
        {
            std::lock_guard Lock(FState->Mutex);
            FState->Alive = false;
            FState->Cv.notify_all();
        }
        for (std::thread& Thread : FThreads)
            Thread.join();
        // Later, not now: the owner may be deleting the re-read from inside
        // one of its calls, which runs on the receiver. Calls still queued
        // find the re-read gone (Alive) and do nothing.
        if (FReceiver)
            FReceiver.release()->deleteLater();
    }

    struct TState {
        std::mutex Mutex;
        std::condition_variable Cv;
        int InFlight = 0;
        bool Alive = true;
    };

    void Run()
    {
        pthread_setname_np(pthread_self(), "Reread");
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
            Post([End](TRereadConsumer* Consumer, uint64_t Generation) { Consumer->RereadEnded(Generation, End); });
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
        Post([Batch = std::move(Batch)](TRereadConsumer* Consumer, uint64_t Generation) mutable {
            Consumer->RereadBatch(Generation, std::move(Batch));
        });
    }

    // Queues one call to the context's thread, waiting while too many have
    // not run yet; nothing is queued once the re-read is being deleted.
    template <typename TCall>
    void Post(TCall&& Call)
    {
        {
            std::unique_lock Lock(FState->Mutex);
            FState->Cv.wait(Lock, [this] { return FState->InFlight < MaxInFlight || !FState->Alive; });
            if (!FState->Alive)
                return;
            ++FState->InFlight;
        }
        struct TTicket {
            std::shared_ptr<TState> State;
            ~TTicket()
            {
                std::lock_guard Lock(State->Mutex);
                --State->InFlight;
                State->Cv.notify_all();
            }
        };
        auto Ticket = std::make_shared<TTicket>(TTicket{FState});
        QMetaObject::invokeMethod(
            FReceiver.get(),
            [State = FState, Ticket, Context = FContext, Consumer = FConsumer, Generation = FGeneration,
             Call = std::forward<TCall>(Call)]() mutable {
                if (Context.isNull())
                    return;
                {
                    std::lock_guard Lock(State->Mutex);
                    if (!State->Alive)
                        return;
                }
                // The owner deletes the re-read on this thread, so it cannot
                // go away while the call runs; a call that deletes it ends
                // the calls after it.
                Call(Consumer, Generation);
            },
            Qt::QueuedConnection);
    }

    const TSearchInfo FInfo;
    const uint32_t FCodePage;
    const std::vector<TRereadFile> FFiles;
    TRereadConsumer* const FConsumer;
    const QPointer<QObject> FContext;
    const uint64_t FGeneration;
    std::shared_ptr<TState> FState;
    std::unique_ptr<QObject> FReceiver;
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
