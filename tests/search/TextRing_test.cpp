#include "search/TextRing.h"

#include <gtest/gtest.h>

#include <QString>

#include <deque>
#include <utility>

namespace {

QString Numbered(int N)
{
    return QStringLiteral("line %1 \u691C\u7D22").arg(N);
}

// Whether a text has memory of its own (one sharing the ring's has no capacity).
bool OwnsMemory(const QString& Text)
{
    return Text.capacity() >= Text.size();
}

// Rows handed over in groups and let go one group late, as the walk
// delivers them: a text must read as it was made until its group is let
// go, and the ring must write its blocks again rather than take new ones.
TEST(TextRing, KeepsTextsUntilReleasedAndWritesReleasedBlocksAgain)
{
    TTextRing Ring(64);
    const TTextRing::TBind Bind(&Ring);
    struct TGroup {
        std::deque<std::pair<int, QString>> Texts;
        int64_t Mark = 0;
    };
    std::deque<TGroup> Waiting;
    TGroup Current;
    for (int N = 0; N < 20000; ++N) {
        const QString Made = Numbered(N);
        QString Text = TTextRing::Text(reinterpret_cast<const char16_t*>(Made.utf16()), Made.size());
        // A line's text is shown by several rows: the next group may show it too.
        Current.Texts.emplace_back(N, Text);
        if (N % 7 == 6) {
            Current.Mark = Ring.Mark();
            Waiting.push_back(std::move(Current));
            Current = TGroup();
            Current.Texts.emplace_back(N, Text);
        }
        if (Waiting.size() > 2) {
            for (const auto& [Number, Seen] : Waiting.front().Texts)
                ASSERT_EQ(Seen, Numbered(Number)) << "at text " << N;
            Ring.Release(Waiting.front().Mark);
            Waiting.pop_front();
        }
    }
    for (const TGroup& Group : Waiting)
        for (const auto& [Number, Seen] : Group.Texts)
            ASSERT_EQ(Seen, Numbered(Number));
    // About 300 KB of texts went through blocks of 128 bytes.
    EXPECT_LT(Ring.Blocks(), 40u);
}

TEST(TextRing, LongTextsAndThreadsWithoutARingGetTextsOfTheirOwn)
{
    const QString Long(5000, QChar(u'x'));
    const QString Short = QStringLiteral("short");
    {
        TTextRing Ring;
        const TTextRing::TBind Bind(&Ring);
        QString InRing = TTextRing::Text(QString(Short));
        EXPECT_EQ(InRing, Short);
        EXPECT_FALSE(OwnsMemory(InRing)) << "shares the ring's memory";
        QString Own = TTextRing::Text(QString(Long));
        EXPECT_EQ(Own, Long);
        EXPECT_TRUE(OwnsMemory(Own));
        {
            const TTextRing::TBind None(nullptr);
            QString Unbound = TTextRing::Text(reinterpret_cast<const char16_t*>(Short.utf16()), Short.size());
            EXPECT_EQ(Unbound, Short);
            EXPECT_TRUE(OwnsMemory(Unbound));
        }
        EXPECT_EQ(TTextRing::OfThread(), &Ring);
    }
    EXPECT_EQ(TTextRing::OfThread(), nullptr);
}

}  // namespace
