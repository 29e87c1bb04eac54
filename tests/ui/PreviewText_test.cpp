// The preview's text and its view: line starts of a searched text, windows of
// lines, and positions mapped both ways between the searched text (a line
// break counts two) and the view (a break counts one).
#include "search/MLangUtils.h"
#include "ui/PreviewText.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The searched text of a UTF-8 file, as a search makes it.
TPreviewText FromFile(const QByteArray& Bytes)
{
    return TPreviewText(DecodeToSearchText(*CodePageToEncoding(65001), Bytes));
}

TEST(PreviewText, LinesOfFilesWithEveryKindOfLineBreak)
{
    // LF, CR and CR LF files give the same searched text, and so the same lines.
    for (const QByteArray& Bytes : {"ab\n\ncd\n"_ba, "ab\r\rcd\r"_ba, "ab\r\n\r\ncd\r\n"_ba, "ab\n\r\ncd"_ba}) {
        SCOPED_TRACE(Bytes.toStdString());
        const TPreviewText T = FromFile(Bytes);
        ASSERT_EQ(T.Text(), u"ab\r\n\r\ncd\r\n"_s);
        ASSERT_EQ(T.LineCount(), 3);
        EXPECT_EQ(T.LineStart(1), 4);
        EXPECT_EQ(T.LineStart(2), 6);
        EXPECT_EQ(T.LineStart(3), T.Size());
        EXPECT_EQ(T.LineLength(1), 0);
        EXPECT_EQ(T.LineLength(2), 2);
        // A line's CR and LF belong to it.
        EXPECT_EQ(T.LineOf(2), 0);
        EXPECT_EQ(T.LineOf(3), 0);
        EXPECT_EQ(T.LineOf(4), 1);
        EXPECT_EQ(T.LineOf(T.Size()), 3);
        EXPECT_EQ(T.ViewText(T.Whole()), u"ab\n\ncd\n"_s);
    }
    const TPreviewText Empty = FromFile(QByteArray());
    EXPECT_EQ(Empty.LineCount(), 0);
    EXPECT_EQ(Empty.ViewText(Empty.Whole()), QString());
    EXPECT_EQ(Empty.ToView(0, Empty.Whole()), 0);
    EXPECT_EQ(Empty.FromView(0, Empty.Whole()), 0);
}

TEST(PreviewText, PositionsMapBothWays)
{
    // Lines "ab", "", "cd": text a b CR LF CR LF c d CR LF, view a b LF LF c d LF.
    const TPreviewText T = FromFile("ab\n\ncd\n"_ba);
    const TPreviewText::TWindow W = T.Whole();
    using S = TPreviewText::TSide;
    struct TCase {
        qsizetype Text;
        qsizetype Back;     // view position of a selection's start there
        qsizetype Forward;  // of a selection's end
    };
    const TCase Cases[] = {
        {0, 0, 0}, {1, 1, 1}, {2, 2, 2},  // "a", "b", the CR of line 1
        {3, 2, 3},                        // its LF: the end of line 1, or the start of line 2
        {4, 3, 3}, {5, 3, 4},             // the empty line's CR and LF
        {6, 4, 4}, {8, 6, 6}, {9, 6, 7},  // "c"; the last line's CR and LF
        {10, 7, 7},                       // the end of the text
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Text);
        EXPECT_EQ(T.ToView(C.Text, W, S::Start), C.Back);
        EXPECT_EQ(T.ToView(C.Text, W, S::End), C.Forward);
    }
    // Every view position comes back where it went from; a break of the view is the CR.
    const qsizetype FromView[] = {0, 1, 2, 4, 6, 7, 8, 10};
    for (qsizetype V = 0; V < qsizetype(std::size(FromView)); ++V) {
        SCOPED_TRACE(V);
        EXPECT_EQ(T.FromView(V, W), FromView[V]);
        EXPECT_EQ(T.ToView(T.FromView(V, W), W), V);
    }
}

TEST(PreviewText, AMatchAtACrSelectsTheWholeBreakInTheView)
{
    // A match of "\r" (multi-line patterns can have one) and of "\r\n" on line 1.
    const TPreviewText T = FromFile("ab\ncd\n"_ba);
    using S = TPreviewText::TSide;
    for (const qsizetype Length : {1, 2}) {
        SCOPED_TRACE(Length);
        const qsizetype Start = T.ToView(2, T.Whole(), S::Start);
        const qsizetype End = T.ToView(2 + Length, T.Whole(), S::End);
        EXPECT_EQ(Start, 2);
        EXPECT_EQ(End, 3);
        EXPECT_EQ(T.ViewText(T.Whole()).mid(Start, End - Start), u"\n"_s);
    }
}

TEST(PreviewText, WindowsMapOnlyTheirOwnLines)
{
    // Ten lines "l0" .. "l9", each 4 units in the text and 3 in the view.
    QByteArray Bytes;
    for (int I = 0; I < 10; ++I)
        Bytes += "l" + QByteArray::number(I) + "\n";
    const TPreviewText T = FromFile(Bytes);
    ASSERT_EQ(T.LineCount(), 10);

    // The lines [first, end) a window holds.
    auto Lines = [&](const TPreviewText::TWindow& W) { return std::pair(T.LineOf(W.Begin), T.LineOf(W.End)); };
    // Centred on line 5 where the text allows, at its ends where it does not.
    EXPECT_EQ(Lines(T.WindowAround(T.LineStart(5) + 1, 4, 1000)), std::pair(4, 8));
    EXPECT_EQ(Lines(T.WindowAround(0, 4, 1000)), std::pair(0, 4));
    EXPECT_EQ(Lines(T.WindowAround(T.Size(), 4, 1000)), std::pair(6, 10));
    // The units limit: 3 lines of 4 units fit in 12; the line itself always.
    EXPECT_EQ(Lines(T.WindowAround(T.LineStart(5), 100, 12)), std::pair(4, 7));
    EXPECT_EQ(Lines(T.WindowAround(T.LineStart(5), 100, 1)), std::pair(5, 6));

    const TPreviewText::TWindow W = T.WindowOf(T.LineStart(4), T.LineStart(7) - 1);
    EXPECT_EQ(T.ViewText(W), u"l4\nl5\nl6\n"_s);
    EXPECT_EQ(T.ViewLength(W), 9);
    // "5" of line 5 (text position 21) is view position 4.
    EXPECT_EQ(T.ToView(21, W), 4);
    EXPECT_EQ(T.FromView(4, W), 21);
    EXPECT_TRUE(T.Contains(W, 16));
    EXPECT_FALSE(T.Contains(W, 15));
    EXPECT_FALSE(T.Contains(W, 28));
    // Outside the window: its nearer end.
    EXPECT_EQ(T.ToView(3, W), 0);
    EXPECT_EQ(T.ToView(35, W), 9);
    EXPECT_EQ(T.FromView(9, W), 28);
}

// While a large file is read, a part of its lines is shown: positions cross
// between the part and the whole by file line and column, both ways.
TEST(PreviewText, APartAndTheWholeFileMapByFileLineAndColumn)
{
    const TPreviewText Whole(u"l0\r\nline1\r\nl2\r\nl3\r\n"_s);
    const TPreviewText Part(u"line1\r\nl2\r\n"_s, 1, false);  // file lines 1 and 2
    EXPECT_FALSE(Part.IsWhole());
    EXPECT_EQ(Part.FirstLine(), 1);
    EXPECT_EQ(Whole.FirstLine(), 0);
    EXPECT_EQ(Part.PositionOf(1, 3), 3);
    EXPECT_EQ(Part.PositionOf(2, 9), 9);  // past the end of "l2": its CR
    EXPECT_EQ(Part.PositionOf(0, 0), -1);
    EXPECT_EQ(Part.PositionOf(3, 0), -1);
    const struct {
        qsizetype InPart, InWhole;
    } Same[] = {{0, 4}, {3, 7}, {5, 9}, {6, 10}, {7, 11}, {9, 13}, {Part.Size(), 15}};
    for (const auto& P : Same) {
        SCOPED_TRACE(P.InPart);
        EXPECT_EQ(Whole.MapFrom(Part, P.InPart), P.InWhole);
        if (P.InPart < Part.Size()) {
            EXPECT_EQ(Part.MapFrom(Whole, P.InWhole), P.InPart);
        }
    }
    // Lines of the whole outside the part go to the part's ends.
    EXPECT_EQ(Part.MapFrom(Whole, 2), 0);
    EXPECT_EQ(Part.MapFrom(Whole, 16), Part.Size());
    EXPECT_EQ(Part.MapFrom(Whole, Whole.Size()), Part.Size());
}

// A line too long to read whole at first is shown by a piece of it: its
// positions are the file's columns from the piece's first one on, and its
// last break, when the line goes on, is not the file's.
TEST(PreviewText, APieceOfALineMapsByTheFilesColumns)
{
    const TPreviewText Whole(u"l0\r\n0123456789abcdef\r\nl2\r\n"_s);
    const TPreviewText Open(u"56789ab\r\n"_s, 1, false, 5, true);       // columns 5-11 of line 1
    const TPreviewText Closed(u"cdef\r\nl2\r\n"_s, 1, false, 12, false);  // line 1 from column 12 on
    EXPECT_EQ(Open.FirstColumn(), 5);
    EXPECT_TRUE(Open.OpenEnd());
    const struct {
        const TPreviewText* Piece;
        int Line;
        qsizetype Column;
        qsizetype Position;  // in the piece; -1: not in it
    } Positions[] = {
        {&Open, 1, 5, 0}, {&Open, 1, 7, 2}, {&Open, 1, 11, 6},
        {&Open, 1, 4, -1}, {&Open, 1, 12, -1},  // before and after the piece
        {&Open, 0, 0, -1}, {&Open, 2, 0, -1},
        {&Closed, 1, 12, 0}, {&Closed, 1, 16, 4}, {&Closed, 1, 40, 4},  // past the line's end: its CR
        {&Closed, 1, 11, -1}, {&Closed, 2, 1, 7},
    };
    for (const auto& P : Positions) {
        SCOPED_TRACE(testing::Message() << P.Line << ":" << P.Column << (P.Piece == &Open ? " open" : " closed"));
        EXPECT_EQ(P.Piece->PositionOf(P.Line, P.Column), P.Position);
        if (P.Position >= 0) {
            EXPECT_EQ(P.Piece->ColumnOf(P.Position), std::min<qsizetype>(P.Column, P.Line == 1 ? 16 : 2));
            // The same file line and column in the whole, and back.
            const qsizetype InWhole = Whole.MapFrom(*P.Piece, P.Position);
            EXPECT_EQ(InWhole, Whole.PositionOf(P.Line, P.Column));
            EXPECT_EQ(P.Piece->MapFrom(Whole, InWhole), P.Position);
        }
    }
    // Copy gives the file's text: no break where the line goes on.
    EXPECT_EQ(Open.Copy(0, Open.Size()), u"56789ab"_s);
    EXPECT_EQ(Open.Copy(5, 4), u"ab"_s);
    EXPECT_EQ(Closed.Copy(2, 5), u"ef\nl"_s);
    EXPECT_EQ(Whole.Copy(0, 5), u"l0\n0"_s);
}

TEST(PreviewText, CharactersTheViewWouldTakeForBreaksAreReplacedOneForOne)
{
    // U+2029 would start a new block in the view, U+FDD0 is the view's own marker.
    const TPreviewText T(u"a\u2029b\uFDD0c\r\n"_s);
    EXPECT_EQ(T.ViewText(T.Whole()), u"a\u2028b\uFFFDc\n"_s);
    EXPECT_EQ(T.LineCount(), 1);
    EXPECT_EQ(T.ToView(4, T.Whole()), 4);
    // A text without its last CR LF gets one; the positions before it stay.
    const TPreviewText Open(u"xy\r\nz"_s);
    EXPECT_EQ(Open.Text(), u"xy\r\nz\r\n"_s);
    EXPECT_EQ(Open.LineCount(), 2);
}

}  // namespace

// Lines longer than a block are cut into display blocks: after a blank near
// the mark where there is one, never inside a surrogate pair or before a
// combining mark. Blocks of 16 units here.
class PreviewTextBlocks : public ::testing::Test {
protected:
    // Line 1: "0123456789ABCD " | "FGHIJKLMNOPQRSTU" | "😀WXYZabcdef" (43 units);
    // line 2: "abcdefghijklmno" | "e\u0301xyz" (20 units).
    const TPreviewText T{u"short\r\n0123456789ABCD FGHIJKLMNOPQRSTU😀WXYZabcdef\r\n"
                         u"abcdefghijklmnoe\u0301xyz\r\nend\r\n"_s};
    static constexpr qsizetype Block = 16;
};

TEST_F(PreviewTextBlocks, LongLinesAreCutWhereARowCouldEnd)
{
    ASSERT_EQ(T.LineCount(), 4);
    ASSERT_EQ(T.LineLength(1), 43);
    EXPECT_EQ(T.ViewText(T.Whole(Block)), u"short\n0123456789ABCD \nFGHIJKLMNOPQRSTU\n😀WXYZabcdef\n"
                                          u"abcdefghijklmno\ne\u0301xyz\nend\n"_s);
    // Lines of a block's length or shorter stay whole.
    EXPECT_EQ(T.ViewText(T.Whole(64)), u"short\n0123456789ABCD FGHIJKLMNOPQRSTU😀WXYZabcdef\n"
                                       u"abcdefghijklmnoe\u0301xyz\nend\n"_s);
}

TEST_F(PreviewTextBlocks, PositionsMapBothWaysAcrossCuts)
{
    // Text: line 1 at 7, its cuts at 22 and 38, its CR at 50; line 2 at 52,
    // its cut at 67, its CR at 72; line 3 at 74. View: line 1's blocks at 6,
    // 22 and 39, line 2's at 52 and 68, line 3 at 74.
    const TPreviewText::TWindow W = T.Whole(Block);
    using S = TPreviewText::TSide;
    struct TCase {
        qsizetype Text;
        qsizetype Start;  // view position of a selection's start there
        qsizetype End;    // of a selection's end
    };
    const TCase Cases[] = {
        {7, 6, 6},    // line 1, column 0
        {21, 20, 20}, // the blank before the first cut
        {22, 22, 21}, // the cut: the next block's start, or the end of the one before
        {27, 27, 27}, // a column past the cut
        {38, 39, 38}, // the second cut, before the surrogate pair
        {40, 41, 41}, // past the pair
        {50, 51, 51}, // line 1's CR
        {51, 51, 52}, // its LF
        {67, 68, 67}, // line 2's cut, before the base of the combining mark
        {72, 73, 73}, // line 2's CR
        {74, 74, 74}, // line 3
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Text);
        EXPECT_EQ(T.ToView(C.Text, W, S::Start), C.Start);
        EXPECT_EQ(T.ToView(C.Text, W, S::End), C.End);
        EXPECT_EQ(T.FromView(C.Start, W), C.Text == 51 ? 50 : C.Text);  // a break of the view is the CR
    }
    // The break after a cut is the position of the cut: a click at the end of
    // a block's last row puts the caret where the next block begins.
    EXPECT_EQ(T.FromView(21, W), 22);
    EXPECT_EQ(T.FromView(38, W), 38);
    EXPECT_EQ(T.FromView(67, W), 67);

    // A match across a cut ("CD FGH") is selected across the view's break,
    // while the text has none.
    const qsizetype Start = T.ToView(19, W, S::Start);
    const qsizetype End = T.ToView(25, W, S::End);
    EXPECT_EQ(T.Text().mid(19, 6), u"CD FGH"_s);
    EXPECT_EQ(T.ViewText(W).mid(Start, End - Start), u"CD \nFGH"_s);
    // A match that ends at a cut takes no break of the view.
    EXPECT_EQ(T.ViewText(W).mid(T.ToView(17, W, S::Start), T.ToView(22, W, S::End) - T.ToView(17, W, S::Start)),
              u"ABCD "_s);
}

TEST_F(PreviewTextBlocks, AWindowCanBeginAndEndInsideALine)
{
    // 20 units: the block of column 20 of line 1 alone; the next would pass them.
    const TPreviewText::TWindow W = T.WindowAround(27, 100, 20, Block);
    EXPECT_EQ(W.Begin, 22);
    EXPECT_EQ(W.End, 38);
    EXPECT_EQ(T.ViewText(W), u"FGHIJKLMNOPQRSTU\n"_s);
    EXPECT_EQ(T.ToView(27, W), 5);
    EXPECT_EQ(T.ToView(50, W), 17);  // outside: the nearer end
    EXPECT_EQ(T.FromView(16, W), 38);
    EXPECT_TRUE(T.Contains(W, 22));
    EXPECT_FALSE(T.Contains(W, 38));
    // More room takes the neighbouring blocks, below first.
    const TPreviewText::TWindow Wider = T.WindowAround(27, 100, 30, Block);
    EXPECT_EQ(Wider.Begin, 22);
    EXPECT_EQ(Wider.End, 52);
    EXPECT_EQ(T.ViewText(Wider), u"FGHIJKLMNOPQRSTU\n😀WXYZabcdef\n"_s);
}

// Blocks tile every line: each position lies in its block, each block ends
// where the next begins, blocks stay near the size asked for, and no cut
// falls inside a surrogate pair, for texts of every mix and block sizes.
TEST(PreviewText, BlocksTileTheText)
{
    QString Text;
    const QString Pieces[] = {u"word "_s, u"検索結果"_s, u"😀"_s, u"e\u0301"_s, u"\t"_s, u"\r\n"_s, u"longerword"_s};
    uint32_t Seed = 12345;
    for (int I = 0; I < 3000; ++I) {
        Seed = Seed * 1103515245 + 12345;
        const size_t Piece = (Seed >> 16) % std::size(Pieces);
        // Line breaks are rare, so that most lines are long.
        if (Piece != 5 || (Seed >> 8) % 40 == 0)
            Text += Pieces[Piece];
    }
    const TPreviewText T(Text);
    ASSERT_GT(T.LineCount(), 2);
    for (const qsizetype Block : {8, 16, 64, 1000}) {
        SCOPED_TRACE(Block);
        qsizetype At = 0;
        while (At < T.Size()) {
            const auto [First, End] = T.BlockAt(At, Block);
            ASSERT_EQ(First, At);
            ASSERT_GT(End, First);
            const int Line = T.LineOf(First);
            const bool LastOfLine = End == T.LineStart(Line + 1);
            if (!LastOfLine) {
                EXPECT_EQ(T.LineOf(End), Line);
                EXPECT_FALSE(T.Text().at(End).isLowSurrogate()) << End;
                EXPECT_LE(End - First, Block + std::max<qsizetype>(2, Block / 8));
                EXPECT_GT(End - First, Block - std::max<qsizetype>(2, Block / 8));
            }
            for (qsizetype P = First; P < End; ++P) {
                const auto Around = T.BlockAt(P, Block);
                ASSERT_EQ(Around.first, First) << P;
                ASSERT_EQ(Around.second, End) << P;
            }
            At = End;
        }
        // Every position but an LF comes back from the view where it went from.
        const TPreviewText::TWindow W = T.Whole(Block);
        for (qsizetype P = 0; P <= T.Size(); ++P) {
            if (P == T.Size() || T.Text().at(P) != u'\n') {
                ASSERT_EQ(T.FromView(T.ToView(P, W), W), P) << P;
            }
        }
    }
}
