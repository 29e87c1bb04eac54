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

// The rows of a list in blocks of a fixed size. Appending never moves the
// rows already held: a growing vector of a million rows would move each row
// about once more and touch twice the memory.
class TRowStore {
public:
    TRowStore() = default;
    TRowStore(const TRowStore&) = delete;
    TRowStore& operator=(const TRowStore&) = delete;
    TRowStore(TRowStore&& Other) noexcept { swap(Other); }
    TRowStore& operator=(TRowStore&& Other) noexcept
    {
        TRowStore(std::move(Other)).swap(*this);
        return *this;
    }
    ~TRowStore() { clear(); }

    size_t size() const { return FSize; }
    bool empty() const { return FSize == 0; }
    TListItem& operator[](size_t Row) { return FBlocks[Row >> BlockShift][Row & BlockMask]; }
    const TListItem& operator[](size_t Row) const { return FBlocks[Row >> BlockShift][Row & BlockMask]; }
    void push_back(TListItem&& Item);
    TListItem& back() { return (*this)[FSize - 1]; }
    void pop_back();
    // Moves the rows after Row one place up.
    void erase(size_t Row);
    // Drops every row and gives the memory back.
    void clear();
    void swap(TRowStore& Other) noexcept
    {
        FBlocks.swap(Other.FBlocks);
        std::swap(FSize, Other.FSize);
    }

private:
    static constexpr size_t BlockShift = 10;
    static constexpr size_t BlockSize = size_t(1) << BlockShift;
    static constexpr size_t BlockMask = BlockSize - 1;
    // Raw memory: a row is made where it goes, so a block's memory is
    // written once, not first filled with empty rows.
    std::vector<TListItem*> FBlocks;
    size_t FSize = 0;
};

class TListItems : public QAbstractTableModel {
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

    // Columns. A column's width is the view's business, not the model's.
    int ColumnCount() const { return int(FColumns.size()); }
    int AddColumn(const QString& Caption);
    void ClearColumns();
    QString ColumnCaption(int Column) const;

    // Rows. Row numbers are positions in the list as shown (0-based).
    int Count() const { return int(FRows.size()); }
    const TListItem& Item(int Row) const { return FRows[size_t(Row)]; }
    void* Data(int Row) const { return FRows[size_t(Row)].Data; }
    // Caption for column 0, sub-item Column-1 for Column >= 1; an empty text
    // for a missing sub-item or a row or column out of range.
    const QString& Text(int Row, int Column) const;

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
    void Clear();
    // Removes every row with one model reset and no OnDeletion: the rows go
    // to the caller, who releases their data (say, a slice at a time, so
    // that emptying a list of a million rows does not stall the window).
    TRowStore TakeRows();

    // Between BeginUpdate and EndUpdate text changes are collected and
    // announced as one change of the affected rows at the outermost EndUpdate.
    void BeginUpdate();
    void EndUpdate();

    // Stable sorts: rows that compare equal keep their order. Selection,
    // current row and every other persistent index follow their rows.
    // SortByColumn orders by CompareText on the column's text.
    void SortByColumn(int Column, bool Ascend);
    // Compare returns < 0 when the first row goes before the second.
    void SortBy(const std::function<int(const TListItem&, const TListItem&)>& Compare);

    // QAbstractItemModel
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    // Puts the rows in the order given (Order[i] = old row now at i).
    void ApplyOrder(const std::vector<int>& Order);
    void RowChanged(int Row);
    bool ValidRow(int Row) const { return Row >= 0 && Row < Count(); }

    TRowStore FRows;
    QStringList FColumns;
    int FUpdateCount = 0;
    int FChangedFirst = -1;
    int FChangedLast = -1;
};
