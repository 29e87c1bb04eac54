// The result list's rows: a worker's batch moves in without copies, the rows
// of a file share one name, sorting by each column (line numbers as text, as
// the list always sorted them) with the selection following its row, and a
// row changed in place.
#include "controls/AfViews.h"
#include "ui/ResultRows.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

TSearchRow MakeRow(const QString& File, int32_t Line, const QString& Text)
{
    TSearchRow Row;
    Row.Result.FileName = File;
    Row.Result.CodePage = 932;
    Row.Result.Line = Line;
    Row.Result.Digit = 1;
    Row.Text = Text;
    return Row;
}

std::vector<int32_t> Lines(const TResultRows& Rows)
{
    std::vector<int32_t> Result;
    for (int Row = 0; Row < Rows.Count(); ++Row)
        Result.push_back(Rows.Row(Row).Line);
    return Result;
}

}  // namespace

TEST(ResultRows, ABatchMovesInAndTheRowsOfAFileShareOneName)
{
    TResultRows Rows;
    const QString A = u"/data/a.txt"_s, B = u"/data/b.txt"_s;
    QList<TSearchRow> Batch{MakeRow(A, 1, u"one"_s), MakeRow(A, 2, u"two"_s), MakeRow(B, 3, u"three"_s)};
    std::vector<const QChar*> Texts;
    for (const TSearchRow& Row : Batch)
        Texts.push_back(Row.Text.constData());

    QSignalSpy Inserted(&Rows, &QAbstractItemModel::rowsInserted);
    EXPECT_EQ(Rows.Append(Batch), 0);
    ASSERT_EQ(Rows.Count(), 3);
    EXPECT_EQ(Inserted.count(), 1);
    for (int Row = 0; Row < 3; ++Row)
        EXPECT_EQ(Rows.Text(Row).constData(), Texts[size_t(Row)]) << "line text copied, row " << Row;
    EXPECT_EQ(Rows.FileName(0), A);
    EXPECT_EQ(Rows.FileName(2), B);
    // One name per file, the list's own, not the worker's text.
    EXPECT_EQ(Rows.FileName(0).constData(), Rows.FileName(1).constData());
    EXPECT_NE(Rows.FileName(0).constData(), A.constData());
    EXPECT_EQ(Rows.CellText(1, TResultRows::ColumnLine), u"2"_s);
    EXPECT_EQ(Rows.CellText(2, TResultRows::ColumnText), u"three"_s);
    EXPECT_EQ(Rows.CellText(3, TResultRows::ColumnText), QString());

    // The next batch goes on the same name while the file goes on.
    QList<TSearchRow> Next{MakeRow(B, 4, u"four"_s)};
    EXPECT_EQ(Rows.Append(Next), 3);
    EXPECT_EQ(Rows.FileName(3).constData(), Rows.FileName(2).constData());
}

TEST(ResultRows, HeaderSortsByEachColumnAndTheSelectionFollows)
{
    struct TCase {
        int Column;
        bool Ascend;
        std::vector<int32_t> Lines;
    };
    // Files: b, a, b, a; line numbers compare as their texts ("10" < "9").
    const TCase Cases[] = {
        {TResultRows::ColumnFile, true, {10, 2, 9, 100}},
        {TResultRows::ColumnFile, false, {9, 100, 10, 2}},
        {TResultRows::ColumnLine, true, {10, 100, 2, 9}},
        {TResultRows::ColumnLine, false, {9, 2, 100, 10}},
        {TResultRows::ColumnText, true, {100, 2, 10, 9}},  // "Alpha" = "alpha" keep their order
    };
    for (const TCase& C : Cases) {
        auto* Rows = new TResultRows;
        TListViewAf List(Rows);
        for (const char* Caption : {"file", "line", "text"})
            List.AddColumn(QString::fromLatin1(Caption), 100);
        QList<TSearchRow> Batch{MakeRow(u"/b"_s, 9, u"zeta"_s), MakeRow(u"/a"_s, 10, u"beta"_s),
                                MakeRow(u"/b"_s, 100, u"Alpha"_s), MakeRow(u"/a"_s, 2, u"alpha"_s)};
        Rows->Append(Batch);
        List.SetSelected(2);  // line 100
        List.SortByIndex(C.Column, C.Ascend);
        EXPECT_EQ(Lines(*Rows), C.Lines) << "column " << C.Column << " ascending " << C.Ascend;
        ASSERT_GE(List.Selected(), 0);
        EXPECT_EQ(Rows->Row(List.Selected()).Line, 100);
    }
}

TEST(ResultRows, SetRowChangesTheRowInPlace)
{
    TResultRows Rows;
    Rows.AddColumn(u"file"_s);
    Rows.AddColumn(u"line"_s);
    Rows.AddColumn(u"text"_s);
    QList<TSearchRow> Batch{MakeRow(u"/a"_s, 1, u"old"_s), MakeRow(u"/a"_s, 2, u"kept"_s)};
    Rows.Append(Batch);
    QSignalSpy Changed(&Rows, &QAbstractItemModel::dataChanged);

    TSearchResult New;
    New.FileName = u"/ignored"_s;
    New.CodePage = 20932;
    New.Index = 40;
    New.Length = 3;
    New.Line = 7;
    New.Digit = 5;
    QString Text = u"new text"_s;
    Rows.SetRow(0, New, Text);
    EXPECT_EQ(Text, u"old"_s) << "the old text comes back";
    const TSearchResult R = Rows.Result(0);
    EXPECT_EQ(R.FileName, u"/a"_s);
    EXPECT_EQ(R.CodePage, 20932u);
    EXPECT_EQ(R.Index, 40);
    EXPECT_EQ(R.Length, 3);
    EXPECT_EQ(R.Line, 7);
    EXPECT_EQ(R.Digit, 5);
    EXPECT_EQ(Rows.Text(0), u"new text"_s);
    EXPECT_EQ(Rows.Text(1), u"kept"_s);
    ASSERT_EQ(Changed.count(), 1);
    EXPECT_EQ(Changed.at(0).at(0).value<QModelIndex>().row(), 0);
}

// Texts with memory of their own (not packed by the search: a re-read's, a
// long line's) are kept by the list: a changed row's old text comes back
// without a copy, an emptied row gives its place to the next own text, and
// emptying the list hands every own text over.
TEST(ResultRows, OwnTextsChangePlacesWithoutCopies)
{
    TResultRows Rows;
    auto Own = [](const char* Text) { return QString::fromLatin1(Text); };  // memory of its own
    QList<TSearchRow> Batch{MakeRow(u"/a"_s, 1, Own("first")), MakeRow(u"/a"_s, 2, Own("second")),
                            MakeRow(u"/a"_s, 3, u"packed"_s)};
    const QChar* First = Batch[0].Text.constData();
    Rows.Append(Batch);
    ASSERT_EQ(Rows.Text(0).constData(), First);

    QString Text = Own("changed");
    const QChar* Changed = Text.constData();
    Rows.SetRow(0, Rows.Result(0), Text);
    EXPECT_EQ(Text, u"first"_s);
    EXPECT_EQ(Text.constData(), First) << "the old text was copied";
    EXPECT_EQ(Rows.Text(0), u"changed"_s);
    EXPECT_EQ(Rows.Text(0).constData(), Changed);

    QString None;
    Rows.SetRow(1, Rows.Result(1), None);
    EXPECT_EQ(None, u"second"_s);
    EXPECT_TRUE(Rows.Text(1).isEmpty());
    QString Again = Own("again");
    Rows.SetRow(2, Rows.Result(2), Again);
    EXPECT_EQ(Again, u"packed"_s);
    const std::vector<QString> Expected{u"changed"_s, QString(), u"again"_s};
    for (int Row = 0; Row < 3; ++Row)
        EXPECT_EQ(Rows.Text(Row), Expected[size_t(Row)]) << "row " << Row;

    TResultTexts Texts;
    const TResultStore Taken = Rows.TakeRows(Texts);
    EXPECT_EQ(Taken.size(), 3u);
    EXPECT_EQ(Rows.Count(), 0);
    std::vector<QString> Kept(Texts.Own.begin(), Texts.Own.end());
    std::sort(Kept.begin(), Kept.end());
    EXPECT_EQ(Kept, (std::vector<QString>{u"again"_s, u"changed"_s})) << "each own text once";
    EXPECT_EQ(Texts.Files, std::vector<QString>{u"/a"_s});
}
