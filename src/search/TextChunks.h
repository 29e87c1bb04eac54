// Line texts packed into large chunks, for a consumer that keeps a search's
// rows (the window). A million rows hold a million short texts: made one by
// one they cost a million allocations that outlive the search, and in a
// fresh process tens of thousands of page faults, since the heap they come
// from is new. Packed, they cost a chunk of 2 MB now and then, aligned and
// offered to the system for huge pages (a few dozen faults in all).
// The chunks of a list that is gone are kept (up to a limit) for the next
// search's texts, which then cost no page fault at all.
//
// A packed text does not own its memory (QString::fromRawData): it stays
// valid while its TTextChunks lives, and so does every copy of it, which
// shares the same memory. Whoever keeps packed texts keeps a reference to the
// chunks; destroying the texts later does not touch the memory.
#pragma once

#include <QString>

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

// Size of a huge page on the processors we build for.
constexpr size_t HugePageBytes = size_t(2) << 20;

// Fresh memory of Bytes rounded up to whole huge pages, starting at a
// multiple of HugePageBytes and offered to the system for huge pages (each
// then costs one page fault, not 512); null when none can be had. Given back
// with munmap of the rounded size.
void* MapHugePageRegion(size_t Bytes);

class TTextChunks {
public:
    TTextChunks() = default;
    TTextChunks(const TTextChunks&) = delete;
    TTextChunks& operator=(const TTextChunks&) = delete;
    ~TTextChunks();

    // Texts longer than this keep their own memory: one would fill much of a chunk.
    static constexpr qsizetype MaxPackedUnits = 16384;

    // Packs the texts of one thread into chunks of its own (no lock but when
    // a chunk is taken). Not thread-safe: one per thread.
    class TPacker {
    public:
        explicit TPacker(std::shared_ptr<TTextChunks> Chunks) : FChunks(std::move(Chunks)) {}
        // Moves Text into a chunk unless it is empty or long; it then shares
        // the chunk's memory. Throws std::bad_alloc when no chunk can be had
        // (Text is left as it was).
        void Pack(QString& Text);

    private:
        std::shared_ptr<TTextChunks> FChunks;
        char16_t* FNext = nullptr;
        char16_t* FEnd = nullptr;
    };

    // The bytes of the chunks taken so far.
    size_t Bytes() const;
    // The bytes of the chunks kept for the next texts (of any list).
    static size_t SpareBytes();

private:
    char16_t* NewChunk();

    mutable std::mutex FLock;
    std::vector<void*> FChunks;  // guarded by FLock
};
