// How a worker's results reach their consumer: in batches, paced by rows and
// time, queued to the thread of a context object (normally the main thread)
// with back-pressure, and never to a consumer that no longer wants them.
// The search and the re-read both deliver this way.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace Delivery {

using TClock = std::chrono::steady_clock;

// A batch goes out once it holds BatchRows rows, or once BatchInterval has
// passed since the last one went.
constexpr size_t BatchRows = 4000;
constexpr auto BatchInterval = std::chrono::milliseconds(20);
// Batches queued to the consumer's thread and not yet run; a worker waits
// beyond this, so a fast worker cannot fill the event queue with rows.
constexpr int MaxBatchesInFlight = 4;

// When the next batch is due.
class TPacer {
public:
    static bool Full(size_t Rows) { return Rows >= BatchRows; }
    bool Due(std::chrono::milliseconds Interval = BatchInterval) const { return TClock::now() - FLast >= Interval; }
    void Sent() { FLast = TClock::now(); }

private:
    TClock::time_point FLast = TClock::now();
};

}  // namespace Delivery

// Calls made on a worker's threads and run for its consumer.
//
// With a Context, each call is queued to the context's thread and runs there,
// in the order posted, but only while the context exists and the queue is
// open. Post waits while MaxInFlight calls have not run yet (unless
// Unbound() was called), and gives up at once when the queue is closed or
// the context is gone. Without a context, Post runs the call at once on the
// posting thread (only while the queue is open).
//
// The owner closes the queue (on the context's thread, or on any thread
// without a context) when its worker is to end: once Close returns, no call
// is running or will start, also when Close is called from inside a call.
// The owner destroys the queue after the threads that post have ended.
class TCallQueue {
public:
    explicit TCallQueue(QObject* Context, int MaxInFlight = Delivery::MaxBatchesInFlight)
        : FState(std::make_shared<TState>(MaxInFlight)), FContext(Context)
    {
        if (!Context)
            return;
        // Calls are queued to a receiver of our own on the context's thread:
        // it outlives the threads that post, and the context itself is only
        // looked at from its own thread, where it cannot go away meanwhile.
        FReceiver = std::make_unique<QObject>();
        if (FReceiver->thread() != Context->thread())
            FReceiver->moveToThread(Context->thread());
        // Runs on the context's thread as it is destroyed.
        QObject::connect(Context, &QObject::destroyed, FReceiver.get(), [State = FState] {
            State->ContextGone = true;
            std::lock_guard Lock(State->Mutex);
            State->Cv.notify_all();
        }, Qt::DirectConnection);
    }

    ~TCallQueue()
    {
        Close();
        // Calls still queued go with the receiver, each releasing its place.
        if (FReceiver && FReceiver->thread() != QThread::currentThread())
            FReceiver.release()->deleteLater();
    }

    TCallQueue(const TCallQueue&) = delete;
    TCallQueue& operator=(const TCallQueue&) = delete;

    // Not closed yet.
    bool Open() const { return FState->Alive.load(std::memory_order_relaxed); }

    void Close()
    {
        std::lock_guard CallLock(FState->CallMutex);
        std::lock_guard Lock(FState->Mutex);
        FState->Alive = false;
        FState->Cv.notify_all();
    }

    // No more waiting for calls to run: the context's thread itself waits
    // for the worker, so what is queued cannot run before it ends.
    void Unbound()
    {
        std::lock_guard Lock(FState->Mutex);
        FState->Unbounded = true;
        FState->Cv.notify_all();
    }

    // Runs Call() on the consumer's side; false when nobody wants it any more.
    template <typename TCall>
    bool Post(TCall&& Call)
    {
        if (!FReceiver) {
            std::lock_guard Lock(FState->CallMutex);
            if (!FState->Alive)
                return false;
            Call();
            return true;
        }
        {
            std::unique_lock Lock(FState->Mutex);
            FState->Cv.wait(Lock, [this] {
                return FState->InFlight < FState->MaxInFlight || FState->Unbounded || !FState->Alive ||
                       FState->ContextGone;
            });
            if (!FState->Alive || FState->ContextGone)
                return false;
            ++FState->InFlight;
        }
        auto Place = std::make_shared<TPlace>(FState);
        QMetaObject::invokeMethod(
            FReceiver.get(),
            [State = FState, Context = FContext, Place, Call = std::forward<TCall>(Call)]() mutable {
                // On the context's thread: the pointer cannot change under us.
                if (Context.isNull())
                    return;
                std::lock_guard Lock(State->CallMutex);
                if (State->Alive)
                    Call();
            },
            Qt::QueuedConnection);
        return true;
    }

private:
    // Shared with the queued calls, which may run after the queue is gone.
    struct TState {
        explicit TState(int AMaxInFlight) : MaxInFlight(AMaxInFlight) {}
        const int MaxInFlight;
        // Held while a call runs, and by Close while it clears Alive.
        // Recursive: the owner may close the queue from inside a call.
        std::recursive_mutex CallMutex;
        std::atomic<bool> Alive{true};
        // The context has been destroyed: nothing more is worth sending.
        std::atomic<bool> ContextGone{false};
        std::mutex Mutex;  // guards InFlight and Unbounded
        std::condition_variable Cv;
        int InFlight = 0;
        bool Unbounded = false;
    };

    // One queued call's place among those in flight, given back once the
    // call has run or was dropped.
    class TPlace {
    public:
        explicit TPlace(std::shared_ptr<TState> State) : FState(std::move(State)) {}
        ~TPlace()
        {
            std::lock_guard Lock(FState->Mutex);
            --FState->InFlight;
            FState->Cv.notify_all();
        }
        TPlace(const TPlace&) = delete;
        TPlace& operator=(const TPlace&) = delete;

    private:
        std::shared_ptr<TState> FState;
    };

    std::shared_ptr<TState> FState;
    // Read on the context's thread only (the queued calls take a copy).
    QPointer<QObject> FContext;
    std::unique_ptr<QObject> FReceiver;
};
