// The preview pane: a row's file with its match selected, the caret position,
// the find box with find next and previous, the Edit menu and Copy, hiding
// and showing the pane, the tab width and the font, and a large file shown
// through a window of its lines.
#include "controls/AfCombo.h"
#include "controls/AfViews.h"
#include "ui/NUBO_Main.h"
#include "ui/ResultRows.h"
#include "ui/NUBO_MainStatus.h"
#include "search/VBRegexp.h"
#include "ui/PreviewFinder.h"
#include "ui/PreviewText.h"
#include "ui/PreviewView.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

class TPreviewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        BeepHook = [this] { ++Beeps; };
        ErrorReportHook = [this](QWidget*, const QString& Message) { Errors << Message; };
        QFile::remove(TMainForm::SettingsFileName());
        TMainFormOptions Options;
        Options.AnsiCodePage = 932;
        Form = std::make_unique<TMainForm>(Options);
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        Form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    }
    void TearDown() override
    {
        Form.reset();
        BeepHook = nullptr;
        ErrorReportHook = nullptr;
    }

    QString Write(const QString& Name, const QByteArray& Bytes)
    {
        const QString Path = FDir.filePath(Name);
        QFile File(Path);
        EXPECT_TRUE(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
        File.write(Bytes);
        return Path;
    }
    static TSearchResult Row(const QString& File, int Index, int Length, uint32_t CodePage = 65001)
    {
        TSearchResult R;
        R.FileName = File;
        R.CodePage = CodePage;
        R.Index = Index;
        R.Length = Length;
        return R;
    }
    // What the view itself shows selected.
    QString ViewSelection() const { return Form->Preview->textCursor().selectedText(); }
    QString Caret() const { return Form->StatusBar->PanelText(1); }
    QString Message() const { return Form->StatusBar->PanelText(2); }
    // Keys through the window system, shortcuts first, as the user's are.
    void Press(Qt::Key Key, Qt::KeyboardModifiers Modifiers = Qt::NoModifier)
    {
        QApplication::processEvents();
        QTest::keyClick(Form->windowHandle(), Key, Modifiers);
        QApplication::processEvents();
        WaitForFind();
    }
    // Until a find running over the preview's text has moved the selection.
    void WaitForFind()
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !Form->PreviewFinding(); }, 10000));
    }
    bool FocusIn(const QWidget* Widget) const
    {
        const QWidget* Focus = QApplication::focusWidget();
        return Focus && (Focus == Widget || Widget->isAncestorOf(Focus));
    }
    void Find(const QString& Text, bool Down)
    {
        Form->FindEdt->SetText(Text);
        (Down ? Form->EditFindNextMnu : Form->EditFindPrevMnu)->trigger();
        WaitForFind();
    }

    QTemporaryDir FDir;
    std::unique_ptr<TMainForm> Form;
    int Beeps = 0;
    QStringList Errors;
};

TEST_F(TPreviewTest, ShowPreviewSelectsTheMatchAndReadsAFileOnlyOnce)
{
    // Line 10 holds "abc" at column 5; the lines before it are short.
    QByteArray Bytes;
    for (int I = 1; I < 10; ++I)
        Bytes += "line\r\n";
    Bytes += "1234abcdef\r\nlast abc\r\n";
    const QString File = Write(u"a.txt"_s, Bytes);
    const int Index = 9 * 6 + 4;
    Form->PatternEdt->SetText(u"ab+c"_s);
    Form->ShowPreview(Row(File, Index, 3, 932));

    EXPECT_EQ(ViewSelection(), u"abc"_s);
    EXPECT_EQ(Form->Preview->SelStart(), Index);
    EXPECT_EQ(Caret(), u"   10 :    8"_s);  // the end of the match
    EXPECT_EQ(Form->FindEdt->Text(), u"ab+c"_s);
    EXPECT_EQ(Form->FindEdt->itemText(0), u"ab+c"_s);
    EXPECT_TRUE(Form->FindNextBtn->isEnabled());
    EXPECT_TRUE(Form->FindPrevBtn->isEnabled());
    EXPECT_EQ(Form->CodePage(), 932u);
    EXPECT_TRUE(Form->PreviewHederLbl->text().endsWith(u"a.txt"_s)) << Form->PreviewHederLbl->text().toStdString();

    // Another row of the same file moves the selection only, even when the file changed.
    Write(u"a.txt"_s, "changed\r\n");
    Form->ShowPreview(Row(File, 9 * 6 + 12 + 5, 3, 932));
    EXPECT_EQ(ViewSelection(), u"abc"_s);
    EXPECT_EQ(Caret(), u"   11 :    9"_s);
    // Emptied, the next row reads the file again (in its row's code page).
    Form->ForgetPreviewFile();
    Form->ShowPreview(Row(File, 0, 7, 65001));
    EXPECT_EQ(ViewSelection(), u"changed"_s);
    EXPECT_EQ(Form->CodePage(), 65001u);
    EXPECT_TRUE(Errors.isEmpty());
}

TEST_F(TPreviewTest, TheFilesOwnByteOrderMarkIsSkippedAndItsCodePageUsed)
{
    // UTF-16LE with its mark, and Shift_JIS: positions are those of the searched text.
    const QString Utf16 = Write(u"u16.txt"_s, QByteArray("\xFF\xFE", 2) + QByteArray("x\0\r\0\n\0y\0z\0\n\0", 12));
    Form->ShowPreview(Row(Utf16, 3, 2, 1200));
    EXPECT_EQ(ViewSelection(), u"yz"_s);
    EXPECT_EQ(Caret(), u"    2 :    3"_s);
    EXPECT_EQ(Form->CodePage(), 1200u);
    const QString Sjis = Write(u"sj.txt"_s, "\x82\xa0\x8c\x9f\x8d\xf5\n");  // あ検索
    Form->ShowPreview(Row(Sjis, 1, 2, 932));
    EXPECT_EQ(ViewSelection(), u"検索"_s);
}

TEST_F(TPreviewTest, AFileThatCannotBeOpenedLeavesThePreviewAsItWas)
{
    const QString File = Write(u"a.txt"_s, "hello world\n");
    Form->PatternEdt->SetText(u"world"_s);
    Form->ShowPreview(Row(File, 6, 5));
    const QString Caption = Form->PreviewHederLbl->text();
    Form->PatternEdt->SetText(u"other"_s);

    const QString Missing = FDir.filePath(u"gone.txt"_s);
    QList<TSearchRow> Batch(1);
    Batch[0].Result = Row(Missing, 0, 1);
    Form->Results()->Append(Batch);
    Form->FileLst->FlushLayout();
    Form->FileLst->SetSelected(0);  // the list hands its row to the preview
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Errors[0].startsWith(u"ファイル "_s + Missing + u" は開けません。 "_s)) << Errors[0].toStdString();
    EXPECT_EQ(Form->PreviewFile(), File);
    EXPECT_EQ(Form->PreviewHederLbl->text(), Caption);
    EXPECT_EQ(ViewSelection(), u"world"_s);
    EXPECT_EQ(Form->FindEdt->Text(), u"world"_s);
}

TEST_F(TPreviewTest, FindNextAndPreviousSkipTheMatchAtTheCaretAndDoNotWrap)
{
    const QString File = Write(u"a.txt"_s, "cat one\ncat two\ncat three\n");
    Form->ShowPreview(Row(File, 9, 3));  // the second "cat"
    Find(u"cat"_s, true);
    EXPECT_EQ(Form->Preview->SelStart(), 18);
    EXPECT_EQ(Caret(), u"    3 :    4"_s);

    // After the last match: a beep and the message, the selection stays.
    Find(u"cat"_s, true);
    EXPECT_EQ(Beeps, 1);
    EXPECT_EQ(Message(), u"文字列が見つかりません"_s);
    EXPECT_EQ(Form->Preview->SelStart(), 18);
    EXPECT_EQ(ViewSelection(), u"cat"_s);

    Find(u"cat"_s, false);
    EXPECT_EQ(Message(), QString());
    EXPECT_EQ(Form->Preview->SelStart(), 9);
    Find(u"cat"_s, false);
    EXPECT_EQ(Form->Preview->SelStart(), 0);
    Find(u"cat"_s, false);
    EXPECT_EQ(Beeps, 2);
    EXPECT_EQ(Form->Preview->SelStart(), 0);

    // Enter in the find box repeats the last direction; the window's Enter
    // starts no search meanwhile.
    Form->FindEdt->setFocus();
    QApplication::processEvents();
    Form->LocationEdt->SetText(FDir.path());
    Form->MaskEdt->SetText(u"*.txt"_s);
    Form->PatternEdt->SetText(u"cat"_s);
    Press(Qt::Key_Return);
    EXPECT_EQ(Beeps, 3);  // backwards from the first match
    EXPECT_EQ(Form->SearchThread(), nullptr);
    EXPECT_EQ(Form->Results()->Count(), 0);
    Find(u"cat"_s, true);
    EXPECT_EQ(Form->Preview->SelStart(), 9);
    Press(Qt::Key_Return);
    EXPECT_EQ(Form->Preview->SelStart(), 18);

    // An empty find box: the buttons are disabled and nothing happens.
    Form->FindEdt->SetText(QString());
    Form->FindEdtChange();
    EXPECT_FALSE(Form->FindNextBtn->isEnabled());
    EXPECT_FALSE(Form->FindPrevBtn->isEnabled());
    const int Runs = Form->PreviewMatcherRuns();
    Form->EditFindPrevMnu->trigger();
    EXPECT_EQ(Form->PreviewMatcherRuns(), Runs);
    EXPECT_EQ(Beeps, 3);
}

TEST_F(TPreviewTest, FindFollowsTheSearchPanelsOptionsAndReusesItsMatchesOnlyForTheSameOnes)
{
    const QString File = Write(u"a.txt"_s, "concatenate Cat cat\n");
    Form->ShowPreview(Row(File, 0, 1));
    Form->WholeWordChk->setChecked(true);
    Find(u"cat"_s, true);
    EXPECT_EQ(Form->Preview->SelStart(), 16);  // not inside "concatenate", not "Cat"
    EXPECT_EQ(Form->PreviewMatcherRuns(), 1);
    Find(u"cat"_s, false);
    EXPECT_EQ(Beeps, 1);
    EXPECT_EQ(Form->PreviewMatcherRuns(), 1);  // the same pattern and options: the cached matches

    Form->IgnoreCaseChk->setChecked(true);
    Find(u"cat"_s, false);
    EXPECT_EQ(Form->PreviewMatcherRuns(), 2);
    EXPECT_EQ(Form->Preview->SelStart(), 12);  // "Cat" now counts
    Form->WholeWordChk->setChecked(false);
    Find(u"cat"_s, false);
    EXPECT_EQ(Form->PreviewMatcherRuns(), 3);
    EXPECT_EQ(Form->Preview->SelStart(), 3);
    Form->MultiLineChk->setChecked(true);
    Find(u"cat"_s, true);
    EXPECT_EQ(Form->PreviewMatcherRuns(), 4);
    // Another file drops the cached matches.
    const QString Other = Write(u"b.txt"_s, "cat\n");
    Form->ShowPreview(Row(Other, 0, 1));
    Find(u"cat"_s, false);
    EXPECT_EQ(Form->PreviewMatcherRuns(), 5);

    // A pattern the matcher rejects is reported, and nothing stays cached.
    Find(u"(cat"_s, true);
    ASSERT_EQ(Errors.size(), 1);
    Find(u"(cat"_s, true);
    EXPECT_EQ(Errors.size(), 2);
}

TEST_F(TPreviewTest, EditMenuEnablingAndCopyFromABoxOrThePreview)
{
    const QString File = Write(u"a.txt"_s, "first line\nsecond line\n");
    Form->ShowPreview(Row(File, 6, 11));  // "line\r\nsecon": a selection across a break
    auto Copy = [&] {
        QApplication::clipboard()->setText(u"-"_s);
        Press(Qt::Key_C, Qt::ControlModifier);
        return QApplication::clipboard()->text();
    };

    // The result list has the focus: Ctrl+C copies the preview's selection.
    Form->FileLst->setFocus();
    QApplication::processEvents();
    Form->EditMnuClick();
    EXPECT_TRUE(Form->EditCopyMnu->isEnabled());
    EXPECT_EQ(Copy(), u"line\nsecon"_s);

    // A box with selected text copies that; without a selection, nothing.
    Form->PatternEdt->SetText(u"pattern text"_s);
    Form->PatternEdt->setFocus();
    QApplication::processEvents();
    Form->PatternEdt->lineEdit()->setSelection(0, 7);
    Form->EditMnuClick();
    EXPECT_TRUE(Form->EditCopyMnu->isEnabled());
    Form->EditCopyMnu->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), u"pattern"_s);
    Form->PatternEdt->lineEdit()->deselect();
    Form->EditMnuClick();
    EXPECT_FALSE(Form->EditCopyMnu->isEnabled());
    QApplication::clipboard()->setText(u"-"_s);
    Form->EditCopyMnu->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), u"-"_s);

    // Find items follow the pane; their shortcuts do nothing while it is hidden.
    Form->EditMnuClick();
    EXPECT_TRUE(Form->EditFindNextMnu->isEnabled());
    Form->ViewPreviewMnu->trigger();
    Form->EditMnuClick();
    for (QAction* Item : {Form->EditFindMnu, Form->EditFindPrevMnu, Form->EditFindNextMnu})
        EXPECT_FALSE(Item->isEnabled()) << Item->objectName().toStdString();
    Form->EditMnu->aboutToHide();  // closed, the menu leaves its items to the shortcuts
    Form->FindEdt->SetText(u"line"_s);
    Form->FileLst->setFocus();
    Press(Qt::Key_F3);
    EXPECT_EQ(Form->PreviewMatcherRuns(), 0);
    Form->ViewPreviewMnu->trigger();
    Press(Qt::Key_F3);
    EXPECT_EQ(Form->PreviewMatcherRuns(), 1);
    EXPECT_EQ(Form->Preview->SelStart(), 19);
    // Ctrl+F puts the focus into the find box.
    Press(Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(FocusIn(Form->FindEdt));
}

TEST_F(TPreviewTest, HidingAndShowingThePaneRestoresItsHeight)
{
    auto Height = [&] { return Form->VertSplitter->sizes()[1]; };
    const int Start = Height();
    ASSERT_GT(Start, 0);
    Form->ViewPreviewMnu->trigger();
    EXPECT_EQ(Height(), 0);
    EXPECT_FALSE(Form->ViewPreviewMnu->isChecked());
    Form->ViewPreviewMnu->trigger();
    EXPECT_EQ(Height(), Start);
    EXPECT_TRUE(Form->ViewPreviewMnu->isChecked());

    // Closed by the splitter, the pane comes back at the height it had when
    // the command last hid it; the close button hides it too.
    const int Total = Form->VertSplitter->sizes()[0] + Height();
    Form->VertSplitter->setSizes({Total - 100, 100});
    QApplication::processEvents();
    Form->VertSplitter->setSizes({Total, 0});
    QApplication::processEvents();
    EXPECT_FALSE(Form->ViewPreviewMnu->isChecked());
    Form->ViewPreviewMnu->trigger();
    EXPECT_EQ(Height(), Start);
    QTest::mouseClick(Form->PreviewCloseBtn, Qt::LeftButton);
    EXPECT_EQ(Height(), 0);
    Form->ViewPreviewMnu->trigger();
    EXPECT_EQ(Height(), Start);
}

TEST_F(TPreviewTest, TabWidthAndFontFollowTheirPropertiesAndMarkTheSettings)
{
    Form->SetModified(false);
    Form->SetTabWidth(Form->TabWidth());
    EXPECT_FALSE(Form->Modified());
    Form->SetTabWidth(8);
    EXPECT_TRUE(Form->Modified());
    const double Average = QFontMetricsF(Form->Preview->font()).averageCharWidth();
    EXPECT_DOUBLE_EQ(Form->Preview->tabStopDistance(), 8 * Average);

    Form->SetModified(false);
    QFont Font = Form->PreviewFont();
    Font.setPointSize(Font.pointSize() + 6);
    Form->SetPreviewFont(Font);
    EXPECT_TRUE(Form->Modified());
    EXPECT_EQ(Form->Preview->font().pointSize(), Font.pointSize());
    // The tab interval follows the new font.
    EXPECT_DOUBLE_EQ(Form->Preview->tabStopDistance(), 8 * QFontMetricsF(Form->Preview->font()).averageCharWidth());
    EXPECT_GT(Form->Preview->tabStopDistance(), 8 * Average);
}

// The matcher runs off the main thread: a find asked for again while it
// runs moves once, a new pattern or another file drops it (nothing of it
// arrives later), and its matches serve the next finds.
// A find whose matches may cross lines looks through the whole text, and a
// cancel stops it between stretches of it, not only between matches.
TEST(PreviewFinder, AFindAcrossLinesFindsWhatTheWholeTextHoldsAndStopsBetweenMatches)
{
    QString Text;
    for (int I = 0; Text.size() < 600000; ++I)
        Text += u"line "_s + QString::number(I) + (I % 9000 == 4000 ? u" two words NEEDLE"_s : QString()) + u"\r\n"_s;
    const TPreviewText Shown{QString(Text)};
    TVBRegexp Regexp;
    Regexp.SetPattern(u"(\\S+\\s){2}NEEDLE"_s);
    const auto Pattern = Regexp.Compile();
    ASSERT_FALSE(Pattern->BoundToLines());
    const auto Matches = TPreviewFinder::FindAll(Pattern, Shown, [] { return false; });
    ASSERT_TRUE(Matches);
    std::vector<std::pair<qsizetype, qsizetype>> Found, Whole;
    for (const auto& Match : *Matches)
        Found.emplace_back(Match.FirstIndex, Match.Length);
    TPatternScanner Scanner(Pattern);
    Scanner.Scan(reinterpret_cast<const char16_t*>(Text.utf16()), Text.size(), [&](qsizetype First, qsizetype Length) {
        Whole.emplace_back(First, Length);
        return true;
    });
    EXPECT_GT(Whole.size(), 3u);
    EXPECT_EQ(Found, Whole);

    // No match before the cancel is seen: the find still stops, with nothing.
    Regexp.SetPattern(u"(\\S+\\s){2}NOWHERE"_s);
    int Asked = 0;
    EXPECT_FALSE(TPreviewFinder::FindAll(Regexp.Compile(), Shown, [&] { return ++Asked > 2; }));
    EXPECT_EQ(Asked, 3);
}

TEST_F(TPreviewTest, FindRunsOffTheMainThreadAndOnlyTheLastOneCounts)
{
    QByteArray Bytes;
    for (int I = 1; I <= 30000; ++I)
        Bytes += "line " + QByteArray::number(I) + (I % 10000 == 0 ? " cat" : I % 7000 == 0 ? " dog" : "") + "\n";
    const QString File = Write(u"big.txt"_s, Bytes);
    const QString Other = Write(u"other.txt"_s, "cat and dog\n");
    // Where the first " cat" and " dog" begin in the searched text (CR LF breaks).
    auto At = [&](const char* Word) {
        const int Byte = int(Bytes.indexOf(Word));
        return Byte + int(Bytes.left(Byte).count('\n')) + 1;
    };
    // Asks for a find without waiting for it.
    auto Ask = [&](const QString& Text) {
        Form->FindEdt->SetText(Text);
        Form->EditFindNextMnu->trigger();
    };
    Form->ShowPreview(Row(File, 0, 4));

    // Asked for twice before it is done: one run, one move.
    Ask(u"cat"_s);
    EXPECT_TRUE(Form->PreviewFinding());
    EXPECT_EQ(Message(), u"検索中..."_s);
    Ask(u"cat"_s);
    WaitForFind();
    EXPECT_EQ(Form->PreviewMatcherRuns(), 1);
    EXPECT_EQ(Form->Preview->SelStart(), At(" cat"));
    EXPECT_EQ(Message(), QString());

    // Another pattern before the first is done: only its matches count.
    Form->ShowPreview(Row(File, 0, 4));
    Ask(u"dog"_s);
    Ask(u"c.t"_s);
    WaitForFind();
    QTest::qWait(50);
    EXPECT_EQ(Form->PreviewMatcherRuns(), 3);
    EXPECT_EQ(Form->Preview->SelStart(), At(" cat"));
    EXPECT_EQ(ViewSelection(), u"cat"_s);
    // Its matches are kept for the next find with the same pattern.
    Find(u"c.t"_s, true);
    EXPECT_EQ(Form->PreviewMatcherRuns(), 3);
    EXPECT_EQ(Caret(), u"20000 :   15"_s);

    // Another file drops a find under way: no move, no beep, no message.
    Form->ShowPreview(Row(File, 0, 4));
    Ask(u"dog"_s);
    EXPECT_TRUE(Form->PreviewFinding());
    Form->ShowPreview(Row(Other, 8, 3));
    EXPECT_FALSE(Form->PreviewFinding());
    QTest::qWait(200);
    EXPECT_EQ(ViewSelection(), u"dog"_s);
    EXPECT_EQ(Form->Preview->SelStart(), 8);
    EXPECT_EQ(Message(), QString());
    EXPECT_EQ(Beeps, 0);

    // A row of the same file chosen meanwhile stays; the matches are kept.
    Form->ShowPreview(Row(File, 0, 4));
    Ask(u"dog"_s);
    const int Runs = Form->PreviewMatcherRuns();
    Form->ShowPreview(Row(File, 5, 1));
    WaitForFind();
    EXPECT_EQ(Form->Preview->SelStart(), 5);
    Ask(u"dog"_s);
    EXPECT_FALSE(Form->PreviewFinding());
    EXPECT_EQ(Form->PreviewMatcherRuns(), Runs);
    EXPECT_EQ(Form->Preview->SelStart(), At(" dog"));
    EXPECT_TRUE(Errors.isEmpty());
}

TEST_F(TPreviewTest, ALargeFileIsShownThroughAWindowThatFollowsTheSelection)
{
    // 20,000 numbered lines; the view holds 200 of them at a time.
    QByteArray Bytes;
    for (int I = 1; I <= 20000; ++I)
        Bytes += "line " + QByteArray::number(I) + (I % 1000 == 0 ? " mark" : "") + "\n";
    const QString File = Write(u"big.txt"_s, Bytes);
    Form->Preview->MaxWindowLines = 200;
    auto StartOf = [&](int Line) { return Bytes.indexOf("line " + QByteArray::number(Line) + " ") + (Line - 1); };

    const int At = StartOf(15000);
    Form->ShowPreview(Row(File, At, 10));
    EXPECT_EQ(ViewSelection(), u"line 15000"_s);
    EXPECT_EQ(Caret(), u"15000 :   11"_s);
    EXPECT_LE(Form->Preview->document()->blockCount(), 201);
    // Centred: the match's line is the middle one of those shown.
    const int Half = Form->Preview->VisibleLineCount() / 2;
    EXPECT_EQ(Form->Preview->VisibleLineOf(At), Half - 1);

    // Finds go beyond the window.
    Find(u"mark"_s, true);
    EXPECT_EQ(Caret(), u"15000 :   16"_s);
    Find(u"mark"_s, true);
    EXPECT_EQ(Caret(), u"16000 :   16"_s);
    EXPECT_EQ(ViewSelection(), u"mark"_s);
    Find(u"mark"_s, false);
    Find(u"mark"_s, false);
    EXPECT_EQ(Caret(), u"14000 :   16"_s);
    EXPECT_EQ(Form->Preview->VisibleLineOf(Form->Preview->SelStart()), Half - 1);

    // Scrolling to the window's end moves the window on: the text goes on.
    QScrollBar* Bar = Form->Preview->verticalScrollBar();
    const TPreviewText::TWindow Before = Form->Preview->Window();
    Bar->setValue(Bar->maximum());
    EXPECT_GT(Form->Preview->Window().End, Before.End);
    EXPECT_LT(Bar->value(), Bar->maximum());
    // The selection kept its place in the file.
    EXPECT_EQ(Caret(), u"14000 :   16"_s);

    // A click in the view counts lines of the file.
    const int Top = Form->Preview->TopLine();
    QTest::mouseClick(Form->Preview->viewport(), Qt::LeftButton, {}, QPoint(2, 6));
    EXPECT_TRUE(Caret().startsWith(QStringLiteral("%1 :").arg(Top + 1, 5))) << Caret().toStdString();
}

// A long line is shown in display blocks, a window of them at a time: the
// match, the caret's column, copy, find and the scroll bar work in the file's
// terms across the cuts, with word wrap on and off.
TEST_F(TPreviewTest, ALongLineIsShownInBlocksThatKeepTheFilesPositions)
{
    QByteArray Line;
    for (int I = 0; Line.size() < 20000; ++I)
        Line += (I % 300 == 299 ? "mark w" : "w") + QByteArray::number(I) + " ";
    const QString File = Write(u"long.txt"_s, "first\n" + Line + "\nlast\n");
    TPreviewView* View = Form->Preview;
    View->BlockUnits = 64;
    View->MaxWindowUnits = 1000;
    const int At = 7 + int(Line.indexOf("mark ", 12000));  // "first" CR LF before the line
    auto CaretAt = [](qsizetype Position) { return QString::asprintf("%5d : %4d", 2, int(Position - 7 + 1)); };

    Form->ShowPreview(Row(File, At, 4));
    EXPECT_EQ(ViewSelection(), u"mark"_s);
    EXPECT_EQ(Caret(), CaretAt(At + 4));
    EXPECT_LE(View->document()->characterCount(), 1100);  // a part of the line, in blocks
    EXPECT_GT(View->document()->blockCount(), 10);
    EXPECT_EQ(View->VisibleLineOf(At), View->VisibleLineCount() / 2 - 1);

    // Across a cut the view breaks the selection, Copy does not.
    const qsizetype Cut = View->PreviewText().BlockAt(At + 200, 64).second;
    View->SetSel(Cut - 3, 6);
    const QString Across = QString::fromLatin1(Line.mid(Cut - 3 - 7, 6));
    EXPECT_EQ(ViewSelection(), Across.left(3) + QChar(QChar::ParagraphSeparator) + Across.mid(3));
    EXPECT_EQ(Caret(), CaretAt(Cut + 3));
    View->setFocus();
    QApplication::clipboard()->setText(u"-"_s);
    Form->EditCopyMnuClick();
    EXPECT_EQ(QApplication::clipboard()->text(), Across);

    // Find goes on to the next window of the line.
    Find(u"mark"_s, true);
    const int Next = 7 + int(Line.indexOf("mark ", At - 7 + 1));
    EXPECT_EQ(View->SelStart(), Next);
    EXPECT_EQ(ViewSelection(), u"mark"_s);
    EXPECT_EQ(Caret(), CaretAt(Next + 4));

    // Scrolling down reaches the end of the line and the line after it.
    QScrollBar* Bar = View->verticalScrollBar();
    for (int I = 0; I < 500 && View->Window().End < View->PreviewText().Size(); ++I)
        Bar->setValue(Bar->maximum());
    EXPECT_EQ(View->Window().End, View->PreviewText().Size());
    EXPECT_TRUE(View->toPlainText().endsWith(u"last\n"_s));
    EXPECT_EQ(Caret(), CaretAt(Next + 4));  // the selection kept its place

    // Without word wrap the blocks are rows of their own, in a smaller
    // window (the view lays out all of it at once); positions stay.
    View->setLineWrapMode(QPlainTextEdit::NoWrap);
    View->MaxNoWrapUnits = 300;
    Form->ShowPreview(Row(File, At, 4));
    EXPECT_LE(View->document()->characterCount(), 330);
    EXPECT_EQ(ViewSelection(), u"mark"_s);
    EXPECT_EQ(Caret(), CaretAt(At + 4));
    QTest::mouseClick(View->viewport(), Qt::LeftButton, {}, QPoint(2, 6));
    EXPECT_TRUE(Caret().startsWith(u"    2 :"_s)) << Caret().toStdString();
    EXPECT_EQ(View->TopLine(), 1);
}

// A large file is read off the main thread: the window goes on while it is
// read, rows and finds asked for meanwhile are served once their text is
// there, and a row of another file drops the read.
TEST_F(TPreviewTest, ALargeFileIsReadOffTheMainThread)
{
    QByteArray Bytes;
    for (int I = 1; I <= 20000; ++I)
        Bytes += "line " + QByteArray::number(I) + (I % 1000 == 0 ? " mark" : "") + "\r\n";
    const QString Big = Write(u"big.txt"_s, Bytes);
    const QString Small = Write(u"small.txt"_s, "small file\n");
    Form->Preview->MaxWindowLines = 200;
    Form->PreviewLoadBytes = 100000;
    // A row as a search makes it: the match's index, line and column.
    auto RowAt = [&](const QString& File, int Line) {
        const int Index = Bytes.indexOf("line " + QByteArray::number(Line) + (Line % 1000 == 0 ? " " : "\r"));
        TSearchResult R = Row(File, Index, 4 + int(QByteArray::number(Line).size()) + 1);
        R.Line = Line;
        R.Digit = 1;
        return R;
    };
    Form->ShowPreview(Row(Small, 0, 5));
    const QString SmallCaption = Form->PreviewHederLbl->text();

    Form->ShowPreview(RowAt(Big, 15000));
    EXPECT_TRUE(Form->PreviewLoading());
    EXPECT_TRUE(Form->PreviewHederLbl->text().startsWith(u" 読み込み中... "_s)) << Form->PreviewHederLbl->text().toStdString();
    EXPECT_TRUE(Form->PreviewHederLbl->text().endsWith(u"big.txt"_s));
    EXPECT_EQ(ViewSelection(), u"small"_s);  // until the first text of the file arrives
    // A find asked for now runs once the whole file is there, from the row's match.
    Find(u"mark"_s, true);
    EXPECT_EQ(Message(), u"読み込み中..."_s);
    EXPECT_EQ(Beeps, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->PreviewLoading(); }, 10000));
    WaitForFind();
    EXPECT_TRUE(Form->Preview->PreviewText().IsWhole());
    EXPECT_EQ(ViewSelection(), u"mark"_s);
    EXPECT_EQ(Caret(), u"15000 :   16"_s);
    EXPECT_EQ(Form->PreviewFile(), Big);
    EXPECT_TRUE(Form->PreviewHederLbl->text().endsWith(u"big.txt"_s));
    EXPECT_FALSE(Form->PreviewHederLbl->text().contains(u"読み込み中"_s));
    EXPECT_EQ(Form->CodePage(), 65001u);
    // Read, the file serves its rows at once.
    Form->ShowPreview(RowAt(Big, 3));
    EXPECT_EQ(ViewSelection(), u"line 3"_s);

    // Read again; rows of the same file chosen meanwhile: the last one shows.
    Form->ForgetPreviewFile();
    Form->ShowPreview(RowAt(Big, 19000));
    Form->ShowPreview(RowAt(Big, 500));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->PreviewLoading(); }, 10000));
    EXPECT_EQ(ViewSelection(), u"line 500"_s);
    EXPECT_EQ(Caret(), u"  500 :    9"_s);

    // A row of another file drops the read: nothing of it arrives later.
    Form->ForgetPreviewFile();
    Form->ShowPreview(RowAt(Big, 19000));
    Form->ShowPreview(Row(Small, 6, 4));
    EXPECT_FALSE(Form->PreviewLoading());
    QTest::qWait(500);
    EXPECT_EQ(Form->PreviewFile(), Small);
    EXPECT_EQ(ViewSelection(), u"file"_s);
    EXPECT_EQ(Form->PreviewHederLbl->text(), SmallCaption);
    EXPECT_TRUE(Errors.isEmpty());
}

// The whole file replaces the part of it shown first: the selection and the
// top line keep their places in the file.
TEST_F(TPreviewTest, TheWholeFileTakesThePlaceOfItsPartWhereTheUserIs)
{
    QString Whole;
    for (int I = 1; I <= 3000; ++I)
        Whole += u"line "_s + QString::number(I) + u"\r\n"_s;
    QString Part;
    for (int I = 1001; I <= 1400; ++I)
        Part += u"line "_s + QString::number(I) + u"\r\n"_s;
    TPreviewView* View = Form->Preview;
    View->MaxWindowLines = 200;
    View->SetPreviewText(std::make_shared<const TPreviewText>(Part, 1000, false));
    const qsizetype InPart = Part.indexOf(u"line 1200\r"_s) + 5;
    View->SetSel(InPart, 4);
    View->CenterSelection();
    const int Top = View->TopLine();
    EXPECT_EQ(Caret(), u" 1200 :   10"_s);

    View->SwapText(std::make_shared<const TPreviewText>(Whole));
    EXPECT_EQ(View->SelStart(), Whole.indexOf(u"line 1200\r"_s) + 5);
    EXPECT_EQ(View->SelectedText(), u"1200"_s);
    EXPECT_EQ(ViewSelection(), u"1200"_s);
    EXPECT_EQ(View->TopLine(), Top + 1000);
    EXPECT_EQ(Caret(), u" 1200 :   10"_s);

    // A piece of a long line (columns 5000 on of file line 3): the caret
    // shows the file's column, Copy takes no break where the line goes on,
    // and the whole takes its place at the same column.
    const QString Long = QString(8000, u'x').replace(6000, 4, u"mark"_s);
    const QString WithLong = u"a\r\nb\r\n"_s + Long + u"\r\nc\r\n"_s;
    View->SetPreviewText(std::make_shared<const TPreviewText>(Long.mid(5000, 1500) + u"\r\n"_s, 2, false, 5000, true));
    View->SetSel(1000, 4);
    EXPECT_EQ(ViewSelection(), u"mark"_s);
    EXPECT_EQ(Caret(), u"    3 : 6005"_s);
    View->SetSel(1496, 100);
    EXPECT_EQ(View->SelectedText(), u"xxxx"_s);
    View->SetSel(1000, 4);
    View->SwapText(std::make_shared<const TPreviewText>(WithLong));
    EXPECT_EQ(View->SelStart(), 6 + 6000);
    EXPECT_EQ(ViewSelection(), u"mark"_s);
    EXPECT_EQ(Caret(), u"    3 : 6005"_s);
}

}  // namespace
