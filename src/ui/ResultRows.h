// The result list's rows: one TResultRow per match, held by TResultRows, the
// model of the window's list. A worker's batch moves its rows in: the line
// text and the record's numbers change hands, nothing is copied, and the
// rows of one file share one file-name text.
//
// Main thread only.
#pragma once

#include "controls/AfViewsModel.h"
#include "controls/RegionBlocks.h"
#include "search/NUBO_Search.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// One row of the list. Column 0 shows Result.FileName (shortened when drawn),
// column 1 Result.Line in decimal, column 2 Text.
struct TResultRow {
    TSearchResult Result;  // FileName is shared by every row of the same file
    // The whole line the match begins on, without its line break. A text
    // the search packed shares the memory of TResultRows' text chunks.
    QString Text;
};

// The rows themselves, in blocks from regions the system may back with huge
// pages (a list of a million rows takes about 70 MB).
using TResultStore = TBlockStore<TResultRow, TRegionBlocks>;

class TResultRows : public TListRows {
    Q_OBJECT
public:
    // The columns of the window's list.
    enum { ColumnFile, ColumnLine, ColumnText };

    explicit TResultRows(QObject* parent = nullptr);
    ~TResultRows() override;

    int Count() const override { return int(FRows.size()); }
    const TResultRow& Row(int Row) const { return FRows[size_t(Row)]; }
    QString CellText(int Row, int Column) const override;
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

    // Removes every row with one model reset: the rows go to the caller, who
    // destroys them (a slice at a time, so that emptying a list of a million
    // rows does not stall the window), and so do the chunks of their texts
    // (the rows may be destroyed without them: destroying a packed text does
    // not touch its memory).
    TResultStore TakeRows(std::vector<std::shared_ptr<TTextChunks>>& Texts);

    // Called with each row just before it is destroyed by Clear or the
    // model's destruction (tests).
    std::function<void(const TResultRow&)> OnRelease;
    // Called when a sort has put the rows in a new order (Order[i] = the old
    // place of the row now at i), while the layout change is announced.
    std::function<void(const std::vector<int>& Order)> OnPermuted;

protected:
    void PermuteRows(const std::vector<int>& Order) override;

private:
    TResultStore FRows;
    std::vector<std::shared_ptr<TTextChunks>> FTexts;  // the memory of the rows' packed texts
    // The file name of the rows last appended: the worker's text, kept so
    // that its buffer is not reused for another name, and the copy that the
    // list's own rows share (the worker's threads still count references on
    // theirs; sharing it would bounce its count between the cores).
    QString FNameSource;
    QString FName;
};
