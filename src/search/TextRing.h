// Line texts of rows that their consumer drops once it has seen them (the
// print mode). Made one by one, each text is an allocation on a reading
// thread that the delivering thread frees: on a tree with hundreds of
// thousands of rows that is a tenth of the search's time, much of it spent
// on the allocator's locks. Instead a reading thread copies its rows' texts
// one after another into blocks of its own (the texts share that memory,
// QString::fromRawData), and a block is written again once every row whose
// text lies in it has been delivered.
//
// The rule that makes this safe: a thread's rows are delivered in the order
// it hands them over, and a row handed over later never shows a text older
// than the newest one made before the hand-over (a row shows the text of the
// line it was found on, made when the first row of that line was). So at a
// hand-over, Mark() tells what the rows handed over so far need; once they
// have been delivered, Release(Mark) frees everything before it.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>

class TTextRing {
public:
    explicit TTextRing(qsizetype BlockUnits = qsizetype(128) << 10);
    TTextRing(const TTextRing&) = delete;
    TTextRing& operator=(const TTextRing&) = delete;
    ~TTextRing();

    // Texts longer than this (or than a block) get memory of their own.
    static constexpr qsizetype MaxUnits = 4096;

    // Makes Ring the calling thread's ring while it lives; null: none.
    class TBind {
    public:
        explicit TBind(TTextRing* Ring);
        ~TBind();
        TBind(const TBind&) = delete;
        TBind& operator=(const TBind&) = delete;

    private:
        TTextRing* FPrevious;
    };

    // The calling thread's ring, or null.
    static TTextRing* OfThread();

    // A copy of Units units at Data: in the calling thread's ring, sharing
    // its memory, when the thread has one and the text is short; otherwise
    // a string of its own.
    static QString Text(const char16_t* Data, qsizetype Units);
    // The same for a text made already: Text itself when it stays as it is.
    static QString Text(QString&& Text);

    // Where the newest text begins (in units written since the start):
    // rows handed over after now show no text before it.
    int64_t Mark() const { return FNewest; }
    // The texts before Mark are seen by no row any more; called by the
    // thread that delivers the rows, after their consumer has seen them.
    void Release(int64_t Mark);

    // Blocks taken from the system so far (for tests).
    size_t Blocks() const { return FUsed.size(); }

private:
    QString Put(const char16_t* Data, qsizetype Units);
    void NextBlock();

    struct TBlock {
        char16_t* Data;
        int64_t Start;  // the position of Data[0]
    };
    const qsizetype FBlockUnits;
    const qsizetype FMaxUnits;  // the longest text put in a block
    std::deque<TBlock> FUsed;  // oldest first; the last one is being written
    char16_t* FNext = nullptr;
    char16_t* FEnd = nullptr;
    int64_t FWritten = 0;  // the position of FNext
    int64_t FNewest = 0;   // where the newest text begins
    std::atomic<int64_t> FReleased{0};
};
