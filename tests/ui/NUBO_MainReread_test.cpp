// The window's re-read: the Encoding menu, F5 and the re-read button refresh
// the listed rows in place in the list's (sorted) order, the preview reads
// its file again only when the selected row's code page changed, a file gone
// since the search keeps its rows and is reported, and a new search cancels
// a running re-read.
#include "controls/AfViews.h"
#include "ui/NUBO_Main.h"
#include "ui/NUBO_MainStatus.h"

#include "controls/AfCombo.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "ui/PreviewView.h"

#include <gtest/gtest.h>

#include "UiTestSupport.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

std::unique_ptr<TMainForm> SearchedForm(const QString& Root, const QString& Pattern, uint32_t CodePage)
{
    QFile::remove(TMainForm::SettingsFileName());
    TMainFormOptions Options;
    Options.AnsiCodePage = 932;
    auto Form = std::make_unique<TMainForm>(Options);
    Form->LocationEdt->SetText(Root);
    Form->MaskEdt->SetText(u"*.txt"_s);
    Form->PatternEdt->SetText(Pattern);
    Form->AutoDetectChk->setChecked(CodePage == 0);
    if (CodePage)
        Form->SetCodePage(CodePage);
    Form->StartBtn->click();
    EXPECT_TRUE(WaitUntil([&] { return Form->SearchThread() == nullptr; }));
    return Form;
}

// "file:line:digit:cp:text" per row, in list order.
std::vector<std::string> Rows(const TMainForm& Form)
{
    std::vector<std::string> Out;
    for (int Row = 0; Row < Form.Results()->Count(); ++Row) {
        const TSearchResult R = Form.Results()->Result(Row);
        Out.push_back(QStringLiteral("%1:%2:%3:%4:%5")
                          .arg(QDir(R.FileName).dirName())
                          .arg(R.Line)
                          .arg(R.Digit)
                          .arg(R.CodePage)
                          .arg(Form.Results()->Text(Row))
                          .toStdString());
    }
    return Out;
}

QAction* EncodingItem(const TMainForm& Form, uint32_t CodePage)
{
    for (QAction* Item : Form.EncodeCodePageMnus)
        if (Item->data().toUInt() == CodePage)
            return Item;
    return nullptr;
}

}  // namespace

TEST(MainFormReread, RowsRefreshInPlaceInSortedOrderAndThePreviewOnlyOnANewCodePage)
{
    TTree Tree;
    // Shift_JIS: "ｱ one" / "検索 two two" (two matches on one line); read as
    // UTF-8, the kana and kanji become replacement characters.
    Tree.Write(u"a.txt"_s, "\xB1 one\n\x8C\x9F\x8D\xF5 two two\n");
    const QString B = Tree.Write(u"b.txt"_s, "two\n");
    auto Form = SearchedForm(Tree.Root(), u"one|two"_s, 65001);
    ASSERT_EQ(Form->Results()->Count(), 4);
    ASSERT_TRUE(Form->ViewRereadMnu->isEnabled());
    ASSERT_TRUE(Form->RereadBtn->isEnabled());

    // Sorted by line number, descending: a's rows stand as lines 2, 2, 1.
    Form->FileLst->SortByIndex(1, false);
    const std::string Bad2 = "\uFFFD\uFFFD\uFFFD\uFFFD two two";
    ASSERT_EQ(Rows(*Form), (std::vector<std::string>{"a.txt:2:6:65001:" + Bad2, "a.txt:2:10:65001:" + Bad2,
                                                      "b.txt:1:1:65001:two", "a.txt:1:3:65001:\uFFFD one"}));
    Form->FileLst->SetSelected(2);  // b's row: the preview shows b
    ASSERT_EQ(Form->PreviewFile(), B);
    const QString Report = Form->StatusBar->PanelText(2);

    // b changed since the search: the re-read and, as its row's code page
    // changes, the preview show its new text with the match selected.
    Tree.Write(u"b.txt"_s, "xx two\n");
    EncodingItem(*Form, 932)->trigger();
    EXPECT_EQ(Form->CodePage(), 932u);
    ASSERT_TRUE(WaitUntil([&] { return !Form->Rereading(); }));
    // a's k-th row in the list takes a's k-th match in the text.
    EXPECT_EQ(Rows(*Form), (std::vector<std::string>{"a.txt:1:3:932:ｱ one", "a.txt:2:4:932:検索 two two",
                                                      "b.txt:1:4:932:xx two", "a.txt:2:8:932:検索 two two"}));
    EXPECT_EQ(Form->Preview->PreviewText().Text(), u"xx two\r\n"_s);
    EXPECT_EQ(Form->Preview->SelectedText(), u"two"_s);
    EXPECT_EQ(Form->StatusBar->PanelText(2), Report);

    // The same code page again: the row follows the file, the preview (its
    // code page unchanged) is not read again.
    Tree.Write(u"b.txt"_s, "yyyy two\n");
    EncodingItem(*Form, 932)->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !Form->Rereading(); }));
    EXPECT_EQ(Rows(*Form)[2], "b.txt:1:6:932:yyyy two");
    EXPECT_EQ(Form->Preview->PreviewText().Text(), u"xx two\r\n"_s);

    // The button (F5's command) reads in the last search's code page.
    Form->RereadBtn->click();
    ASSERT_TRUE(WaitUntil([&] { return !Form->Rereading(); }));
    EXPECT_EQ(Rows(*Form)[0], "a.txt:1:3:65001:\uFFFD one");
    EXPECT_EQ(Rows(*Form)[2], "b.txt:1:6:65001:yyyy two");
    EXPECT_EQ(Form->Preview->PreviewText().Text(), u"yyyy two\r\n"_s);
    EXPECT_EQ(Form->Preview->SelStart(), 5);
}

TEST(MainFormReread, AFileGoneSinceTheSearchKeepsItsRowsAndIsReported)
{
    TTree Tree;
    const QString Gone = Tree.Write(u"a.txt"_s, "hit\n");
    Tree.Write(u"b.txt"_s, "hit\n");
    auto Form = SearchedForm(Tree.Root(), u"hit"_s, 65001);
    ASSERT_EQ(Form->Results()->Count(), 2);
    ASSERT_TRUE(QFile::remove(Gone));
    EncodingItem(*Form, 50220)->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !Form->Rereading(); }));
    std::vector<std::string> Listed = Rows(*Form);
    std::sort(Listed.begin(), Listed.end());
    EXPECT_EQ(Listed, (std::vector<std::string>{"a.txt:1:1:65001:hit", "b.txt:1:1:50220:hit"}));
    const QString Report = Form->StatusBar->PanelText(2);
    EXPECT_TRUE(Report.contains(u"読めないファイル 1, 最初: "_s + Gone)) << Report.toStdString();
}

TEST(MainFormReread, WorksOnTheRowsOfItsStartAndANewSearchCancelsIt)
{
    TTree Tree;
    for (int F = 0; F < 100; ++F)
        Tree.Write(QStringLiteral("f%1.txt").arg(F, 3, 10, QChar(u'0')), QByteArray("hit\n").repeated(3000));
    QFile::remove(TMainForm::SettingsFileName());
    TMainFormOptions Options;
    Options.AnsiCodePage = 932;
    TMainForm Form(Options);
    Form.LocationEdt->SetText(Tree.Root());
    Form.MaskEdt->SetText(u"*.txt"_s);
    Form.PatternEdt->SetText(u"hit"_s);
    Form.AutoDetectChk->setChecked(false);
    Form.SetCodePage(65001);

    // Started while the search still adds rows: the rows of its start only.
    Form.StartBtn->click();
    ASSERT_TRUE(WaitUntil([&] { return Form.Results()->Count() > 0; }));
    EXPECT_NE(Form.SearchThread(), nullptr);
    const int Present = Form.Results()->Count();
    EncodingItem(Form, 932)->trigger();
    ASSERT_TRUE(WaitUntil([&] { return Form.SearchThread() == nullptr && !Form.Rereading(); }));
    ASSERT_EQ(Form.Results()->Count(), 300000);
    int Refreshed = 0;
    for (int Row = 0; Row < Form.Results()->Count(); ++Row)
        Refreshed += Form.Results()->Row(Row).CodePage == 932;
    EXPECT_EQ(Refreshed, Present);
    EXPECT_EQ(Form.Results()->Row(Present - 1).CodePage, 932u);

    // A new search while a re-read runs: nothing of that re-read reaches the new rows.
    EncodingItem(Form, 50220)->trigger();
    ASSERT_TRUE(WaitUntil([&] { return Form.Results()->Row(0).CodePage == 50220; }));
    ASSERT_TRUE(Form.Rereading());
    Form.SetCodePage(65001);
    Form.StartBtn->click();
    EXPECT_FALSE(Form.Rereading());
    ASSERT_TRUE(WaitUntil([&] { return Form.SearchThread() == nullptr; }));
    QTest::qWait(50);
    ASSERT_EQ(Form.Results()->Count(), 300000);
    for (int Row = 0; Row < Form.Results()->Count(); ++Row)
        ASSERT_EQ(Form.Results()->Row(Row).CodePage, 65001u) << "row " << Row;
    EXPECT_EQ(Form.StatusBar->PanelText(2).left(4), u"検索終了"_s);
}

TEST(MainFormReread, ASortWhileItRunsLeavesEachRowWithItsOwnMatch)
{
    TTree Tree;
    constexpr int Files = 60, Lines = 2000;
    for (int F = 0; F < Files; ++F) {
        QByteArray Text;
        for (int L = 1; L <= Lines; ++L)
            Text += QStringLiteral("f%1 line %2\n").arg(F).arg(L).toUtf8();
        Tree.Write(QStringLiteral("f%1.txt").arg(F), Text);
    }
    auto Form = SearchedForm(Tree.Root(), u"line"_s, 65001);
    ASSERT_EQ(Form->Results()->Count(), Files * Lines);

    EncodingItem(*Form, 932)->trigger();
    ASSERT_TRUE(WaitUntil([&] { return Form->Results()->Row(0).CodePage == 932; }));
    ASSERT_TRUE(Form->Rereading()) << "ended before the sort";
    Form->FileLst->SortByIndex(1, false);
    ASSERT_TRUE(WaitUntil([&] { return !Form->Rereading(); }));
    // Every row refreshed once, with the match of its own file and line.
    QSet<QString> Seen;
    for (int Row = 0; Row < Form->Results()->Count(); ++Row) {
        const TSearchResult R = Form->Results()->Result(Row);
        const QString Own = QStringLiteral("%1 line %2").arg(QFileInfo(R.FileName).completeBaseName()).arg(R.Line);
        ASSERT_EQ(Form->Results()->Text(Row), Own) << "row " << Row;
        ASSERT_EQ(R.CodePage, 932u) << "row " << Row;
        Seen.insert(Own);
    }
    EXPECT_EQ(Seen.size(), Files * Lines) << "a match given to two rows";
}
