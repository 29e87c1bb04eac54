/*
 * Turns SIGBUS from reads past the end of a shrunk mapped file into zero pages, for ranges
 * registered in a fixed global table. Guard claims a free slot and publishes its range, and
 * installs the handler once on first use. The handler looks for the slot holding the fault
 * address, maps zeros from that page to the range's end and sets Shrunk, so the read is retried.
 * Faults in no slot go to the previous handler or to the default action.
 */
#include "MapGuard.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <mutex>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// One slot per mapping being read; a few per reading thread at most.
constexpr int Slots = 128;

// Read by the signal handler without locks, so every field is atomic.
struct TSlot {
    std::atomic<uintptr_t> Begin{0};  // 0: free
    std::atomic<uintptr_t> End{0};
    std::atomic<bool> Shrunk{false};
};

TSlot Table[Slots];
uintptr_t PageSize = 4096;
struct sigaction Previous;
std::once_flag Installed;

extern "C" void OnBusError(int Signal, siginfo_t* Info, void* Context)
{
    const uintptr_t Address = uintptr_t(Info->si_addr);
    for (TSlot& Slot : Table) {
        const uintptr_t Begin = Slot.Begin.load(std::memory_order_acquire);
        const uintptr_t End = Slot.End.load(std::memory_order_acquire);
        if (Begin == 0 || Address < Begin || Address >= End)
            continue;
        // Zeros from the faulting page to the end; the read is then retried.
        const uintptr_t Page = Address & ~(PageSize - 1);
        // The length may end mid-page; mmap rounds it up, e.g. Address 0x10123 with 4096-byte
        // pages gives Page 0x10000.
        void* Zeros = mmap(reinterpret_cast<void*>(Page), End - Page, PROT_READ,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (Zeros != MAP_FAILED) {
            Slot.Shrunk.store(true, std::memory_order_release);
            return;
        }
        break;
    }
    // Not ours: what would have happened without this handler.
    if ((Previous.sa_flags & SA_SIGINFO) && Previous.sa_sigaction) {
        Previous.sa_sigaction(Signal, Info, Context);
        return;
    }
    if (Previous.sa_handler != SIG_DFL && Previous.sa_handler != SIG_IGN) {
        Previous.sa_handler(Signal);
        return;
    }
    // The faulting read runs again and meets the default action.
    signal(SIGBUS, SIG_DFL);
}

void Install()
{
    PageSize = uintptr_t(sysconf(_SC_PAGESIZE));
    struct sigaction Action = {};
    Action.sa_sigaction = OnBusError;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGBUS, &Action, &Previous);
}

}  // namespace

bool TMapGuard::Guard(const void* Begin, size_t Size)
{
    // A guard holds one slot, so guarding again frees the previous one first.
    Release();
    std::call_once(Installed, Install);
    const uintptr_t B = uintptr_t(Begin);
    for (int I = 0; I < Slots; ++I) {
        uintptr_t Free = 0;
        if (!Table[I].Begin.compare_exchange_strong(Free, B, std::memory_order_acq_rel))
            continue;
        Table[I].Shrunk.store(false, std::memory_order_relaxed);
        Table[I].End.store(B + Size, std::memory_order_release);
        FSlot = I;
        return true;
    }
    return false;
}

void TMapGuard::Release()
{
    if (FSlot < 0)
        return;
    // End is cleared before Begin, so the handler stops matching before the slot can be claimed
    // again.
    Table[FSlot].End.store(0, std::memory_order_release);
    Table[FSlot].Begin.store(0, std::memory_order_release);
    FSlot = -1;
}

bool TMapGuard::Shrunk() const
{
    return FSlot >= 0 && Table[FSlot].Shrunk.load(std::memory_order_acquire);
}
