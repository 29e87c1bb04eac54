#include "ui/PreviewView.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>
#include <cmath>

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
    FText = Text ? std::move(Text) : std::make_shared<TPreviewText>();
    FAnchor = 0;
    FCaret = 0;
    ShowWindow(FText->WindowAround(0, MaxWindowLines, MaxWindowUnits));
    emit CaretMoved();
}

void TPreviewView::SwapText(std::shared_ptr<const TPreviewText> Text)
{
    const int TopFileLine = FText->FirstLine() + TopLine();
    const qsizetype Anchor = Text->MapFrom(*FText, FAnchor);
    const qsizetype Caret = Text->MapFrom(*FText, FCaret);
    FText = std::move(Text);
    FAnchor = Anchor;
    FCaret = Caret;
    const int Top = std::clamp(TopFileLine - FText->FirstLine(), 0, std::max(0, FText->LineCount() - 1));
    ++FApplying;
    ShowWindow(FText->WindowAround(Top, MaxWindowLines, MaxWindowUnits));
    ScrollLineTo(FText->ToView(FText->LineStart(Top), FWindow), 0);
    --FApplying;
    emit CaretMoved();
}

void TPreviewView::ShowWindow(TPreviewText::TWindow Window)
{
    ++FApplying;
    FWindow = Window;
    setPlainText(FText->ViewText(Window));
    ApplySelection();
    --FApplying;
}

void TPreviewView::ApplySelection()
{
    ++FApplying;
    // The lower end keeps a CR LF out, the upper end takes it in.
    const bool Forward = FAnchor <= FCaret;
    using B = TPreviewText::TBias;
    QTextCursor Cursor(document());
    Cursor.setPosition(int(FText->ToView(FAnchor, FWindow, Forward ? B::Back : B::Forward)));
    Cursor.setPosition(int(FText->ToView(FCaret, FWindow, Forward ? B::Forward : B::Back)), QTextCursor::KeepAnchor);
    setTextCursor(Cursor);
    --FApplying;
}

void TPreviewView::SetSel(qsizetype Start, qsizetype Length)
{
    const qsizetype Size = FText->Size();
    Start = std::clamp<qsizetype>(Start, 0, Size);
    FAnchor = Start;
    FCaret = std::clamp<qsizetype>(Start + std::max<qsizetype>(Length, 0), Start, Size);
    const bool AtEnd = FWindow.End == FText->LineCount() && Start == Size;
    if (FText->Contains(FWindow, Start) || AtEnd)
        ApplySelection();
    else
        ShowWindow(FText->WindowAround(FText->LineOf(Start), MaxWindowLines, MaxWindowUnits));
    SlideIfAtEdge();
    emit CaretMoved();
}

QString TPreviewView::SelectedText() const
{
    QString Text = FText->Text().mid(SelStart(), SelLength());
    Text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return Text;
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
    const bool MoreAbove = Bar->value() == Bar->minimum() && FWindow.First > 0;
    const bool MoreBelow = Bar->value() == Bar->maximum() && FWindow.End < FText->LineCount();
    if (!MoreAbove && !MoreBelow)
        return;
    // The window moves so that the top line is in its middle, and stays on top.
    const int Top = TopLine();
    const TPreviewText::TWindow Window = FText->WindowAround(Top, MaxWindowLines, MaxWindowUnits);
    if (Window == FWindow)
        return;
    ++FApplying;
    ShowWindow(Window);
    ScrollLineTo(FText->ToView(FText->LineStart(Top), FWindow), 0);
    --FApplying;
}

int TPreviewView::VisibleLineOf(qsizetype Position) const
{
    if (!FText->Contains(FWindow, Position) && Position != FText->LineStart(FWindow.End))
        return -1;
    QTextCursor Cursor(document());
    Cursor.setPosition(int(FText->ToView(Position, FWindow)));
    const QRect Rect = cursorRect(Cursor);
    const double Margin = document()->documentMargin();
    return int(std::floor((Rect.top() - Margin + Rect.height() / 2.0) / Rect.height()));
}

int TPreviewView::TopLine() const
{
    return FWindow.First + std::max(0, firstVisibleBlock().blockNumber());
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
    if (!FText->Contains(FWindow, Start) && Start != FText->LineStart(FWindow.End))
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
