// Memory for the blocks of large row stores (TBlockStore<T, TRegionBlocks>),
// carved from regions of a few megabytes that are mapped whole, aligned to
// 2 MB and offered to the system for huge pages. A list of a million rows
// then costs the system a few dozen page faults instead of tens of
// thousands; where page faults are dear (a virtual machine), that is most of
// what filling a new list costs.
//
// A region goes back to the system once its last block is released; one
// empty region is kept for the next blocks, so that a list emptied and
// filled again does not map its memory afresh. Once stores grow beyond one
// region, an empty region is kept ready ahead of them, its pages faulted in
// by a helper thread (so the thread that fills a large list does not wait
// for them). Blocks larger than a region come from the heap. Thread-safe.
#pragma once

#include <cstddef>

struct TRegionBlocks {
    // Throws std::bad_alloc when the system has no memory to map.
    static void* Allocate(size_t Bytes);
    static void Release(void* Block, size_t Bytes) noexcept;
    // The bytes of all regions mapped now, in use or kept (not those about
    // to be unmapped).
    static size_t MappedBytes();
};
