/*
 * Works out how a result-list row and the status bar are drawn. RowState picks a row's state from
 * selection and hover, and RowLook turns that state into palette colours. RowCells splits the row
 * into one cell per column, shortening the path to fit its column, and ElideCellText fits a cell's
 * text behind an ellipsis. StatusPanelWidths divides the bar among its three panels.
 */
#include "ui/NUBO_MainRules.h"

#include "ui/PathShorten.h"

#include <QFontMetrics>
#include <QPalette>

#include <algorithm>

// Selection wins over hover, so a selected row under the pointer keeps the Selected look.
TRowState RowState(bool Selected, int Row, int HotRow)
{
    if (Selected)
        return TRowState::Selected;
    return Row == HotRow ? TRowState::Hot : TRowState::Normal;
}

namespace {

QColor Blend(const QColor& Top, const QColor& Bottom, double Share)
{
    // Share is Top's weight in each channel, rounded to the nearest integer; alpha is not carried
    // over. Example: a red of 200 over 0 at 0.25 gives 50.5, which truncates to 50.
    auto Mix = [Share](int A, int B) { return int(A * Share + B * (1.0 - Share) + 0.5); };
    return QColor(Mix(Top.red(), Bottom.red()), Mix(Top.green(), Bottom.green()), Mix(Top.blue(), Bottom.blue()));
}

}  // namespace

TRowLook RowLook(TRowState State, const QPalette& Palette)
{
    TRowLook Look;
    switch (State) {
    case TRowState::Selected:
        Look.FillBackground = true;
        Look.Background = Palette.color(QPalette::Highlight);
        Look.Text = Palette.color(QPalette::HighlightedText);
        Look.FocusFrame = true;
        break;
    case TRowState::Hot:
        Look.FillBackground = true;
        Look.Background = Blend(Palette.color(QPalette::Highlight), Palette.color(QPalette::Base), 0.25);
        Look.Text = Palette.color(QPalette::Text);
        break;
    case TRowState::Normal:
        Look.Background = Palette.color(QPalette::Base);
        Look.Text = Palette.color(QPalette::Text);
        break;
    }
    return Look;
}

QList<TCellText> RowCells(const QRect& RowRect, const QList<int>& ColumnWidths, const QString& Caption,
                          const TSubItems& SubItems, const QFontMetrics& Metrics)
{
    QList<TCellText> Cells;
    Cells.reserve(ColumnWidths.size());
    int Left = RowRect.left();
    // Cells run left to right from RowRect.left(). Column 0 shows the caption, column N shows
    // SubItems[N-1], and columns beyond the sub-items get empty text.
    for (qsizetype Column = 0; Column < ColumnWidths.size(); ++Column) {
        const int Width = ColumnWidths[Column];
        TCellText Cell;
        // The path is shortened anew on every paint: its width follows the column.
        if (Column == 0)
            Cell.Text = ShortenPath(Caption, Width - PathCellSlack, Metrics);
        else if (Column - 1 < SubItems.size())
            Cell.Text = SubItems[Column - 1];
        // The width is clamped at zero, so a column narrower than the margin yields an empty rect.
        Cell.Rect = QRect(Left + CellTextMargin, RowRect.top(), std::max(0, Width - CellTextMargin), RowRect.height());
        Cells.append(Cell);
        Left += Width;
    }
    return Cells;
}

QString ElideCellText(const QString& Text, int Width, const QFontMetrics& Metrics)
{
    if (Width <= 0)
        return QString();
    // No character is narrower than a pixel, so a cell of Width pixels shows
    // at most Width of them; measuring a line of megabytes would stall paints.
    const qsizetype Limit = qsizetype(Width) + 1;
    // With Width 100, 101 characters are kept, which is one more than can fit, so elidedText still
    // shortens an over-long text.
    if (Text.size() > Limit) {
        QString Cut = Text.left(Limit);
        // A cut between the halves of a surrogate pair would leave a lone high surrogate.
        if (Cut.back().isHighSurrogate())
            Cut.chop(1);
        const QString Elided = Metrics.elidedText(Cut, Qt::ElideRight, Width, Qt::TextSingleLine);
        if (Elided != Cut)
            return Elided;
        // The cut text happened to fit (zero-width characters): the ellipsis
        // still has to say that more follows.
        const QString Ellipsis(QChar(0x2026));
        const QString Head =
            Metrics.elidedText(Cut, Qt::ElideRight, Width - Metrics.horizontalAdvance(Ellipsis), Qt::TextSingleLine);
        return Head == Cut ? Cut + Ellipsis : Head;
    }
    return Metrics.elidedText(Text, Qt::ElideRight, Width, Qt::TextSingleLine);
}

QList<int> StatusPanelWidths(int BarWidth, int CountWidth)
{
    // Both count panels take the same width, at least StatusPanelMinWidth. The third panel gets
    // what is left after the grip room.
    const int Count = std::max(StatusPanelMinWidth, CountWidth);
    return {Count, Count, BarWidth - 2 * Count - StatusGripRoom};
}

QStringList StatusCountSamples()
{
    return {QStringLiteral("999999/9999999"), QStringLiteral("99999 : 9999")};
}
