#include "search/WorkerPriority.h"

#include <atomic>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

std::atomic<int> Steps{0};
std::atomic<int> Target{0};  // the workers' nice value when Steps > 0

}  // namespace

void SetWorkerNice(int Nice)
{
#ifdef __linux__
    // On Linux a nice value belongs to a thread (the process id stands for
    // the calling thread here), so this is the setter's own priority.
    const int Own = getpriority(PRIO_PROCESS, 0);
    Target = Own + Nice > 19 ? 19 : Own + Nice;
#endif
    Steps = Nice > 0 ? Nice : 0;
}

int WorkerNice()
{
    return Steps;
}

void LowerWorkerThread()
{
#ifdef __linux__
    if (Steps <= 0)
        return;
    const id_t Thread = id_t(syscall(SYS_gettid));
    if (getpriority(PRIO_PROCESS, Thread) < Target)
        setpriority(PRIO_PROCESS, Thread, Target);
#endif
}
