#include "controls/RegionBlocks.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/mman.h>

namespace {

constexpr size_t HugePageBytes = size_t(2) << 20;
constexpr size_t RegionBytes = size_t(8) << 20;

struct TRegion {
    char* Base = nullptr;
    size_t BlockBytes = 0;
    uint32_t Capacity = 0;  // blocks
    uint32_t Used = 0;      // blocks handed out
    uint32_t Fresh = 0;     // blocks Fresh .. Capacity-1 were never handed out
    bool Populating = false;  // a helper thread faults its pages in
    bool Retired = false;     // empty and to be unmapped once Populating ends
    // Released blocks, the last released last: it is handed out first, while
    // its memory is still in the caches.
    std::vector<uint32_t> Free;

    bool Holds(const void* Block) const
    {
        return static_cast<const char*>(Block) >= Base && static_cast<const char*>(Block) < Base + RegionBytes;
    }
};

struct TRegions {
    std::mutex Lock;
    std::vector<std::unique_ptr<TRegion>> List;  // in the order they were mapped

    // A region of RegionBytes starting at a multiple of HugePageBytes.
    static char* Map()
    {
        void* Raw = ::mmap(nullptr, RegionBytes + HugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                           -1, 0);
        if (Raw == MAP_FAILED)
            throw std::bad_alloc();
        const uintptr_t Start = reinterpret_cast<uintptr_t>(Raw);
        const uintptr_t Aligned = (Start + HugePageBytes - 1) & ~uintptr_t(HugePageBytes - 1);
        if (Aligned > Start)
            ::munmap(Raw, Aligned - Start);
        const uintptr_t Tail = Aligned + RegionBytes;
        const uintptr_t End = Start + RegionBytes + HugePageBytes;
        if (End > Tail)
            ::munmap(reinterpret_cast<void*>(Tail), End - Tail);
#ifdef MADV_HUGEPAGE
        // Only advice: without huge pages the region works as well.
        ::madvise(reinterpret_cast<void*>(Aligned), RegionBytes, MADV_HUGEPAGE);
#endif
        return reinterpret_cast<char*>(Aligned);
    }

    TRegion& Add(size_t BlockBytes)
    {
        auto Region = std::make_unique<TRegion>();
        Region->BlockBytes = BlockBytes;
        Region->Capacity = uint32_t(RegionBytes / BlockBytes);
        Region->Free.reserve(Region->Capacity);
        List.reserve(List.size() + 1);
        Region->Base = Map();
        List.push_back(std::move(Region));
        return *List.back();
    }

    void Unmap(size_t I) noexcept
    {
        ::munmap(List[I]->Base, RegionBytes);
        List.erase(List.begin() + ptrdiff_t(I));
    }

    // Faults the region's pages in on a thread of its own, so that they are
    // there before the store that grows into it needs them. The contents are
    // not touched: the region may be used meanwhile. Called with Lock held.
    void Populate(TRegion& Region)
    {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
        Region.Populating = true;
        try {
            std::thread([this, Base = Region.Base] {
                ::madvise(Base, RegionBytes, MADV_POPULATE_WRITE);  // without it the user faults them in
                std::lock_guard<std::mutex> Guard(Lock);
                for (size_t I = 0; I < List.size(); ++I) {
                    if (List[I]->Base != Base)
                        continue;
                    List[I]->Populating = false;
                    if (List[I]->Retired)
                        Unmap(I);
                    return;
                }
            }).detach();
        } catch (const std::system_error&) {
            Region.Populating = false;
        }
#else
        (void)Region;
#endif
    }

    // Keeps an empty region ready once Target, just taken into use, left
    // none: a store is growing beyond its first region.
    void KeepOneReady(const TRegion& Target) noexcept
    {
        if (List.size() < 2)
            return;  // a store within one region needs no more
        for (const auto& Region : List)
            if (Region.get() != &Target && Region->Used == 0 && !Region->Retired)
                return;
        try {
            Populate(Add(Target.BlockBytes));
        } catch (const std::bad_alloc&) {
            // Then the next region is mapped when it is needed.
        }
    }

    void* Allocate(size_t BlockBytes)
    {
        std::lock_guard<std::mutex> Guard(Lock);
        TRegion* Target = nullptr;
        for (const auto& Region : List) {
            if (Region->Retired)
                continue;
            if (Region->Used == 0 && Region->BlockBytes != BlockBytes) {
                // The kept empty region, carved for another size: carve it anew.
                Region->BlockBytes = BlockBytes;
                Region->Capacity = uint32_t(RegionBytes / BlockBytes);
                Region->Fresh = 0;
                Region->Free.clear();
                Region->Free.reserve(Region->Capacity);
            }
            if (Region->BlockBytes == BlockBytes && Region->Used < Region->Capacity) {
                Target = Region.get();
                break;
            }
        }
        if (!Target)
            Target = &Add(BlockBytes);
        if (Target->Used == 0)
            KeepOneReady(*Target);
        uint32_t Number;
        if (!Target->Free.empty()) {
            Number = Target->Free.back();
            Target->Free.pop_back();
        } else {
            Number = Target->Fresh++;
        }
        ++Target->Used;
        return Target->Base + size_t(Number) * Target->BlockBytes;
    }

    void Release(void* Block) noexcept
    {
        std::lock_guard<std::mutex> Guard(Lock);
        for (size_t I = 0; I < List.size(); ++I) {
            TRegion& Region = *List[I];
            if (!Region.Holds(Block))
                continue;
            const size_t Offset = size_t(static_cast<char*>(Block) - Region.Base);
            // Room was reserved for every block when the region was made.
            Region.Free.push_back(uint32_t(Offset / Region.BlockBytes));
            if (--Region.Used > 0)
                return;
            bool KeptOne = false;
            for (const auto& Other : List)
                KeptOne = KeptOne || (Other.get() != &Region && Other->Used == 0 && !Other->Retired);
            if (KeptOne && Region.Populating) {
                Region.Retired = true;  // its helper unmaps it
            } else if (KeptOne) {
                Unmap(I);
            } else {
                // Kept: handed out again from its start.
                Region.Fresh = 0;
                Region.Free.clear();
            }
            return;
        }
    }

    size_t Mapped()
    {
        std::lock_guard<std::mutex> Guard(Lock);
        size_t Regions = 0;
        for (const auto& Region : List)
            Regions += Region->Retired ? 0 : 1;
        return Regions * RegionBytes;
    }
};

TRegions& Regions()
{
    // Never destroyed: stores in static objects may release blocks late.
    static TRegions* Instance = new TRegions;
    return *Instance;
}

}  // namespace

void* TRegionBlocks::Allocate(size_t Bytes)
{
    if (Bytes > RegionBytes)
        return ::operator new(Bytes);
    return Regions().Allocate(Bytes);
}

void TRegionBlocks::Release(void* Block, size_t Bytes) noexcept
{
    if (Bytes > RegionBytes)
        ::operator delete(Block);
    else
        Regions().Release(Block);
}

size_t TRegionBlocks::MappedBytes()
{
    return Regions().Mapped();
}
