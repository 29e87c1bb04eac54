// The result list's rows: one TResultRow per match, held by TResultRows, the
// model of the window's list. A worker's batch moves its rows in: the line
// texts change hands, nothing is copied, and the rows of one file share one
// file-name text.
//
// Main thread only.
#pragma once

#include "controls/AfViewsModel.h"
#include "controls/RegionBlocks.h"
#include "search/NUBO_Search.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// One row of the list: the match's numbers, its file as a place in the
// list's table of file names, and its line text as a view of memory the list
// keeps (a chunk of packed texts, or a text of its own). Column 0 shows the
// file name (shortened when drawn), column 1 Line in decimal, column 2 the
// text. Forty bytes, and nothing to release: a million rows are 40 MB made
// once, and emptying the list costs no call per row.
struct TResultRow {
    const char16_t* TextData = nullptr;  // the whole line the match begins on, without its line break
    int32_t TextSize = 0;
    int32_t OwnText = -1;  // the list's own text that TextData points into; -1: packed or empty
    uint32_t File = 0;     // the file name's place in the list's table
    uint32_t CodePage = 0;
    int32_t Index = 0;
    int32_t Length = 0;
    int32_t Line = 0;
    int32_t Digit = 0;
};

// The rows themselves, in blocks from regions the system may back with huge
// pages.
using TResultStore = TBlockStore<TResultRow, TRegionBlocks>;

// What the rows' texts and file names live in, handed over with the rows
// when the list is emptied.
struct TResultTexts {
    std::vector<std::shared_ptr<TTextChunks>> Chunks;  // packed line texts
    std::vector<QString> Own;    // line texts the list keeps itself
    std::vector<QString> Files;  // file names
};

class TResultRows : public TListRows {
    Q_OBJECT
public:
    // The columns of the window's list.
    enum { ColumnFile, ColumnLine, ColumnText };

    explicit TResultRows(QObject* parent = nullptr);
    ~TResultRows() override;

    int Count() const override { return int(FRows.size()); }
    // Row must be within 0 .. Count()-1.
    const TResultRow& Row(int Row) const { return FRows[size_t(Row)]; }
    const QString& FileName(int Row) const { return FTexts.Files[FRows[size_t(Row)].File]; }
    QStringView Text(int Row) const
    {
        const TResultRow& R = FRows[size_t(Row)];
        return QStringView(R.TextData, R.TextSize);
    }
    // The row's match as the search gave it (the file name shared).
    TSearchResult Result(int Row) const;
    QString CellText(int Row, int Column) const override;
    // The view asks for every row's index on each layout of a million rows:
    // no further virtual call for the count.
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override
    {
        if (parent.isValid() || size_t(row) >= FRows.size() || unsigned(column) >= unsigned(ColumnCount()))
            return QModelIndex();
        return createIndex(row, column);
    }
    void SortByColumn(int Column, bool Ascend) override;
    void Clear() override;

    // Appends a worker's rows with one insertion notice, moving their texts
    // out of Rows; returns the number of the first appended row. Texts: the
    // chunks the rows' texts were packed into (TSearchBatch::Texts), kept
    // while the rows are.
    int Append(QList<TSearchRow>& Rows, const std::shared_ptr<TTextChunks>& Texts = {});
    // Changes a row in place (say, after the file was read again); its file
    // name stays. Text and the row's text change places: the old text comes
    // back in Text, for the caller to free where it suits (a text made on
    // another thread is best freed there). Announced as a change of the row
    // (see BeginUpdate).
    void SetRow(int Row, const TSearchResult& Result, QString& Text);

    // Removes every row with one model reset: the rows go to the caller, and
    // so does the memory of their texts and file names (added to Texts), which
    // the rows do not touch when destroyed.
    TResultStore TakeRows(TResultTexts& Texts);

    // Called with each row just before it is destroyed by Clear or the
    // model's destruction (tests).
    std::function<void(const TResultRow&)> OnRelease;
    // Called when a sort has put the rows in a new order (Order[i] = the old
    // place of the row now at i), while the layout change is announced.
    std::function<void(const std::vector<int>& Order)> OnPermuted;

protected:
    void PermuteRows(const std::vector<int>& Order) override;

private:
    // Keeps Text as the row's own text (in a free place of FTexts.Own).
    void KeepText(TResultRow& R, QString&& Text);

    TResultStore FRows;
    TResultTexts FTexts;
    std::vector<int32_t> FFreeOwn;  // places of FTexts.Own no row uses
    // The file name of the rows last appended, the worker's text: kept so
    // that its buffer is not reused for another name. The list's rows use
    // its own copy (FTexts.Files.back()).
    QString FNameSource;
};
