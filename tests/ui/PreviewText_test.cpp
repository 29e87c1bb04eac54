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
    using B = TPreviewText::TBias;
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
        EXPECT_EQ(T.ToView(C.Text, W, B::Back), C.Back);
        EXPECT_EQ(T.ToView(C.Text, W, B::Forward), C.Forward);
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
    using B = TPreviewText::TBias;
    for (const qsizetype Length : {1, 2}) {
        SCOPED_TRACE(Length);
        const qsizetype Start = T.ToView(2, T.Whole(), B::Back);
        const qsizetype End = T.ToView(2 + Length, T.Whole(), B::Forward);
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

    // Centred on line 5 where the text allows, at its ends where it does not.
    EXPECT_EQ(T.WindowAround(5, 4, 1000), (TPreviewText::TWindow{4, 8}));
    EXPECT_EQ(T.WindowAround(0, 4, 1000), (TPreviewText::TWindow{0, 4}));
    EXPECT_EQ(T.WindowAround(9, 4, 1000), (TPreviewText::TWindow{6, 10}));
    // The units limit: 3 lines of 4 units fit in 12; the line itself always.
    EXPECT_EQ(T.WindowAround(5, 100, 12), (TPreviewText::TWindow{4, 7}));
    EXPECT_EQ(T.WindowAround(5, 100, 1), (TPreviewText::TWindow{5, 6}));

    const TPreviewText::TWindow W{4, 7};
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
