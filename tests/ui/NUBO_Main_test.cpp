// The main window as a whole: command line, panel and menus in step, the code
// page, searching into the list, Stop, a search replacing a running one, the
// default and cancel keys, and the error report.
#include "controls/AfCombo.h"
#include "controls/AfViews.h"
#include "search/Errors.h"
#include "search/FileUtils.h"
#include "ui/NUBO_Main.h"
#include "ui/NUBO_MainStatus.h"
#include "ui/PreviewView.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTemporaryDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "UiTestSupport.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The ANSI code page MakeForm passes unless a test gives another; the code-page cases fall back to
// it.
const uint32_t Japanese = 932;  // the ANSI stand-in the tests run with, unless said otherwise

bool SearchEnded(const TMainForm& Form)
{
    // Polls through WaitUntil until the form holds no search thread, and returns WaitUntil's
    // result.
    return WaitUntil([&] { return Form.SearchThread() == nullptr; });
}

// "path:line:text" per row, and the row's record checked against its texts.
std::vector<std::string> ListedRows(const TMainForm& Form)
{
    std::vector<std::string> Rows;
    const TResultRows* Items = Form.Results();
    for (int Row = 0; Row < Items->Count(); ++Row) {
        const TSearchResult Result = Items->Result(Row);
        // The row's record and its three cells must agree, so a record whose display drifts from
        // its data fails here.
        EXPECT_EQ(Result.FileName, Items->CellText(Row, 0));
        EXPECT_EQ(QString::number(Result.Line), Items->CellText(Row, 1));
        EXPECT_EQ(Items->Text(Row), Items->CellText(Row, 2));
        // The same "path:line:text" form as TCollector, so the two vectors can be compared
        // directly.
        Rows.push_back(QStringLiteral("%1:%2:%3").arg(Items->CellText(Row, 0), Items->CellText(Row, 1), Items->CellText(Row, 2)).toStdString());
    }
    return Rows;
}

// What the engine itself delivers for a request, in its order.
class TCollector : public TSearchConsumer {
public:
    // Rows in arrival order, batch after batch.
    std::vector<std::string> Rows;
    // The final report, which the tests read for DetectFile and DetectLine.
    TSearchEnd End;
    // The first argument is ignored; each batch's rows are appended in their order.
    void SearchBatch(uint64_t, const TSearchBatch& Batch) override
    {
        for (const TSearchRow& Row : Batch.Rows)
            Rows.push_back(QStringLiteral("%1:%2:%3").arg(Row.Result.FileName).arg(Row.Result.Line).arg(Row.Text).toStdString());
    }
    void SearchEnded(uint64_t, const TSearchEnd& AEnd) override { End = AEnd; }
};

// Starts a TSearchThread on the given request and waits for it, so the collector holds the
// complete result without any window.
TCollector EngineRows(const TSearchInfo& Info)
{
    TCollector Collector;
    TSearchThread Thread(Info, &Collector);
    Thread.WaitFor();
    return Collector;
}

// 300,000 rows in 300 files: a search long enough for Stop, a second Start
// or the window's end to land in it.
constexpr int BigTreeRows = 300000;
// Built once on first use and never freed, so every test needing a long search shares one tree.
// Each of the 300 files holds BigTreeRows / 300 = 1000 copies of the line, 300 × 1000 = 300,000
// rows.
const TTree& BigTree()
{
    static const TTree* Tree = [] {
        auto* T = new TTree;
        const QByteArray Lines = QByteArray("hit and more text\n").repeated(BigTreeRows / 300);
        // I % 10 spreads the files over folders d0 to d9, so a search reaches them only with
        // SubfolderToo set.
        for (int I = 0; I < 300; ++I)
            T->Write(QStringLiteral("d%1/f%2.txt").arg(I % 10).arg(I), Lines);
        return T;
    }();
    return *Tree;
}

std::unique_ptr<TMainForm> MakeForm(const QStringList& Args = {}, const QString& CurrentDir = {},
                                     uint32_t Ansi = Japanese)
{
    TMainFormOptions Options;
    Options.Args = Args;
    Options.CurrentDir = CurrentDir;
    Options.AnsiCodePage = Ansi;
    // Each form starts without a settings file: one made earlier in the same
    // test writes its settings when it closes.
    QFile::remove(TMainForm::SettingsFileName());
    // The window takes its arguments, current folder and ANSI code page from Options.
    return std::make_unique<TMainForm>(Options);
}

void ShowAndActivate(TMainForm& Form)
{
    // Shows the form and waits until it is exposed and active, so key and focus tests act on a
    // real window; a failed wait returns only from this helper.
    Form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
    Form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Form));
}

// Only the three texts are set; the histories change only when a search starts.
void SetSearch(TMainForm& Form, const QString& Folder, const QString& Mask, const QString& Pattern)
{
    Form.LocationEdt->SetText(Folder);
    Form.MaskEdt->SetText(Mask);
    Form.PatternEdt->SetText(Pattern);
}

// Keys through the window system, shortcuts first, as the user's are.
QWindow* KeyWindow()
{
    // Pending events are handled first, so a popup or focus change from the last step is seen.
    QApplication::processEvents();
    // An open popup gets the keys, as it would from the window system.
    if (QWidget* Popup = QApplication::activePopupWidget())
        return Popup->windowHandle();
    QWidget* Focus = QApplication::focusWidget();
    // With no focus widget, the application's focus window is used.
    return Focus ? Focus->window()->windowHandle() : QGuiApplication::focusWindow();
}

void Press(Qt::Key Key)
{
    QTest::keyClick(KeyWindow(), Key);
    QApplication::processEvents();
}

void Type(const char* Text)
{
    // One key click per character, each aimed at the window of the moment, so a popup opened by
    // one letter receives the next.
    for (const char* C = Text; *C; ++C)
        QTest::keyClick(KeyWindow(), *C);
}

// ---- Command line --------------------------------------------------------------

struct TCommandCase {
    const char* Name;
    // The arguments, with %T replaced by the tree root before use.
    QStringList Args;  // "%T" stands for the fixture's folder
    // Expected box texts, with %T replaced the same way.
    const char* Location;
    const char* Mask;
    const char* Pattern;
    // Whether a search must be running right after the form is made.
    bool Starts;
};

TEST(MainFormCommandLine, FillsTheBoxesAndStartsWhenComplete)
{
    TTree Tree;
    Tree.Write(u"a.txt"_s, "hello\n");
    Tree.Write(u"sub/b.txt"_s, "hello there\n");
    const TCommandCase Cases[] = {
        {"pattern and path with mask", {u"hello"_s, u"%T/*.txt"_s}, "%T", "*.txt", "hello", true},
        {"path with mask alone", {u"%T/*.txt"_s}, "%T", "*.txt", "", false},
        {"folder alone", {u"%T/"_s}, "%T", "", "", false},
        {"F expands against the current folder", {u"-F"_s, u"sub/*.txt"_s, u"-P"_s, u"hello"_s}, "%T/sub", "*.txt", "hello", true},
        {"positional path not expanded", {u"x"_s, u"sub/*.txt"_s}, "sub", "*.txt", "x", true},
        {"P takes a value that looks like a switch", {u"-P"_s, u"-D"_s, u"%T/*.c"_s}, "%T", "*.c", "-D", true},
        {"several masks", {u"hello"_s, u"%T/*.txt;*.md"_s}, "%T", "*.txt;*.md", "hello", true},
    };
    // The relative folder "sub" is searched in the test's own current folder,
    // where it does not exist: its report must not stop the test in a modal box.
    QStringList Reports;
    // Collects reports instead of showing modal boxes, for the relative folder case.
    ErrorReportHook = [&](QWidget*, const QString& Message) { Reports << Message; };
    for (const TCommandCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        QStringList Args = C.Args;
        Args.replaceInStrings(u"%T"_s, Tree.Root());
        // The tree root is the current folder, so -F resolves into the tree.
        auto Form = MakeForm(Args, Tree.Root());
        auto Expand = [&](const char* Text) { return QString::fromUtf8(Text).replace(u"%T"_s, Tree.Root()); };
        EXPECT_EQ(Form->LocationEdt->Text(), Expand(C.Location));
        EXPECT_EQ(Form->MaskEdt->Text(), Expand(C.Mask));
        EXPECT_EQ(Form->PatternEdt->Text(), Expand(C.Pattern));
        // Compared before the wait below, while a started search is still listed as running.
        EXPECT_EQ(Form->SearchThread() != nullptr, C.Starts);
        // Starting commits the texts to the histories; reading the line does not.
        EXPECT_EQ(Form->PatternEdt->Items().contains(Expand(C.Pattern)), C.Starts);
        // Every started search ends before this form is destroyed and the next case begins.
        ASSERT_TRUE(SearchEnded(*Form));
        // No case passes -D, so subfolders stay off.
        EXPECT_FALSE(Form->SearchInfo().SubfolderToo);
    }
    ErrorReportHook = nullptr;
}

TEST(MainFormCommandLine, ARunningSearchFromTheCommandLineListsItsRows)
{
    TTree Tree;
    Tree.Write(u"a.txt"_s, "x\nhello\n");
    auto Form = MakeForm({u"hello"_s, Tree.Root() + u"/*.txt"_s});
    ASSERT_TRUE(SearchEnded(*Form));
    EXPECT_EQ(ListedRows(*Form), std::vector<std::string>{(Tree.Root() + u"/a.txt:2:hello"_s).toStdString()});
    // Panel 0 shows the end report's DetectFile/DetectLine counts, one file and one line here.
    EXPECT_EQ(Form->StatusBar->PanelText(0), u"1/1"_s);
    EXPECT_EQ(Form->StatusBar->PanelText(2), u"検索終了 (1/1)"_s);
}

struct TSwitchCase {
    const char* Name;
    QStringList Args;
    // The five option flags, in the order of the boxes and menu items checked below.
    std::array<bool, 5> Options;  // D E W I L
    bool AutoDetect;
    uint32_t CodePage;
    // Index of the expected entry in the encoding box and in EncodeCodePageMnus.
    int BoxIndex;
    // Whether the form counts as changed right after construction.
    bool Modified;
};

TEST(MainFormCommandLine, AFolderAloneGoesWholeIntoTheFolderBox)
{
    TTree Tree;
    Tree.Write(u"docs/a.txt"_s, "hit\n");
    const struct {
        QStringList Args;
        QString CurrentDir;
    } Cases[] = {
        {{Tree.Root() + u"/docs"_s}, {}},
        {{u"docs"_s}, Tree.Root()},  // relative to the current folder
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Args.join(u' ').toStdString());
        auto Form = MakeForm(C.Args, C.CurrentDir);
        // An absolute folder and one relative to the current folder both end as the same absolute
        // path, with no mask and no search.
        EXPECT_EQ(Form->LocationEdt->Text(), Tree.Root() + u"/docs"_s);
        EXPECT_EQ(Form->MaskEdt->Text(), QString());
        EXPECT_EQ(Form->SearchThread(), nullptr);
    }
}

TEST(MainFormCommandLine, SwitchesSetBoxesMenusAndCodePage)
{
    // Letters work in either case: "-dIw" sets D, W and I. A trailing dash clears a letter, and
    // the last mention wins, so "-LE-e" clears E and sets it again. A -C followed by a switch or
    // by nothing leaves detection on. A -C value turns detection off; 0xCADC is 51932 in
    // hexadecimal. A value that is not a number, or one outside the box's set, keeps 932. Only the
    // two cases that change nothing leave the form unmodified.
    const TSwitchCase Cases[] = {
        {"no switches", {}, {}, true, Japanese, 0, false},
        {"three flags in one switch", {u"-dIw"_s}, {true, false, true, true, false}, true, Japanese, 0, true},
        {"a dash after the letter clears", {u"-D"_s, u"-L"_s, u"-D-"_s}, {false, false, false, false, true}, true, Japanese, 0, true},
        {"cleared and set in one switch", {u"-LE-e"_s}, {false, true, false, false, true}, true, Japanese, 0, true},
        {"C alone detects", {u"-C"_s}, {}, true, Japanese, 0, false},
        {"C followed by a switch", {u"-C"_s, u"-I"_s}, {false, false, false, true, false}, true, Japanese, 0, true},
        {"C 65001", {u"-C"_s, u"65001"_s}, {}, false, 65001, 6, true},
        {"C in hexadecimal", {u"-c"_s, u"0xCADC"_s}, {}, false, 51932, 5, true},
        {"C not a number", {u"-C"_s, u"sjis"_s}, {}, false, Japanese, 0, true},
        {"C outside the set", {u"-C"_s, u"1252"_s}, {}, false, Japanese, 0, true},
    };
    for (const TSwitchCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        auto Form = MakeForm(C.Args);
        // The boxes and menu items follow the same order as Options.
        const QCheckBox* Boxes[] = {Form->SubfolderTooChk, Form->ExcludeHiddenChk, Form->WholeWordChk,
                                    Form->IgnoreCaseChk, Form->MultiLineChk};
        const QAction* Items[] = {Form->SearchSubfolderTooMnu, Form->SearchExcludeHiddenMnu, Form->SearchWholeWordMnu,
                                  Form->SearchIgnoreCaseMnu, Form->SearchMultiLineMnu};
        for (size_t I = 0; I < 5; ++I) {
            EXPECT_EQ(Boxes[I]->isChecked(), C.Options[I]) << Boxes[I]->objectName().toStdString();
            EXPECT_EQ(Items[I]->isChecked(), C.Options[I]) << Items[I]->objectName().toStdString();
        }
        EXPECT_EQ(Form->AutoDetectChk->isChecked(), C.AutoDetect);
        EXPECT_EQ(Form->EncodeAutoMnu->isChecked(), C.AutoDetect);
        EXPECT_EQ(Form->CodePage(), C.CodePage);
        EXPECT_EQ(Form->EncodeCbx->currentIndex(), C.BoxIndex);
        // The checked radio item is the one at the box's index, so box and menu agree.
        EXPECT_EQ(Form->EncodeGroup->checkedAction(), Form->EncodeCodePageMnus[size_t(C.BoxIndex)]);
        EXPECT_EQ(Form->Modified(), C.Modified);
    }
}

// ---- Code page -------------------------------------------------------------------

struct TCodePageCase {
    const char* Name;
    uint32_t Ansi;
    bool AutoDetect;
    std::vector<uint32_t> Values;  // written in turn
    uint32_t CodePage;
    int BoxIndex;  // -1: no radio item checked and the box as it was made ("UTF-16")
    // Whether SetCodePage marked the form changed, after the flag was cleared below.
    bool Modified;
};

TEST(MainFormCodePage, SetterRules)
{
    // With detection on, a new code page takes effect but does not mark the form changed, and
    // setting the current one changes nothing. Zero, or a value outside the set, falls back to the
    // ANSI code page. With ANSI 1252, which is outside the set, nothing is checked at first; after
    // 50220 and then 4242, CodePage() reports 1252 while index 4 (50220) stays selected.
    const TCodePageCase Cases[] = {
        {"a supported code page", Japanese, false, {65001}, 65001, 6, true},
        {"with detection on the choice is not saved", Japanese, true, {20932}, 20932, 3, false},
        {"the current one changes nothing", Japanese, false, {932}, 932, 0, false},
        {"outside the set becomes the ANSI code page", Japanese, false, {65001, 4242}, 932, 0, true},
        {"zero becomes the ANSI code page", Japanese, false, {1200, 0}, 932, 0, true},
        {"ANSI outside the set: nothing selected at start", 1252, false, {}, 1252, -1, false},
        {"ANSI outside the set keeps the selection", 1252, false, {50220, 4242}, 1252, 4, true},
    };
    for (const TCodePageCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        auto Form = MakeForm({}, {}, C.Ansi);
        // Detection is set before the flag is cleared, so only SetCodePage can set the flag again.
        Form->AutoDetectChk->setChecked(C.AutoDetect);
        Form->SetModified(false);
        for (uint32_t Value : C.Values)
            Form->SetCodePage(Value);
        EXPECT_EQ(Form->CodePage(), C.CodePage);
        if (C.BoxIndex < 0) {
            EXPECT_EQ(Form->EncodeGroup->checkedAction(), nullptr);
            EXPECT_EQ(Form->EncodeCbx->currentText(), u"UTF-16"_s);
        } else {
            EXPECT_EQ(Form->EncodeCbx->currentIndex(), C.BoxIndex);
            EXPECT_EQ(Form->EncodeGroup->checkedAction(), Form->EncodeCodePageMnus[size_t(C.BoxIndex)]);
        }
        EXPECT_EQ(Form->Modified(), C.Modified);
    }
}

TEST(MainFormCodePage, MenuAndBoxFollowEachOther)
{
    auto Form = MakeForm();
    ShowAndActivate(*Form);
    // Index 5 of EncodeCodePageMnus is 51932, which the box names EUC-JP.
    Form->EncodeCodePageMnus[5]->trigger();  // EUC-JP
    EXPECT_EQ(Form->CodePage(), 51932u);
    EXPECT_EQ(Form->EncodeCbx->currentText(), u"EUC-JP"_s);

    Form->EncodeCbx->setFocus();
    Press(Qt::Key_Down);  // the box's next entry, UTF-8
    EXPECT_EQ(Form->CodePage(), 65001u);
    // The key change in the box checks the matching radio item, index 6.
    EXPECT_EQ(Form->EncodeGroup->checkedAction(), Form->EncodeCodePageMnus[6]);

    // Detection: box and menu item mirror each other and re-read nothing.
    Form->EncodeAutoMnu->trigger();
    // Detection starts on, so triggering the item turns it off; the click then turns it back on.
    EXPECT_FALSE(Form->AutoDetectChk->isChecked());
    QTest::mouseClick(Form->AutoDetectChk, Qt::LeftButton);
    EXPECT_TRUE(Form->EncodeAutoMnu->isChecked());
    // Toggling detection keeps the chosen code page, 65001.
    EXPECT_EQ(Form->CodePage(), 65001u);
}

// ---- Options, panel, status bar ------------------------------------------------------

TEST(MainFormPanel, OptionBoxesAndMenuItemsStayInStep)
{
    auto Form = MakeForm();
    ShowAndActivate(*Form);
    const std::pair<QCheckBox*, QAction*> Pairs[] = {
        {Form->SubfolderTooChk, Form->SearchSubfolderTooMnu}, {Form->ExcludeHiddenChk, Form->SearchExcludeHiddenMnu},
        {Form->WholeWordChk, Form->SearchWholeWordMnu},       {Form->IgnoreCaseChk, Form->SearchIgnoreCaseMnu},
        {Form->MultiLineChk, Form->SearchMultiLineMnu},       {Form->AutoDetectChk, Form->EncodeAutoMnu},
    };
    for (const auto& [Box, Item] : Pairs) {
        SCOPED_TRACE(Box->objectName().toStdString());
        // Each pair is checked from whatever state the earlier ones left.
        const bool Before = Box->isChecked();
        Form->SetModified(false);
        QTest::mouseClick(Box, Qt::LeftButton, {}, QPoint(8, Box->height() / 2));  // on the box, not beside its text
        EXPECT_EQ(Box->isChecked(), !Before);
        EXPECT_EQ(Item->isChecked(), !Before);
        // A click on the box marks the form changed.
        EXPECT_TRUE(Form->Modified());
        // Triggering the item toggles it back, and the box follows.
        Item->trigger();
        EXPECT_EQ(Item->isChecked(), Before);
        EXPECT_EQ(Box->isChecked(), Before);
    }
}

// Reaches QSplitter::moveSplitter, what dragging the handle calls.
struct TSplitterAccess : QSplitter {
    using QSplitter::moveSplitter;
};

TEST(MainFormPanel, HidingAndShowingTheSearchPanelKeepsItsWidth)
{
    auto Form = MakeForm();
    ShowAndActivate(*Form);
    // The width of the splitter's first pane, the search panel.
    auto PanelWidth = [&] { return Form->HorzSplitter->sizes()[0]; };
    const int Width = PanelWidth();
    // At least 185 pixels at the start, above the 180-pixel snap limit tested below.
    ASSERT_GE(Width, 185);
    EXPECT_TRUE(Form->ViewSearchBoxMnu->isChecked());

    Form->ViewSearchBoxMnu->trigger();
    EXPECT_EQ(PanelWidth(), 0);
    EXPECT_FALSE(Form->ViewSearchBoxMnu->isChecked());
    Form->ViewSearchBoxMnu->trigger();
    // Shown again at the width it had before hiding, not at a default.
    EXPECT_EQ(PanelWidth(), Width);
    EXPECT_TRUE(Form->ViewSearchBoxMnu->isChecked());

    // The panel's close button hides it as the menu item does.
    QTest::mouseClick(Form->ToolCloseBtn, Qt::LeftButton);
    EXPECT_EQ(PanelWidth(), 0);
    EXPECT_FALSE(Form->ViewSearchBoxMnu->isChecked());
    Form->ViewSearchBoxMnu->trigger();
    EXPECT_EQ(PanelWidth(), Width);

    // Dragged narrower than 180 pixels it snaps shut; the menu shows it again as it was.
    auto* Splitter = static_cast<TSplitterAccess*>(Form->HorzSplitter);
    // moveSplitter(Pos, 1) moves the handle after pane 0, so Pos becomes the panel's width; Width
    // + 40 widens it.
    Splitter->moveSplitter(Width + 40, 1);
    EXPECT_EQ(PanelWidth(), Width + 40);
    Splitter->moveSplitter(179, 1);
    EXPECT_EQ(PanelWidth(), 0);
    EXPECT_FALSE(Form->ViewSearchBoxMnu->isChecked());
    // So does one narrower than its controls need.
    const int Narrowest = Form->ToolMinWidth();
    // ToolMinWidth() is the panel's own lower limit. One pixel below it the panel snaps shut; at
    // the limit it stays, and the menu item is checked again.
    Splitter->moveSplitter(Narrowest - 1, 1);
    EXPECT_EQ(PanelWidth(), 0);
    Splitter->moveSplitter(Narrowest, 1);
    EXPECT_EQ(PanelWidth(), Narrowest);
    EXPECT_TRUE(Form->ViewSearchBoxMnu->isChecked());
}

TEST(MainFormPanel, AtSmallSizesThePanelKeepsEveryControlWholeAndTheListTheLargerShare)
{
    auto Form = MakeForm();
    ShowAndActivate(*Form);
    // A small 400 × 300 window squeezes both the panel and the list.
    Form->resize(400, 300);
    QApplication::processEvents();
    auto PanelWidth = [&] { return Form->HorzSplitter->sizes()[0]; };

    // Dragged as narrow as it goes without snapping shut.
    auto* Splitter = static_cast<TSplitterAccess*>(Form->HorzSplitter);
    // Moves the handle left one pixel at a time and keeps the narrowest width seen before the
    // panel snaps to 0; the handle then goes back to that width.
    int Narrowest = PanelWidth();
    for (int Pos = Narrowest; Pos > 0; --Pos) {
        Splitter->moveSplitter(Pos, 1);
        if (PanelWidth() == 0)
            break;
        Narrowest = std::min(Narrowest, PanelWidth());
    }
    Splitter->moveSplitter(Narrowest, 1);
    QApplication::processEvents();
    ASSERT_EQ(PanelWidth(), Narrowest);

    // At that width no horizontal scroll bar shows, and every control must lie wholly inside the
    // visible viewport.
    EXPECT_FALSE(Form->SearchBox->horizontalScrollBar()->isVisible());
    const QRect Visible = Form->SearchBox->viewport()->rect();
    const QWidget* const Controls[] = {Form->LocationEdt, Form->LocationBtn, Form->MaskEdt,      Form->PatternEdt,
                                       Form->AutoDetectChk, Form->EncodeLbl,  Form->EncodeCbx,   Form->RereadBtn,
                                       Form->SubfolderTooChk, Form->ExcludeHiddenChk, Form->WholeWordChk,
                                       Form->IgnoreCaseChk, Form->MultiLineChk, Form->StartBtn,    Form->StopBtn};
    for (const QWidget* Control : Controls) {
        SCOPED_TRACE(Control->objectName().toStdString());
        // The control's rectangle in viewport coordinates.
        const QRect Shown(Control->mapTo(Form->SearchBox->viewport(), QPoint(0, 0)), Control->size());
        EXPECT_GE(Shown.left(), Visible.left());
        EXPECT_LE(Shown.right(), Visible.right());
        if (Control->minimumWidth() != Control->maximumWidth()) {  // "..." has a fixed width
            // Resizable controls keep at least their minimum size hint.
            EXPECT_GE(Control->width(), Control->minimumSizeHint().width());
        }
    }
    // The Stop text without its '&' mnemonic marker must fit the button's contents.
    EXPECT_LE(Form->StopBtn->fontMetrics().horizontalAdvance(Form->StopBtn->text().remove(u'&')),
              Form->StopBtn->contentsRect().width());

    // The list keeps the larger share of a short window; the empty preview gives way.
    const QList<int> Heights = Form->VertSplitter->sizes();
    // Index 0 is the list and index 1 the preview.
    EXPECT_GE(Heights[0], Heights[1]);
}

TEST(MainFormPanel, StatusPanelsHoldTheirWidestTextsAndPanelTwoTakesTheRest)
{
    auto Form = MakeForm();
    ShowAndActivate(*Form);
    TStatusBar* Bar = Form->StatusBar;
    // A search's counts and the preview's caret "%5d : %4d", in the bar's
    // font of the moment: a larger font widens the panels.
    for (int PixelSize : {0, 24}) {
        // 0 keeps the bar's own font; 24 enlarges it.
        if (PixelSize > 0) {
            QFont Large = Bar->font();
            Large.setPixelSize(PixelSize);
            Bar->setFont(Large);
        }
        // Three window widths, wider and narrower than the first.
        for (int Width : {624, 1000, 400}) {
            Form->resize(Width, Form->height());
            QApplication::processEvents();
            SCOPED_TRACE(testing::Message() << PixelSize << " px, " << Width);
            const QFontMetrics Metrics = Bar->fontMetrics();
            // The widest texts must fit in the bar's current font.
            EXPECT_LE(Metrics.horizontalAdvance(u"999999/9999999"_s), Bar->PanelTextWidth(0));
            EXPECT_LE(Metrics.horizontalAdvance(u"99999 : 9999"_s), Bar->PanelTextWidth(1));
            EXPECT_GE(Bar->PanelWidth(0), 75);
            // Panels 0 and 1 share one width, at least 75 pixels.
            EXPECT_EQ(Bar->PanelWidth(1), Bar->PanelWidth(0));
            // Panel 2 takes the rest, less 20 pixels: with a 600-pixel bar and panels of 100, it
            // gets 600 − 200 − 20 = 380.
            EXPECT_EQ(Bar->PanelWidth(2), Bar->width() - 2 * Bar->PanelWidth(0) - 20);
        }
    }
}

TEST(MainFormPanel, CommandsAndTheirEnablingAtTheStart)
{
    auto Form = MakeForm();
    struct TItem {
        std::string Keys;
        bool Enabled;
    };
    // The Edit menu's items stay enabled while it is closed, so that their
    // shortcuts reach the menu's own enabling.
    const std::map<std::string, TItem> Items = {
        {"EditCopyMnu", {"Ctrl+C", true}}, {"EditFindMnu", {"Ctrl+F", true}},
        {"EditFindPrevMnu", {"Shift+F3", true}}, {"EditFindNextMnu", {"F3", true}},
        {"ViewRereadMnu", {"F5", true}}, {"FileOpenFileMnu", {"", false}},
        {"FileOpenFolderMnu", {"", false}}, {"ViewPreviewMnu", {"", true}},
    };
    // Each action is found by object name; an empty key string means it has no shortcut.
    for (const auto& [Name, Expected] : Items) {
        auto* Item = Form->findChild<QAction*>(QString::fromStdString(Name));
        ASSERT_NE(Item, nullptr) << Name;
        EXPECT_EQ(Item->isEnabled(), Expected.Enabled) << Name;
        EXPECT_EQ(Item->shortcut().toString().toStdString(), Expected.Keys) << Name;
    }
    EXPECT_TRUE(Form->RereadBtn->isEnabled());
    EXPECT_TRUE(Form->EncodeMnu->isEnabled());
}

// ---- Searching ----------------------------------------------------------------------

TEST(MainFormSearch, ListsTheEnginesRowsInOrderThenANewSearchReplacesThem)
{
    TTree Tree;
    Tree.Write(u"a.txt"_s, "one hit\nnone\nhit twice hit\n");
    Tree.Write(u"sub/b.txt"_s, "hit\n");
    Tree.Write(u"sub/deeper/c.txt"_s, "\x83\x71\x83\x62\x83\x67 hit\n");  // Shift_JIS
    Tree.Write(u"d.dat"_s, "hit\n");
    // Thirty files of fifty hits each make a list long enough to scroll.
    for (int I = 0; I < 30; ++I)
        Tree.Write(QStringLiteral("many/m%1.txt").arg(I), QByteArray("x\nhit\n").repeated(50));

    // A multiset counts repeats, so a record released twice shows.
    std::multiset<const TResultRow*> Released;
    // A static hook; it is cleared at the end so later tests do not feed this multiset.
    TMainForm::OnResultReleased = [&](const TResultRow* R) { Released.insert(R); };
    auto Form = MakeForm();
    SetSearch(*Form, Tree.Root(), u"*.txt"_s, u"hit"_s);
    Form->SubfolderTooChk->setChecked(true);
    Form->StartBtn->click();
    ASSERT_TRUE(SearchEnded(*Form));
    // The list is laid out with the final report: its scroll range already
    // covers every row.
    const int Range = Form->FileLst->verticalScrollBar()->maximum();
    Form->FileLst->FlushLayout();
    EXPECT_GT(Form->FileLst->verticalScrollBar()->maximum(), 1000);
    EXPECT_EQ(Range, Form->FileLst->verticalScrollBar()->maximum());

    // The engine rerun on the form's own request gives the expected rows, independent of the
    // window.
    const TCollector First = EngineRows(Form->SearchInfo());
    EXPECT_EQ(First.Rows.size(), 1505u);  // 3 + 1 + 1 + 30 * 50
    EXPECT_EQ(ListedRows(*Form), First.Rows);
    EXPECT_EQ(Form->StatusBar->PanelText(0), QStringLiteral("%1/%2").arg(First.End.DetectFile).arg(First.End.DetectLine));
    EXPECT_EQ(Form->StatusBar->PanelText(2), QStringLiteral("検索終了 (%1/%2)").arg(First.End.DetectFile).arg(First.End.DetectLine));
    // Starting put each text at the head of its history.
    EXPECT_EQ(Form->LocationEdt->Items().value(0), Tree.Root());
    EXPECT_EQ(Form->MaskEdt->Items().value(0), u"*.txt"_s);
    EXPECT_EQ(Form->PatternEdt->Items().value(0), u"hit"_s);

    // The first search's record addresses, taken before the second search releases them.
    std::multiset<const TResultRow*> FirstRecords;
    for (int Row = 0; Row < Form->Results()->Count(); ++Row)
        FirstRecords.insert(&Form->Results()->Row(Row));

    // A second pattern that finds two rows; every record of the first search must then be
    // released.
    Form->PatternEdt->SetText(u"none|ト"_s);
    Form->SearchStartMnu->trigger();
    ASSERT_TRUE(SearchEnded(*Form));
    const TCollector Second = EngineRows(Form->SearchInfo());
    EXPECT_EQ(Second.Rows.size(), 2u);
    EXPECT_EQ(ListedRows(*Form), Second.Rows);
    EXPECT_EQ(Released, FirstRecords);  // each once, none of the new ones
    TMainForm::OnResultReleased = nullptr;
}

TEST(MainFormSearch, ALongListIsReleasedInSlicesEachRecordOnce)
{
    TTree Tree;
    // One and a half slices of rows, written 500 to a file, so releasing takes more than one
    // slice.
    const int Rows = int(TMainForm::ReleaseSlice) * 3 / 2;
    for (int I = 0; I < Rows / 500; ++I)
        Tree.Write(QStringLiteral("f%1.txt").arg(I), QByteArray("hit\n").repeated(500));
    // Outside the first search, which has no subfolders, and alone in the second.
    Tree.Write(u"other/o.txt"_s, "hit\n");

    std::multiset<const TResultRow*> Released;
    TMainForm::OnResultReleased = [&](const TResultRow* R) { Released.insert(R); };
    auto Form = MakeForm({u"hit"_s, Tree.Root() + u"/*.txt"_s});
    ASSERT_TRUE(SearchEnded(*Form));
    ASSERT_EQ(Form->Results()->Count(), Rows);
    std::multiset<const TResultRow*> Listed;
    for (int Row = 0; Row < Rows; ++Row)
        Listed.insert(&Form->Results()->Row(Row));

    SetSearch(*Form, Tree.Root() + u"/other"_s, u"*.txt"_s, u"hit"_s);
    Form->StartBtn->click();
    // Starting empties the list at once, before the old records are all released.
    EXPECT_EQ(Form->Results()->Count(), 0);
    EXPECT_LT(Released.size(), Listed.size());  // the rest goes while the window runs on
    ASSERT_TRUE(SearchEnded(*Form));
    // Releasing continues after the search ends; the wait lets the count catch up.
    ASSERT_TRUE(WaitUntil([&] { return Released.size() >= Listed.size(); }));
    EXPECT_EQ(Released, Listed);
    // The new list is still exactly the engine's rows.
    EXPECT_EQ(ListedRows(*Form), EngineRows(Form->SearchInfo()).Rows);
    TMainForm::OnResultReleased = nullptr;
}

TEST(MainFormSearch, StopEndsTheRunningSearch)
{
    auto Form = MakeForm();
    SetSearch(*Form, BigTree().Root(), u"*.txt"_s, u"hit"_s);
    Form->SubfolderTooChk->setChecked(true);
    Form->StartBtn->click();
    // Taken right after Start, while the big tree is still being searched.
    const TSearchThread* Worker = Form->SearchThread();
    ASSERT_NE(Worker, nullptr);
    Form->StopBtn->click();
    // Stop marks the thread terminated at once, before it ends.
    EXPECT_TRUE(Worker->Terminated());
    ASSERT_TRUE(SearchEnded(*Form));
    EXPECT_TRUE(Form->StatusBar->PanelText(2).startsWith(u"検索中止 ("_s)) << Form->StatusBar->PanelText(2).toStdString();
    // Fewer than all 300,000 rows shows the search ended early.
    EXPECT_LT(Form->Results()->Count(), BigTreeRows);
}

// The progress of a search that delivers hundreds of batches is shown at a
// steady pace while it runs, and a progress still waiting at the end does not
// replace the final report.
TEST(MainFormSearch, ProgressShowsWhileRowsArriveAndNeverAfterTheReport)
{
    auto Form = MakeForm();
    Form->SubfolderTooChk->setChecked(true);
    SetSearch(*Form, BigTree().Root(), u"*.txt"_s, u"hit"_s);
    QStringList Running;
    QTimer Probe;
    // A 2 ms timer samples panel 0 while a thread exists and records each text that differs from
    // the last one recorded.
    QObject::connect(&Probe, &QTimer::timeout, [&] {
        // On an empty list value() returns an empty string, so the first sample is always
        // recorded.
        if (Form->SearchThread() && Running.value(Running.size() - 1) != Form->StatusBar->PanelText(0))
            Running << Form->StatusBar->PanelText(0);
    });
    Probe.start(2);
    Form->StartBtn->click();
    ASSERT_TRUE(SearchEnded(*Form));
    Probe.stop();
    // Three progress intervals give a still-pending update time to overwrite the final report.
    QTest::qWait(3 * TMainForm::ProgressInterval);
    // 300 files and 300,000 lines.
    const QString Counts = QStringLiteral("300/%1").arg(BigTreeRows);
    EXPECT_EQ(Form->StatusBar->PanelText(0), Counts);
    EXPECT_EQ(Form->StatusBar->PanelText(2), QStringLiteral("検索終了 (%1)").arg(Counts));
    // The start's "0/0" and the final counts are removed; anything left was shown while the search
    // ran.
    Running.removeAll(u"0/0"_s);
    Running.removeAll(Counts);
    EXPECT_FALSE(Running.isEmpty()) << "no progress between the start and the end";
}

TEST(MainFormSearch, ANewSearchWhileOneRunsShowsOnlyItsOwnRowsAndStopReachesIt)
{
    TTree Small;
    Small.Write(u"s.txt"_s, "hit\nhit\n");
    auto Form = MakeForm();
    Form->SubfolderTooChk->setChecked(true);
    SetSearch(*Form, BigTree().Root(), u"*.txt"_s, u"hit"_s);
    Form->StartBtn->click();
    // The wait for the first rows makes sure the old search is running when it is replaced.
    ASSERT_TRUE(WaitUntil([&] { return Form->Results()->Count() > 0; }));
    const TSearchThread* Old = Form->SearchThread();
    ASSERT_NE(Old, nullptr);

    SetSearch(*Form, Small.Root(), u"*.txt"_s, u"hit"_s);
    Form->StartBtn->click();
    // The second Start marks the old thread terminated itself.
    EXPECT_TRUE(Old->Terminated());
    ASSERT_TRUE(SearchEnded(*Form));
    QTest::qWait(50);  // anything the old worker still sends arrives now, and is dropped
    EXPECT_EQ(ListedRows(*Form), EngineRows(Form->SearchInfo()).Rows);
    // One file, two lines: s.txt's two hits.
    EXPECT_EQ(Form->StatusBar->PanelText(0), u"1/2"_s);
    EXPECT_EQ(Form->StatusBar->PanelText(2), u"検索終了 (1/2)"_s);

    // Two searches of the big tree one after the other: Stop reaches the second.
    SetSearch(*Form, BigTree().Root(), u"*.txt"_s, u"hit"_s);
    Form->StartBtn->click();
    // Two Starts in a row: the second replaces the first at once.
    Form->StartBtn->click();
    const TSearchThread* Newer = Form->SearchThread();
    Form->StopBtn->click();
    // Stop reaches the thread the second Start made.
    EXPECT_TRUE(Newer->Terminated());
    ASSERT_TRUE(SearchEnded(*Form));
    EXPECT_TRUE(Form->StatusBar->PanelText(2).startsWith(u"検索中止 ("_s)) << Form->StatusBar->PanelText(2).toStdString();
}

TEST(MainFormSearch, ClosingWhileASearchRunsReleasesEveryListedRecordOnce)
{
    std::multiset<const TResultRow*> Released;
    TMainForm::OnResultReleased = [&](const TResultRow* R) { Released.insert(R); };
    auto Form = MakeForm();
    Form->SubfolderTooChk->setChecked(true);
    SetSearch(*Form, BigTree().Root(), u"*.txt"_s, u"hit"_s);
    Form->StartBtn->click();
    ASSERT_TRUE(WaitUntil([&] { return Form->Results()->Count() > 0; }));
    ASSERT_NE(Form->SearchThread(), nullptr);
    std::multiset<const TResultRow*> Listed;
    for (int Row = 0; Row < Form->Results()->Count(); ++Row)
        Listed.insert(&Form->Results()->Row(Row));
    // Destroying the form while the thread runs must release each listed record exactly once.
    Form.reset();
    QTest::qWait(20);  // a delivery queued before the end must find nothing
    EXPECT_EQ(Released, Listed);
    TMainForm::OnResultReleased = nullptr;
}

// Files named by bytes that are not UTF-8, in a folder named so too, given
// on the command line: each is a row of its own, listed readably, and a
// selected row opens its own file in the preview.
TEST(MainFormSearch, NamesThatAreNotUtf8AreRowsOfTheirOwnThatOpenInThePreview)
{
    TTree Tree;
    // Built from raw bytes, not through QString, so the name is not valid UTF-8.
    const QByteArray Folder = QFile::encodeName(Tree.Root()) + "/d\x82\xa0";  // Shift_JIS
    ASSERT_EQ(::mkdir(Folder.constData(), 0700), 0);
    const std::map<QByteArray, QByteArray> Files = {{"n\xe9.txt", "e9 hit"}, {"n\xe8.txt", "e8 hit"}};
    for (const auto& [Name, Text] : Files) {
        // open with O_EXCL works on the bytes directly and fails if the file already exists.
        const int Fd = ::open((Folder + '/' + Name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(Fd, 0);
        ASSERT_EQ(::write(Fd, Text.constData(), size_t(Text.size())), Text.size());
        ::close(Fd);
    }
    {
        // DecodeFileName makes a QString that EncodeFileName turns back into the same bytes, as
        // the next check requires.
        auto Form = MakeForm({DecodeFileName(Folder)});  // a folder alone
        EXPECT_EQ(EncodeFileName(Form->LocationEdt->Text()), Folder);
        // The line edit shows each stray byte as \x followed by two uppercase hex digits.
        EXPECT_EQ(Form->LocationEdt->lineEdit()->text(), Tree.Root() + u"/d\\x82\\xA0"_s);
    }
    // In the pattern "e. hit" the dot matches any character, so both files' texts are found.
    auto Form = MakeForm({u"e. hit"_s, DecodeFileName(Folder) + u"/*.txt"_s});
    // The box shows the stray bytes as the list does; the search uses the bytes.
    EXPECT_EQ(Form->LocationEdt->lineEdit()->text(), Tree.Root() + u"/d\\x82\\xA0"_s);
    ShowAndActivate(*Form);
    ASSERT_TRUE(SearchEnded(*Form));
    EXPECT_EQ(Form->StatusBar->PanelText(2), u"検索終了 (2/2)"_s);
    ASSERT_EQ(Form->Results()->Count(), 2);
    std::set<QString> Shown;
    for (int Row = 0; Row < 2; ++Row) {
        const QString FileName = Form->Results()->FileName(Row);
        const QByteArray Bytes = EncodeFileName(FileName);
        Shown.insert(Form->Results()->CellText(Row, 0));
        // The bytes after the folder and its slash must name one of the two written files.
        ASSERT_TRUE(Files.count(Bytes.mid(Folder.size() + 1))) << Bytes.toStdString();
        Form->FileLst->SetSelected(Row);
        QApplication::processEvents();
        // The preview's selection holds that file's own text, so each row opens its own file.
        EXPECT_EQ(Form->Preview->SelectedText(), QString::fromLatin1(Files.at(Bytes.mid(Folder.size() + 1))));
        // The header ends with the row's path below the tree root; the + 1 skips the slash.
        EXPECT_TRUE(Form->PreviewHederLbl->text().endsWith(Form->Results()->CellText(Row, 0).mid(Tree.Root().size() + 1)))
            << Form->PreviewHederLbl->text().toStdString();
    }
    const QString Readable = Tree.Root() + u"/d\\x82\\xA0/n\\x"_s;
    // Lowercase bytes in the file names show with uppercase hex digits.
    EXPECT_EQ(Shown, (std::set<QString>{Readable + u"E8.txt"_s, Readable + u"E9.txt"_s}));
    // The form is destroyed first; then the files and the folder are removed by their raw bytes.
    Form.reset();
    for (const auto& [Name, Text] : Files)
        ::unlink((Folder + '/' + Name).constData());
    ::rmdir(Folder.constData());
}

TEST(MainFormSearch, FinalReportCountsUnreadableFiles)
{
    TTree Tree;
    Tree.Write(u"a.txt"_s, "hit\n");
    // Reading /proc/self/mem from its start fails, whoever runs the test.
    ASSERT_TRUE(QFile::link(u"/proc/self/mem"_s, Tree.Root() + u"/b.txt"_s));
    auto Form = MakeForm({u"hit"_s, Tree.Root() + u"/*.txt"_s});
    ASSERT_TRUE(SearchEnded(*Form));
    // One matching file and one that could not be read.
    EXPECT_EQ(Form->StatusBar->PanelText(2), u"検索終了 (1/1, 読めないファイル 1)"_s);
    EXPECT_EQ(Form->Results()->Count(), 1);
}

TEST(MainFormSearch, RejectedPatternIsReportedOverTheShownWindow)
{
    TTree Tree;
    Tree.Write(u"a.txt"_s, "hit\n");
    QStringList Reports;
    QList<QWidget*> Parents;
    QList<bool> Shown;
    // Records each message, its parent, and whether the parent was visible when the report came.
    ErrorReportHook = [&](QWidget* Parent, const QString& Message) {
        Reports << Message;
        Parents << Parent;
        Shown << (Parent && Parent->isVisible());
    };
    // A pattern with an unclosed parenthesis, which the search rejects.
    auto Form = MakeForm({u"(hit"_s, Tree.Root() + u"/*.txt"_s});
    ASSERT_TRUE(SearchEnded(*Form));
    // Not before the window shows: the box would stand at the screen's corner.
    QTest::qWait(50);
    EXPECT_TRUE(Reports.isEmpty());
    ShowAndActivate(*Form);
    // Showing the window lets the held report through; the wait allows up to 5000 ms.
    ASSERT_TRUE(WaitUntil([&] { return !Reports.isEmpty(); }, 5000));
    // The report repeats panel 2's text.
    EXPECT_EQ(Reports, QStringList{Form->StatusBar->PanelText(2)});
    EXPECT_EQ(Parents, QList<QWidget*>{Form.get()});
    EXPECT_EQ(Shown, QList<bool>{true});
    EXPECT_TRUE(Reports.value(0).contains(u"パターン"_s)) << Reports.value(0).toStdString();
    ErrorReportHook = nullptr;
}

TEST(MainFormSearch, SearchFolderThatCannotBeListedIsReported)
{
    TTree Tree;
    Tree.Write(u"a.txt"_s, "hit\n");
    QStringList Reports;
    ErrorReportHook = [&](QWidget*, const QString& Message) { Reports << Message; };
    auto Form = MakeForm({u"hit"_s, Tree.Root() + u"/a.txt/*.txt"_s});
    ShowAndActivate(*Form);
    ASSERT_TRUE(SearchEnded(*Form));
    ASSERT_TRUE(WaitUntil([&] { return !Reports.isEmpty(); }, 5000));
    // The path, then the system's own error text at the end.
    const QString Expected = Tree.Root() + u"/a.txt: 開けません: Not a directory"_s;
    EXPECT_EQ(Reports, QStringList{Expected});
    EXPECT_EQ(Form->StatusBar->PanelText(2), Expected);
    ErrorReportHook = nullptr;
}

TEST(MainFormErrors, HandlerFailuresBecomeTheErrorReport)
{
    QStringList Reports;
    ErrorReportHook = [&](QWidget*, const QString& Message) { Reports << Message; };
    // GuardHandler runs the callable and turns an escaping exception into one report; a callable
    // that returns normally reports nothing.
    GuardHandler(nullptr, [] { throw EInvalidMask(u"マスクが違います"_s); });
    GuardHandler(nullptr, [] { throw std::runtime_error("plain failure"); });
    GuardHandler(nullptr, [] {});
    // Both exception types give their own texts, in order.
    EXPECT_EQ(Reports, (QStringList{u"マスクが違います"_s, u"plain failure"_s}));
    ErrorReportHook = nullptr;

    // Without a hook: a message box with the error's text, and the program goes on.
    QString Shown;
    // The timer fires inside the message box's modal loop, reads its text and accepts it, so
    // GuardHandler returns.
    QTimer::singleShot(50, [&] {
        if (auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            Shown = Box->text();
            Box->accept();
        }
    });
    GuardHandler(nullptr, [] { throw EInvalidPath(u"パスが違います"_s); });
    EXPECT_EQ(Shown, u"パスが違います"_s);
}

TEST(MainFormDialogs, MaskAndPatternPromptsFillTheirBoxes)
{
    auto Form = MakeForm();
    ShowAndActivate(*Form);
    struct TCase {
        QAction* Item;
        TComboBoxAf* Box;
        const char* Prompt;
        bool Accept;
    };
    // The third case rejects the dialog, which must leave the box's text alone.
    const TCase Cases[] = {
        {Form->SearchMaskMnu, Form->MaskEdt, "ファイル名(&M):", true},
        {Form->SearchPatternMnu, Form->PatternEdt, "含まれる文字列(&P):", true},
        {Form->SearchPatternMnu, Form->PatternEdt, "含まれる文字列(&P):", false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Prompt);
        C.Box->SetText(u"before"_s);
        QString Title, Label, Initial;
        // The timer fires inside the dialog's modal loop, records its title, label and starting
        // text, then enters a new value.
        QTimer::singleShot(50, [&] {
            auto* Dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            if (!Dialog)
                return;
            Title = Dialog->windowTitle();
            Label = Dialog->labelText();
            Initial = Dialog->textValue();
            Dialog->setTextValue(u"*.md;*.txt"_s);
            if (C.Accept)
                Dialog->accept();
            else
                Dialog->reject();
        });
        // trigger returns only once the dialog has closed.
        C.Item->trigger();
        EXPECT_EQ(Title, u"検索"_s);
        EXPECT_EQ(Label, QString::fromUtf8(C.Prompt));
        // The dialog opens empty, not with the box's "before".
        EXPECT_EQ(Initial, QString());
        EXPECT_EQ(C.Box->Text(), C.Accept ? u"*.md;*.txt"_s : u"before"_s);
        if (C.Accept) {
            // The window's focus, which it gets back once the dialog has gone.
            QWidget* Focus = Form->focusWidget();
            EXPECT_TRUE(Focus == C.Box || C.Box->isAncestorOf(Focus));
        }
    }
}

// ---- Default and cancel keys ------------------------------------------------------------

TEST(MainFormKeys, EnterStartsAndEscapeStopsUnlessASuggestionListShows)
{
    TTree Tree;
    Tree.Write(u"a.txt"_s, "hello\n");
    auto Form = MakeForm();
    ShowAndActivate(*Form);
    SetSearch(*Form, Tree.Root(), u"*.txt"_s, u"hello"_s);
    // With focus in the pattern box, Return acts as the window's default key.
    Form->PatternEdt->setFocus();
    Press(Qt::Key_Return);
    // Waits for the end report's text rather than for the thread.
    ASSERT_TRUE(WaitUntil([&] { return Form->StatusBar->PanelText(2) == u"検索終了 (1/1)"_s; }));
    EXPECT_EQ(Form->Results()->Count(), 1);

    // A suggestion list takes Enter and Escape: nothing starts, nothing stops.
    Form->PatternEdt->addItems({u"hello"_s, u"help"_s});
    Form->PatternEdt->SetText(QString());
    // The typed prefix opens the suggestion list.
    Type("he");
    ASSERT_TRUE(Form->PatternEdt->SuggestDropedDown());
    Press(Qt::Key_Return);
    EXPECT_EQ(Form->SearchThread(), nullptr);
    EXPECT_FALSE(Form->PatternEdt->SuggestDropedDown());
    // The earlier result is still listed.
    EXPECT_EQ(Form->Results()->Count(), 1);

    // Escape stops a running search.
    SetSearch(*Form, BigTree().Root(), u"*.txt"_s, u"hit"_s);
    Form->SubfolderTooChk->setChecked(true);
    Form->PatternEdt->setFocus();
    // The keypad Enter starts a search as Return does.
    Press(Qt::Key_Enter);
    ASSERT_NE(Form->SearchThread(), nullptr);
    Press(Qt::Key_Escape);
    ASSERT_TRUE(SearchEnded(*Form));
    EXPECT_TRUE(Form->StatusBar->PanelText(2).startsWith(u"検索中止 ("_s)) << Form->StatusBar->PanelText(2).toStdString();

    // A focused button takes Enter itself.
    Form->StopBtn->setFocus();
    Form->StartBtn->click();
    ASSERT_NE(Form->SearchThread(), nullptr);
    Press(Qt::Key_Return);
    ASSERT_TRUE(SearchEnded(*Form));
    EXPECT_TRUE(Form->StatusBar->PanelText(2).startsWith(u"検索中止 ("_s)) << Form->StatusBar->PanelText(2).toStdString();
}

TEST(MainFormKeys, TheEncodingBoxsOpenListTakesEnterAndEscape)
{
    auto Form = MakeForm();
    ShowAndActivate(*Form);
    Form->SubfolderTooChk->setChecked(true);
    SetSearch(*Form, BigTree().Root(), u"*.txt"_s, u"hit"_s);
    // Entry 0 (932) is checked, so one Down in the open list moves to 1200.
    Form->EncodeCodePageMnus[0]->trigger();
    Form->EncodeCbx->setFocus();

    // Enter picks the highlighted entry and starts nothing.
    Form->EncodeCbx->showPopup();
    ASSERT_TRUE(Form->EncodeCbx->view()->isVisible());
    Press(Qt::Key_Down);
    // Return picks the entry and closes the list without starting a search.
    Press(Qt::Key_Return);
    EXPECT_FALSE(Form->EncodeCbx->view()->isVisible());
    EXPECT_EQ(Form->CodePage(), 1200u);
    EXPECT_EQ(Form->SearchThread(), nullptr);
    // Panel 2 is empty because no search has run in this form.
    EXPECT_EQ(Form->StatusBar->PanelText(2), QString());

    // Escape closes the list and leaves a running search alone.
    Form->StartBtn->click();
    const TSearchThread* Worker = Form->SearchThread();
    ASSERT_NE(Worker, nullptr);
    Form->EncodeCbx->setFocus();
    Form->EncodeCbx->showPopup();
    ASSERT_TRUE(Form->EncodeCbx->view()->isVisible());
    Press(Qt::Key_Escape);
    EXPECT_FALSE(Form->EncodeCbx->view()->isVisible());
    // Closing the list with Escape does not stop the running search.
    EXPECT_FALSE(Worker->Terminated());
    // Stopped here so the big search does not outlive the test.
    Form->StopBtn->click();
    ASSERT_TRUE(SearchEnded(*Form));
}


// ---- Keyboard use -------------------------------------------------------------------

bool FocusIn(const TMainForm& Form, const QWidget* Box)
{
    // True when the focus widget is Box itself or inside it, such as a combo box's line edit.
    QWidget* Focus = Form.focusWidget();
    return Focus && (Focus == Box || Box->isAncestorOf(Focus));
}

// A mouse click as the window system delivers it: to an open popup first.
void ClickThroughWindow(QWidget* Target)
{
    // The click goes to the window handle at Target's center, so an open popup gets it first.
    QWidget* Window = Target->window();
    QTest::mouseClick(Window->windowHandle(), Qt::LeftButton, {}, Target->mapTo(Window, Target->rect().center()));
    QApplication::processEvents();
}

TEST(MainFormKeyboard, TheFirstBoxOfThePanelHasTheFocusOnOpen)
{
    TTree Tree;
    Tree.Write(u"a.txt"_s, "hit\n");
    // No arguments, and a command line that starts a search; in both the folder box takes the
    // first keys.
    const QStringList Lines[] = {{}, {u"hit"_s, Tree.Root() + u"/*.txt"_s}};
    for (const QStringList& Args : Lines) {
        SCOPED_TRACE(Args.join(u' ').toStdString());
        auto Form = MakeForm(Args);
        ShowAndActivate(*Form);
        EXPECT_TRUE(FocusIn(*Form, Form->LocationEdt));
        Type("x");
        // The typed letter lands at the end of the folder box's text.
        EXPECT_TRUE(Form->LocationEdt->Text().endsWith(u'x')) << Form->LocationEdt->Text().toStdString();
        ASSERT_TRUE(SearchEnded(*Form));
    }
}

TEST(MainFormKeyboard, AClickOnAnotherBoxWhileASuggestionListShowsMovesTheFocusThere)
{
    auto Form = MakeForm();
    ShowAndActivate(*Form);
    Form->PatternEdt->addItems({u"hello"_s, u"help"_s});
    Form->PatternEdt->SetText(QString());
    Form->PatternEdt->setFocus();
    Type("he");
    ASSERT_TRUE(Form->PatternEdt->SuggestDropedDown());

    // The click reaches the popup first; it must close the popup and still move focus to the mask
    // box.
    ClickThroughWindow(Form->MaskEdt);
    EXPECT_FALSE(Form->PatternEdt->SuggestDropedDown());
    EXPECT_TRUE(FocusIn(*Form, Form->MaskEdt));
    Type("x");
    // The pattern box keeps "he", and the letter goes to the mask box.
    EXPECT_EQ(Form->PatternEdt->Text(), u"he"_s);
    EXPECT_TRUE(Form->MaskEdt->Text().endsWith(u'x')) << Form->MaskEdt->Text().toStdString();
}

TEST(MainFormKeyboard, TheFirstDownInAFreshlyFilledListSelectsTheFirstRow)
{
    TTree Tree;
    Tree.Write(u"a.txt"_s, "hit\nhit\nhit\n");
    const char* const Ways[] = {"Tab into it", "a click on its empty part"};
    for (const char* Way : Ways) {
        SCOPED_TRACE(Way);
        auto Form = MakeForm();
        ShowAndActivate(*Form);
        SetSearch(*Form, Tree.Root(), u"*.txt"_s, u"hit"_s);
        Form->StartBtn->click();
        ASSERT_TRUE(SearchEnded(*Form));
        Form->FileLst->FlushLayout();
        ASSERT_EQ(Form->Results()->Count(), 3);
        // Nothing is selected after the search.
        ASSERT_EQ(Form->FileLst->Selected(), -1);
        // Way is compared by pointer, to the same array element.
        if (Way == Ways[0]) {
            Form->StopBtn->setFocus();
            // Tab from Stop moves focus into the list.
            Press(Qt::Key_Tab);
        } else {
            QWidget* Rows = Form->FileLst->viewport();
            // A click near the bottom of the viewport, below the three rows, selects nothing.
            QTest::mouseClick(Rows, Qt::LeftButton, {}, QPoint(20, Rows->height() - 5));
        }
        ASSERT_TRUE(Form->FileLst->hasFocus());
        // The first Down selects row 0 rather than moving past it.
        Press(Qt::Key_Down);
        EXPECT_EQ(Form->FileLst->Selected(), 0);
        Press(Qt::Key_Down);
        EXPECT_EQ(Form->FileLst->Selected(), 1);
    }
}

TEST(MainFormKeyboard, ShiftF10OpensTheListsMenuAndF10TheMenuBar)
{
    auto Form = MakeForm();
    ShowAndActivate(*Form);
    struct TCase {
        const char* Name;
        QWidget* Focus;
        QKeyCombination Key;
        bool ExitShown;  // the menu bar's File menu has "終了(&X)", the list's menu not
    };
    const TCase Cases[] = {
        {"Shift+F10 in the list", Form->FileLst, Qt::SHIFT | Qt::Key_F10, false},
        {"F10 in the pattern box", Form->PatternEdt, QKeyCombination(Qt::Key_F10), true},
        {"F10 in the list", Form->FileLst, QKeyCombination(Qt::Key_F10), true},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        C.Focus->setFocus();
        QApplication::processEvents();
        QWidget* Shown = nullptr;
        bool ExitShown = false;
        // The list's menu runs its own loop; it is looked at and closed from there.
        QTimer::singleShot(100, [&] {
            // Runs inside the popup's loop: records the popup and whether Exit shows, then closes
            // it.
            Shown = QApplication::activePopupWidget();
            ExitShown = Form->FileExitMnu->isVisible();
            if (Shown)
                Shown->close();
        });
        // Sent through the window system, so shortcuts act as they would for the user.
        QTest::keyClick(KeyWindow(), C.Key.key(), C.Key.keyboardModifiers());
        QTest::qWait(200);
        // Every case opens the File menu; the cases differ only in whether Exit shows.
        EXPECT_EQ(Shown, Form->FileMnu);
        EXPECT_EQ(ExitShown, C.ExitShown);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    }
    // The list's menu hides "終了(&X)" only while it shows.
    EXPECT_TRUE(Form->FileExitMnu->isVisible());
}

}  // namespace
