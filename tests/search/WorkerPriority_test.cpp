#include "search/WorkerPriority.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int OwnNice()
{
    return getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
}

// The nice value a worker started now ends with, and that of a thread the
// worker starts in turn (as a search's file threads start slice helpers).
std::pair<int, int> WorkerAndItsHelper()
{
    int Worker = 0, Helper = 0;
    std::thread([&] {
        LowerWorkerThread();
        Worker = OwnNice();
        std::thread([&] {
            LowerWorkerThread();
            Helper = OwnNice();
        }).join();
    }).join();
    return {Worker, Helper};
}

}  // namespace

TEST(WorkerPriority, WorkersRunTheSetStepsBelowTheirStarterOnce)
{
    const int Own = OwnNice();
    EXPECT_EQ(WorkerAndItsHelper(), std::make_pair(Own, Own));  // by default at the same priority

    SetWorkerNice(3);
    const int Lowered = std::min(Own + 3, 19);
    EXPECT_EQ(WorkerAndItsHelper(), std::make_pair(Lowered, Lowered));
    EXPECT_EQ(OwnNice(), Own);  // the setter itself stays

    SetWorkerNice(0);
    EXPECT_EQ(WorkerAndItsHelper(), std::make_pair(Own, Own));
}
