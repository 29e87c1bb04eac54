// TListViewAf and its row model: text comparison, sorting and the header
// arrow, the hover timer, drop target, ScrollIn, begin-drag, owner drawing
// and the release of every row's data.
#include "controls/AfViews.h"

#include <QAbstractItemModelTester>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace {

// Row i carries the data pointer Id(i), so an order of rows reads as ids.
void* Id(intptr_t i) { return reinterpret_cast<void*>(i + 1); }
// Inverse of Id: IdOf(Id(3)) gives 3, and a null data pointer reads back as -1.
intptr_t IdOf(void* p) { return reinterpret_cast<intptr_t>(p) - 1; }

// Caption fills column 0, and Line and Text become the row's two sub-items, shown in columns 1 and
// 2.
struct TRow {
    QString Caption, Line, Text;
};

// Builds a list with the first `columns` columns and gives row i the data Id(i), adding all rows
// in one AddItems batch. It is resized to 600 pixels wide, so the 250 + 50 + 500 = 800 pixels of
// the three columns need horizontal scrolling.
std::unique_ptr<TListViewAf> MakeList(const std::vector<TRow>& rows = {}, int columns = 3)
{
    auto list = std::make_unique<TListViewAf>();
    // The captions and widths here cover up to three columns, indexed by c.
    const char* const captions[] = {"ファイル名", "行番号", "文字列"};
    const int widths[] = {250, 50, 500};
    for (int c = 0; c < columns; ++c)
        list->AddColumn(QString::fromUtf8(captions[c]), widths[c]);
    // The rows are collected first so that the model receives them as a single batch rather than
    // one Add per row.
    std::vector<TListItem> items;
    for (size_t i = 0; i < rows.size(); ++i)
        items.push_back({rows[i].Caption, {rows[i].Line, rows[i].Text}, Id(intptr_t(i))});
    list->Items()->AddItems(std::move(items));
    list->resize(600, 300);
    return list;
}

// Reads the model's current row order as the ids MakeList gave. For example, rows b, c, a sorted
// ascending read as {2, 0, 1}.
std::vector<intptr_t> Order(const TListViewAf& list)
{
    std::vector<intptr_t> ids;
    for (int r = 0; r < list.Items()->Count(); ++r)
        ids.push_back(IdOf(list.Items()->Data(r)));
    return ids;
}

// The header's arrow as (section, ascending); section -1 = no arrow.
std::pair<int, bool> Arrow(const TListViewAf& list)
{
    // The header keeps an order even when the section is -1, so callers that expect no arrow
    // compare only the first member.
    return {list.header()->sortIndicatorSection(), list.header()->sortIndicatorOrder() == Qt::AscendingOrder};
}

// Clicks the middle of a header section, in the header viewport's coordinates.
// sectionViewportPosition already accounts for any horizontal scrolling of the header.
void ClickHeader(TListViewAf& list, int column)
{
    QHeaderView* head = list.header();
    const QPoint at(head->sectionViewportPosition(column) + head->sectionSize(column) / 2, head->height() / 2);
    QTest::mouseClick(head->viewport(), Qt::LeftButton, {}, at);
}

}  // namespace

// ---- CompareText ------------------------------------------------------------

TEST(AfViewsCompareText, FoldsOnlyAsciiLettersAndReturnsDifferences)
{
    // Each case is checked in both argument orders, so the swapped call must give exactly
    // -Expected.
    struct Case {
        const char16_t* A;
        const char16_t* B;
        int Expected;
    } cases[] = {
        {u"", u"", 0},
        {u"abc", u"ABC", 0},
        {u"abc", u"abd", 'C' - 'D'},
        {u"10", u"9", '1' - '9'},            // numbers compare as text
        {u"ab", u"abcd", -2},                // a prefix goes first, by the length difference
        {u"_", u"a", '_' - 'A'},             // folded to upper case: '_' sorts after letters
        {u"é", u"É", 0xE9 - 0xC9},           // accented letters are not folded
        {u"ａ", u"Ａ", 0xFF41 - 0xFF21},     // nor full-width ones
        {u"Path/File", u"path/file", 0},
        {u"abcdefghij", u"ABCDEFGHIk", 'J' - 'K'},  // difference past the first units
    };
    // The exact difference is compared, not just its sign, because CompareText returns the
    // difference of the first unequal folded units or of the lengths.
    for (const Case& c : cases) {
        const QString a = QString::fromUtf16(c.A), b = QString::fromUtf16(c.B);
        EXPECT_EQ(CompareText(a, b), c.Expected) << a.toStdString() << " vs " << b.toStdString();
        EXPECT_EQ(CompareText(b, a), -c.Expected) << b.toStdString() << " vs " << a.toStdString();
    }
}

// ---- Sorting ----------------------------------------------------------------

TEST(AfViewsSort, SortsByColumnTextStably)
{
    // These rows are ids 0 to 4. Folding makes a/A and b/B ties, and é (0xE9) sorts after every
    // folded ASCII letter.
    const std::vector<TRow> rows = {
        {"b", "10", "x"}, {"B", "9", "y"}, {"a", "100", "x"}, {"é", "9", "Y"}, {"A", "2", "x"},
    };
    struct Case {
        int Column;
        bool Ascend;
        std::vector<intptr_t> Expected;
    } cases[] = {
        {0, true, {2, 4, 0, 1, 3}},   // a, A, b, B keep their order among equals; é last
        {0, false, {3, 0, 1, 2, 4}},  // descending keeps equal rows in their order too
        {1, true, {0, 2, 4, 1, 3}},   // "10" < "100" < "2" < "9"
        {1, false, {1, 3, 4, 2, 0}},
        {2, true, {0, 2, 4, 1, 3}},   // the x rows in their order, then y and Y as equals
    };
    // Each case builds a fresh list, so one sort never starts from the order left by the previous
    // case.
    for (const Case& c : cases) {
        auto list = MakeList(rows);
        // SortByIndex also sets the header arrow to (column, ascend), which the next line checks.
        list->SortByIndex(c.Column, c.Ascend);
        EXPECT_EQ(Order(*list), c.Expected) << "column " << c.Column << (c.Ascend ? " asc" : " desc");
        EXPECT_EQ(Arrow(*list), std::make_pair(c.Column, c.Ascend));
    }
}

// The sort works on packed prefixes of the texts and sorts tied runs again
// further on; it must give exactly what a plain stable sort by CompareText
// gives, also for long common prefixes, shared strings, embedded NUL units,
// texts that are prefixes of others and case differences deep inside.
TEST(AfViewsSort, MatchesPlainStableSortOnLargeInput)
{
    // The fixed seed makes the 3000 generated texts the same on every run.
    std::mt19937 rng(7);
    const QString stems[] = {"/home/user/projects/nubo/src/module", "/home/user/projects/nubo/src/Module",
                             "/home/user/projects/nubo/src/module/deeper/and/deeper/still", "", "x"};
    // The tails add a NUL unit, a full-width letter, digits and case variants, so ties and
    // near-ties appear deep inside long common stems.
    const QString tails[] = {"a", "A", "b", QString(QChar(0)), QStringLiteral("ｚ"), "0", "10", "9", "aB"};
    std::vector<TListItem> items;
    QString shared;
    for (int i = 0; i < 3000; ++i) {
        QString text;
        // `shared` holds the last freshly built text, so every seventh row after the first reuses
        // the same string data. This gives runs of fully equal captions that the stable sort must
        // keep in insertion order.
        if (i % 7 == 0 && !shared.isNull()) {
            text = shared;  // same string data as an earlier row
        } else {
            text = stems[rng() % std::size(stems)];
            for (int n = int(rng() % 4); n > 0; --n)
                text += tails[rng() % std::size(tails)];
            shared = text;
        }
        items.push_back({text, {}, Id(i)});
    }
    // Each direction gets its own fresh one-column model, filled from the same items, so the
    // descending run does not start from the ascending result.
    for (bool ascend : {true, false}) {
        TListItems model;
        model.AddColumn("c");
        model.AddItems(items);
        std::vector<TListItem> expected = items;
        // For descending, the arguments are swapped instead of negating the result. Equal captions
        // then still keep insertion order, which is what the list is expected to do.
        std::stable_sort(expected.begin(), expected.end(), [ascend](const TListItem& a, const TListItem& b) {
            return ascend ? CompareText(a.Caption, b.Caption) < 0 : CompareText(b.Caption, a.Caption) < 0;
        });
        model.SortByColumn(0, ascend);
        ASSERT_EQ(model.Count(), int(expected.size()));
        int mismatches = 0;
        for (int r = 0; r < model.Count(); ++r)
            mismatches += model.Data(r) != expected[size_t(r)].Data;
        EXPECT_EQ(mismatches, 0) << (ascend ? "ascending" : "descending");
    }
}

// The rows are ids 0 "b"/"10"/"q", 1 "c"/"9"/"p" and 2 "a"/"1"/"r". Column 1 compares as text, so
// "1" < "10" < "9".
TEST(AfViewsSort, HeaderClicksSortAndMoveTheArrow)
{
    auto list = MakeList({{"b", "10", "q"}, {"c", "9", "p"}, {"a", "1", "r"}});
    list->show();
    std::vector<int> clicked;
    list->OnColumnClick = [&](int column) { clicked.push_back(column); };
    // Before any click there is no sort column and no arrow.
    EXPECT_EQ(list->SortIndex(), -1);
    EXPECT_EQ(Arrow(*list).first, -1);

    struct Step {
        int Column;
        std::pair<int, bool> Arrow;
        std::vector<intptr_t> Order;
    } steps[] = {
        {0, {0, true}, {2, 0, 1}},   // first click: ascending
        {0, {0, false}, {1, 0, 2}},  // same header again: descending
        {1, {1, false}, {1, 0, 2}},  // another header keeps the direction: "9" > "10" > "1"
        {2, {2, false}, {2, 0, 1}},
        {2, {2, true}, {1, 0, 2}},
    };
    // Clicking the current sort column flips the direction, and clicking another column keeps the
    // direction. That is why step three stays descending.
    for (const Step& s : steps) {
        ClickHeader(*list, s.Column);
        EXPECT_EQ(Arrow(*list), s.Arrow) << "click on " << s.Column;
        EXPECT_EQ(std::make_pair(list->SortIndex(), list->SortAscend()), s.Arrow);
        EXPECT_EQ(Order(*list), s.Order) << "click on " << s.Column;
    }
    // OnColumnClick reports every click in order, repeats included.
    EXPECT_EQ(clicked, (std::vector<int>{0, 0, 1, 2, 2}));
}

TEST(AfViewsSort, SortIndexWrites)
{
    // These rows are ids 0 "b"/"2", 1 "a"/"1" and 2 "c"/"3", so sorting ascending by either column
    // 0 or column 1 gives {1, 0, 2}.
    const std::vector<TRow> rows = {{"b", "2", ""}, {"a", "1", ""}, {"c", "3", ""}};
    struct Case {
        const char* Name;
        int Start;        // SortIndex set first (-1: none)
        int Value;        // then written
        bool AddRow;      // a row "0" is appended in between
        int Arrow;        // the section showing the arrow
        std::vector<intptr_t> Order;
    } cases[] = {
        {"valid column sorts", -1, 1, false, 1, {1, 0, 2}},
        {"-1 removes the arrow, keeps rows", 0, -1, false, -1, {1, 0, 2}},
        {"column count is no column", 0, 3, false, -1, {1, 0, 2}},
        {"same value does not re-sort", 0, 0, true, 0, {1, 0, 2, 3}},
    };
    // In the last case the appended row "0" (id 3) would move to the top if writing the same index
    // sorted again, so {1, 0, 2, 3} shows that no sort happened.
    for (const Case& c : cases) {
        auto list = MakeList(rows);
        if (c.Start >= 0)
            list->SetSortIndex(c.Start);
        if (c.AddRow)
            list->Items()->Add({"0", {}, Id(3)});
        list->SetSortIndex(c.Value);
        // SortIndex reads back the written value even when it names no column, such as -1 or 3
        // with three columns.
        EXPECT_EQ(list->SortIndex(), c.Value) << c.Name;
        EXPECT_EQ(Arrow(*list).first, c.Arrow) << c.Name;
        EXPECT_EQ(Order(*list), c.Order) << c.Name;
    }
}

// The list has no columns at all, so sorting by 0 finds no column.
TEST(AfViewsSort, NoColumnsNothingSorts)
{
    TListViewAf list;
    list.Items()->AddItems({{"b", {}, Id(0)}, {"a", {}, Id(1)}});
    list.SortByIndex(0, true);
    EXPECT_EQ(Order(list), (std::vector<intptr_t>{0, 1}));
    EXPECT_EQ(Arrow(list).first, -1);
    EXPECT_EQ(list.SortIndex(), 0);  // stored, but no column
}

TEST(AfViewsSort, SortTypeKeepsItsOwnOrder)
{
    // The captions are b (0), c (1) and a (2), so sorting by text gives {2, 0, 1}.
    auto list = MakeList({{"b", "1", ""}, {"c", "3", ""}, {"a", "2", ""}});
    list->show();
    list->SetSortType(stText);
    EXPECT_EQ(Order(*list), (std::vector<intptr_t>{2, 0, 1}));  // by caption at once
    // "B" folds equal to "b" and is placed after it, so the appended row lands at index 2 rather
    // than at the end.
    list->Items()->Add({"B", {"0"}, Id(3)});
    EXPECT_EQ(Order(*list), (std::vector<intptr_t>{2, 0, 3, 1}));  // and after appending

    // The sort column only moves the arrow; a header click moves nothing.
    list->SetSortIndex(1);
    EXPECT_EQ(Arrow(*list), std::make_pair(1, true));
    EXPECT_EQ(Order(*list), (std::vector<intptr_t>{2, 0, 3, 1}));
    int clicks = 0;
    list->OnColumnClick = [&](int) { ++clicks; };
    // The click still raises OnColumnClick once but changes neither the arrow nor the sort index
    // while a sort type is set.
    ClickHeader(*list, 2);
    EXPECT_EQ(Arrow(*list), std::make_pair(1, true));
    EXPECT_EQ(list->SortIndex(), 1);
    EXPECT_EQ(Order(*list), (std::vector<intptr_t>{2, 0, 3, 1}));
    EXPECT_EQ(clicks, 1);
}

// The rows' column-1 texts have lengths 1, 2 and 3.
TEST(AfViewsSort, OnCompareDecidesWithTheColumn)
{
    auto list = MakeList({{"a", "1", ""}, {"b", "22", ""}, {"c", "333", ""}});
    std::vector<int> columns;
    // OnCompare replaces the text comparison and receives the sort column. A negative result puts
    // a first, so b minus a orders the longest text first: "333", "22", "1" gives ids {2, 1, 0}.
    list->OnCompare = [&](const TListItem& a, const TListItem& b, int column) {
        columns.push_back(column);
        return int(b.SubItems[0].size() - a.SubItems[0].size());  // longest first
    };
    list->SortByIndex(1, true);
    EXPECT_EQ(Order(*list), (std::vector<intptr_t>{2, 1, 0}));
    ASSERT_FALSE(columns.empty());
    EXPECT_TRUE(std::all_of(columns.begin(), columns.end(), [](int c) { return c == 1; }));
}

// A single row is enough, since only arrow events and column widths are observed here.
TEST(AfViewsSort, ArrowEventAndColumnResize)
{
    auto list = MakeList({{"a", "1", ""}});
    list->show();
    int drawn = 0;
    list->OnDrawArrow = [&] { ++drawn; };
    // OnDrawArrow is raised on every SetSortArrow call, so two identical calls count 2.
    list->SetSortArrow(1, false);
    list->SetSortArrow(1, false);  // raised also when nothing changed
    EXPECT_EQ(drawn, 2);
    EXPECT_EQ(Arrow(*list), std::make_pair(1, false));

    // A width set from code does not raise OnDrawArrow; only a divider drag by the mouse does.
    list->setColumnWidth(0, 200);  // not the user dragging a divider
    EXPECT_EQ(drawn, 2);

    QHeaderView* head = list->header();
    const int before = head->sectionSize(0);
    // The press is one pixel inside section 0's right edge, on its divider. Dragging 30 pixels
    // right widens the section, raises OnDrawArrow a third time, and leaves the arrow and row
    // order as they were.
    const QPoint divider(head->sectionViewportPosition(0) + before - 1, head->height() / 2);
    QTest::mousePress(head->viewport(), Qt::LeftButton, {}, divider);
    QTest::mouseMove(head->viewport(), divider + QPoint(30, 0));
    QTest::mouseRelease(head->viewport(), Qt::LeftButton, {}, divider + QPoint(30, 0));
    EXPECT_GT(head->sectionSize(0), before);
    EXPECT_EQ(drawn, 3);
    EXPECT_EQ(Arrow(*list), std::make_pair(1, false));
    EXPECT_EQ(Order(*list), (std::vector<intptr_t>{0}));
}

// ---- Rows: deletion notices, model contract, selection ------------------------

TEST(AfViewsRows, EveryRowIsReleasedExactlyOnce)
{
    // Releases are counted per id, so a row released twice shows a count of 2 instead of
    // disappearing among the others.
    std::map<intptr_t, int> released;
    auto track = [&](TListItem& item) { ++released[IdOf(item.Data)]; };
    const std::vector<TRow> rows = {{"a", "", ""}, {"b", "", ""}, {"c", "", ""}, {"d", "", ""}};

    auto list = MakeList(rows);
    list->Items()->OnDeletion = track;
    // Delete releases only the removed row, here id 1.
    list->Items()->Delete(1);
    EXPECT_EQ(released, (std::map<intptr_t, int>{{1, 1}}));
    list->Items()->Clear();
    list->Items()->Clear();  // an empty list releases nothing
    EXPECT_EQ(released, (std::map<intptr_t, int>{{0, 1}, {1, 1}, {2, 1}, {3, 1}}));
    EXPECT_EQ(list->Items()->Count(), 0);

    released.clear();
    // The list being replaced is empty by now, so destroying it adds nothing to `released`.
    list = MakeList(rows);
    list->Items()->OnDeletion = track;
    // Sorting first shows that the release on destruction covers every row, whatever order the
    // rows are in.
    list->SortByIndex(0, false);
    list.reset();  // destroying the list releases what it still holds
    EXPECT_EQ(released, (std::map<intptr_t, int>{{0, 1}, {1, 1}, {2, 1}, {3, 1}}));
}

// Rows are held in blocks of some thousand: deleting at and around a
// block's edges, then appending again, keeps every row's texts and data in
// order and releases each deleted row once.
TEST(AfViewsRows, DeletingAcrossBlocksKeepsTheRest)
{
    // Two columns are added so that each row has a caption and one sub-item, and both can be
    // checked against the data after the deletions.
    TListItems model;
    model.AddColumn("c");
    model.AddColumn("n");
    std::vector<intptr_t> expected;
    std::vector<TListItem> items;
    for (int i = 0; i < 2100; ++i) {
        // Row i has caption i and sub-item 2i, so its texts can be recomputed from its id alone.
        items.push_back({QString::number(i), {QString::number(i * 2)}, Id(i)});
        expected.push_back(i);
    }
    model.AddItems(std::move(items));
    std::vector<intptr_t> released;
    model.OnDeletion = [&](TListItem& item) { released.push_back(IdOf(item.Data)); };

    // The deletions mix the ends (2099 and 0), neighbouring rows (1024, then 1023 after it) and
    // rows deep inside. Each index counts from the order left by the deletions before it, and
    // `expected` mirrors every step.
    const int deletions[] = {2099, 1024, 1023, 0, 1500, 2047, 1021, 2090};  // rows as numbered at the time
    for (int row : deletions) {
        released.clear();
        const intptr_t gone = expected[size_t(row)];
        model.Delete(row);
        expected.erase(expected.begin() + row);
        // Each Delete must release exactly the one row it removed.
        ASSERT_EQ(released, std::vector<intptr_t>{gone}) << "row " << row;
    }
    // A moved-from vector is valid but not necessarily empty, so it is cleared before reuse.
    items.clear();
    for (int i = 5000; i < 5003; ++i) {
        items.push_back({QString::number(i), {QString::number(i * 2)}, Id(i)});
        expected.push_back(i);
    }
    model.AddItems(std::move(items));

    ASSERT_EQ(model.Count(), int(expected.size()));
    for (int r = 0; r < model.Count(); ++r) {
        ASSERT_EQ(IdOf(model.Data(r)), expected[size_t(r)]) << "row " << r;
        // Checking both texts against the id catches texts that stayed behind when the row data
        // moved.
        ASSERT_EQ(model.Text(r, 0), QString::number(expected[size_t(r)])) << "row " << r;
        ASSERT_EQ(model.Text(r, 1), QString::number(expected[size_t(r)] * 2)) << "row " << r;
    }
    released.clear();
    // Clear releases every remaining row once. Sorting both sides compares them regardless of the
    // order in which rows were released.
    model.Clear();
    std::sort(released.begin(), released.end());
    std::vector<intptr_t> remaining = expected;
    std::sort(remaining.begin(), remaining.end());
    EXPECT_EQ(released, remaining);
}

// Taking the rows empties the list with one reset and leaves the rows, and
// releasing their data, to the caller.
TEST(AfViewsRows, TakenRowsGoWholeToTheCaller)
{
    auto list = MakeList({{"a", "1", "x"}, {"b", "2", "y"}, {"c", "3", "z"}});
    list->show();
    // A selected row is set so that the test can see TakeRows report the selection change to -1.
    list->SetSelected(1);
    int deletions = 0;
    list->Items()->OnDeletion = [&](TListItem&) { ++deletions; };
    QSignalSpy reset(list->Items(), &QAbstractItemModel::modelReset);
    QSignalSpy selected(list.get(), &TListViewAf::SelectedRowChanged);

    // TakeRows moves the rows to the caller: one model reset, and no OnDeletion call for any row.
    TRowStore rows = list->Items()->TakeRows();
    EXPECT_EQ(list->Items()->Count(), 0);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(deletions, 0);
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected[0][0].toInt(), -1);
    EXPECT_EQ(list->RowAt(QPoint(5, 5)), -1);
    ASSERT_EQ(rows.size(), 3u);
    for (size_t r = 0; r < 3; ++r) {
        EXPECT_EQ(IdOf(rows[r].Data), intptr_t(r));
        // Row r keeps its own sub-items: r + 1 and the letter 'x' + r, that is x, y, z.
        EXPECT_EQ(rows[r].SubItems.toList(), QStringList({QString::number(r + 1), QString(QChar(u'x' + int(r)))}));
    }
    // Taking from an empty list returns nothing and emits no second reset.
    EXPECT_EQ(list->Items()->TakeRows().size(), 0u);
    EXPECT_EQ(reset.count(), 1) << "taking from an empty list resets nothing";
    // Destroying the list releases nothing, because the rows already went to `rows`.
    list.reset();
    EXPECT_EQ(deletions, 0);
}

TEST(AfViewsRows, ModelKeepsItsContract)
{
    TListViewAf list;
    QStringList failures;
    // A message handler must be a plain function pointer, so the lambda cannot capture. It reaches
    // the failure list through this static pointer instead.
    static QStringList* sink = nullptr;
    sink = &failures;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
        if (m.contains("FAIL"))
            sink->append(m);
    });
    {
        // In Warning mode the tester reports contract failures as warnings, which the handler
        // collects. The tester's scope ends before the old handler is restored, so its checks stop
        // first.
        QAbstractItemModelTester tester(list.Items(), QAbstractItemModelTester::FailureReportingMode::Warning);
        // The columns are added after the tester is attached, so column insertion is checked as
        // well.
        list.AddColumn("a", 50);
        list.AddColumn("b", 50);
        std::vector<TListItem> batch;
        for (int i = 0; i < 50; ++i)
            batch.push_back({QString::number(i % 7), {QString::number(i)}, Id(i)});
        list.Items()->AddItems(std::move(batch));
        list.SetSelected(10);
        list.SortByIndex(1, false);
        list.Items()->SetSubItem(3, 4, "x");  // beyond the row's sub-items
        list.Items()->Delete(0);
        list.Items()->Clear();
    }
    qInstallMessageHandler(previous);
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
}

TEST(AfViewsRows, TextsOfMissingSubItemsAndBatchedChanges)
{
    // A row added with no sub-items has no texts for columns 1 and 2.
    auto list = MakeList({{"a", "1", "x"}, {"b", "2", "y"}, {"c", "3", "z"}});
    list->Items()->Add({"d", {}, Id(3)});
    // A missing sub-item and a row past the end both read as a null QString.
    EXPECT_EQ(list->Items()->Text(3, 2), QString());
    EXPECT_EQ(list->Items()->Text(9, 0), QString());

    QSignalSpy changed(list->Items(), &QAbstractItemModel::dataChanged);
    // Between BeginUpdate and EndUpdate no dataChanged is emitted.
    list->Items()->BeginUpdate();
    list->Items()->SetSubItem(2, 1, "Z");
    list->Items()->SetSubItem(0, 0, "9");
    EXPECT_EQ(changed.count(), 0);
    list->Items()->EndUpdate();
    // The single notice spans from the top touched row to the bottom one, rows 0 to 2, which also
    // covers the untouched row 1.
    ASSERT_EQ(changed.count(), 1);  // one notice for the rows touched
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 0);
    EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 2);
    EXPECT_EQ(list->Items()->Text(2, 2), "Z");
    EXPECT_EQ(list->Items()->Text(0, 1), "9");
}

// Sub-items past the two a row holds itself go to a list of their own: a
// copy must not share it, and shrinking must forget the dropped texts.
TEST(AfViewsRows, SubItemsBeyondTheRowsOwnPlaces)
{
    struct TCase {
        QStringList Texts;
        qsizetype Resize;
    };
    // Each case gives the starting texts and the size the changed copy is cut to. For {} and 3,
    // the copy {"x"} becomes ["x", "", ""].
    const TCase cases[] = {
        {{}, 3}, {{"1"}, 0}, {{"1", "2"}, 1}, {{"1", "2", "3"}, 2}, {{"1", "2", "3", "4"}, 6}, {{"1", "2", "3"}, 1},
    };
    for (const TCase& c : cases) {
        const TSubItems original(c.Texts);
        ASSERT_EQ(original.toList(), c.Texts);
        TSubItems copy = original;
        copy.append("x");
        // Every text except the appended "x" gets a prime mark, so after resize each place shows
        // whether it came from the original texts, from the "x", or is new and empty.
        for (qsizetype i = 0; i < copy.size() - 1; ++i)
            copy[i] += "'";
        EXPECT_EQ(original.toList(), c.Texts) << "a changed copy changed the original";
        EXPECT_FALSE(copy == original);

        copy.resize(c.Resize);
        ASSERT_EQ(copy.size(), c.Resize);
        for (qsizetype i = 0; i < c.Resize; ++i)
            EXPECT_EQ(copy[i], i < c.Texts.size() ? c.Texts[i] + "'" : i == c.Texts.size() ? QString("x") : QString())
                << c.Texts.join(',').toStdString() << " resized to " << c.Resize << " at " << i;
        copy.resize(c.Resize + 2);
        EXPECT_EQ(copy[c.Resize], QString()) << "a dropped text came back";
        EXPECT_EQ(copy[c.Resize + 1], QString());
    }

    // Through the model: a sub-item set far out reads back, the rest are empty.
    auto list = MakeList({{"a", "1", "x"}});
    // Columns 4 and 5 are added so that column 4, which shows sub-item 3, exists.
    list->AddColumn("4", 10);
    list->AddColumn("5", 10);
    // Setting sub-item 3 on a row with two sub-items fills sub-item 2 with an empty text, as the
    // next check shows.
    list->Items()->SetSubItem(0, 3, "far");
    EXPECT_EQ(list->Items()->Item(0).SubItems.toList(), QStringList({"1", "x", "", "far"}));
    EXPECT_EQ(list->Items()->Text(0, 4), "far");
    EXPECT_EQ(list->Items()->Text(0, 3), QString());
    EXPECT_EQ(list->Items()->Text(0, 5), QString());
}

TEST(AfViewsRows, SelectionFollowsItsRowAndSignals)
{
    // The rows are c (0), a (1) and b (2). The click selects "b", and the Up key then selects "a".
    auto list = MakeList({{"c", "", ""}, {"a", "", ""}, {"b", "", ""}});
    list->show();
    QSignalSpy selected(list.get(), &TListViewAf::SelectedRowChanged);
    QSignalSpy current(list.get(), &TListViewAf::CurrentRowChanged);
    // ItemRect is in viewport coordinates, so its centre is clicked directly on the viewport.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->ItemRect(2).center());
    EXPECT_EQ(list->Selected(), 2);
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected[0][0].toInt(), 2);
    ASSERT_EQ(current.count(), 1);
    EXPECT_EQ(current[0][0].toInt(), 2);

    list->setFocus();
    QTest::keyClick(list.get(), Qt::Key_Up);
    EXPECT_EQ(list->Selected(), 1);
    EXPECT_EQ(selected.last()[0].toInt(), 1);

    list->SortByIndex(0, true);  // "a" moves to the top, selected with it
    EXPECT_EQ(list->Selected(), 0);
    EXPECT_EQ(IdOf(list->Items()->Data(list->Selected())), 1);

    list->Items()->Clear();
    EXPECT_EQ(selected.last()[0].toInt(), -1);

    QSignalSpy popup(list.get(), &TListViewAf::ContextPopup);
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(5, 5), QPoint(105, 205));
    // A keyboard context menu event still carries both a local and a global position. ContextPopup
    // reports the global one, (105, 205).
    QApplication::sendEvent(list->viewport(), &menu);
    ASSERT_EQ(popup.count(), 1);
    EXPECT_EQ(popup[0][0].toPoint(), QPoint(105, 205));

    // Destroying the list tells its (maybe half destroyed) owner nothing.
    list->Items()->Add({"x", {}, nullptr});
    list->SetSelected(0);
    int notices = 0;
    QObject::connect(list.get(), &TListViewAf::SelectedRowChanged, [&] { ++notices; });
    QObject::connect(list.get(), &TListViewAf::CurrentRowChanged, [&] { ++notices; });
    list.reset();
    EXPECT_EQ(notices, 0);
}

// The list is shown and the pending events are handled first, so layout is already idle before the
// batch arrives.
TEST(AfViewsRows, AppendedRowsAreLaidOut)
{
    auto list = MakeList({{"a", "", ""}});
    list->show();
    QApplication::processEvents();
    // Left to the event loop, the rows soon count in the scroll range.
    std::vector<TListItem> many;
    for (int i = 0; i < 200; ++i)
        many.push_back({QString::number(i), {}, nullptr});
    list->Items()->AddItems(std::move(many));
    // The scroll range grows only once the event loop has run the deferred layout, so the test
    // waits for it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->verticalScrollBar()->maximum() > 100; }, 3000));

    list->Items()->Clear();
    QApplication::processEvents();
    list->Items()->Add({"a", {}, Id(0)});
    list->Items()->AddItems({{"b", {}, Id(1)}, {"c", {}, Id(2)}});
    // No event loop in between: the pending layout is done on demand.
    const QRect r = list->ItemRect(2);
    ASSERT_FALSE(r.isEmpty());
    EXPECT_EQ(list->RowAt(r.center()), 2);
    // Three row heights below the last row is past every row, so RowAt answers -1.
    EXPECT_EQ(list->RowAt(QPoint(5, r.bottom() + 3 * r.height())), -1);  // below the last row
}

// Rows beyond the most the list ever laid out are laid out without delay
// once many of them wait (their layout memory is new); a list that held as
// many before waits as usual.
TEST(AfViewsRows, ManyRowsBeyondTheMostEverHeldAreLaidOutAtOnce)
{
    auto list = MakeList({});
    list->show();
    QApplication::processEvents();
    // The layout timer is found by its object name, so this test depends on that name.
    auto* timer = list->findChild<QTimer*>("LayoutTimer");
    ASSERT_NE(timer, nullptr);
    auto Batch = [](int count) {
        std::vector<TListItem> rows;
        for (int i = 0; i < count; ++i)
            rows.push_back({QString::number(i), {}, nullptr});
        return rows;
    };

    // A small batch waits: the timer is started with an interval of at least 30 ms.
    list->Items()->AddItems(Batch(100));
    EXPECT_TRUE(timer->isActive());
    EXPECT_GE(timer->interval(), 30);
    list->FlushLayout();

    // 150000 rows exceed the 100 ever held, so the timer is set to 0 and fires at once.
    list->Items()->AddItems(Batch(150000));
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 0);
    list->FlushLayout();
    EXPECT_FALSE(timer->isActive());

    list->Items()->Clear();
    QApplication::processEvents();
    // The list held 150100 rows before the Clear, so 150000 rows wait as usual. Adding 150000 more
    // brings the total to 300000, beyond that mark, so the next batch gets interval 0.
    list->Items()->AddItems(Batch(150000));
    EXPECT_TRUE(timer->isActive());
    EXPECT_GE(timer->interval(), 30);
    list->FlushLayout();
    list->Items()->AddItems(Batch(150000));
    EXPECT_EQ(timer->interval(), 0);
}

// ---- Owner drawing and the drop target ------------------------------------------

TEST(AfViewsDraw, OwnerPaintsEveryRowWithItsState)
{
    auto list = MakeList({{"a", "", ""}, {"b", "", ""}, {"c", "", ""}, {"d", "", ""}});
    list->show();
    struct Painted {
        QRect Rect;
        TOwnerDrawState State;
    };
    std::map<int, Painted> painted;
    // With owner drawing on, OnDrawItem receives each row being painted, with its rect and state.
    list->SetOwnerDraw(true);
    list->OnDrawItem = [&](QPainter*, int row, const QRect& r, const TOwnerDrawState& s) { painted[row] = {r, s}; };
    list->SetSelected(1);
    list->SetDropTarget(2);
    list->SetDropTarget(3);  // the highlight moves: at most one row has it
    list->horizontalScrollBar()->setValue(40);
    // grab() paints the list at once, so all four rows reach OnDrawItem before the checks.
    list->grab();

    ASSERT_EQ(painted.size(), 4u);
    // Each row rect spans every column, 800 pixels. After scrolling 40 pixels sideways its left
    // edge is -40, the same rect ItemRect gives.
    const int allColumns = 250 + 50 + 500;
    for (const auto& [row, p] : painted) {
        EXPECT_EQ(p.Rect.width(), allColumns) << row;
        EXPECT_EQ(p.Rect.left(), -list->horizontalScrollBar()->value()) << row;
        EXPECT_EQ(p.Rect, list->ItemRect(row)) << row;
        EXPECT_EQ(p.State.Selected, row == 1) << row;
        EXPECT_EQ(p.State.DropHilited, row == 3) << row;
    }
    EXPECT_EQ(list->DropTarget(), 3);

    // Sorting descending gives d, c, b, a, so "d" moves from row 3 to row 0, and the drop target
    // moves with it.
    list->SortByIndex(0, false);  // d c b a: the highlight stays with its row
    EXPECT_EQ(list->DropTarget(), 0);
    list->SetDropTarget(-1);
    EXPECT_EQ(list->DropTarget(), -1);
    list->SetDropTarget(2);
    // Clear also drops the drop target, back to -1.
    list->Items()->Clear();
    EXPECT_EQ(list->DropTarget(), -1);
}

TEST(AfViewsDraw, ChangesAllOverALongListRepaintTheRowsInSight)
{
    // 5000 rows are far more than fit in the 300-pixel-high view, so most rows are out of sight.
    std::vector<TRow> rows(5000, TRow{"old", "", ""});
    auto list = MakeList(rows);
    list->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list.get()));
    std::set<int> painted;
    list->SetOwnerDraw(true);
    list->OnDrawItem = [&](QPainter*, int row, const QRect&, const TOwnerDrawState&) { painted.insert(row); };
    list->grab();
    // The first grab measures how many rows are in sight, and the bounds check that this is a
    // small window onto the list.
    const int inSight = int(painted.size());
    ASSERT_GT(inSight, 2);
    ASSERT_LT(inSight, 100);

    // One change at the top, one far below: announced as one range of rows.
    list->scrollTo(list->Rows()->index(1, 0), QAbstractItemView::PositionAtTop);
    QCoreApplication::processEvents();
    painted.clear();
    list->Items()->BeginUpdate();
    list->Items()->SetCaption(2, QStringLiteral("new"));
    list->Items()->SetCaption(4990, QStringLiteral("new"));
    list->Items()->EndUpdate();
    EXPECT_TRUE(QTest::qWaitFor([&] { return painted.count(2) == 1; }, 3000)) << "the changed row in sight was not repainted";
    // The announced range 2 to 4990 covers almost every row, yet only the rows in sight repaint.
    // One extra row is allowed for the changed alignment after scrolling.
    EXPECT_LE(int(painted.size()), inSight + 1);
    EXPECT_EQ(painted.count(4990), 0u);
    EXPECT_EQ(painted.count(0), 0u);  // scrolled out of sight
}

// ---- Hover timer ------------------------------------------------------------------

TEST(AfViewsHover, StartsOnceAndFiresOnce)
{
    TListViewAf list;
    // The hover timer is found by its object name.
    auto* timer = list.findChild<QTimer*>("HoverTimer");
    ASSERT_NE(timer, nullptr);
    int fired = 0;
    list.OnMouseHover = [&] { ++fired; };

    // A time-out of 0 gives the timer a 400 ms interval.
    list.StartHoverTracking(0);
    EXPECT_TRUE(list.HoverTracking());
    EXPECT_EQ(timer->interval(), 400);
    QTest::qWait(150);
    list.StartHoverTracking(0);  // same time-out: keeps counting
    // Restarting with the same time-out after about 150 ms leaves about 250 ms, so at most 300
    // remain.
    EXPECT_LE(timer->remainingTime(), 300);
    list.StartHoverTracking(1000);  // another time-out: starts over
    EXPECT_GT(timer->remainingTime(), 800);
    list.CancelHoverTracking();
    EXPECT_FALSE(list.HoverTracking());

    // After firing once, tracking is off, so OnMouseHover does not fire again during the next 100
    // ms.
    list.StartHoverTracking(20);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fired > 0; }, 2000));
    EXPECT_FALSE(list.HoverTracking());
    QTest::qWait(100);
    EXPECT_EQ(fired, 1);

    // SetHoverTracking(true) restarts the timer with its last interval, 20 ms. Turning it off
    // before it fires keeps the count at 1.
    list.SetHoverTracking(true);  // re-arms with the interval it has
    EXPECT_EQ(timer->interval(), 20);
    list.SetHoverTracking(false);
    QTest::qWait(60);
    EXPECT_EQ(fired, 1);
}

// ---- ScrollIn ----------------------------------------------------------------------

TEST(AfViewsScrollIn, AnswersAndScrollsOneLine)
{
    std::vector<TRow> rows;
    for (int i = 0; i < 100; ++i)
        rows.push_back({QString::number(i), "", ""});
    // Points within 10 pixels of the viewport's edges count as edge bands.
    const int range = 10;
    enum Where { Header, Outside, Centre, Left, Right, Top, Bottom, TopLeft };
    struct Case {
        const char* Name;
        Where At;
        int StartV, StartH;  // scroll positions before
        TDirectionTest Answer;
        int DeltaV, DeltaH;  // lines scrolled
    } cases[] = {
        {"on the header", Header, 5, 0, dtOuter, 0, 0},
        {"outside the list", Outside, 5, 0, dtOuter, 0, 0},
        {"inside", Centre, 5, 100, dtInner, 0, 0},
        {"bottom edge", Bottom, 5, 0, dtDown, 1, 0},
        {"top edge", Top, 5, 0, dtUp, -1, 0},
        {"top edge at the top", Top, 0, 0, dtInner, 0, 0},
        {"left edge", Left, 5, 100, dtLeft, 0, -1},
        {"left edge scrolled fully left, near the top too", TopLeft, 5, 0, dtInner, 0, 0},
        {"right edge", Right, 5, 0, dtRight, 0, 1},
    };
    // Each case builds a fresh list scrolled to its start positions, so one case's scrolling does
    // not carry into the next.
    for (const Case& c : cases) {
        auto list = MakeList(rows);
        list->show();
        QApplication::processEvents();
        QScrollBar* v = list->verticalScrollBar();
        QScrollBar* h = list->horizontalScrollBar();
        // Both bars need room to move either way from the start positions, for example 100 pixels
        // sideways for the left-edge case.
        ASSERT_GT(v->maximum(), 10);
        ASSERT_GT(h->maximum(), 100);
        v->setValue(c.StartV);
        h->setValue(c.StartH);
        // The viewport geometry is in the list widget's coordinates, which match the mapToGlobal
        // call below.
        const QRect area = list->viewport()->geometry();  // in the list's coordinates
        QPoint p;
        switch (c.At) {
        case Header: p = QPoint(area.center().x(), list->header()->geometry().center().y()); break;
        case Outside: p = QPoint(area.center().x(), list->height() + 20); break;
        case Centre: p = area.center(); break;
        case Left: p = QPoint(area.left() + 2, area.center().y()); break;
        case Right: p = QPoint(area.right() - 2, area.center().y()); break;
        case Top: p = QPoint(area.center().x(), area.top() + 2); break;
        case Bottom: p = QPoint(area.center().x(), area.bottom() - 2); break;
        case TopLeft: p = QPoint(area.left() + 2, area.top() + 2); break;
        }
        const int v0 = v->value(), h0 = h->value();
        // ScrollIn takes a global position and the edge band width. It answers which edge zone the
        // point is in and scrolls by at most one line.
        EXPECT_EQ(list->ScrollIn(list->mapToGlobal(p), range), c.Answer) << c.Name;
        // Vertical scrolling moves by exactly one single step per line, in the expected direction.
        EXPECT_EQ(v->value() - v0, c.DeltaV * v->singleStep()) << c.Name;
        // Sideways one line of text, not a page.
        const int dh = h->value() - h0;
        // (dh > 0) - (dh < 0) is the sign of dh: -1, 0 or 1.
        EXPECT_EQ((dh > 0) - (dh < 0), c.DeltaH) << c.Name;
        EXPECT_LE(std::abs(dh), list->fontMetrics().height()) << c.Name;
    }
}

// ---- Begin drag ----------------------------------------------------------------------

TEST(AfViewsDrag, BeginDragReportsButtonAndRow)
{
    // PressRow -1 presses 40 pixels below the last row, where there is no row.
    struct Case {
        const char* Name;
        Qt::MouseButton Button;
        int PressRow;  // -1: the empty area below the rows
        int Distance;
        std::vector<std::pair<TMouseButton, int>> Expected;
    } cases[] = {
        {"left drag", Qt::LeftButton, 2, 30, {{mbLeft, 2}}},
        {"right drag", Qt::RightButton, 1, 30, {{mbRight, 1}}},
        {"too short", Qt::LeftButton, 2, 1, {}},
        {"not on a row", Qt::LeftButton, -1, 30, {}},
    };
    for (const Case& c : cases) {
        auto list = MakeList({{"a", "", ""}, {"b", "", ""}, {"c", "", ""}});
        list->show();
        std::vector<std::pair<TMouseButton, int>> began;
        list->OnBeginDrag = [&](TMouseButton b, int row) { began.emplace_back(b, row); };
        // ItemRect gives the press point in viewport coordinates, the same as the mouse events
        // use.
        const QPoint start = c.PressRow >= 0 ? list->ItemRect(c.PressRow).center()
                                             : QPoint(20, list->ItemRect(2).bottom() + 40);
        QWidget* vp = list->viewport();
        QTest::mousePress(vp, c.Button, {}, start);
        // The move goes in two steps so that a drag can begin partway. The third move checks that
        // OnBeginDrag is not raised again during the same press.
        QTest::mouseMove(vp, start + QPoint(c.Distance / 2, 0));
        QTest::mouseMove(vp, start + QPoint(c.Distance, 0));
        QTest::mouseMove(vp, start + QPoint(c.Distance, c.Distance));  // still the same drag
        QTest::mouseRelease(vp, c.Button, {}, start + QPoint(c.Distance, c.Distance));
        // A 1-pixel move and a press on no row both report nothing. Otherwise exactly one
        // begin-drag is reported, carrying the button and the pressed row.
        EXPECT_EQ(began, c.Expected) << c.Name;
    }
}
