// External programs: the placeholders, the split into arguments, the folder
// of a file, and the File menu's commands through the launch seam.
#include "controls/AfViews.h"
#include "search/FileUtils.h"
#include "ui/Launcher.h"
#include "ui/NUBO_Main.h"
#include "ui/NUBO_MainStatus.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include <dirent.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

TEST(Launcher, EditorPlaceholdersAreReplacedInOnePass)
{
    // Each case gives a template, the path put in for %1 and the whole expected result.
    const struct {
        const char* Template;
        const char* Path;
        const char* Expanded;
    } Cases[] = {
        {"%1 -n%i", "/home/a b/x.txt", "\"/home/a b/x.txt\" -n12"},
        {"%1 -n%I", "/x", "\"/x\" -n12"},
        {"%c:%d:%i:%1", "/x", "932:7:12:\"/x\""},
        {"%C %D", "/x", "932 7"},
        {"+%i %1 %1", "/q\"uote\".txt", "+12 \"/q\"\"uote\"\".txt\" \"/q\"\"uote\"\".txt\""},
        // Text put in for %1 is not looked at again.
        {"%1", "/tmp/100%d %i %c.txt", "\"/tmp/100%d %i %c.txt\""},
        {"--new-window", "/x", "--new-window"},
        {"", "/x", ""},
        {"%x 100% %%i", "/x", "%x 100% %12"},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(ExpandEditorParams(QString::fromUtf8(Case.Template), QString::fromUtf8(Case.Path), 12, 7, 932)
                      .toStdString(),
                  Case.Expanded)
            << Case.Template;
    // The file manager knows only %1.
    EXPECT_EQ(ExpandFilerParams(u"--select %1 %i %D"_s, u"/a %1"_s), u"--select \"/a %1\" %i %D"_s);
}

TEST(Launcher, ParametersSplitAtBlanksWithDoubleQuotesGrouping)
{
    // Blanks and tabs separate arguments. Double quotes group and are dropped, a doubled quote
    // inside a quoted run gives one literal quote, a bare pair gives an empty argument, and an
    // unclosed quote runs to the end. Shell characters such as $( ; ` | are plain text.
    const struct {
        const char* Params;
        QStringList Arguments;
    } Cases[] = {
        {"a b\t c ", {u"a"_s, u"b"_s, u"c"_s}},
        {"\"a b\" c", {u"a b"_s, u"c"_s}},
        {"-g \"/x y\":12:7", {u"-g"_s, u"/x y:12:7"_s}},
        {"\"say \"\"hi\"\"\"", {u"say \"hi\""_s}},
        {"a\"\"b", {u"ab"_s}},
        {"\"\" x", {QString(), u"x"_s}},
        {"\"open", {u"open"_s}},
        {"", {}},
        {"   ", {}},
        {"$(rm -rf x) ; `y` | z", {u"$(rm"_s, u"-rf"_s, u"x)"_s, u";"_s, u"`y`"_s, u"|"_s, u"z"_s}},
    };
    // The loop after this one pairs the two functions: the quoting ExpandEditorParams puts around
    // %1 is exactly what SplitParams removes, so a path with doubled quotes, a percent sign or a
    // leading blank survives as one argument.
    for (const auto& Case : Cases)
        EXPECT_EQ(SplitParams(QString::fromUtf8(Case.Params)), Case.Arguments) << Case.Params;

    // Whatever a path holds, a quoted %1 comes back as one argument, unchanged.
    for (const QString& Path : {u"/a b/c.txt"_s, u"/q\"\"q/\"x\""_s, u"/資料/%d.txt"_s, u" lead"_s})
        EXPECT_EQ(SplitParams(ExpandEditorParams(u"-x %1"_s, Path, 1, 1, 65001)), QStringList({u"-x"_s, Path}));
}

TEST(Launcher, FolderOfAFileKeepsTheRootsSeparator)
{
    const struct {
        const char* File;
        const char* Folder;
    } Cases[] = {
        {"/a/b/c.txt", "/a/b"}, {"/c.txt", "/"}, {"c.txt", ""}, {"a/c.txt", "a"}, {"/a/b/", "/a/b"},
    };
    // The folder is everything before the last slash, except that a file directly under the root
    // keeps "/", a bare name gives an empty folder, and a trailing slash is dropped.
    for (const auto& Case : Cases)
        EXPECT_EQ(FolderOfFile(QString::fromUtf8(Case.File)).toStdString(), Case.Folder) << Case.File;
}

TEST(Launcher, EmptyProgramOpensThePathAndAnEmptyTemplatePassesNothing)
{
    TSearchResult R;
    R.FileName = u"/data/memo.txt"_s;
    R.Line = 3;
    R.Digit = 5;
    R.CodePage = 51932;
    // With no program the launch holds no program and no arguments, only the path to open in its
    // third field; the filer's path is the file's folder, and its template is ignored.
    EXPECT_TRUE(EditorLaunch({}, R) == (TLaunch{QString(), {}, u"/data/memo.txt"_s}));
    EXPECT_TRUE(FilerLaunch({QString(), u"ignored %1"_s}, R) == (TLaunch{QString(), {}, u"/data"_s}));
    // A program with an empty template gets no arguments at all: the file is not appended on its
    // own.
    EXPECT_TRUE(EditorLaunch({u"kate"_s, QString()}, R) == (TLaunch{u"kate"_s, {}, QString()}));
    // "-l %i -c %d %1" expands to -l 3 -c 5 and the quoted path, which then splits into five
    // arguments.
    EXPECT_TRUE(EditorLaunch({u"kate"_s, u"-l %i -c %d %1"_s}, R) ==
                (TLaunch{u"kate"_s, {u"-l"_s, u"3"_s, u"-c"_s, u"5"_s, u"/data/memo.txt"_s}, QString()}));
    EXPECT_TRUE(FilerLaunch({u"nautilus"_s, u"%1"_s}, R) == (TLaunch{u"nautilus"_s, {u"/data"_s}, QString()}));
}

// ---- The File menu ------------------------------------------------------------

class FileMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        Form = std::make_unique<TMainForm>(TMainFormOptions{});
        QList<TSearchRow> Rows;
        for (int I = 0; I < 2; ++I) {
            TSearchResult Record;
            Record.FileName = QStringLiteral("/srv/資料/file%1.txt").arg(I);
            Record.Line = 10 + I;
            Record.Digit = 4;
            Record.CodePage = 932;
            Rows.append(TSearchRow{Record, u"line"_s, {}});
        }
        Form->Results()->Append(Rows);
        // Replaces the real launch: each request is recorded and LaunchError returned, where an
        // empty string stands for success, as the status bar test shows.
        LaunchHook = [this](const TLaunch& What) {
            Launches.push_back(What);
            return LaunchError;
        };
        // The rows' files do not exist: the preview reports each selected one.
        ErrorReportHook = [this](QWidget*, const QString& Message) { Reports << Message; };
    }
    void TearDown() override
    {
        // The hooks are global, so they are cleared to keep later tests from reaching this
        // destroyed fixture.
        LaunchHook = nullptr;
        ErrorReportHook = nullptr;
    }

    // What the menu offers once it has opened.
    bool Enabled(QAction* Item)
    {
        // The items' enabled states are refreshed when the menu is about to show, so the signal is
        // emitted before reading; tests then read the folder item straight after calling this for
        // the file item.
        emit Form->FileMnu->aboutToShow();
        return Item->isEnabled();
    }

    std::unique_ptr<TMainForm> Form;
    std::vector<TLaunch> Launches;
    QString LaunchError;
    QStringList Reports;
};

TEST_F(FileMenu, CommandsNeedASelectedRowAndHandItToTheirProgram)
{
    // No row is selected yet, so neither command is offered.
    EXPECT_FALSE(Enabled(Form->FileOpenFileMnu));
    EXPECT_FALSE(Form->FileOpenFolderMnu->isEnabled());

    Form->FileLst->SetSelected(1);
    ASSERT_TRUE(Enabled(Form->FileOpenFileMnu));
    EXPECT_TRUE(Form->FileOpenFolderMnu->isEnabled());
    // These first two run with the form's default Editor and Filer, which produce program-less
    // launches of the file and of its folder.
    Form->FileOpenFileMnu->trigger();
    Form->FileOpenFolderMnu->trigger();
    Form->Editor = {u"/usr/bin/code"_s, u"-g %1:%i:%d"_s};
    Form->Filer = {u"pcmanfm"_s, u"%1"_s};
    Form->FileOpenFileMnu->trigger();
    Form->FileOpenFolderMnu->trigger();
    const std::vector<TLaunch> Expected = {
        {QString(), {}, u"/srv/資料/file1.txt"_s},
        {QString(), {}, u"/srv/資料"_s},
        {u"/usr/bin/code"_s, {u"-g"_s, u"/srv/資料/file1.txt:11:4"_s}, QString()},
        {u"pcmanfm"_s, {u"/srv/資料"_s}, QString()},
    };
    EXPECT_TRUE(Launches == Expected);

    // Selecting -1 clears the selection, so the commands are disabled again.
    Form->FileLst->SetSelected(-1);
    EXPECT_FALSE(Enabled(Form->FileOpenFolderMnu));
}

TEST_F(FileMenu, AFailedLaunchIsShownInTheStatusBar)
{
    // Panel 2 holds a message; a successful launch must leave it alone, while a non-empty error
    // from the hook replaces it.
    Form->StatusBar->SetPanelText(2, u"検索終了"_s);
    Form->FileLst->SetSelected(0);
    ASSERT_TRUE(Enabled(Form->FileOpenFileMnu));
    Form->FileOpenFileMnu->trigger();
    ASSERT_EQ(Launches.size(), 1u);
    EXPECT_EQ(Form->StatusBar->PanelText(2), u"検索終了"_s);  // a launch that worked changes nothing
    LaunchError = u"reason"_s;
    Form->FileOpenFolderMnu->trigger();
    EXPECT_EQ(Form->StatusBar->PanelText(2), u"reason"_s);

    // With the hook cleared the real launcher runs; a missing program gives a message beginning
    // with the program path, and only that beginning is compared.
    LaunchHook = nullptr;  // the real launch
    Form->Editor = {u"/nonexistent/editor"_s, u"%1"_s};
    Form->FileOpenFileMnu->trigger();
    EXPECT_TRUE(Form->StatusBar->PanelText(2).startsWith(u"/nonexistent/editor を起動できません: "_s))
        << Form->StatusBar->PanelText(2).toStdString();
}

// The names the folder holds, as bytes.
QList<QByteArray> NamesIn(const QString& Folder)
{
    QList<QByteArray> Names;
    // readdir returns each name as its raw bytes, so names that are not valid text come back
    // unchanged; a folder that cannot be opened gives an empty list, and "." and ".." are skipped.
    DIR* Dir = opendir(QFile::encodeName(Folder).constData());
    while (const dirent* E = Dir ? readdir(Dir) : nullptr)
        if (std::strcmp(E->d_name, ".") != 0 && std::strcmp(E->d_name, "..") != 0)
            Names << QByteArray(E->d_name);
    if (Dir)
        closedir(Dir);
    return Names;
}

TEST(LauncherProcess, ArgumentsReachTheProgramUnchangedWithoutAShell)
{
    const QByteArray Names[] = {
        // A shell would run the command inside and split the name.
        "a b $(touch pwned) ; \"q\".txt",
        // Bytes that are not UTF-8 (Latin-1, Shift_JIS) reach it as they are.
        "n\xe9 \x82\xa0.txt",
    };
    for (const QByteArray& Name : Names) {
        QTemporaryDir Dir;
        // DecodeFileName makes a QString path from the bytes; EncodeFileName below turns it back
        // into the same bytes for unlink.
        const QString Path = Dir.path() + u'/' + DecodeFileName(Name);
        TSearchResult R;
        R.FileName = Path;
        // touch creates the file named by its one argument; an empty returned string means the
        // launch succeeded.
        EXPECT_EQ(Launch(EditorLaunch({u"touch"_s, u"%1"_s}, R)), QString());
        QElapsedTimer Clock;
        Clock.start();
        // The program runs on its own, so the folder is polled every 20 ms for up to 10 seconds
        // until something appears.
        while (NamesIn(Dir.path()).isEmpty() && Clock.elapsed() < 10000)
            QTest::qWait(20);
        // Exactly one entry, with the original bytes, shows the name was passed as one argument
        // and nothing inside it was run, which would have made a second file.
        EXPECT_EQ(NamesIn(Dir.path()), QList<QByteArray>{Name}) << Name.toStdString();
        ::unlink(EncodeFileName(Path).constData());
    }
    // A file to open with the desktop's program goes there by its bytes too.
    EXPECT_EQ(FileUrl(DecodeFileName("/tmp/n\xe9 \x82\xa0.txt")).toEncoded(), "file:///tmp/n%E9%20%82%A0.txt");
    // For a name that is valid text, FileUrl gives the same URL as QUrl::fromLocalFile.
    EXPECT_EQ(FileUrl(u"/tmp/né.txt"_s), QUrl::fromLocalFile(u"/tmp/né.txt"_s));
}

}  // namespace
