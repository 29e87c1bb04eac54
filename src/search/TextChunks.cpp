#include "TextChunks.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <sys/mman.h>

namespace {

constexpr size_t ChunkBytes = HugePageBytes;

// Chunks of lists whose rows are gone, kept for the next search: taking one
// back costs no page fault, where fresh memory is dear (a new search after a
// large one fills about as many). The system may take their pages back
// meanwhile (MADV_FREE); such a chunk is fresh memory again on its next write.
constexpr size_t MaxSpareChunks = 128;  // 256 MB

struct TSpares {
    std::mutex Lock;
    std::vector<void*> Chunks;
};

// Never destroyed: chunks may be given back while the program ends.
TSpares& Spares()
{
    static TSpares* const Pool = new TSpares;
    return *Pool;
}

}  // namespace

void* MapHugePageRegion(size_t Bytes)
{
    Bytes = (Bytes + HugePageBytes - 1) & ~(HugePageBytes - 1);
    void* Raw = ::mmap(nullptr, Bytes + HugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Raw == MAP_FAILED)
        return nullptr;
    const uintptr_t Start = reinterpret_cast<uintptr_t>(Raw);
    const uintptr_t Aligned = (Start + HugePageBytes - 1) & ~uintptr_t(HugePageBytes - 1);
    if (Aligned > Start)
        ::munmap(Raw, Aligned - Start);
    const uintptr_t End = Start + Bytes + HugePageBytes;
    if (End > Aligned + Bytes)
        ::munmap(reinterpret_cast<void*>(Aligned + Bytes), End - (Aligned + Bytes));
#ifdef MADV_HUGEPAGE
    // Only advice: without huge pages the region works as well.
    ::madvise(reinterpret_cast<void*>(Aligned), Bytes, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(Aligned);
}

TTextChunks::~TTextChunks()
{
    TSpares& Pool = Spares();
    std::lock_guard Guard(Pool.Lock);
    for (void* Chunk : FChunks) {
        if (Pool.Chunks.size() < MaxSpareChunks) {
            try {
                Pool.Chunks.push_back(Chunk);
#ifdef MADV_FREE
                ::madvise(Chunk, ChunkBytes, MADV_FREE);
#endif
                continue;
            } catch (const std::bad_alloc&) {
            }
        }
        ::munmap(Chunk, ChunkBytes);
    }
}

size_t TTextChunks::Bytes() const
{
    std::lock_guard Guard(FLock);
    return FChunks.size() * ChunkBytes;
}

size_t TTextChunks::SpareBytes()
{
    TSpares& Pool = Spares();
    std::lock_guard Guard(Pool.Lock);
    return Pool.Chunks.size() * ChunkBytes;
}

char16_t* TTextChunks::NewChunk()
{
    std::lock_guard Guard(FLock);
    FChunks.reserve(FChunks.size() + 1);
    void* Chunk = nullptr;
    {
        TSpares& Pool = Spares();
        std::lock_guard SpareGuard(Pool.Lock);
        if (!Pool.Chunks.empty()) {
            Chunk = Pool.Chunks.back();
            Pool.Chunks.pop_back();
        }
    }
    if (!Chunk)
        Chunk = MapHugePageRegion(ChunkBytes);
    if (!Chunk)
        throw std::bad_alloc();
    FChunks.push_back(Chunk);
    return static_cast<char16_t*>(Chunk);
}

void TTextChunks::TPacker::Pack(QString& Text)
{
    static_assert(MaxPackedUnits * sizeof(char16_t) <= ChunkBytes);
    const qsizetype Units = Text.size();
    if (Units == 0 || Units > MaxPackedUnits)
        return;
    if (FEnd - FNext < Units) {
        FNext = FChunks->NewChunk();
        FEnd = FNext + ChunkBytes / sizeof(char16_t);
    }
    char16_t* At = FNext;
    std::memcpy(At, Text.constData(), size_t(Units) * sizeof(char16_t));
    FNext += Units;
    Text = QString::fromRawData(reinterpret_cast<const QChar*>(At), Units);
}
