#include "controls/AfViewsModel.h"
#include "controls/RegionBlocks.h"

#include <gtest/gtest.h>

#include <QString>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct TLive {
    unsigned char* Memory;
    size_t Bytes;
    unsigned char Mark;
};

void Fill(TLive& Block)
{
    std::memset(Block.Memory, Block.Mark, Block.Bytes);
}

bool Intact(const TLive& Block)
{
    for (size_t I = 0; I < Block.Bytes; I += 4093)
        if (Block.Memory[I] != Block.Mark)
            return false;
    return Block.Memory[Block.Bytes - 1] == Block.Mark;
}

}  // namespace

// Blocks of two sizes, taken and given back in a mixed order over several
// regions, never share memory: every live block keeps what was written to it.
TEST(RegionBlocks, LiveBlocksNeverShareMemory)
{
    const size_t Sizes[] = {72 * 1024, 48 * 1024};
    std::vector<TLive> Live;
    unsigned char Mark = 0;
    auto Take = [&](size_t Bytes) {
        TLive Block{static_cast<unsigned char*>(TRegionBlocks::Allocate(Bytes)), Bytes, ++Mark};
        Fill(Block);
        Live.push_back(Block);
    };
    for (int I = 0; I < 400; ++I)
        Take(Sizes[I % 2]);
    // Every third block back, then as many new ones, which reuse their room.
    std::vector<TLive> Kept;
    for (size_t I = 0; I < Live.size(); ++I) {
        if (I % 3 == 0)
            TRegionBlocks::Release(Live[I].Memory, Live[I].Bytes);
        else
            Kept.push_back(Live[I]);
    }
    Live = Kept;
    for (int I = 0; I < 140; ++I)
        Take(Sizes[I % 2]);
    for (const TLive& Block : Live)
        EXPECT_TRUE(Intact(Block)) << "block of " << Block.Bytes << " bytes marked " << int(Block.Mark);
    for (const TLive& Block : Live)
        TRegionBlocks::Release(Block.Memory, Block.Bytes);
}

// A store of rows with their own memory gives its regions back as its rows go,
// whether they go one by one or all at once, the region kept ready for it
// too; a block larger than a region comes from the heap.
TEST(RegionBlocks, EmptiedStoresGiveTheirRegionsBack)
{
    const size_t Before = TRegionBlocks::MappedBytes();
    const size_t Region = size_t(8) << 20;
    {
        TBlockStore<QString, TRegionBlocks> Rows;
        for (int I = 0; I < 1200000; ++I)
            Rows.push_back(QString::number(I));
        EXPECT_GE(TRegionBlocks::MappedBytes(), 1200000 * sizeof(QString));
        // Growing beyond its first region, the store has one more ready.
        EXPECT_GE(TRegionBlocks::MappedBytes(), 1200000 * sizeof(QString) + Region);
        EXPECT_EQ(Rows[1199999], QStringLiteral("1199999"));
        while (!Rows.empty())
            Rows.pop_back();
        // The store keeps its first block; one emptied region is kept besides.
        EXPECT_LE(TRegionBlocks::MappedBytes(), Before + 2 * Region);

        for (int I = 0; I < 1200000; ++I)
            Rows.push_back(QString::number(I));
        Rows.clear();
        EXPECT_LE(TRegionBlocks::MappedBytes(), Before + Region);
    }

    const size_t Large = Region + 1;
    auto* Block = static_cast<unsigned char*>(TRegionBlocks::Allocate(Large));
    Block[0] = 1;
    Block[Large - 1] = 2;
    EXPECT_LE(TRegionBlocks::MappedBytes(), Before + Region);
    TRegionBlocks::Release(Block, Large);
}
