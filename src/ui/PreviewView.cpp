#include "ui/PreviewView.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QThreadPool>

#include <algorithm>
#include <cmath>

namespace {

// Freeing the text of a large file takes the system tens of milliseconds:
// its last reference goes on a pool thread (the pool is waited for at exit).
void Release(std::shared_ptr<const TPreviewText>& Text)
{
    if (Text && Text.use_count() == 1 && Text->Size() >= (qsizetype(1) << 20))
        QThreadPool::globalInstance()->start([Last = std::move(Text)] {});
    Text.reset();
}

}  // namespace

TPreviewView::TPreviewView(QWidget* Parent) : QPlainTextEdit(Parent), FText(std::make_shared<TPreviewText>())
{
    setReadOnly(true);
    // Read-only, yet the caret moves with the keys, as in an edit box.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setUndoRedoEnabled(false);
    // The match stays visible while the result list has the focus.
    QPalette Palette = palette();
    Palette.setColor(QPalette::Inactive, QPalette::Highlight, Palette.color(QPalette::Active, QPalette::Highlight));
    Palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     Palette.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(Palette);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &TPreviewView::ViewSelectionChanged);
    connect(this, &QPlainTextEdit::selectionChanged, this, &TPreviewView::ViewSelectionChanged);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TPreviewView::ScrolledTo);
    ApplyTabWidth();
}

void TPreviewView::SetPreviewText(std::shared_ptr<const TPreviewText> Text)
{
    Release(FText);
    FText = Text ? std::move(Text) : std::make_shared<TPreviewText>();
    FAnchor = 0;
    FCaret = 0;
    ShowWindow(WindowAround(0));
    emit CaretMoved();
}

TPreviewText::TWindow TPreviewView::WindowAround(qsizetype Position) const
{
    // Without word wrap the view lays out every block at once to know the
    // widest: a smaller window keeps that short.
    const qsizetype Units =
        lineWrapMode() == QPlainTextEdit::NoWrap ? std::min(MaxWindowUnits, MaxNoWrapUnits) : MaxWindowUnits;
    return FText->WindowAround(Position, MaxWindowLines, Units, BlockUnits);
}

void TPreviewView::SwapText(std::shared_ptr<const TPreviewText> Text)
{
    const qsizetype Top = Text->MapFrom(*FText, TopPosition());
    const qsizetype Anchor = Text->MapFrom(*FText, FAnchor);
    const qsizetype Caret = Text->MapFrom(*FText, FCaret);
    Release(FText);
    FText = std::move(Text);
    FAnchor = Anchor;
    FCaret = Caret;
    ++FApplying;
    ShowWindow(WindowAround(Top));
    ScrollLineTo(FText->ToView(Top, FWindow), 0);
    --FApplying;
    emit CaretMoved();
}

void TPreviewView::ShowWindow(TPreviewText::TWindow Window)
{
    ++FApplying;
    FWindow = std::move(Window);
    setPlainText(FText->ViewText(FWindow));
    ApplySelection();
    --FApplying;
}

void TPreviewView::ApplySelection()
{
    ++FApplying;
    using S = TPreviewText::TSide;
    const S AnchorSide = FAnchor <= FCaret ? S::Start : S::End;
    const S CaretSide = FAnchor < FCaret ? S::End : S::Start;
    QTextCursor Cursor(document());
    Cursor.setPosition(int(FText->ToView(FAnchor, FWindow, AnchorSide)));
    Cursor.setPosition(int(FText->ToView(FCaret, FWindow, CaretSide)), QTextCursor::KeepAnchor);
    // The view brings the caret into sight by laying out every block from the
    // top one down to the caret's: a caret far below goes to the top first
    // (the scroll bar counts a block not laid out as one line).
    const int Block = Cursor.block().blockNumber();
    const int Top = firstVisibleBlock().blockNumber();
    if (Block < Top || Block > Top + 2)
        verticalScrollBar()->setValue(Cursor.block().firstLineNumber());
    setTextCursor(Cursor);
    --FApplying;
}

void TPreviewView::SetSel(qsizetype Start, qsizetype Length)
{
    const qsizetype Size = FText->Size();
    Start = std::clamp<qsizetype>(Start, 0, Size);
    FAnchor = Start;
    FCaret = std::clamp<qsizetype>(Start + std::max<qsizetype>(Length, 0), Start, Size);
    const bool AtEnd = FWindow.End == Size && Start == Size;
    if (FText->Contains(FWindow, Start) || AtEnd)
        ApplySelection();
    else
        ShowWindow(WindowAround(Start));
    SlideIfAtEdge();
    emit CaretMoved();
}

QString TPreviewView::SelectedText() const
{
    return FText->Copy(SelStart(), SelLength());
}

void TPreviewView::ViewSelectionChanged()
{
    if (FApplying)
        return;
    const QTextCursor Cursor = textCursor();
    FAnchor = FText->FromView(Cursor.anchor(), FWindow);
    FCaret = FText->FromView(Cursor.position(), FWindow);
    emit CaretMoved();
}

void TPreviewView::ScrolledTo(int)
{
    if (!FApplying)
        SlideIfAtEdge();
}

void TPreviewView::SlideIfAtEdge()
{
    const QScrollBar* Bar = verticalScrollBar();
    const bool MoreAbove = Bar->value() == Bar->minimum() && FWindow.Begin > 0;
    const bool MoreBelow = Bar->value() == Bar->maximum() && FWindow.End < FText->Size();
    if (!MoreAbove && !MoreBelow)
        return;
    // The window moves so that the top line is in its middle, and stays on top.
    const qsizetype Top = TopPosition();
    TPreviewText::TWindow Window = WindowAround(Top);
    if (Window == FWindow)
        return;
    ++FApplying;
    ShowWindow(std::move(Window));
    ScrollLineTo(FText->ToView(Top, FWindow), 0);
    --FApplying;
}

int TPreviewView::VisibleLineOf(qsizetype Position) const
{
    if (!FText->Contains(FWindow, Position) && Position != FWindow.End)
        return -1;
    QTextCursor Cursor(document());
    Cursor.setPosition(int(FText->ToView(Position, FWindow)));
    const QRect Rect = cursorRect(Cursor);
    const double Margin = document()->documentMargin();
    return int(std::floor((Rect.top() - Margin + Rect.height() / 2.0) / Rect.height()));
}

qsizetype TPreviewView::TopPosition() const
{
    const QPoint TopLeft(0, int(document()->documentMargin()) + fontMetrics().height() / 2);
    return FText->FromView(cursorForPosition(TopLeft).position(), FWindow);
}

int TPreviewView::VisibleLineCount() const
{
    QTextCursor Cursor(document());
    const int Height = std::max(1, cursorRect(Cursor).height());
    return std::max(1, int((viewport()->height() - document()->documentMargin()) / Height));
}

void TPreviewView::ScrollLineTo(qsizetype ViewPosition, int Top)
{
    ++FApplying;
    QTextCursor Cursor(document());
    Cursor.setPosition(int(ViewPosition));
    QScrollBar* Bar = verticalScrollBar();
    // The scroll bar counts display lines; lines not laid out yet count as
    // one, so a scroll may need a second step once they are.
    for (int Step = 0; Step < 8; ++Step) {
        const QRect Rect = cursorRect(Cursor);
        const double Margin = document()->documentMargin();
        const int Line = int(std::floor((Rect.top() - Margin + Rect.height() / 2.0) / std::max(1, Rect.height())));
        const int Delta = Line - Top;
        if (Delta == 0)
            break;
        const int Before = Bar->value();
        Bar->setValue(Before + Delta);
        if (Bar->value() == Before)
            break;
    }
    --FApplying;
}

void TPreviewView::CenterSelection()
{
    const qsizetype Start = SelStart();
    if (!FText->Contains(FWindow, Start) && Start != FWindow.End)
        return;
    const int Half = VisibleLineCount() / 2;
    ScrollLineTo(FText->ToView(Start, FWindow), std::max(0, Half - 1));
    SlideIfAtEdge();
}

void TPreviewView::SetTabWidth(int Width)
{
    FTabWidth = Width;
    ApplyTabWidth();
}

void TPreviewView::ApplyTabWidth()
{
    setTabStopDistance(FTabWidth * QFontMetricsF(font()).averageCharWidth());
}

void TPreviewView::changeEvent(QEvent* Event)
{
    QPlainTextEdit::changeEvent(Event);
    if (Event->type() == QEvent::FontChange)
        ApplyTabWidth();
}
