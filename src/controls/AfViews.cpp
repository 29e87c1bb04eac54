#include "AfViews.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionHeader>
#include <QTimer>

#include <algorithm>
#include <climits>

#include <sys/resource.h>

namespace {

constexpr int DefaultHoverTime = 400;  // ms

// Appended rows wait for the next layout this many times as long as the last
// layout took: the list then spends a few per cent of its time laying out
// (the rows' count grows about twofold from one layout to the next while a
// big search delivers), and still shows its new length within a second.
constexpr qint64 LayoutSpacing = 25;

// The tree view keeps a layout record per row, in memory it keeps from one
// layout to the next. Rows beyond the most the list ever held need new
// memory, whose pages are dear to fault in on some machines: a layout that
// takes in hundreds of thousands of such rows at once in small pages would
// keep the window from its events for a long time. Appended rows are laid
// out once so many wait beyond that mark that their records would cost about
// FreshFaultsPerLayout page faults, by what the last layout that took in
// fresh rows cost; at least FreshRowsPerLayout (about that in 4 KB pages).
// Where the memory comes in large pages, a fault is cheaper for its bytes
// but not free (a first touch of memory the machine has not used lately
// runs at about half a gigabyte a second on a virtual machine): at most
// MostFreshRowsPerLayout then (about 8 MB of records, four 2 MB pages), and
// at most as many as were laid out before.
constexpr int FreshRowsPerLayout = 100000;
constexpr int MostFreshRowsPerLayout = 2 * FreshRowsPerLayout;
constexpr qint64 FreshFaultsPerLayout = 1000;
// Fewer fresh rows than this tell too little of their cost.
constexpr int FreshRowsToMeasure = 10000;

// Page faults of the calling thread so far; -1 where the system does not tell.
long ThreadPageFaults()
{
#ifdef RUSAGE_THREAD
    rusage Usage;
    if (getrusage(RUSAGE_THREAD, &Usage) == 0)
        return Usage.ru_minflt + Usage.ru_majflt;
#endif
    return -1;
}

// Styles differ in which way the arrow of an ascending column points; the
// list's users know the up arrow for ascending, so the header says so.
class TListHeader : public QHeaderView {
public:
    using QHeaderView::QHeaderView;

protected:
    void initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const override
    {
        QHeaderView::initStyleOptionForIndex(option, logicalIndex);
        if (option->sortIndicator != QStyleOptionHeader::None)
            option->sortIndicator = sortIndicatorOrder() == Qt::AscendingOrder ? QStyleOptionHeader::SortUp
                                                                               : QStyleOptionHeader::SortDown;
    }
};

}  // namespace

TListViewAf::TListViewAf(QWidget* parent) : TListViewAf(new TListItems, parent) {}

TListViewAf::TListViewAf(TListRows* Rows, QWidget* parent)
    : QTreeView(parent),
      FItems(qobject_cast<TListItems*>(Rows)),
      FRows(Rows),
      FHoverTimer(new QTimer(this)),
      FLayoutTimer(new QTimer(this)),
      FFreshRowsPerLayout(FreshRowsPerLayout)
{
    FRows->setParent(this);
    setHeader(new TListHeader(Qt::Horizontal, this));
    setModel(FRows);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAllColumnsShowFocus(true);
    setSortingEnabled(false);
    setMouseTracking(true);

    QHeaderView* head = header();
    head->setStretchLastSection(false);
    head->setSectionsMovable(false);
    head->setSectionsClickable(true);
    head->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    head->setSortIndicatorShown(true);
    head->setSortIndicator(-1, Qt::AscendingOrder);
    head->viewport()->installEventFilter(this);
    connect(head, &QHeaderView::sectionClicked, this, &TListViewAf::ColumnClick);
    // The header moves its indicator by itself on a click; ours is the truth.
    connect(head, &QHeaderView::sortIndicatorChanged, this, [this] { ShowArrow(); });
    connect(head, &QHeaderView::sectionResized, this, [this] {
        if (FHeaderPressed)
            FHeaderResized = true;
    });

    FHoverTimer->setObjectName(QStringLiteral("HoverTimer"));
    FHoverTimer->setInterval(DefaultHoverTime);
    connect(FHoverTimer, &QTimer::timeout, this, [this] { DoMouseHover(); });

    FLayoutTimer->setObjectName(QStringLiteral("LayoutTimer"));
    FLayoutTimer->setSingleShot(true);
    connect(FLayoutTimer, &QTimer::timeout, this, [this] { doItemsLayout(); });
    // The tree drops a row from its layout by looking it up there.
    connect(FRows, &QAbstractItemModel::rowsAboutToBeRemoved, this, &TListViewAf::FlushLayout);

    // A reset drops the selection without a word from the selection model.
    connect(FRows, &QAbstractItemModel::modelAboutToBeReset, this, [this] { FResetSelected = Selected() >= 0; });
    connect(FRows, &QAbstractItemModel::modelReset, this, [this] {
        if (FResetSelected)
            emit SelectedRowChanged(-1);
        FResetSelected = false;
    });

    // Connected after the view's own slots, so the view has taken the
    // change in before the list re-sorts.
    connect(FRows, &QAbstractItemModel::rowsInserted, this, &TListViewAf::KeepSorted);
    connect(FRows, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& topLeft) {
        if (topLeft.column() == 0)
            KeepSorted();
    });
}

TListViewAf::~TListViewAf()
{
    // The owner may be half destroyed already: release the rows' data, but
    // send no notices about the selection going away.
    blockSignals(true);
    FHoverTimer->stop();
    FRows->Clear();
}

int TListViewAf::AddColumn(const QString& Caption, int Width)
{
    const int column = FRows->AddColumn(Caption);
    setColumnWidth(column, Width);
    return column;
}

void TListViewAf::rowsInserted(const QModelIndex& parent, int start, int end)
{
    if (parent.isValid()) {
        QTreeView::rowsInserted(parent, start, end);
        return;
    }
    // The tree would lay out every row again for each batch; rows are only
    // appended here, so the rows already laid out stay right meanwhile.
    QAbstractItemView::rowsInserted(parent, start, end);
    const int Count = FRows->rowCount();
    if (Count > FMostLaidOut && Count - std::max(FLaidOut, FMostLaidOut) >= FFreshRowsPerLayout)
        FLayoutTimer->start(0);
    else if (!FLayoutTimer->isActive())
        FLayoutTimer->start(int(std::clamp<qint64>(LayoutSpacing * FLayoutMs, 30, 1000)));
}

void TListViewAf::doItemsLayout()
{
    FLayoutTimer->stop();
    const int Fresh = FRows->rowCount() - FMostLaidOut;
    const long Faults = ThreadPageFaults();
    QElapsedTimer clock;
    clock.start();
    QTreeView::doItemsLayout();
    FLayoutMs = clock.elapsed();
    if (Fresh >= FreshRowsToMeasure && Faults >= 0) {
        const qint64 RowsPerFault = Fresh / std::max<qint64>(ThreadPageFaults() - Faults, 1);
        FFreshRowsPerLayout =
            int(std::clamp<qint64>(FreshFaultsPerLayout * RowsPerFault, FreshRowsPerLayout,
                                   std::clamp(FRows->rowCount(), FreshRowsPerLayout, MostFreshRowsPerLayout)));
    }
    FLaidOut = FRows->rowCount();
    FMostLaidOut = std::max(FMostLaidOut, FLaidOut);
}

void TListViewAf::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    // The tree view finds what to repaint by visiting every row of a changed
    // range; rows changed all over a long sorted list make a range of a
    // million rows. Only the rows in sight need it.
    if (topLeft.isValid() && bottomRight.isValid() && bottomRight.row() - topLeft.row() > 256) {
        const QModelIndex first = indexAt(QPoint(0, 0));
        if (!first.isValid())
            return;  // no row in sight
        const QModelIndex last = indexAt(QPoint(0, viewport()->height() - 1));
        const int top = std::max(topLeft.row(), first.row());
        const int bottom = std::min(bottomRight.row(), last.isValid() ? last.row() : FRows->rowCount() - 1);
        if (top <= bottom)
            QTreeView::dataChanged(FRows->index(top, topLeft.column()), FRows->index(bottom, bottomRight.column()),
                                   roles);
        return;
    }
    QTreeView::dataChanged(topLeft, bottomRight, roles);
}

void TListViewAf::FlushLayout()
{
    if (FLayoutTimer->isActive())
        doItemsLayout();
    else
        executeDelayedItemsLayout();
}

int TListViewAf::RowAt(const QPoint& Pos) const
{
    const_cast<TListViewAf*>(this)->FlushLayout();
    const QModelIndex index = indexAt(Pos);
    return index.isValid() ? index.row() : -1;
}

QRect TListViewAf::ItemRect(int Row) const
{
    if (Row < 0 || Row >= FRows->Count() || ColumnCount() == 0)
        return QRect();
    const_cast<TListViewAf*>(this)->FlushLayout();
    const QRect cell = visualRect(FRows->index(Row, 0));
    return QRect(-header()->offset(), cell.top(), header()->length(), cell.height());
}

int TListViewAf::Selected() const
{
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void TListViewAf::SetSelected(int Row)
{
    if (Row < 0 || Row >= FRows->Count() || ColumnCount() == 0) {
        selectionModel()->clearSelection();
        return;
    }
    FlushLayout();
    selectionModel()->setCurrentIndex(FRows->index(Row, 0),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TListViewAf::SetOwnerDraw(bool Value)
{
    if (FOwnerDraw == Value)
        return;
    FOwnerDraw = Value;
    viewport()->update();
}

void TListViewAf::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const bool drop = FDropTarget.isValid() && FDropTarget.row() == index.row();
    if (FOwnerDraw && OnDrawItem) {
        TOwnerDrawState state;
        state.Selected = selectionModel()->isRowSelected(index.row(), QModelIndex());
        state.Focused = hasFocus() && currentIndex().row() == index.row();
        state.DropHilited = drop;
        const QRect rowRect(-header()->offset(), option.rect.top(), header()->length(), option.rect.height());
        painter->save();
        OnDrawItem(painter, index.row(), rowRect, state);
        painter->restore();
        return;
    }
    if (drop) {
        // The drop target looks selected, as it does in the platform's lists.
        QStyleOptionViewItem opt(option);
        opt.state |= QStyle::State_Selected;
        QTreeView::drawRow(painter, opt, index);
        return;
    }
    QTreeView::drawRow(painter, option, index);
}

// ---- Sorting -------------------------------------------------------------

void TListViewAf::ShowArrow()
{
    const int section = ValidColumn(FSortIndex) ? FSortIndex : -1;
    header()->setSortIndicator(section, FSortAscend ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void TListViewAf::SetSortArrow(int Index, bool Ascend)
{
    FSortIndex = Index;
    FSortAscend = Ascend;
    ShowArrow();
    if (OnDrawArrow)
        OnDrawArrow();
}

void TListViewAf::SortByIndex(int Index, bool Ascend)
{
    if (Index != FSortIndex || Ascend != FSortAscend)
        SetSortArrow(Index, Ascend);
    if (!ValidColumn(Index))
        return;
    FSorting = true;
    if (OnCompare && FItems) {
        const auto compare = OnCompare;  // a handler may reassign OnCompare
        FItems->SortBy([&](const TListItem& a, const TListItem& b) { return compare(a, b, Index); });
    } else {
        FRows->SortByColumn(Index, Ascend);
    }
    FSorting = false;
}

void TListViewAf::SetSortIndex(int Value)
{
    if (Value == FSortIndex)
        return;
    if (FSortType != stNone)
        SetSortArrow(Value, FSortAscend);
    else
        SortByIndex(Value, FSortAscend);
}

void TListViewAf::SetSortAscend(bool Value)
{
    if (Value == FSortAscend)
        return;
    if (FSortType != stNone)
        SetSortArrow(FSortIndex, Value);
    else
        SortByIndex(FSortIndex, Value);
}

void TListViewAf::SetSortType(TSortType Value)
{
    if (Value == FSortType)
        return;
    FSortType = Value;
    if (FSortType != stNone)
        AlphaSort();
}

void TListViewAf::AlphaSort()
{
    FSorting = true;
    if (!FItems) {
        FRows->SortByColumn(0, true);
    } else if (OnCompare) {
        const auto compare = OnCompare;
        FItems->SortBy([&](const TListItem& a, const TListItem& b) { return compare(a, b, 0); });
    } else if (FSortType == stData) {
        FItems->SortBy([](const TListItem& a, const TListItem& b) {
            return std::less<void*>()(a.Data, b.Data) ? -1 : std::less<void*>()(b.Data, a.Data) ? 1 : 0;
        });
    } else if (FSortType == stBoth) {
        FItems->SortBy([](const TListItem& a, const TListItem& b) {
            if (const int c = CompareText(a.Caption, b.Caption))
                return c;
            return std::less<void*>()(a.Data, b.Data) ? -1 : std::less<void*>()(b.Data, a.Data) ? 1 : 0;
        });
    } else {
        FItems->SortByColumn(0, true);
    }
    FSorting = false;
}

void TListViewAf::KeepSorted()
{
    if (FSortType != stNone && !FSorting)
        AlphaSort();
}

void TListViewAf::ColumnClick(int Column)
{
    if (FSortType == stNone) {
        const bool ascend = Column == FSortIndex ? !FSortAscend : FSortAscend;
        SortByIndex(Column, ascend);
    }
    ShowArrow();
    if (OnColumnClick)
        OnColumnClick(Column);
}

// ---- Hover timer -----------------------------------------------------------

void TListViewAf::StartHoverTracking(unsigned TimeOut)
{
    const int interval = TimeOut == 0 ? DefaultHoverTime : int(std::min<unsigned>(TimeOut, INT_MAX));
    // Each acts only on a change: a running timer with the same interval
    // keeps counting from when it was started.
    if (FHoverTimer->interval() != interval)
        FHoverTimer->setInterval(interval);  // restarts a running timer
    if (!FHoverTimer->isActive())
        FHoverTimer->start();
}

void TListViewAf::CancelHoverTracking()
{
    FHoverTimer->stop();
}

bool TListViewAf::HoverTracking() const
{
    return FHoverTimer->isActive();
}

void TListViewAf::SetHoverTracking(bool Value)
{
    if (Value == FHoverTimer->isActive())
        return;
    if (Value)
        FHoverTimer->start();
    else
        FHoverTimer->stop();
}

void TListViewAf::DoMouseHover()
{
    FHoverTimer->stop();
    if (OnMouseHover)
        OnMouseHover();
}

// ---- Dragging --------------------------------------------------------------

int TListViewAf::DropTarget() const
{
    return FDropTarget.isValid() ? FDropTarget.row() : -1;
}

void TListViewAf::SetDropTarget(int Row)
{
    if (Row < 0 || Row >= FRows->Count() || ColumnCount() == 0)
        Row = -1;
    if (Row == DropTarget())
        return;
    FlushLayout();
    const QPersistentModelIndex old = FDropTarget;
    FDropTarget = Row >= 0 ? QPersistentModelIndex(FRows->index(Row, 0)) : QPersistentModelIndex();
    UpdateRow(old);
    UpdateRow(FDropTarget);
}

void TListViewAf::UpdateRow(const QPersistentModelIndex& Index)
{
    if (!Index.isValid())
        return;
    const QRect r = visualRect(QModelIndex(Index));
    viewport()->update(QRect(0, r.top(), viewport()->width(), r.height()));
}

TDirectionTest TListViewAf::ScrollIn(const QPoint& ScreenPos, int Range)
{
    FlushLayout();
    const QPoint p = mapFromGlobal(ScreenPos);
    // The rows' area: the viewport lies below the header and inside the
    // frame and the scroll bars. Right and bottom edges are outside.
    const QRect area = viewport()->geometry();
    int left = area.x(), top = area.y();
    int right = left + area.width(), bottom = top + area.height();
    if (p.x() < left || p.x() >= right || p.y() < top || p.y() >= bottom)
        return dtOuter;

    left += Range;
    top += Range;
    right -= Range;
    bottom -= Range;
    TDirectionTest answer = dtInner;
    if (p.x() < left)
        answer = dtLeft;
    else if (p.x() > right)
        answer = dtRight;
    else if (p.y() < top)
        answer = dtUp;
    else if (p.y() > bottom)
        answer = dtDown;

    if (answer == dtInner)
        return answer;
    const bool horizontal = answer == dtLeft || answer == dtRight;
    const bool back = answer == dtLeft || answer == dtUp;
    QScrollBar* bar = horizontal ? horizontalScrollBar() : verticalScrollBar();
    if (back ? bar->value() <= bar->minimum() : bar->value() >= bar->maximum())
        return dtInner;
    if (horizontal) {
        // The bar's own step is a large share of the width; a line is a line
        // of text high, as in the platform's lists.
        const int line = fontMetrics().height();
        bar->setValue(bar->value() + (back ? -line : line));
    } else {
        bar->triggerAction(back ? QAbstractSlider::SliderSingleStepSub : QAbstractSlider::SliderSingleStepAdd);
    }
    return answer;
}

// ---- Events ----------------------------------------------------------------

void TListViewAf::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTreeView::currentChanged(current, previous);
    emit CurrentRowChanged(current.isValid() ? current.row() : -1, previous.isValid() ? previous.row() : -1);
}

void TListViewAf::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    QTreeView::selectionChanged(selected, deselected);
    emit SelectedRowChanged(Selected());
}

void TListViewAf::mousePressEvent(QMouseEvent* event)
{
    FDragButton = Qt::NoButton;
    FDragRaised = false;
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) {
        FDragStart = event->position().toPoint();
        FDragRow = RowAt(FDragStart);
        if (FDragRow >= 0)
            FDragButton = event->button();
    }
    QTreeView::mousePressEvent(event);
}

void TListViewAf::mouseMoveEvent(QMouseEvent* event)
{
    emit MouseMoved(event->position().toPoint());
    if (FDragButton != Qt::NoButton && OnBeginDrag && (event->buttons() & FDragButton)) {
        if (FDragRaised)
            return;  // the drag is the owner's now; the selection stays
        if ((event->position().toPoint() - FDragStart).manhattanLength() >= QApplication::startDragDistance()) {
            FDragRaised = true;
            OnBeginDrag(FDragButton == Qt::LeftButton ? mbLeft : mbRight, FDragRow);
            return;
        }
    }
    QTreeView::mouseMoveEvent(event);
}

void TListViewAf::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == FDragButton) {
        FDragButton = Qt::NoButton;
        FDragRaised = false;
    }
    QTreeView::mouseReleaseEvent(event);
}

void TListViewAf::focusInEvent(QFocusEvent* event)
{
    if (currentIndex().isValid()) {
        QTreeView::focusInEvent(event);
        return;
    }
    // The item view would make the first row current (unselected and, drawn
    // by the owner, unseen); Down would then go on to the second.
    QAbstractScrollArea::focusInEvent(event);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    viewport()->update();
}

void TListViewAf::contextMenuEvent(QContextMenuEvent* event)
{
    emit ContextPopup(event->globalPos());
    event->accept();
}

bool TListViewAf::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Leave)
        emit MouseLeft();
    return QTreeView::viewportEvent(event);
}

bool TListViewAf::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == header()->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            FHeaderPressed = true;
            FHeaderResized = false;
        } else if (event->type() == QEvent::MouseButtonRelease) {
            const bool resized = FHeaderPressed && FHeaderResized;
            FHeaderPressed = FHeaderResized = false;
            // The user finished dragging a column divider: put the arrow back.
            if (resized)
                SetSortArrow(FSortIndex, FSortAscend);
        }
    }
    return QTreeView::eventFilter(watched, event);
}
