/*
 * Copies short line texts into blocks owned by one thread and returns QString views of them. TBind
 * sets the thread-local ring, and Put appends each text and records where it starts. NextBlock
 * reuses the oldest block once Release has moved FReleased past its end; otherwise it allocates a
 * new block.
 */
#include "TextRing.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Each reading thread sees only the ring its own TBind set; it is null outside any binding.
thread_local TTextRing* ThreadRing = nullptr;

}  // namespace

TTextRing::TTextRing(qsizetype BlockUnits)
    : FBlockUnits(std::max<qsizetype>(BlockUnits, 1)), FMaxUnits(std::min(MaxUnits, FBlockUnits))
{
}

TTextRing::~TTextRing()
{
    for (const TBlock& Block : FUsed)
        delete[] Block.Data;
}

// Keeping the previous ring lets bindings nest; the destructor restores it.
TTextRing::TBind::TBind(TTextRing* Ring) : FPrevious(ThreadRing)
{
    ThreadRing = Ring;
}

TTextRing::TBind::~TBind()
{
    ThreadRing = FPrevious;
}

TTextRing* TTextRing::OfThread()
{
    return ThreadRing;
}

QString TTextRing::Text(QString&& Text)
{
    TTextRing* Ring = ThreadRing;
    // FMaxUnits never exceeds a block, so a text that reaches Put always fits in a fresh block.
    if (!Ring || Text.isEmpty() || Text.size() > Ring->FMaxUnits)
        return std::move(Text);
    return Ring->Put(reinterpret_cast<const char16_t*>(Text.constData()), Text.size());
}

QString TTextRing::Text(const char16_t* Data, qsizetype Units)
{
    TTextRing* Ring = ThreadRing;
    if (!Ring || Units <= 0 || Units > Ring->FMaxUnits)
        return QString(reinterpret_cast<const QChar*>(Data), Units);
    return Ring->Put(Data, Units);
}

QString TTextRing::Put(const char16_t* Data, qsizetype Units)
{
    if (FEnd - FNext < Units)
        NextBlock();
    char16_t* At = FNext;
    std::memcpy(At, Data, size_t(Units) * sizeof(char16_t));
    // This is the start of the text just written, which Mark reports.
    FNewest = FWritten;
    FNext += Units;
    FWritten += Units;
    return QString::fromRawData(reinterpret_cast<const QChar*>(At), Units);
}

void TTextRing::NextBlock()
{
    // The rest of the current block stays unwritten: the next text begins
    // where the next block does.
    if (!FUsed.empty())
        FWritten = FUsed.back().Start + FBlockUnits;
    const int64_t Released = FReleased.load(std::memory_order_acquire);
    TBlock Block{nullptr, FWritten};
    // The check FUsed.size() > 1 keeps the block just filled from being reused at once. For
    // example, with 131072-unit blocks the oldest block at Start 0 returns only once Released
    // reaches 131072.
    if (FUsed.size() > 1 && Released >= FUsed.front().Start + FBlockUnits) {
        // The oldest block holds no text a row still shows.
        Block.Data = FUsed.front().Data;
        FUsed.pop_front();
    } else {
        Block.Data = new char16_t[size_t(FBlockUnits)];
    }
    FUsed.push_back(Block);
    FNext = Block.Data;
    FEnd = Block.Data + FBlockUnits;
}

void TTextRing::Release(int64_t Mark)
{
    int64_t Old = FReleased.load(std::memory_order_relaxed);
    // This only ever raises FReleased, so a smaller Mark leaves it unchanged; on failure, Old is
    // reloaded.
    while (Old < Mark && !FReleased.compare_exchange_weak(Old, Mark, std::memory_order_release))
        ;
}
