/*
 * Implements the row models behind the list view and the text sort they use. CompareText compares
 * UTF-16 units after folding only ASCII a–z to upper case; SortedRows sorts row numbers by such
 * texts with packed eight-unit keys, refining tied runs further in. TListRows is a flat table
 * model whose columns are captions: it gathers changed rows between BeginUpdate and EndUpdate into
 * one dataChanged, and ApplyOrder reorders rows through PermuteRows while moving persistent
 * indexes along. TListItems keeps TListItem rows, calls OnDeletion before rows leave the store,
 * and sorts either by a column's text or by the owner's comparison.
 */
#include "AfViewsModel.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

namespace {

inline char16_t Fold(char16_t c)
{
    // Only ASCII letters fold: 'b' (0x62) becomes 'B' (0x42), while accented or other letters
    // compare by their raw unit.
    return (c >= u'a' && c <= u'z') ? char16_t(c - (u'a' - u'A')) : c;
}

int ClampedDifference(qsizetype a, qsizetype b)
{
    // The length difference is a qsizetype and may not fit an int; clamping keeps its sign.
    const qsizetype d = a - b;
    return d > INT_MAX ? INT_MAX : d < INT_MIN ? INT_MIN : int(d);
}

// CompareText from unit From on; the units before it are known to be equal
// once folded.
int CompareUnits(const char16_t* a, qsizetype la, const char16_t* b, qsizetype lb, qsizetype i)
{
    const qsizetype n = std::min(la, lb);
    while (i < n) {
        // Equal raw units are equal folded: skip them four at a time.
        while (i + 4 <= n) {
            uint64_t x, y;
            // memcpy reads four units as one 64-bit word with no alignment or aliasing requirement
            // on the string data.
            std::memcpy(&x, a + i, sizeof x);
            std::memcpy(&y, b + i, sizeof y);
            if (x != y)
                break;
            i += 4;
        }
        // Either a block differed or fewer than four units remain; units are compared one at a
        // time for at most four, then the fast loop resumes. Example: "Abc" against "abd": 'A'/'a'
        // fold equal, 'b' matches, then 'C' - 'D' gives -1.
        const qsizetype end = std::min(n, i + 4);
        for (; i < end; ++i) {
            const char16_t c = a[i], d = b[i];
            if (c != d) {
                const char16_t fc = Fold(c), fd = Fold(d);
                if (fc != fd)
                    return int(fc) - int(fd);
            }
        }
    }
    // All shared units are equal once folded, so the shorter text goes first; equal lengths give
    // 0.
    return ClampedDifference(la, lb);
}

// A column text prepared for sorting: eight folded units from Offset on,
// packed so that comparing (Hi, Lo, units left) orders as CompareText does on
// those units. Missing units are 0; the count of units left (capped at 9,
// "more than eight") then puts a text that ends first before one that goes
// on with 0 units. The sort looks at the strings only to refill keys, so it
// stays out of scattered string memory for most comparisons.
struct TSortKey {
    uint64_t Hi;
    uint64_t Lo;
    const char16_t* Text;
    qsizetype Length;
    // The row's position before sorting; the last tie-breaker, which makes every sort result
    // stable.
    int Row;
};

constexpr qsizetype KeyUnits = 8;

void FillKey(TSortKey& k, qsizetype offset)
{
    uint64_t part[2] = {0, 0};
    for (qsizetype i = 0; i < KeyUnits; ++i) {
        const qsizetype at = offset + i;
        // Units are packed most significant first, four per word, so integer comparison follows
        // unit order. Example: "AB" at offset 0 gives Hi 0x0041004200000000 and Lo 0.
        const uint64_t unit = at < k.Length ? Fold(k.Text[at]) : 0u;
        part[i / 4] = (part[i / 4] << 16) | unit;
    }
    k.Hi = part[0];
    k.Lo = part[1];
}

// The texts lie scattered in memory: fetch a few keys ahead.
template <class Iter>
void FillKeys(Iter begin, Iter end, qsizetype offset)
{
    constexpr ptrdiff_t Ahead = 8;
    for (Iter it = begin; it != end; ++it) {
        if (end - it > Ahead)
            __builtin_prefetch((it + Ahead)->Text + offset);
        FillKey(*it, offset);
    }
}

inline qsizetype UnitsLeft(const TSortKey& k, qsizetype offset)
{
    // Example: a 20-unit text at offset 8 gives 9, a 10-unit text gives 2. Thus "AB" goes before
    // "AB" followed by a 0 unit, although their packed words are equal, as CompareUnits decides by
    // length.
    return std::clamp<qsizetype>(k.Length - offset, 0, KeyUnits + 1);
}

inline bool KeyLess(const TSortKey& a, const TSortKey& b, qsizetype offset)
{
    if (a.Hi != b.Hi)
        return a.Hi < b.Hi;
    if (a.Lo != b.Lo)
        return a.Lo < b.Lo;
    return UnitsLeft(a, offset) < UnitsLeft(b, offset);
}

inline bool KeyEqual(const TSortKey& a, const TSortKey& b, qsizetype offset)
{
    return a.Hi == b.Hi && a.Lo == b.Lo && UnitsLeft(a, offset) == UnitsLeft(b, offset);
}

// Number of units from Offset on in which Text equals the first text once
// folded (both have at least Offset units that are equal).
qsizetype CommonUnits(const TSortKey& first, const TSortKey& k, qsizetype offset)
{
    // Both keys point at one string, so the whole rest is shared and comparing it unit by unit is
    // skipped.
    if (k.Text == first.Text && k.Length == first.Length)
        return first.Length - offset;
    const qsizetype n = std::min(first.Length, k.Length);
    qsizetype i = offset;
    // Raw equality is tested first so most units skip the fold.
    while (i < n && (first.Text[i] == k.Text[i] || Fold(first.Text[i]) == Fold(k.Text[i])))
        ++i;
    return i - offset;
}

// Sorts keys by CompareText of their texts, equal texts in row order (a
// stable result, so an unstable sort with the row as the last criterion
// does). Sorts on eight units at a time, then each run that is still tied
// and has more units again from there on.
void SortKeys(std::vector<TSortKey>& keys, bool ascend)
{
    using Iter = std::vector<TSortKey>::iterator;
    struct Range {
        Iter Begin, End;
        qsizetype Offset;
    };
    // A work stack replaces recursion; every range on it holds keys whose texts are equal, once
    // folded, before its Offset.
    std::vector<Range> todo{{keys.begin(), keys.end(), 0}};
    while (!todo.empty()) {
        const Range r = todo.back();
        todo.pop_back();
        const qsizetype o = r.Offset;
        // At 32 rows or fewer, full comparisons from the offset cost less than refilling keys; the
        // Row tie-break keeps equal texts in row order despite std::sort.
        if (r.End - r.Begin <= 32) {
            // Few rows: compare the texts directly from here on.
            std::sort(r.Begin, r.End, [o, ascend](const TSortKey& a, const TSortKey& b) {
                const int c = CompareUnits(a.Text, a.Length, b.Text, b.Length, o);
                return c != 0 ? (ascend ? c < 0 : c > 0) : a.Row < b.Row;
            });
            continue;
        }
        // Keys at offset 0 are filled by SortedRows; deeper ranges rewrite their own keys for the
        // units from their offset.
        if (o > 0)
            FillKeys(r.Begin, r.End, o);
        bool allEqual = true;
        for (Iter it = r.Begin; it != r.End && allEqual; ++it)
            allEqual = KeyEqual(*it, *r.Begin, o);
        if (allEqual) {
            // One run (a long common prefix, typical of paths): skip to where
            // the texts first differ instead of sorting equal keys.
            if (UnitsLeft(*r.Begin, o) <= KeyUnits)
                continue;  // all texts equal
            // Starts from an upper bound and narrows to the units after these eight that every
            // text shares with the first. Example: "C:\Data\Proj\a.txt" and "C:\Data\Proj\b.txt"
            // share 4 more, so the next pass starts at unit 12, where 'a' and 'b' differ.
            qsizetype common = r.Begin->Length;
            for (Iter it = r.Begin + 1; it != r.End && common > 0; ++it)
                common = std::min(common, CommonUnits(*r.Begin, *it, o + KeyUnits));
            todo.push_back({r.Begin, r.End, o + KeyUnits + common});
            continue;
        }
        // Only the key order is reversed for descending; the Row tie-break stays ascending, so
        // equal texts keep row order both ways.
        if (ascend)
            std::sort(r.Begin, r.End, [o](const TSortKey& a, const TSortKey& b) {
                return KeyLess(a, b, o) || (KeyEqual(a, b, o) && a.Row < b.Row);
            });
        else
            std::sort(r.Begin, r.End, [o](const TSortKey& a, const TSortKey& b) {
                return KeyLess(b, a, o) || (KeyEqual(a, b, o) && a.Row < b.Row);
            });
        // Runs of equal keys are found in the sorted range; only a run of two or more whose texts
        // go beyond these eight units, and which are not all the one string, needs another pass.
        for (Iter run = r.Begin; run != r.End;) {
            Iter next = run + 1;
            bool shared = true;  // every text of the run is one string
            while (next != r.End && KeyEqual(*run, *next, o)) {
                shared = shared && next->Text == run->Text && next->Length == run->Length;
                ++next;
            }
            if (next - run > 1 && UnitsLeft(*run, o) > KeyUnits && !shared)
                todo.push_back({run, next, o + KeyUnits});
            run = next;
        }
    }
}

// One shared empty string, so Text can return a reference for missing cells.
const QString& EmptyText()
{
    static const QString empty;
    return empty;
}

}  // namespace

TSubItems::TSubItems(std::initializer_list<QString> Texts)
{
    for (const QString& text : Texts)
        append(text);
}

TSubItems::TSubItems(const QStringList& Texts)
{
    for (const QString& text : Texts)
        append(text);
}

TSubItems::TSubItems(const TSubItems& Other)
    : FMore(Other.FMore ? std::make_unique<QStringList>(*Other.FMore) : nullptr), FCount(Other.FCount)
{
    for (qsizetype i = 0; i < Inline; ++i)
        FInline[i] = Other.FInline[i];
}

TSubItems& TSubItems::operator=(const TSubItems& Other)
{
    if (this != &Other)
        *this = TSubItems(Other);
    return *this;
}

void TSubItems::append(QString Text)
{
    // The first Inline texts sit in fixed slots; the overflow list is made only when one more is
    // appended.
    if (FCount < Inline) {
        FInline[FCount] = std::move(Text);
    } else {
        if (!FMore)
            FMore = std::make_unique<QStringList>();
        FMore->append(std::move(Text));
    }
    ++FCount;
}

void TSubItems::resize(qsizetype Count)
{
    Count = std::max<qsizetype>(Count, 0);
    // Inline slots past the new count are emptied, so dropped texts are released and growing again
    // later yields empty texts.
    for (qsizetype i = std::min(Count, Inline); i < std::min(FCount, Inline); ++i)
        FInline[i] = QString();
    // Everything fits inline, so the overflow list is dropped.
    if (Count <= Inline)
        FMore.reset();
    else {
        if (!FMore)
            FMore = std::make_unique<QStringList>();
        FMore->resize(Count - Inline);
    }
    FCount = Count;
}

QStringList TSubItems::toList() const
{
    QStringList list;
    list.reserve(FCount);
    for (qsizetype i = 0; i < FCount; ++i)
        list.append((*this)[i]);
    return list;
}

bool operator==(const TSubItems& A, const TSubItems& B)
{
    // Texts are compared through operator[], so where each one is stored makes no difference.
    if (A.FCount != B.FCount)
        return false;
    for (qsizetype i = 0; i < A.FCount; ++i)
        if (A[i] != B[i])
            return false;
    return true;
}

int CompareText(QStringView a, QStringView b)
{
    // QChar holds one UTF-16 unit, so the data is read as char16_t.
    return CompareUnits(reinterpret_cast<const char16_t*>(a.data()), a.size(),
                        reinterpret_cast<const char16_t*>(b.data()), b.size(), 0);
}

std::vector<int> SortedRows(const std::vector<QStringView>& Texts, bool Ascend)
{
    std::vector<int> order(Texts.size());
    // Zero or one text needs no sort: the order is the identity.
    if (Texts.size() < 2) {
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = int(i);
        return order;
    }
    std::vector<TSortKey> keys;
    keys.reserve(Texts.size());
    for (size_t row = 0; row < Texts.size(); ++row)
        keys.push_back({0, 0, reinterpret_cast<const char16_t*>(Texts[row].data()), Texts[row].size(), int(row)});
    FillKeys(keys.begin(), keys.end(), 0);
    SortKeys(keys, Ascend);
    for (size_t i = 0; i < keys.size(); ++i)
        order[i] = keys[i].Row;
    return order;
}

// ---- TListRows ----------------------------------------------------------------

TListRows::TListRows(QObject* parent) : QAbstractTableModel(parent) {}

int TListRows::AddColumn(const QString& Caption)
{
    const int column = ColumnCount();
    // The insert notifications let the view add a header section for the column.
    beginInsertColumns(QModelIndex(), column, column);
    FColumns.append(Caption);
    endInsertColumns();
    return column;
}

void TListRows::ClearColumns()
{
    if (FColumns.isEmpty())
        return;
    beginRemoveColumns(QModelIndex(), 0, ColumnCount() - 1);
    FColumns.clear();
    endRemoveColumns();
}

QString TListRows::ColumnCaption(int Column) const
{
    return Column >= 0 && Column < ColumnCount() ? FColumns[Column] : QString();
}

void TListRows::BeginUpdate()
{
    ++FUpdateCount;
}

void TListRows::EndUpdate()
{
    // An EndUpdate without a BeginUpdate is ignored; nested pairs report only at the outermost
    // end.
    if (FUpdateCount == 0 || --FUpdateCount > 0)
        return;
    if (FChangedFirst >= 0 && ColumnCount() > 0) {
        // Rows may have been removed since they changed. Example: rows 5..9 changed and 7 remain,
        // so rows 5..6 are reported; after a Clear nothing is.
        const int last = std::min(FChangedLast, Count() - 1);
        if (FChangedFirst <= last)
            emit dataChanged(index(FChangedFirst, 0), index(last, ColumnCount() - 1), {Qt::DisplayRole});
    }
    FChangedFirst = FChangedLast = -1;
}

void TListRows::RowChanged(int Row)
{
    if (FUpdateCount > 0) {
        // One span covers every changed row, including unchanged ones between. Example: rows 3 and
        // 40 yield 3..40.
        FChangedFirst = FChangedFirst < 0 ? Row : std::min(FChangedFirst, Row);
        FChangedLast = std::max(FChangedLast, Row);
        return;
    }
    // Without columns there is no valid index to report.
    if (ColumnCount() > 0)
        emit dataChanged(index(Row, 0), index(Row, ColumnCount() - 1), {Qt::DisplayRole});
}

void TListRows::ApplyOrder(const std::vector<int>& Order)
{
    // An unchanged order sends no layout signals at all.
    bool identity = true;
    for (size_t i = 0; i < Order.size() && identity; ++i)
        identity = Order[i] == int(i);
    if (identity)
        return;

    // The rows are moved only between these two signals, and the persistent indexes are moved
    // before layoutChanged.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    PermuteRows(Order);

    const QModelIndexList from = persistentIndexList();
    if (!from.isEmpty()) {
        // Order maps new row to old row; this inverts it. Example: Order {2,0,1} gives newRow
        // {1,2,0}, so old row 0 is now row 1.
        std::vector<int> newRow(Order.size());
        for (size_t i = 0; i < Order.size(); ++i)
            newRow[size_t(Order[i])] = int(i);
        QModelIndexList to;
        to.reserve(from.size());
        for (const QModelIndex& idx : from)
            to.append(index(newRow[size_t(idx.row())], idx.column()));
        changePersistentIndexList(from, to);
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// The view asks for the index of every row on each layout: no virtual
// round trips for the bounds but the count.
QModelIndex TListRows::index(int row, int column, const QModelIndex& parent) const
{
    // Out-of-range rows or columns, or any parent, yield an invalid index.
    if (parent.isValid() || row < 0 || column < 0 || row >= Count() || column >= ColumnCount())
        return QModelIndex();
    return createIndex(row, column);
}

int TListRows::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Count();
}

int TListRows::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount();
}

QVariant TListRows::data(const QModelIndex& index, int role) const
{
    // Only display text is given; other roles are empty.
    if (role != Qt::DisplayRole || !index.isValid() || index.column() >= ColumnCount())
        return QVariant();
    return CellText(index.row(), index.column());
}

QVariant TListRows::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return ColumnCaption(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags TListRows::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // No ItemIsEditable flag, so no cell can be edited.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

// ---- TListItems ---------------------------------------------------------------

TListItems::TListItems(QObject* parent) : TListRows(parent) {}

TListItems::~TListItems()
{
    // Rows still held when the store goes get OnDeletion once each.
    if (OnDeletion)
        for (size_t row = 0; row < FRows.size(); ++row)
            OnDeletion(FRows[row]);
}

const QString& TListItems::Text(int Row, int Column) const
{
    // Invalid rows or columns get the shared empty string, never a reference to a temporary.
    if (!ValidRow(Row) || Column < 0)
        return EmptyText();
    const TListItem& item = FRows[size_t(Row)];
    if (Column == 0)
        return item.Caption;
    // A row with fewer sub-items than columns shows those cells empty.
    return Column - 1 < item.SubItems.size() ? item.SubItems[Column - 1] : EmptyText();
}

int TListItems::Add(TListItem Item)
{
    const int row = Count();
    // The store grows before beginInsertRows, so views hear of the row only once room for it
    // exists.
    FRows.reserve_more(1);
    beginInsertRows(QModelIndex(), row, row);
    FRows.push_back(std::move(Item));
    endInsertRows();
    return row;
}

int TListItems::AddItems(std::vector<TListItem> Items)
{
    const int first = Count();
    // An empty batch sends no signals and answers where the next row would go.
    if (Items.empty())
        return first;
    FRows.reserve_more(Items.size());
    // One insert notification covers the whole batch.
    beginInsertRows(QModelIndex(), first, first + int(Items.size()) - 1);
    for (TListItem& item : Items)
        FRows.push_back(std::move(item));
    endInsertRows();
    return first;
}

void TListItems::SetCaption(int Row, const QString& Text)
{
    if (!ValidRow(Row))
        return;
    FRows[size_t(Row)].Caption = Text;
    RowChanged(Row);
}

void TListItems::SetSubItem(int Row, int SubIndex, const QString& Text)
{
    if (!ValidRow(Row) || SubIndex < 0)
        return;
    TSubItems& subs = FRows[size_t(Row)].SubItems;
    // Missing sub-items are created empty. Example: SubIndex 3 on a row with one sub-item resizes
    // to four, leaving slots 1 and 2 empty.
    if (subs.size() <= SubIndex)
        subs.resize(SubIndex + 1);
    subs[SubIndex] = Text;
    RowChanged(Row);
}

void TListItems::SetData(int Row, void* Data)
{
    // Data is not shown, so no change is reported.
    if (ValidRow(Row))
        FRows[size_t(Row)].Data = Data;
}

void TListItems::Delete(int Row)
{
    if (!ValidRow(Row))
        return;
    // OnDeletion runs while the row is still in the store and readable.
    if (OnDeletion)
        OnDeletion(FRows[size_t(Row)]);
    beginRemoveRows(QModelIndex(), Row, Row);
    FRows.erase(size_t(Row));
    endRemoveRows();
}

void TListItems::Clear()
{
    if (FRows.empty())
        return;
    // A reset replaces per-row removals, and it drops persistent indexes, so a selection or drop
    // highlight goes with the rows.
    beginResetModel();
    if (OnDeletion)
        for (size_t row = 0; row < FRows.size(); ++row)
            OnDeletion(FRows[row]);
    FRows.clear();
    DropChanges();
    endResetModel();
}

TRowStore TListItems::TakeRows()
{
    TRowStore rows;
    if (FRows.empty())
        return rows;
    beginResetModel();
    // The caller gets the rows without OnDeletion being called for them.
    rows.swap(FRows);
    DropChanges();
    endResetModel();
    return rows;
}

void TListItems::SortByColumn(int Column, bool Ascend)
{
    if (Column < 0 || FRows.size() < 2)
        return;
    std::vector<QStringView> texts;
    texts.reserve(FRows.size());
    // Views point into each row's text; they are cleared before ApplyOrder moves the rows.
    for (int row = 0; row < Count(); ++row)
        texts.push_back(Text(row, Column));
    const std::vector<int> order = SortedRows(texts, Ascend);
    texts = {};
    ApplyOrder(order);
}

void TListItems::SortBy(const std::function<int(const TListItem&, const TListItem&)>& Compare)
{
    if (FRows.size() < 2 || !Compare)
        return;
    std::vector<int> order(FRows.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    // Sorting row numbers leaves the rows in place while comparing; stable_sort keeps rows the
    // owner calls equal in their order.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return Compare(FRows[size_t(a)], FRows[size_t(b)]) < 0; });
    ApplyOrder(order);
}

void TListItems::PermuteRows(const std::vector<int>& Order)
{
    // New row i receives old row Order[i]; after the swap the old store, holding only moved-from
    // rows, goes out of scope.
    TRowStore rows;
    rows.reserve_more(Order.size());
    for (int old : Order)
        rows.push_back(std::move(FRows[size_t(old)]));
    FRows.swap(rows);
}
