// TListViewAf: a report-style list (one line per row, a header with columns)
// on a QTreeView, with the rows in a TListItems model (AfViewsModel.h).
//
// What it adds to a plain list:
//  - a sort column and direction (SortIndex, SortAscend) shown as the
//    header's sort indicator; clicking a header sorts by that column, a
//    second click on the same header reverses the direction;
//  - owner drawing: with OwnerDraw on, OnDrawItem paints every row itself;
//  - a one-shot hover timer (StartHoverTracking, OnMouseHover);
//  - an exclusive drop-highlight row (DropTarget);
//  - an auto-scroll step for dragging (ScrollIn);
//  - a begin-drag event with the mouse button and the row (OnBeginDrag).
//
// Rows are numbered by their position as shown (0-based); -1 means "no row".
// Positions in widget space are in viewport() coordinates unless said
// otherwise. Selection is one row at a time, a click anywhere in a row
// selects it, and rows cannot be edited.
//
// Events named On... are plain callbacks with one handler each (assign a
// lambda; an empty one is not called). Notifications that several parties
// may want are Qt signals (CurrentRowChanged, SelectedRowChanged, MouseMoved,
// MouseLeft, ContextPopup).
//
// Typical use:
//   auto* list = new TListViewAf(parent);
//   list->AddColumn(u"Name"_s, 250);
//   list->Items()->OnDeletion = [](TListItem& item) { delete static_cast<Rec*>(item.Data); };
//   list->Items()->AddItems(std::move(batch));   // thousands at a time
//   list->Items()->Clear();                       // OnDeletion once per row
//
// A hot row (the row under the mouse) is the owner's to keep: on MouseMoved
// take RowAt(pos), and when it differs from the stored one store it and call
// viewport()->update(); on MouseLeft store -1 the same way. OnDrawItem then
// paints that row as hot.
#pragma once

#include "AfViewsModel.h"

#include <QPersistentModelIndex>
#include <QTreeView>

#include <functional>

class QTimer;

// Where ScrollIn found its point, and the edge it scrolled towards.
enum TDirectionTest { dtOuter, dtInner, dtLeft, dtRight, dtUp, dtDown };

enum TMouseButton { mbLeft, mbRight, mbMiddle };

// The list's own ordering mode. stNone: rows stay where they are put and
// SortIndex / header clicks sort them. Any other mode keeps the rows sorted
// by the list itself (OnCompare with column 0 when assigned, else stText by
// caption, stData by data pointer, stBoth by caption then data pointer); the
// sort column and header clicks then sort nothing.
enum TSortType { stNone, stData, stText, stBoth };

// What OnDrawItem is told about the row it paints.
struct TOwnerDrawState {
    bool Selected = false;     // the row is selected (also while the list has no focus)
    bool Focused = false;      // the row is the current row and the list has the focus
    bool DropHilited = false;  // the row is the DropTarget
};

class TListViewAf : public QTreeView {
    Q_OBJECT
public:
    explicit TListViewAf(QWidget* parent = nullptr);
    // A list that shows rows of the owner's own type. The list takes Rows
    // over (as a child); Items() is then null, and sorting is by column text
    // only (OnCompare and the SortType modes need TListItems).
    explicit TListViewAf(TListRows* Rows, QWidget* parent = nullptr);
    // Empties the rows first, so OnDeletion runs for every row; the list's
    // own signals are not emitted any more by then.
    ~TListViewAf() override;

    // ---- Rows and columns ------------------------------------------------

    // The rows; owned by the list. Do not replace the view's model.
    // Items() is null for a list made with rows of the owner's type.
    TListItems* Items() const { return FItems; }
    TListRows* Rows() const { return FRows; }

    // Appends a column with its header text and width in pixels.
    int AddColumn(const QString& Caption, int Width);
    int ColumnCount() const { return FRows->ColumnCount(); }

    // Appended rows are laid out (counted into the scroll range and painted)
    // after a pause of 30 ms to 1 s, spaced by how long a layout of the whole
    // list takes: a relayout per batch would make filling a list of a
    // million rows quadratic. RowAt, ItemRect, SetSelected,
    // SetDropTarget and ScrollIn lay out pending rows first; so does this.
    void FlushLayout();
    void doItemsLayout() override;

    // The row at a point in viewport coordinates, -1 for none (the empty area
    // below the last row or right of the last column).
    int RowAt(const QPoint& Pos) const;
    // The whole row, all columns, in viewport coordinates (left edge moves
    // with horizontal scrolling); an empty rectangle for an invalid row.
    QRect ItemRect(int Row) const;

    // The selected row (-1 for none); selecting also makes it current.
    int Selected() const;
    void SetSelected(int Row);

    // ---- Owner drawing ---------------------------------------------------

    // With OwnerDraw on and OnDrawItem assigned, the list paints no row
    // itself: OnDrawItem gets the painter of the viewport, the row, the
    // whole row's rectangle (see ItemRect; clipped to the viewport by the
    // painter) and its state. Column widths: columnWidth(i); their order is
    // the column order. The viewport's background is already painted.
    bool OwnerDraw() const { return FOwnerDraw; }
    void SetOwnerDraw(bool Value);
    std::function<void(QPainter* Painter, int Row, const QRect& RowRect, const TOwnerDrawState& State)> OnDrawItem;

    // ---- Sorting ---------------------------------------------------------

    // Column 0 is the caption column, n >= 1 sub-item n-1. A value outside
    // 0 .. ColumnCount()-1 means no sort column (and no arrow). The arrow
    // points up for ascending, down for descending; it is the header's sort
    // indicator (header()->sortIndicatorSection() / sortIndicatorOrder()).
    int SortIndex() const { return FSortIndex; }
    bool SortAscend() const { return FSortAscend; }
    // Writing the current value does nothing. Otherwise, with SortType
    // stNone the rows are sorted (SortByIndex); with any other SortType only
    // the arrow moves (SetSortArrow).
    void SetSortIndex(int Value);
    void SetSortAscend(bool Value);

    // Stores column and direction and moves the header's arrow; does not
    // sort. Raises OnDrawArrow on every call.
    void SetSortArrow(int Index, bool Ascend);
    // Stores them, moves the arrow when either changed, and sorts the rows
    // when Index is a valid column: by OnCompare(a, b, Index) when assigned
    // (the owner's rule then decides the direction too; it may read
    // SortAscend()), else by CompareText on the column's text, descending
    // swapping the two texts. The sort is stable: equal texts keep their order.
    void SortByIndex(int Index, bool Ascend);

    TSortType SortType() const { return FSortType; }
    // A mode other than stNone sorts the rows at once and after every
    // appended batch or caption change.
    void SetSortType(TSortType Value);
    // Sorts by the list's own ordering mode (see TSortType); with stNone by
    // caption.
    void AlphaSort();

    // Rows compare by the owner's rule when assigned: < 0 when A goes first.
    // Column is the sort column (0 for the list's own ordering mode).
    std::function<int(const TListItem& A, const TListItem& B, int Column)> OnCompare;
    // A header was clicked; raised after the list's own handling.
    std::function<void(int Column)> OnColumnClick;
    // Raised after every SetSortArrow, also when the user finished dragging a
    // column divider (the arrow is put back then).
    std::function<void()> OnDrawArrow;

    // ---- Hover timer -----------------------------------------------------

    // Arms the one-shot hover timer; 0 means 400 ms. Calling it again with
    // the same time-out while armed does not restart the count; a different
    // time-out restarts it.
    void StartHoverTracking(unsigned TimeOut = 0);
    void CancelHoverTracking();
    bool HoverTracking() const;
    void SetHoverTracking(bool Value);  // keeps the current interval
    // The timer ran out (it is disarmed before this is raised).
    std::function<void()> OnMouseHover;

    // ---- Dragging --------------------------------------------------------

    // At most one row carries the drop highlight; -1 for none. Setting a
    // row removes the highlight from the previous one. The highlight
    // follows its row through sorting and goes when the rows are cleared.
    int DropTarget() const;
    void SetDropTarget(int Row);

    // Where a point in screen coordinates lies relative to the rows' area
    // (the viewport: below the header, inside the scroll bars). dtOuter:
    // outside it. Within Range pixels of an edge (left, right, top, bottom
    // tested in that order): scrolls one line towards that edge and answers
    // it, or answers dtInner when already scrolled to the end that way.
    // Elsewhere inside: dtInner. Scrolls at most one line per call: one row
    // up or down, one text line's height in pixels sideways. Call it
    // repeatedly (from a drag-move handler or a timer) to keep scrolling.
    TDirectionTest ScrollIn(const QPoint& ScreenPos, int Range);

    // The mouse moved by the drag distance with the left or right button held
    // after pressing it on a row: the button and that row. Raised once per
    // press; while it is assigned such a move does not change the selection.
    std::function<void(TMouseButton Button, int Row)> OnBeginDrag;

signals:
    // The current row changed (keyboard or mouse); -1 for none.
    void CurrentRowChanged(int Current, int Previous);
    // The selection changed (click, keyboard, SetSelected); Row is the
    // selected row, -1 when none is selected any more (also after Clear).
    // Sorting moves the selected row without this signal.
    void SelectedRowChanged(int Row);
    // The mouse moved over the viewport (with or without a button held).
    void MouseMoved(const QPoint& Pos);
    // The mouse left the viewport.
    void MouseLeft();
    // The user asked for a context menu (mouse or keyboard); screen position.
    void ContextPopup(const QPoint& GlobalPos);

protected:
    // The hover timer's handler: disarms the timer, then raises OnMouseHover.
    virtual void DoMouseHover();

    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Taking the focus makes no row current by itself, so the first Down in
    // a list without a current row selects the first row, not the second.
    void focusInEvent(QFocusEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool ValidColumn(int Index) const { return Index >= 0 && Index < ColumnCount(); }
    void ShowArrow();
    void ColumnClick(int Column);
    void KeepSorted();
    void UpdateRow(const QPersistentModelIndex& Index);

    TListItems* FItems;  // FRows when that is a TListItems, else null
    TListRows* FRows;
    int FSortIndex = -1;
    bool FSortAscend = true;
    TSortType FSortType = stNone;
    bool FOwnerDraw = false;
    QTimer* FHoverTimer;
    QTimer* FLayoutTimer;     // pending layout of appended rows
    qint64 FLayoutMs = 0;     // how long the last full layout took
    int FLaidOut = 0;         // rows in the last layout
    int FMostLaidOut = 0;     // the most rows any layout of this list held
    int FFreshRowsPerLayout;  // rows beyond FMostLaidOut that make a layout due at once
    QPersistentModelIndex FDropTarget;

    // Begin-drag tracking.
    Qt::MouseButton FDragButton = Qt::NoButton;
    QPoint FDragStart;
    int FDragRow = -1;
    bool FDragRaised = false;

    // Column-divider dragging on the header.
    bool FHeaderPressed = false;
    bool FHeaderResized = false;
    bool FSorting = false;  // guards against re-sorting from our own changes
    bool FResetSelected = false;
};
