// The result list as the main window draws it: the cell texts (the path
// shortened to its column less 10 pixels, a 5-pixel margin, an ellipsis),
// the state colours and the focus frame, the hot row's repaint rule and the
// File menu as the context menu.
#include "controls/AfViews.h"
#include "ui/NUBO_Main.h"
#include "ui/NUBO_MainRules.h"
#include "ui/NUBO_MainStatus.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFontMetrics>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// U+2026, the single character the elided texts end in.
const QChar Ellipsis(0x2026);

// ---- Cell texts ---------------------------------------------------------------------

TEST(ResultRowCells, PathFitsItsColumnLessTenPixels)
{
    // The default font's metrics are used both to build the widths and to measure, so the test
    // holds for whatever font the machine has.
    const QFontMetrics Metrics{QFont()};
    const QString Path = u"/home/user/docs/memo.txt"_s;
    // Each text is the answer once the column is exactly 10 pixels wider
    // than the text; one pixel less and the next, shorter one is.
    const char* const Steps[] = {"/home/user/docs/memo.txt", "/.../user/docs/memo.txt", "/.../docs/memo.txt",
                                 "/.../memo.txt", ".../memo.txt", "memo.txt"};
    for (size_t I = 0; I < std::size(Steps); ++I) {
        const QString Expected = QString::fromUtf8(Steps[I]);
        // PathCellSlack is the ten pixels; each step drops more of the front: first the head
        // folder becomes "/...", then more folders go, then "/.../" shrinks to ".../", and last
        // only the file name is left.
        const int Width = Metrics.horizontalAdvance(Expected) + PathCellSlack;
        SCOPED_TRACE(Steps[I]);
        const QList<TCellText> Cells = RowCells(QRect(0, 0, 900, 18), {Width, 50, 500}, Path, {u"7"_s, u"text"_s}, Metrics);
        EXPECT_EQ(Cells.value(0).Text, Expected);
        if (I + 1 < std::size(Steps)) {
            // One pixel narrower than the step's own width must already give the next, shorter
            // text.
            const QList<TCellText> Narrower = RowCells(QRect(0, 0, 900, 18), {Width - 1, 50, 500}, Path, {}, Metrics);
            EXPECT_EQ(Narrower.value(0).Text, QString::fromUtf8(Steps[I + 1]));
        }
    }
}

TEST(ResultRowCells, MarginsAndSubItems)
{
    const QFontMetrics Metrics{QFont()};
    // The row starts at x = -30, as if scrolled. Each cell starts 5 pixels inside its column and
    // loses those 5 pixels: the first spans -25 with width 245, the second starts at -30 + 250 + 5
    // = 225 with width 45, the third at -30 + 300 + 5 = 275 with width 495.
    const QList<TCellText> Cells =
        RowCells(QRect(-30, 40, 900, 18), {250, 50, 500}, u"/a.txt"_s, {u"12"_s, u"the line"_s}, Metrics);
    ASSERT_EQ(Cells.size(), 3);
    const QRect Expected[] = {QRect(-25, 40, 245, 18), QRect(225, 40, 45, 18), QRect(275, 40, 495, 18)};
    const char* const Texts[] = {"/a.txt", "12", "the line"};
    for (int I = 0; I < 3; ++I) {
        EXPECT_EQ(Cells[I].Rect, Expected[I]) << I;
        EXPECT_EQ(Cells[I].Text.toStdString(), Texts[I]);
    }
    // A row with fewer sub-items shows empty cells.
    EXPECT_EQ(RowCells(QRect(0, 0, 800, 18), {250, 50, 500}, u"/a.txt"_s, {}, Metrics).value(2).Text, QString());
}

TEST(ResultRowCells, OneLineCutWithAnEllipsis)
{
    const QFontMetrics Metrics{QFont()};
    const QString Short = u"short"_s;
    const QString Long = u"検索 result text "_s.repeated(20);
    const QString Huge = u"x"_s.repeated(1'000'000);
    struct TCase {
        const char* Name;
        QString Text;
        int Width;
        bool Cut;
    };
    // The fitting case gets exactly its own width; the line break case checks "\r\n" is neither
    // split into lines nor cut at width 200.
    const TCase Cases[] = {
        {"fits", Short, Metrics.horizontalAdvance(Short), false},
        {"too long", Long, 120, true},
        {"a megabyte line", Huge, 300, true},
        {"line breaks stay on one line", u"a\r\nb"_s, 200, false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const QString Got = ElideCellText(C.Text, C.Width, Metrics);
        // Whatever the text, the result never grows wider than the width given.
        EXPECT_LE(Metrics.horizontalAdvance(Got), C.Width);
        EXPECT_EQ(Got.endsWith(Ellipsis), C.Cut);
        if (!C.Cut)
            EXPECT_EQ(Got, C.Text);
        else
            EXPECT_TRUE(C.Text.startsWith(Got.chopped(1)));
    }
    // At width zero the result is empty, not a lone ellipsis.
    EXPECT_EQ(ElideCellText(Long, 0, Metrics), QString());
}

// ---- State and colours ------------------------------------------------------------------

QPalette TestPalette()
{
    // Four distinct colours, so pixel checks can tell selected, hot and normal rows apart.
    QPalette P;
    P.setColor(QPalette::Highlight, QColor(200, 0, 0));
    P.setColor(QPalette::HighlightedText, QColor(255, 255, 0));
    P.setColor(QPalette::Base, QColor(255, 255, 255));
    P.setColor(QPalette::Text, QColor(0, 0, 0));
    return P;
}

TEST(ResultRowLook, StatesAndColours)
{
    struct TStateCase {
        bool Selected;
        int Row;
        int Hot;
        TRowState State;
    };
    const TStateCase States[] = {
        {true, 3, 3, TRowState::Selected},  // selected under the mouse stays selected
        {true, 3, -1, TRowState::Selected},
        {false, 3, 3, TRowState::Hot},
        {false, 3, 4, TRowState::Normal},
        {false, 0, -1, TRowState::Normal},
    };
    // Selected wins over hot; a row is hot only when it equals the hot index, and -1 means no hot
    // row.
    for (const TStateCase& C : States)
        EXPECT_EQ(RowState(C.Selected, C.Row, C.Hot), C.State) << C.Selected << " " << C.Row << " " << C.Hot;

    const QPalette P = TestPalette();
    const TRowLook Selected = RowLook(TRowState::Selected, P);
    EXPECT_TRUE(Selected.FillBackground);
    EXPECT_EQ(Selected.Background, QColor(200, 0, 0));
    EXPECT_EQ(Selected.Text, QColor(255, 255, 0));
    EXPECT_TRUE(Selected.FocusFrame);

    // The hot fill differs from both base and highlight and has more red than green, which with a
    // red highlight marks a tint of it; text stays in the normal colour and no frame is drawn.
    const TRowLook Hot = RowLook(TRowState::Hot, P);
    EXPECT_TRUE(Hot.FillBackground);
    EXPECT_NE(Hot.Background, P.color(QPalette::Base));
    EXPECT_NE(Hot.Background, P.color(QPalette::Highlight));
    EXPECT_GT(Hot.Background.red(), Hot.Background.green());  // a tint of the highlight
    EXPECT_EQ(Hot.Text, QColor(0, 0, 0));
    EXPECT_FALSE(Hot.FocusFrame);

    const TRowLook Normal = RowLook(TRowState::Normal, P);
    // A normal row fills nothing, so the view's own background shows through.
    EXPECT_FALSE(Normal.FillBackground);
    EXPECT_EQ(Normal.Text, QColor(0, 0, 0));
    EXPECT_FALSE(Normal.FocusFrame);
}

// ---- The list in a window --------------------------------------------------------------

class ResultList : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The rows' files do not exist: the preview reports each selected one.
        ErrorReportHook = [this](QWidget*, const QString& Message) { Reports << Message; };
        Form = std::make_unique<TMainForm>(TMainFormOptions{});
        Form->FileLst->setPalette(TestPalette());
        QList<TSearchRow> Rows;
        for (int I = 0; I < 4; ++I) {
            TSearchResult Record;
            Record.FileName = QStringLiteral("/tmp/folder/file%1.txt").arg(I);
            Record.Line = I + 1;
            Rows.append(TSearchRow{Record, u"line"_s, {}});
        }
        Form->Results()->Append(Rows);
        // 1100 pixels keeps all three columns on screen so pixels can be sampled in each.
        Form->resize(1100, 500);  // all three columns in view
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        Form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
        // Layout is settled before any row is measured with ItemRect, and the short wait lets
        // pending paints finish.
        Form->FileLst->FlushLayout();
        QTest::qWait(20);
    }

    QWidget* Viewport() const { return Form->FileLst->viewport(); }
    // A point at the vertical centre of the row, at the chosen x.
    QPoint InRow(int Row, int X) const { return QPoint(X, Form->FileLst->ItemRect(Row).center().y()); }
    void TearDown() override
    {
        Form.reset();
        ErrorReportHook = nullptr;
    }

    std::unique_ptr<TMainForm> Form;
    QStringList Reports;
};

TEST_F(ResultList, RowsArePaintedInTheirStateWithAFocusFrameOnTheSelectedOnly)
{
    Form->FileLst->SetSelected(1);
    // Row 1 is selected and row 2 becomes hot under the mouse.
    QTest::mouseMove(Viewport(), InRow(2, 100));
    ASSERT_EQ(Form->HotRow(), 2);

    const QImage Image = Viewport()->grab().toImage();
    // A spot right of the short line number, where no text is drawn.
    const int BlankX = Form->FileLst->columnWidth(0) + 40;
    auto Background = [&](int Row) { return QColor(Image.pixel(BlankX, Form->FileLst->ItemRect(Row).center().y())); };
    const QPalette P = TestPalette();
    EXPECT_EQ(Background(0), QColor(255, 255, 255));
    EXPECT_EQ(Background(1), QColor(200, 0, 0));
    EXPECT_EQ(Background(2), RowLook(TRowState::Hot, P).Background);
    EXPECT_EQ(Background(3), QColor(255, 255, 255));

    // The dotted frame one pixel inside the selected row, in its text colour.
    auto FramePixels = [&](int Row) {
        const QRect R = Form->FileLst->ItemRect(Row);
        int Count = 0;
        // Scans the row's second pixel line from its second pixel on, counting pixels in the
        // highlighted text colour; the selected row must show more than 20, every other row none.
        for (int X = R.left() + 1; X < std::min(R.right(), Image.width()); ++X)
            Count += QColor(Image.pixel(X, R.top() + 1)) == QColor(255, 255, 0);
        return Count;
    };
    EXPECT_GT(FramePixels(1), 20);
    for (int Row : {0, 2, 3})
        EXPECT_EQ(FramePixels(Row), 0) << Row;

    // Under the mouse, the selected row is still drawn selected.
    QTest::mouseMove(Viewport(), InRow(1, 100));
    const QImage Again = Viewport()->grab().toImage();
    // Hot has moved onto the selected row, so row 1 keeps the highlight and row 2 goes back to the
    // base colour.
    EXPECT_EQ(QColor(Again.pixel(BlankX, InRow(1, 0).y())), QColor(200, 0, 0));
    EXPECT_EQ(QColor(Again.pixel(BlankX, InRow(2, 0).y())), QColor(255, 255, 255));
}

// Counts the paints of a widget.
class TPaintCounter : public QObject {
public:
    int Paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* Event) override
    {
        // Only counts; returning false lets every paint through to the widget.
        Paints += Event->type() == QEvent::Paint;
        return false;
    }
};

TEST_F(ResultList, MovingInsideARowRepaintsNothingAndToAnotherRowOnce)
{
    TPaintCounter Counter;
    Viewport()->installEventFilter(&Counter);
    QTest::mouseMove(Viewport(), InRow(0, 10));
    QTest::qWait(30);
    ASSERT_EQ(Form->HotRow(), 0);

    struct TStep {
        const char* Name;
        int Row;   // -1: below the last row
        int X;
        int Hot;
        int Paints;
    };
    // The bottom pixel of the last row; points below it are in the empty area.
    const int Last = Form->FileLst->ItemRect(3).bottom();
    // A paint happens only when the hot row changes: moving within a row or within the empty area
    // repaints nothing.
    const TStep Steps[] = {
        {"across the columns of the same row", 0, 400, 0, 0},
        {"to the next row", 1, 400, 1, 1},
        {"back to the first column", 1, 20, 1, 0},
        {"below the last row", -1, 20, -1, 1},
        {"further down the empty area", -1, 200, -1, 0},
    };
    for (const TStep& S : Steps) {
        SCOPED_TRACE(S.Name);
        Counter.Paints = 0;
        // Below the rows y is Last + 10 + X / 20, so X = 20 gives Last + 11 and X = 200 gives Last
        // + 20: two different points, both under the last row.
        QTest::mouseMove(Viewport(), S.Row >= 0 ? InRow(S.Row, S.X) : QPoint(S.X, Last + 10 + S.X / 20));
        QTest::qWait(30);
        EXPECT_EQ(Form->HotRow(), S.Hot);
        EXPECT_EQ(Counter.Paints, S.Paints);
    }

    // Leaving the list clears the hot row.
    QTest::mouseMove(Viewport(), InRow(2, 20));
    QTest::qWait(30);
    ASSERT_EQ(Form->HotRow(), 2);
    // Moving onto the status bar means the mouse has left the list.
    QTest::mouseMove(Form->StatusBar, QPoint(5, 5));
    QTest::qWait(30);
    EXPECT_EQ(Form->HotRow(), -1);
}

TEST_F(ResultList, ContextMenuIsTheFileMenuWithoutExitAtTheMouseCursor)
{
    // The cursor is put at a known screen point, where the menu must then appear.
    const QPoint Cursor = Form->mapToGlobal(QPoint(300, 120));
    QCursor::setPos(Cursor);
    struct TSeen {
        bool Shown = false;
        bool ExitVisible = true;
        bool OpenEnabled = true;
        QPoint At;
    } Seen;
    // The menu runs its own loop inside sendEvent, so this timer reads its state while it is open
    // and then closes it.
    QTimer::singleShot(50, [&] {
        auto* Popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        Seen.Shown = Popup == Form->FileMnu;
        if (Popup) {
            Seen.ExitVisible = Form->FileExitMnu->isVisible();
            Seen.OpenEnabled = Form->FileOpenFileMnu->isEnabled() || Form->FileOpenFolderMnu->isEnabled();
            Seen.At = Popup->pos();
            Popup->close();
        }
    });
    // Asked for from the keyboard: still at the mouse cursor, not at a row.
    QContextMenuEvent Event(QContextMenuEvent::Keyboard, QPoint(2, 2), Form->FileLst->viewport()->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(Viewport(), &Event);

    EXPECT_TRUE(Seen.Shown);
    EXPECT_FALSE(Seen.ExitVisible);
    EXPECT_FALSE(Seen.OpenEnabled);  // no row selected
    EXPECT_EQ(Seen.At, Cursor);
    // Exit is hidden only while the menu serves as the context menu.
    EXPECT_TRUE(Form->FileExitMnu->isVisible());  // back in the menu bar's File menu
}

}  // namespace
