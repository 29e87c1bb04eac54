// The main window's result list: every row drawn by the window, the hot row
// under the mouse, the File menu as the context menu, and each row's record
// released with its row.
#include "ui/NUBO_Main.h"

#include "controls/AfViews.h"
#include "search/FileUtils.h"
#include "search/TextChunks.h"
#include "ui/NUBO_MainRules.h"

#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QThreadPool>
#include <QTimer>

// Rows a little taller than the text, so that the focus frame inside the
// selected row clears the letters. The window paints the rows itself, so
// only the height is asked of the delegate.
class TRowHeightDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex&) const override
    {
        return QSize(Option.rect.width(), Option.fontMetrics.height() + 4);
    }
};

void SetRowHeight(TListViewAf* List)
{
    List->setItemDelegate(new TRowHeightDelegate(List));
}

void TMainForm::FileLstDrawItem(QPainter* Painter, int Row, const QRect& Rect, const TOwnerDrawState& State)
{
    QPalette Palette = FileLst->palette();
    Palette.setCurrentColorGroup(FileLst->isActiveWindow() ? QPalette::Active : QPalette::Inactive);
    const TRowLook Look = RowLook(RowState(State.Selected, Row, FHotRow), Palette);
    if (Look.FillBackground)
        Painter->fillRect(Rect, Look.Background);

    QList<int> Widths;
    for (int Column = 0; Column < FileLst->ColumnCount(); ++Column)
        Widths << FileLst->columnWidth(Column);
    if (Row < 0 || Row >= FResults->Count())
        return;
    const QFontMetrics Metrics = Painter->fontMetrics();
    const QRect Visible = FileLst->viewport()->rect();
    Painter->setPen(Look.Text);
    const QStringList SubItems{QString::number(FResults->Row(Row).Line), FResults->Text(Row).toString()};
    for (const TCellText& Cell : RowCells(Rect, Widths, ReadableFileName(FResults->FileName(Row)), SubItems, Metrics)) {
        if (Cell.Rect.right() < Visible.left() || Cell.Rect.left() > Visible.right())
            continue;
        Painter->drawText(Cell.Rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          ElideCellText(Cell.Text, Cell.Rect.width(), Metrics));
    }

    if (Look.FocusFrame) {
        // One pixel inside the row: a 1-pixel pen covers its rectangle's
        // right and bottom edges too.
        Painter->setPen(QPen(Look.Text, 1, Qt::DotLine));
        Painter->setBrush(Qt::NoBrush);
        Painter->drawRect(Rect.adjusted(1, 1, -2, -2));
    }
}

void TMainForm::FileLstMouseMove(const QPoint& Pos)
{
    // The rows laid out so far; rows just appended join at the list's next
    // layout, which a mouse move should not force on a list of a million.
    const QModelIndex Index = FileLst->indexAt(Pos);
    const int Row = Index.isValid() ? Index.row() : -1;
    if (Row == FHotRow)
        return;
    FHotRow = Row;
    FileLst->viewport()->update();
}

void TMainForm::FileLstMouseLeave()
{
    if (FHotRow == -1)
        return;
    FHotRow = -1;
    FileLst->viewport()->update();
}

void TMainForm::FileLstContextPopup()
{
    // The File menu itself, less "終了(&X)", at the mouse cursor; its own
    // enabling runs as it opens.
    FileExitMnu->setVisible(false);
    struct TRestore {
        QAction* Item;
        ~TRestore() { Item->setVisible(true); }
    } Restore{FileExitMnu};
    FileMnu->exec(QCursor::pos());
}

void TMainForm::FileLstDeletion(const TResultRow& Row)
{
    if (OnResultReleased)
        OnResultReleased(&Row);
}

void TMainForm::ClearResults()
{
    // A re-read of these rows has nothing left to refresh.
    CancelReread();
    // The list hands its rows over whole; they are released here, from the
    // last, a slice at a time when there are many.
    FDeadRows.reserve(FDeadRows.size() + 1);
    TResultTexts Texts;
    TResultStore Rows = FResults->TakeRows(Texts);
    // Unmapping the texts' chunks and freeing a text per row take a while: a
    // pool thread does it (the rows do not touch their texts when released).
    if (!Texts.Chunks.empty() || !Texts.Own.empty() || !Texts.Files.empty())
        QThreadPool::globalInstance()->start([Last = std::make_shared<TResultTexts>(std::move(Texts))] {});
    const size_t Count = Rows.size();
    if (Count == 0)
        return;
    FDeadRows.push_back(std::move(Rows));
    if (Count <= ReleaseSlice)
        ReleaseDeadRows(Count);
    else if (!FReleaseTimer->isActive())
        FReleaseTimer->start(0);
}

void TMainForm::ReleaseDeadRows(size_t Count)
{
    while (Count > 0 && !FDeadRows.empty()) {
        TResultStore& Rows = FDeadRows.back();
        for (; Count > 0 && !Rows.empty(); --Count) {
            FileLstDeletion(Rows.back());
            Rows.pop_back();
        }
        if (Rows.empty())
            FDeadRows.pop_back();
    }
    if (FDeadRows.empty())
        std::vector<TResultStore>().swap(FDeadRows);
    else
        FReleaseTimer->start(0);
}
