// Calls queued from a worker's thread to the consumer's: held back while too
// many have not run, run in order on the context's thread, and dropped once
// their queue is closed (its worker replaced by a new one).
#include "search/Delivery.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

void EnsureApp()
{
    static int Argc = 1;
    static char Name[] = "Delivery_test";
    static char* Argv[] = {Name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(Argc, Argv);
}

// Waits (without running the queued calls) until Done holds.
template <typename TDone>
bool WaitFor(TDone Done)
{
    const QDeadlineTimer Deadline(10000);
    while (!Done() && !Deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Done();
}

// Runs the queued calls until Done holds.
template <typename TDone>
void RunCallsUntil(TDone Done)
{
    const QDeadlineTimer Deadline(10000);
    while (!Done() && !Deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace

TEST(CallQueue, HoldsThePosterBackWhileTooManyCallsHaveNotRun)
{
    EnsureApp();
    QObject Context;
    TCallQueue Calls(&Context, 4);
    std::atomic<int> Posted{0};
    std::vector<int> Ran;
    int MostAhead = 0;
    std::thread Poster([&] {
        for (int I = 0; I < 20; ++I) {
            EXPECT_TRUE(Calls.Post([&, I] {
                EXPECT_EQ(QThread::currentThread(), Context.thread());
                MostAhead = std::max(MostAhead, Posted.load() - int(Ran.size()));
                Ran.push_back(I);
            }));
            ++Posted;
        }
    });
    // Nothing runs the calls yet: the poster stops at four.
    ASSERT_TRUE(WaitFor([&] { return Posted == 4; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Posted, 4) << "posted beyond the calls allowed in flight";
    EXPECT_TRUE(Ran.empty());

    RunCallsUntil([&] { return Ran.size() == 20; });
    Poster.join();
    std::vector<int> Order(20);
    for (int I = 0; I < 20; ++I)
        Order[size_t(I)] = I;
    EXPECT_EQ(Ran, Order);
    EXPECT_LE(MostAhead, 4);
}

TEST(CallQueue, AClosedQueueRunsNoneOfItsCallsAndLetsItsPosterGo)
{
    EnsureApp();
    QObject Context;
    std::vector<int> Ran;
    auto Old = std::make_unique<TCallQueue>(&Context, 2);
    std::atomic<int> Posted{0};
    std::atomic<bool> GaveUp{false};
    std::thread Poster([&] {
        for (int I = 0; I < 5; ++I) {
            if (!Old->Post([&Ran, I] { Ran.push_back(I); })) {
                GaveUp = true;
                return;
            }
            ++Posted;
        }
    });
    ASSERT_TRUE(WaitFor([&] { return Posted == 2; }));
    // A new worker takes over: its calls run, the old one's queued calls do
    // not, and its poster, waiting for a place, is let go at once.
    TCallQueue New(&Context, 2);
    New.Post([&Ran] { Ran.push_back(100); });
    Old->Close();
    Poster.join();
    EXPECT_TRUE(GaveUp);
    EXPECT_FALSE(Old->Post([&Ran] { Ran.push_back(-1); }));
    RunCallsUntil([&] { return !Ran.empty(); });
    QCoreApplication::processEvents();
    EXPECT_EQ(Ran, std::vector<int>{100});
    Old.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(Ran, std::vector<int>{100});
}
