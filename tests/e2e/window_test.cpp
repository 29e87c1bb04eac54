// Starts the real program with a window under a virtual X server, with a
// settings file of its own: once with a command line that starts a search at
// once, checking what the window shows when the search has ended and what it
// leaves in the settings file; once driven by keys and clicks (xdotool). The
// window's test hooks write its rows, status texts and option boxes
// (NUBO_DUMP_ON_END) and a picture of it (NUBO_SCREENSHOT, kept in the build
// folder as window_test.png) and close it (NUBO_QUIT_ON_END).
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString Nubo = QStringLiteral(NUBO_BINARY_DIR "/nubo");
const QString Screenshot = QStringLiteral(NUBO_BINARY_DIR "/window_test.png");

void Write(const QTemporaryDir& Dir, const QString& Name, const QByteArray& Bytes)
{
    const QString Path = Dir.filePath(Name);
    QDir().mkpath(QFileInfo(Path).path());
    QFile File(Path);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    File.write(Bytes);
}

std::vector<std::string> Lines(const QByteArray& Bytes)
{
    std::vector<std::string> Result;
    for (const QByteArray& Line : Bytes.split('\n'))
        if (!Line.isEmpty())
            Result.push_back(Line.toStdString());
    return Result;
}

TEST(Window, SearchFromTheCommandLineShowsItsRowsAndFinalReport)
{
    const QString XvfbRun = QStandardPaths::findExecutable(u"xvfb-run"_s);
    if (XvfbRun.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed (scripts/deps installs it)";

    QTemporaryDir Tree;
    ASSERT_TRUE(Tree.isValid());
    Write(Tree, u"readme.txt"_s, "全文検索のテスト\nno match here\n検索して検索する\n");
    Write(Tree, u"資料/sjis.txt"_s, "\x8c\x9f\x8d\xf5\x8c\x8b\x89\xca\r\n");        // 検索結果 in Shift_JIS
    Write(Tree, u"資料/深い/euc.txt"_s, "\xb8\xa1\xba\xf7\xa4\xb9\xa4\xeb\n");     // 検索する in EUC-JP
    Write(Tree, u"other.dat"_s, "検索\n");
    const QStringList Args = {u"-D"_s, u"検索"_s, Tree.path() + u"/*.txt"_s};

    // What the print mode reports for the same command line, in its order.
    QProcess Print;
    Print.start(Nubo, QStringList{u"--print"_s} + Args);
    ASSERT_TRUE(Print.waitForFinished(60000));
    const std::vector<std::string> PrintReport = Lines(Print.readAllStandardError());
    ASSERT_EQ(Print.exitCode(), 0) << (PrintReport.empty() ? "" : PrintReport.back());
    ASSERT_FALSE(PrintReport.empty());
    std::vector<std::string> Expected;
    for (const std::string& Line : Lines(Print.readAllStandardOutput())) {
        // PATH:LINE:COLUMN:TEXT -> ROW\tPATH\tLINE\tTEXT
        const QString L = QString::fromStdString(Line);
        const QStringList Parts = L.mid(Tree.path().size()).split(u':');
        ASSERT_GE(Parts.size(), 4) << Line;
        Expected.push_back((u"ROW\t"_s + Tree.path() + Parts[0] + u'\t' + Parts[1] + u'\t' + Parts.mid(3).join(u':')).toStdString());
    }
    ASSERT_EQ(Expected.size(), 5u);

    // Settings from an earlier run: the switch -D changes one of them, the
    // search adds to the histories, and the rest stays as it was.
    QTemporaryDir Config;
    ASSERT_TRUE(Config.isValid());
    Write(Config, u"Quillmoor/Nubo/Nubo.ini"_s,
          "[Editor]\r\nFileName='/usr/bin/vim'\r\nParameters='+%i %1'\r\n\r\n"
          "[Pattern]\r\n0='older'\r\n\r\n"
          "[Encode]\r\nAutoDetect=1\r\n\r\n"
          "[SearchOption]\r\nSubfolderToo=0\r\nExcludeHidden=1\r\nIgnoreCase=0\r\n\r\n"
          "[Preview]\r\nTabWidth=8\r\nFontName=FixedSys\r\n");

    // Outside the searched tree: the second run would list it as a file with matches.
    QTemporaryDir Out;
    ASSERT_TRUE(Out.isValid());
    const QString Dump = Out.filePath(u"dump.txt"_s);
    QFile::remove(Screenshot);
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.remove(u"QT_QPA_PLATFORM"_s);  // the real platform, on the virtual X server
    Environment.insert(u"NUBO_DUMP_ON_END"_s, Dump);
    Environment.insert(u"NUBO_SCREENSHOT"_s, Screenshot);
    Environment.insert(u"NUBO_QUIT_ON_END"_s, u"1"_s);
    // The Shift_JIS file's row is selected before the picture.
    const auto SjisRow = std::find_if(Expected.begin(), Expected.end(),
                                      [](const std::string& Row) { return Row.find("sjis.txt") != std::string::npos; });
    ASSERT_NE(SjisRow, Expected.end());
    Environment.insert(u"NUBO_SELECT_ROW"_s, QString::number(SjisRow - Expected.begin() + 1));
    Environment.insert(u"XDG_CONFIG_HOME"_s, Config.path());
    auto RunWindow = [&] {
        QProcess Window;
        Window.setProcessEnvironment(Environment);
        Window.start(XvfbRun, QStringList{u"-a"_s, u"-s"_s, u"-screen 0 1024x768x24"_s, Nubo} + Args);
        ASSERT_TRUE(Window.waitForFinished(120000)) << "the window did not close";
        ASSERT_EQ(Window.exitCode(), 0) << Window.readAllStandardError().toStdString();
    };
    RunWindow();
    if (HasFatalFailure())
        return;

    QFile File(Dump);
    ASSERT_TRUE(File.open(QIODevice::ReadOnly)) << "no dump: the search did not end";
    const std::vector<std::string> Shown = Lines(File.readAll());
    ASSERT_GE(Shown.size(), 3u);
    EXPECT_EQ(Shown[0], "STATUS0\t3/5");
    EXPECT_EQ(Shown[1], "STATUS1\t");
    // The window's final report is the print mode's, word for word.
    EXPECT_EQ(Shown[2], "STATUS2\t" + PrintReport.back());
    EXPECT_EQ(PrintReport.back(), "検索終了 (3/5)");
    std::vector<std::string> Rows, Checks, Previews;
    for (const std::string& Line : Shown) {
        if (Line.starts_with("ROW\t"))
            Rows.push_back(Line);
        else if (Line.starts_with("CHECK\t"))
            Checks.push_back(Line);
        else if (Line.starts_with("PREVIEW\t"))
            Previews.push_back(Line);
    }
    EXPECT_EQ(Rows, Expected);
    // The selected row's file, decoded from Shift_JIS, with its match selected
    // and the caret at the match's end (line 1, column 3).
    const std::vector<std::string> ExpectedPreview = {
        (u"PREVIEW\t"_s + Tree.filePath(u"資料/sjis.txt"_s) + u"\t検索\t    1 :    3"_s).toStdString()};
    EXPECT_EQ(Previews, ExpectedPreview);
    // The boxes took the file's values, then the switch.
    const std::vector<std::string> ExpectedChecks = {
        "CHECK\tAutoDetectChk\t1", "CHECK\tSubfolderTooChk\t1", "CHECK\tExcludeHiddenChk\t1",
        "CHECK\tWholeWordChk\t0",  "CHECK\tIgnoreCaseChk\t0",   "CHECK\tMultiLineChk\t0",
    };
    EXPECT_EQ(Checks, ExpectedChecks);

    // Written once at the end: the changed option, the histories with the
    // search's texts first, the untouched keys as they were.
    QFile Settings(Config.filePath(u"Quillmoor/Nubo/Nubo.ini"_s));
    ASSERT_TRUE(Settings.open(QIODevice::ReadOnly));
    const QString Saved = QString::fromUtf8(Settings.readAll());
    EXPECT_TRUE(Saved.startsWith(u"[Editor]\r\nFileName='/usr/bin/vim'\r\nParameters='+%i %1'\r\n"_s)) << Saved.toStdString();
    EXPECT_TRUE(Saved.contains(u"[SearchOption]\r\nSubfolderToo=1\r\nExcludeHidden=1\r\nIgnoreCase=0\r\n"_s))
        << Saved.toStdString();
    // The stored font is not installed here: the preview shows another, the file keeps its name.
    EXPECT_TRUE(Saved.contains(u"[Preview]\r\nTabWidth=8\r\nFontName=FixedSys\r\n"_s)) << Saved.toStdString();
    EXPECT_TRUE(Saved.contains(u"[Location]\r\n0='"_s + Tree.path() + u"'\r\n"_s)) << Saved.toStdString();
    EXPECT_TRUE(Saved.contains(u"[Mask]\r\n0='*.txt'\r\n"_s)) << Saved.toStdString();
    EXPECT_TRUE(Saved.endsWith(u"[Pattern]\r\n0='検索'\r\n1='older'\r\n"_s)) << Saved.toStdString();

    Settings.close();

    // The same search again changes nothing: the file keeps its bytes and its time.
    const QDateTime Old = QDateTime::currentDateTimeUtc().addDays(-3);
    ASSERT_TRUE(Settings.open(QIODevice::ReadWrite));
    ASSERT_TRUE(Settings.setFileTime(Old, QFileDevice::FileModificationTime));
    Settings.close();
    RunWindow();
    if (HasFatalFailure())
        return;
    // The same rows again: nothing of the first run was left in the searched tree.
    QFile Again(Dump);
    ASSERT_TRUE(Again.open(QIODevice::ReadOnly));
    std::vector<std::string> RowsAgain;
    for (const std::string& Line : Lines(Again.readAll()))
        if (Line.starts_with("ROW\t"))
            RowsAgain.push_back(Line);
    EXPECT_EQ(RowsAgain, Expected);
    ASSERT_TRUE(Settings.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(Settings.readAll()), Saved);
    EXPECT_EQ(QFileInfo(Settings).lastModified().toUTC().toSecsSinceEpoch(), Old.toSecsSinceEpoch());

    // A PNG whose header gives the window's size (width and height, big-endian, at 16).
    QFile Png(Screenshot);
    ASSERT_TRUE(Png.open(QIODevice::ReadOnly)) << "no screenshot";
    const QByteArray Head = Png.read(24);
    ASSERT_TRUE(Head.startsWith("\x89PNG\r\n\x1a\n"));
    auto BigEndian = [&](int At) {
        return (uint32_t(uint8_t(Head[At])) << 24) | (uint32_t(uint8_t(Head[At + 1])) << 16) |
               (uint32_t(uint8_t(Head[At + 2])) << 8) | uint32_t(uint8_t(Head[At + 3]));
    };
    EXPECT_EQ(BigEndian(16), 624u);
    EXPECT_GE(BigEndian(20), 421u);
}

// Listed as UTF-8, a Shift_JIS file's row shows replacement characters; the
// Encoding menu's Shift-JIS item re-reads the list, and the row and the
// preview show the file's own text with the match at its new column.
TEST(Window, RereadInAnotherCodePageRefreshesRowsAndPreview)
{
    const QString XvfbRun = QStandardPaths::findExecutable(u"xvfb-run"_s);
    if (XvfbRun.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed (scripts/deps installs it)";
    QTemporaryDir Tree, Out, Config;
    ASSERT_TRUE(Tree.isValid() && Out.isValid() && Config.isValid());
    Write(Tree, u"sjis.txt"_s, "\x8c\x9f\x8d\xf5\x8c\x8b\x89\xca ok\r\nok \x83\x65\x83\x58\x83\x67\r\n");  // 検索結果 ok / ok テスト
    Write(Tree, u"ascii.txt"_s, "plain ok\n");
    const QString Dump = Out.filePath(u"dump.txt"_s);
    const QString Shot = QStringLiteral(NUBO_BINARY_DIR "/window_reread_test.png");
    QFile::remove(Shot);
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.remove(u"QT_QPA_PLATFORM"_s);
    Environment.insert(u"NUBO_DUMP_ON_END"_s, Dump);
    Environment.insert(u"NUBO_SCREENSHOT"_s, Shot);
    Environment.insert(u"NUBO_QUIT_ON_END"_s, u"1"_s);
    Environment.insert(u"NUBO_SELECT_ROW"_s, u"1"_s);
    Environment.insert(u"NUBO_REREAD"_s, u"932"_s);
    Environment.insert(u"XDG_CONFIG_HOME"_s, Config.path());
    QProcess Window;
    Window.setProcessEnvironment(Environment);
    Window.start(XvfbRun, QStringList{u"-a"_s, u"-s"_s, u"-screen 0 1024x768x24"_s, Nubo, u"-C"_s, u"65001"_s,
                                      u"ok"_s, Tree.path() + u"/sjis.txt;ascii.txt"_s});
    ASSERT_TRUE(Window.waitForFinished(120000)) << "the window did not close";
    ASSERT_EQ(Window.exitCode(), 0) << Window.readAllStandardError().toStdString();

    QFile File(Dump);
    ASSERT_TRUE(File.open(QIODevice::ReadOnly)) << "no dump: the search did not end";
    std::vector<std::string> Rows, Previews, Rereads;
    for (const std::string& Line : Lines(File.readAll())) {
        if (Line.starts_with("ROW\t") || Line.starts_with("REROW\t"))
            Rows.push_back(Line);
        else if (Line.starts_with("PREVIEW\t") || Line.starts_with("REPREVIEW\t") || Line.starts_with("RESTATUS\t"))
            Previews.push_back(Line);
    }
    // The walk's order decides which file comes first; the Shift_JIS file's rows are picked out.
    const std::string Sjis = Tree.filePath(u"sjis.txt"_s).toStdString();
    std::vector<std::string> SjisRows;
    for (const std::string& Row : Rows)
        if (Row.find(Sjis) != std::string::npos)
            SjisRows.push_back(Row);
    const std::string Bad = "\uFFFD";
    ASSERT_EQ(SjisRows.size(), 4u) << ::testing::PrintToString(Rows);
    EXPECT_EQ(SjisRows[0].substr(0, 4), "ROW\t");
    EXPECT_NE(SjisRows[0].find(Bad), std::string::npos) << SjisRows[0];
    EXPECT_EQ(SjisRows[2], "REROW\t" + Sjis + "\t1\t検索結果 ok");
    EXPECT_EQ(SjisRows[3], "REROW\t" + Sjis + "\t2\tok テスト");
    EXPECT_EQ(std::count_if(Rows.begin(), Rows.end(), [](const std::string& R) { return R.find("\tplain ok") != std::string::npos; }), 2);
    // The first row is selected; if it is the Shift_JIS file's, the preview
    // was read again in Shift_JIS with the match at its new place.
    ASSERT_EQ(Previews.size(), 3u) << ::testing::PrintToString(Previews);
    EXPECT_EQ(Previews[1], "RESTATUS\t");
    if (Rows[0].find(Sjis) != std::string::npos)
        EXPECT_EQ(Previews[2], "REPREVIEW\t" + Sjis + "\tok\t    1 :    8");
    else
        EXPECT_EQ(Previews[2], "RE" + Previews[0]);
    EXPECT_TRUE(QFile::exists(Shot));
}

// The user's own steps, with the keyboard and the mouse of the virtual X
// server: the options dialog raises the tab width by one, Alt+W flips the
// whole-word box, and File > Exit closes the window. Both new values depend
// on what the file held, so they also show that the boxes took it.
const char* const OptionSteps = R"(set -u
"$NUBO" & P=$!
W=$(xdotool search --sync --onlyvisible --pid $P | head -1)
# Without a window manager a click gives the window the keyboard.
Click() { xdotool mousemove --window $W 400 100 click 1; sleep 1; }
Dialog() { xdotool search --onlyvisible --name '^オプション$'; }
sleep 1
# A busy machine may open a menu late: each menu step is tried again.
for Try in 1 2 3; do
  Click; xdotool key alt+o; sleep 1; xdotool key c
  for I in $(seq 25); do Dialog >/dev/null && break; sleep 0.2; done
  Dialog >/dev/null && break
  xdotool key Escape
done
Dialog >/dev/null || { echo "the options dialog did not open" >&2; kill $P; exit 3; }
sleep 1; xdotool key alt+w Up; sleep 0.5; xdotool key Return
for I in $(seq 50); do Dialog >/dev/null || break; sleep 0.2; done
Click; xdotool key alt+w; sleep 1
for Try in 1 2 3; do
  Click; xdotool key alt+f; sleep 1; xdotool key x
  for I in $(seq 50); do kill -0 $P 2>/dev/null || break; sleep 0.2; done
  kill -0 $P 2>/dev/null || break
  xdotool key Escape
done
if kill -0 $P 2>/dev/null; then echo "the window did not close" >&2; kill $P; exit 4; fi
wait $P
)";

TEST(Window, OptionsChangedThroughTheWindowReachTheSettingsFile)
{
    const QString XvfbRun = QStandardPaths::findExecutable(u"xvfb-run"_s);
    if (XvfbRun.isEmpty() || QStandardPaths::findExecutable(u"xdotool"_s).isEmpty())
        GTEST_SKIP() << "xvfb-run or xdotool is not installed (scripts/deps installs them)";

    QTemporaryDir Config;
    ASSERT_TRUE(Config.isValid());
    Write(Config, u"Quillmoor/Nubo/Nubo.ini"_s,
          "[SearchOption]\r\nSubfolderToo=1\r\nWholeWord=1\r\n\r\n[Preview]\r\nTabWidth=8\r\nFontName=FixedSys\r\n");

    QProcess Window;
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.remove(u"QT_QPA_PLATFORM"_s);
    Environment.insert(u"XDG_CONFIG_HOME"_s, Config.path());
    Environment.insert(u"NUBO"_s, Nubo);
    Window.setProcessEnvironment(Environment);
    Window.start(XvfbRun, {u"-a"_s, u"-s"_s, u"-screen 0 1024x768x24"_s, u"bash"_s, u"-c"_s, QString::fromUtf8(OptionSteps)});
    ASSERT_TRUE(Window.waitForFinished(120000)) << "the steps did not end";
    ASSERT_EQ(Window.exitCode(), 0) << Window.readAllStandardError().toStdString();

    QFile Settings(Config.filePath(u"Quillmoor/Nubo/Nubo.ini"_s));
    ASSERT_TRUE(Settings.open(QIODevice::ReadOnly));
    const QString Saved = QString::fromUtf8(Settings.readAll());
    // Rewritten in place; the keys the file lacked are added to their sections.
    EXPECT_TRUE(Saved.startsWith(u"[SearchOption]\r\nSubfolderToo=1\r\nWholeWord=0\r\nExcludeHidden=0\r\n"_s))
        << Saved.toStdString();
    EXPECT_TRUE(Saved.contains(u"[Preview]\r\nTabWidth=9\r\nFontName=FixedSys\r\nFontSize=9\r\nFontStyle=0\r\n"_s))
        << Saved.toStdString();
}

}  // namespace
