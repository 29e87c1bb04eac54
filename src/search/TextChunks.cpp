#include "TextChunks.h"

#include <cstdint>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace {

constexpr size_t ChunkBytes = size_t(2) << 20;  // one huge page

// ChunkBytes of fresh memory starting at a multiple of ChunkBytes.
void* MapChunk()
{
    void* Raw = ::mmap(nullptr, 2 * ChunkBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Raw == MAP_FAILED)
        throw std::bad_alloc();
    const uintptr_t Start = reinterpret_cast<uintptr_t>(Raw);
    const uintptr_t Aligned = (Start + ChunkBytes - 1) & ~uintptr_t(ChunkBytes - 1);
    if (Aligned > Start)
        ::munmap(Raw, Aligned - Start);
    const uintptr_t End = Start + 2 * ChunkBytes;
    if (End > Aligned + ChunkBytes)
        ::munmap(reinterpret_cast<void*>(Aligned + ChunkBytes), End - (Aligned + ChunkBytes));
#ifdef MADV_HUGEPAGE
    // Only advice: without huge pages the chunk works as well.
    ::madvise(reinterpret_cast<void*>(Aligned), ChunkBytes, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(Aligned);
}

}  // namespace

TTextChunks::~TTextChunks()
{
    for (void* Chunk : FChunks)
        ::munmap(Chunk, ChunkBytes);
}

size_t TTextChunks::Bytes() const
{
    std::lock_guard Guard(FLock);
    return FChunks.size() * ChunkBytes;
}

char16_t* TTextChunks::NewChunk()
{
    std::lock_guard Guard(FLock);
    FChunks.reserve(FChunks.size() + 1);
    void* Chunk = MapChunk();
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
