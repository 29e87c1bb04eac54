// The rows of a TListViewAf: a flat table model that holds, per row, a
// caption, sub-item texts and one data pointer owned by the list's owner.
//
// Built for large lists (a million rows and more): rows live in one vector,
// a batch of rows is appended with a single insertion notice, a sort permutes
// the vector under one layout change, and emptying the list is one model
// reset. Nothing here creates a widget.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <utility>
#include <vector>

// Ordinal comparison of UTF-16 code units in which only the ASCII letters
// a to z are folded to A to Z. Returns the difference of the first folded
// units that differ, else the difference of the lengths (a prefix goes
// first), else 0. Numbers compare as text: "10" < "9".
int CompareText(QStringView a, QStringView b);

// The sub-item texts of a row. The first two live in the row itself, so a
// row of up to three columns costs no allocation of its own (a list of a
// million rows would otherwise make a million small lists); any further
// ones go to a list made on demand.
class TSubItems {
public:
    TSubItems() = default;
    TSubItems(std::initializer_list<QString> Texts);
    TSubItems(const QStringList& Texts);
    TSubItems(const TSubItems& Other);
    TSubItems(TSubItems&& Other) noexcept = default;
    TSubItems& operator=(const TSubItems& Other);
    TSubItems& operator=(TSubItems&& Other) noexcept = default;

    qsizetype size() const { return FCount; }
    bool isEmpty() const { return FCount == 0; }
    // Index must be within 0 .. size()-1.
    const QString& operator[](qsizetype Index) const
    {
        return Index < Inline ? FInline[Index] : (*FMore)[Index - Inline];
    }
    QString& operator[](qsizetype Index) { return Index < Inline ? FInline[Index] : (*FMore)[Index - Inline]; }
    void append(QString Text);
    // Grows with empty texts or drops texts from the end.
    void resize(qsizetype Count);
    QStringList toList() const;

    friend bool operator==(const TSubItems& A, const TSubItems& B);

private:
    static constexpr qsizetype Inline = 2;
    QString FInline[Inline];
    std::unique_ptr<QStringList> FMore;  // texts from Inline on; null while there are none
    qsizetype FCount = 0;
};

// One row. Column 0 shows Caption, column n >= 1 shows SubItems[n - 1]
// (empty when the row has fewer sub-items). Data belongs to the owner of the
// list, who releases it in TListItems::OnDeletion.
struct TListItem {
    QString Caption;
    TSubItems SubItems;
    void* Data = nullptr;
};

// Where a TBlockStore's blocks come from: the ordinary heap.
struct THeapBlocks {
    static void* Allocate(size_t Bytes) { return ::operator new(Bytes); }
    static void Release(void* Block, size_t /*Bytes*/) noexcept { ::operator delete(Block); }
};

// Rows of any type in blocks of a fixed size. Appending never moves the
// rows already held: a growing vector of a million rows would move each row
// about once more and touch twice the memory. TBlocks::Allocate(Bytes) gives
// a block's memory (or throws std::bad_alloc), TBlocks::Release takes it back.
template <typename T, typename TBlocks = THeapBlocks>
class TBlockStore {
public:
    TBlockStore() = default;
    TBlockStore(const TBlockStore&) = delete;
    TBlockStore& operator=(const TBlockStore&) = delete;
    TBlockStore(TBlockStore&& Other) noexcept { swap(Other); }
    TBlockStore& operator=(TBlockStore&& Other) noexcept
    {
        TBlockStore(std::move(Other)).swap(*this);
        return *this;
    }
    ~TBlockStore() { clear(); }

    size_t size() const { return FSize; }
    bool empty() const { return FSize == 0; }
    T& operator[](size_t Row) { return FBlocks[Row >> BlockShift][Row & BlockMask]; }
    const T& operator[](size_t Row) const { return FBlocks[Row >> BlockShift][Row & BlockMask]; }
    T& back() { return (*this)[FSize - 1]; }
    // Makes room for Count more rows, so that the next Count push_backs
    // allocate nothing (and cannot fail).
    void reserve_more(size_t Count)
    {
        const size_t Need = (FSize + Count + BlockMask) >> BlockShift;
        FBlocks.reserve(Need);
        while (FBlocks.size() < Need)
            FBlocks.push_back(static_cast<T*>(TBlocks::Allocate(BlockBytes)));
    }
    void push_back(T&& Item)
    {
        reserve_more(1);
        new (&(*this)[FSize]) T(std::move(Item));
        ++FSize;
    }
    void pop_back()
    {
        --FSize;
        std::destroy_at(&(*this)[FSize]);
        // An emptied block goes back at once: released rows give their memory back.
        if ((FSize >> BlockShift) + 1 < FBlocks.size()) {
            TBlocks::Release(FBlocks.back(), BlockBytes);
            FBlocks.pop_back();
        }
    }
    // Moves the rows after Row one place up.
    void erase(size_t Row)
    {
        for (size_t i = Row; i + 1 < FSize; ++i)
            (*this)[i] = std::move((*this)[i + 1]);
        pop_back();
    }
    // Drops every row and gives the memory back.
    void clear()
    {
        for (size_t row = 0; row < FSize; ++row)
            std::destroy_at(&(*this)[row]);
        for (T* block : FBlocks)
            TBlocks::Release(block, BlockBytes);
        std::vector<T*>().swap(FBlocks);
        FSize = 0;
    }
    void swap(TBlockStore& Other) noexcept
    {
        FBlocks.swap(Other.FBlocks);
        std::swap(FSize, Other.FSize);
    }

private:
    static constexpr size_t BlockShift = 10;
    static constexpr size_t BlockSize = size_t(1) << BlockShift;
    static constexpr size_t BlockMask = BlockSize - 1;
    static constexpr size_t BlockBytes = BlockSize * sizeof(T);
    // Raw memory: a row is made where it goes, so a block's memory is
    // written once, not first filled with empty rows.
    std::vector<T*> FBlocks;
    size_t FSize = 0;
};

using TRowStore = TBlockStore<TListItem>;

// Row numbers 0 .. Texts.size()-1 in the order of CompareText on their texts
// (descending: reversed), rows with equal texts in their own order.
std::vector<int> SortedRows(const std::vector<QStringView>& Texts, bool Ascend);

// What a TListViewAf shows: a table of rows and text columns. TListItems is
// the general one; an owner with rows of its own type derives from this, so
// the list shows its rows without a copy of their texts.
class TListRows : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TListRows(QObject* parent = nullptr);

    // Columns. A column's width is the view's business, not the model's.
    int ColumnCount() const { return int(FColumns.size()); }
    int AddColumn(const QString& Caption);
    void ClearColumns();
    QString ColumnCaption(int Column) const;

    // Rows. Row numbers are positions in the list as shown (0-based).
    virtual int Count() const = 0;
    // The text a cell shows; empty for a row or column out of range.
    virtual QString CellText(int Row, int Column) const = 0;
    // A stable sort by the column's text as CompareText orders it; the
    // selection and every other persistent index follow their rows.
    virtual void SortByColumn(int Column, bool Ascend) = 0;
    // Removes every row with one model reset.
    virtual void Clear() = 0;

    // Between BeginUpdate and EndUpdate text changes are collected and
    // announced as one change of the affected rows at the outermost EndUpdate.
    void BeginUpdate();
    void EndUpdate();

    // QAbstractItemModel
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

protected:
    // A row's texts changed (collected while an update is open).
    void RowChanged(int Row);
    // Puts the rows in the order given (Order[i] = old row now at i) through
    // PermuteRows, under one layout change that moves the persistent indexes.
    void ApplyOrder(const std::vector<int>& Order);
    virtual void PermuteRows(const std::vector<int>& Order) = 0;
    // Forgets collected changes (the rows are gone).
    void DropChanges() { FChangedFirst = FChangedLast = -1; }
    bool ValidRow(int Row) const { return Row >= 0 && Row < Count(); }

private:
    QStringList FColumns;
    int FUpdateCount = 0;
    int FChangedFirst = -1;
    int FChangedLast = -1;
};

class TListItems : public TListRows {
    Q_OBJECT
public:
    explicit TListItems(QObject* parent = nullptr);
    // Raises OnDeletion for every row still held.
    ~TListItems() override;

    // Called once for every row that leaves the list (Delete, Clear, the
    // list's destruction), before the row is gone. The owner releases
    // Item.Data here. Clearing calls it in a tight loop, once per row. On the
    // list's destruction it runs from the list's destructor: a handler that
    // captured its window must then touch nothing of the window but what the
    // row's data needs.
    std::function<void(TListItem& Item)> OnDeletion;

    int Count() const override { return int(FRows.size()); }
    const TListItem& Item(int Row) const { return FRows[size_t(Row)]; }
    void* Data(int Row) const { return FRows[size_t(Row)].Data; }
    // Caption for column 0, sub-item Column-1 for Column >= 1; an empty text
    // for a missing sub-item or a row or column out of range.
    const QString& Text(int Row, int Column) const;
    QString CellText(int Row, int Column) const override { return Text(Row, Column); }

    // Appends one row / a batch of rows (one insertion notice for the batch).
    // Return the row number of the first appended row.
    int Add(TListItem Item);
    int AddItems(std::vector<TListItem> Items);

    void SetCaption(int Row, const QString& Text);
    void SetSubItem(int Row, int SubIndex, const QString& Text);  // grows SubItems as needed
    void SetData(int Row, void* Data);

    // Removes one row (OnDeletion first).
    void Delete(int Row);
    // Removes every row: OnDeletion per row, then one model reset.
    void Clear() override;
    // Removes every row with one model reset and no OnDeletion: the rows go
    // to the caller, who releases their data (say, a slice at a time, so
    // that emptying a list of a million rows does not stall the window).
    TRowStore TakeRows();

    // Stable sorts: rows that compare equal keep their order. Selection,
    // current row and every other persistent index follow their rows.
    // SortByColumn orders by CompareText on the column's text.
    void SortByColumn(int Column, bool Ascend) override;
    // Compare returns < 0 when the first row goes before the second.
    void SortBy(const std::function<int(const TListItem&, const TListItem&)>& Compare);

protected:
    void PermuteRows(const std::vector<int>& Order) override;

private:
    TRowStore FRows;
};
