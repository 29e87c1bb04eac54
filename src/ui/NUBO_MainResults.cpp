#include "ui/NUBO_MainResults.h"

#include "search/NUBO_Search.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

// A slab is aligned to its own size, so a record finds its slab by masking
// its address.
constexpr std::size_t SlabBytes = 256 * 1024;

struct TSlab {
    std::size_t Used = 0;  // records handed out from the start of Records
    std::size_t Live = 0;  // of those, not yet released
};

constexpr std::size_t HeaderBytes = (sizeof(TSlab) + alignof(TSearchResult) - 1) / alignof(TSearchResult) * alignof(TSearchResult);
constexpr std::size_t SlabRecords = (SlabBytes - HeaderBytes) / sizeof(TSearchResult);

TSlab* Current = nullptr;  // where new records go
long long Live = 0;

TSearchResult* RecordAt(TSlab* Slab, std::size_t Index)
{
    auto* First = reinterpret_cast<TSearchResult*>(reinterpret_cast<std::byte*>(Slab) + HeaderBytes);
    return First + Index;
}

TSlab* SlabOf(TSearchResult* Result)
{
    return reinterpret_cast<TSlab*>(reinterpret_cast<std::uintptr_t>(Result) & ~std::uintptr_t(SlabBytes - 1));
}

}  // namespace

namespace {

void* NewRecordPlace()
{
    if (!Current || Current->Used == SlabRecords) {
        if (Current && Current->Live == 0) {
            Current->Used = 0;  // every record of it has gone: start it over
        } else {
            void* Memory = std::aligned_alloc(SlabBytes, SlabBytes);
            if (!Memory)
                throw std::bad_alloc();
            Current = new (Memory) TSlab;
        }
    }
    return RecordAt(Current, Current->Used);
}

void Made()
{
    ++Current->Used;
    ++Current->Live;
    ++Live;
}

}  // namespace

TSearchResult* NewSearchResult(const TSearchResult& From)
{
    TSearchResult* Result = new (NewRecordPlace()) TSearchResult(From);
    Made();
    return Result;
}

TSearchResult* NewSearchResult(const TSearchResult& From, const QString& FileName)
{
    // Every field but the name from From (a new field left out here is a
    // missing-initializer warning).
    TSearchResult* Result =
        new (NewRecordPlace()) TSearchResult{FileName, From.CodePage, From.Index, From.Length, From.Line, From.Digit};
    Made();
    return Result;
}

void ReleaseSearchResult(TSearchResult* Result)
{
    if (!Result)
        return;
    TSlab* Slab = SlabOf(Result);
    Result->~TSearchResult();
    --Live;
    if (--Slab->Live > 0)
        return;
    if (Slab == Current)
        Slab->Used = 0;  // reused from its start
    else
        std::free(Slab);
}

long long LiveSearchResults()
{
    return Live;
}
