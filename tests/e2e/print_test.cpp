// Starts the built nubo in its print mode on small trees written inline.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace std::string_literals;

namespace {

// What a running process writes first (empty if it ends without writing).
QByteArray FirstOutput(QProcess& P)
{
    QByteArray Out;
    while (Out.isEmpty() && P.state() == QProcess::Running) {
        P.waitForReadyRead(10000);
        Out += P.readAllStandardOutput();
    }
    return Out;
}

const QString Nubo = QStringLiteral(NUBO_BINARY_DIR "/nubo");

struct TRun {
    int Exit = -1;
    std::string Out;  // with the tree's path taken out of it
    std::string Err;
};

class PrintMode : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(FTree.isValid()); }

    QString Root() const { return FTree.path(); }

    void Write(const QString& Name, const QByteArray& Bytes)
    {
        const QString Path = FTree.filePath(Name);
        QDir().mkpath(QFileInfo(Path).path());
        QFile F(Path);
        ASSERT_TRUE(F.open(QIODevice::WriteOnly));
        ASSERT_EQ(F.write(Bytes), Bytes.size());
    }

    // AsUser: for root, runs nubo as the unprivileged user "nobody", for
    // whom file modes count.
    TRun Run(QStringList Args, bool Print = true, bool AsUser = false)
    {
        if (Print)
            Args.prepend(QStringLiteral("--print"));
        QString Program = Nubo;
        if (AsUser && ::geteuid() == 0) {
            ::chmod(QFile::encodeName(Root()).constData(), 0755);
            Args = QStringList{u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s, Nubo} + Args;
            Program = u"setpriv"_s;
        }
        QProcess P;
        P.setWorkingDirectory(Root());
        P.start(Program, Args);
        EXPECT_TRUE(P.waitForFinished(120000)) << "nubo did not end";
        TRun R;
        R.Exit = P.exitStatus() == QProcess::NormalExit ? P.exitCode() : -1;
        R.Out = Strip(P.readAllStandardOutput());
        R.Err = Strip(P.readAllStandardError());
        return R;
    }

    // "ROOT/x" reads as "x" in the expectations.
    std::string Strip(QByteArray Bytes) const
    {
        Bytes.replace(QFile::encodeName(Root() + u'/'), QByteArray());
        return Bytes.toStdString();
    }

    QString In(const QString& Mask) const { return Root() + u'/' + Mask; }

    QTemporaryDir FTree;
};

TEST_F(PrintMode, LineAndColumnAfterEachLineBreak)
{
    struct TCase {
        std::string Bytes;
        const char* Pattern;
        std::string Expected;
    };
    const TCase Cases[] = {
        {"a\nxb", "b", "f.txt:2:2:xb\n"},
        {"a\rxb", "b", "f.txt:2:2:xb\n"},
        {"a\r\nxb", "b", "f.txt:2:2:xb\n"},
        {"a\n\r\n\rb", "b", "f.txt:4:1:b\n"},
        // Two matches on one line are two rows.
        {"x\nbab b\n", "b", "f.txt:2:1:bab b\nf.txt:2:3:bab b\nf.txt:2:5:bab b\n"},
        // The searched text ends every line with CR LF, the last one too: a
        // match at the CR or the LF belongs to the line.
        {"ab\ncd", "\\r", "f.txt:1:3:ab\nf.txt:2:3:cd\n"},
        {"ab\rcd", "\\x0a", "f.txt:1:4:ab\nf.txt:2:4:cd\n"},
        // \\n is any line break, CR LF as one; a match across lines is one
        // row, on the line where it starts.
        {"ab\rcd", "\\n", "f.txt:1:3:ab\nf.txt:2:3:cd\n"},
        {"x\nERROR a\nb 指定\n", "ERROR.*\\n.*指定", "f.txt:2:1:ERROR a\n"},
        {"x\rERROR a\rb 指定\r", "ERROR.*\\n.*指定", "f.txt:2:1:ERROR a\n"},
        {"x\r\nERROR a\r\nb 指定", "ERROR.*\\n.*指定", "f.txt:2:1:ERROR a\n"},
        {"ab\ncd", "b\\r\\nc", "f.txt:1:2:ab\n"},
        // NUL stays inside its line.
        {"a\0b\nc"s, "b", "f.txt:1:3:a\0b\n"s},
    };
    for (const TCase& C : Cases) {
        Write(u"f.txt"_s, QByteArray::fromStdString(C.Bytes));
        const TRun R = Run({u"-C"_s, u"65001"_s, u"-P"_s, QString::fromUtf8(C.Pattern), In(u"*.txt"_s)});
        EXPECT_EQ(R.Out, C.Expected) << "pattern " << C.Pattern << ", stderr: " << R.Err;
        EXPECT_EQ(R.Exit, 0);
    }
}

TEST_F(PrintMode, EachCodePageAndByteOrderMarks)
{
    struct TCase {
        const char* Code;  // -C value, or "" for detection
        QByteArray Bytes;
        const char* Text;  // the row's text
        int CodePage;      // as the JSON row reports it
        int Column;
    };
    const QByteArray Nihongo = QByteArrayLiteral("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e");  // UTF-8
    const TCase Cases[] = {
        {"932", QByteArrayLiteral("x \x93\xfa\x96\x7b\x8c\xea"), "x 日本語", 932, 4},
        {"20932", QByteArrayLiteral("x \xc6\xfc\xcb\xdc\xb8\xec"), "x 日本語", 20932, 4},
        {"51932", QByteArrayLiteral("x \xc6\xfc\xcb\xdc\xb8\xec"), "x 日本語", 20932, 4},
        {"50220", QByteArrayLiteral("x \x1b\x24\x42\x46\x7c\x4b\x5c\x38\x6c\x1b\x28\x42"), "x 日本語", 50220, 4},
        {"65001", "x " + Nihongo, "x 日本語", 65001, 4},
        {"0xfde9", "x " + Nihongo, "x 日本語", 65001, 4},
        {"1200", QByteArrayLiteral("x\0 \0\xe5\x65\x2c\x67\x9e\x8a"), "x 日本語", 1200, 4},
        {"1201", QByteArrayLiteral("\0x\0 \x65\xe5\x67\x2c\x8a\x9e"), "x 日本語", 1201, 4},
        // A mark of the decoder's own code page is skipped, any other is text.
        {"65001", "\xef\xbb\xbf" + Nihongo, "日本語", 65001, 2},
        {"1200", QByteArrayLiteral("\xff\xfe\xe5\x65\x2c\x67\x9e\x8a"), "日本語", 1200, 2},
        {"1201", QByteArrayLiteral("\xfe\xff\x65\xe5\x67\x2c\x8a\x9e"), "日本語", 1201, 2},
        {"1200", QByteArrayLiteral("\xfe\xff\xe5\x65\x2c\x67\x9e\x8a"), "\xef\xbf\xbe日本語", 1200, 3},
        // Detection decides by the mark.
        {"", "\xef\xbb\xbf" + Nihongo, "日本語", 65001, 2},
        {"", QByteArrayLiteral("\xff\xfe\xe5\x65\x2c\x67\x9e\x8a"), "日本語", 1200, 2},
        {"", QByteArrayLiteral("\xfe\xff\x65\xe5\x67\x2c\x8a\x9e"), "日本語", 1201, 2},
    };
    for (const TCase& C : Cases) {
        Write(QStringLiteral("f.txt"), C.Bytes);
        QStringList Args = {QStringLiteral("--json")};
        if (*C.Code)
            Args << QStringLiteral("-C") << QString::fromUtf8(C.Code);
        Args << QStringLiteral("本語") << In(QStringLiteral("f.txt"));
        const TRun R = Run(Args);
        const std::string Where = std::string("-C ") + C.Code + ", " + C.Bytes.toHex(' ').toStdString() + ", stderr: " + R.Err;
        EXPECT_EQ(R.Exit, 0) << Where;
        const QJsonObject Row = QJsonDocument::fromJson(QByteArray::fromStdString(R.Out)).object();
        EXPECT_EQ(Row.value(u"text").toString(), QString::fromUtf8(C.Text)) << Where;
        EXPECT_EQ(Row.value(u"codepage").toInt(), C.CodePage) << Where;
        EXPECT_EQ(Row.value(u"column").toInt(), C.Column) << Where;
        EXPECT_EQ(Row.value(u"match").toString(), QStringLiteral("本語")) << Where;
    }
}

TEST_F(PrintMode, JsonRows)
{
    Write(QStringLiteral("a.txt"), "one\n\ttwo \"2\" two\n");
    const TRun R = Run({QStringLiteral("--json"), QStringLiteral("-C"), QStringLiteral("65001"), QStringLiteral("t.o"),
                        In(QStringLiteral("*.txt"))});
    EXPECT_EQ(R.Exit, 0) << R.Err;
    const QList<QByteArray> Lines = QByteArray::fromStdString(R.Out).split('\n');
    ASSERT_EQ(Lines.size(), 3) << R.Out;  // two rows and the empty rest after the last line break
    EXPECT_TRUE(Lines[2].isEmpty());
    const int Index[] = {6, 14};
    const int Column[] = {2, 10};
    for (int I = 0; I < 2; ++I) {
        QJsonParseError Error;
        const QJsonObject Row = QJsonDocument::fromJson(Lines[I], &Error).object();
        ASSERT_EQ(Error.error, QJsonParseError::NoError) << Lines[I].toStdString();
        EXPECT_EQ(Row.keys(), (QStringList{u"codepage"_s, u"column"_s, u"index"_s, u"length"_s, u"line"_s,
                                           u"match"_s, u"path"_s, u"text"_s}));
        EXPECT_EQ(Row.value(u"path").toString().toStdString(), "a.txt");  // the tree folder is cut off
        EXPECT_EQ(Row.value(u"line").toInt(), 2);
        EXPECT_EQ(Row.value(u"column").toInt(), Column[I]);
        EXPECT_EQ(Row.value(u"index").toInt(), Index[I]);
        EXPECT_EQ(Row.value(u"length").toInt(), 3);
        EXPECT_EQ(Row.value(u"codepage").toInt(), 65001);
        EXPECT_EQ(Row.value(u"text").toString(), u"\ttwo \"2\" two"_s);
        EXPECT_EQ(Row.value(u"match").toString(), u"two"_s);
    }
}

// A match across lines: its index and length address the searched text,
// whose lines end with CR LF, whatever the file's line breaks.
TEST_F(PrintMode, JsonRowOfAMatchAcrossLines)
{
    for (const char* Bytes : {"ab\ncd\n", "ab\rcd\r", "ab\r\ncd\r\n"}) {
        Write(u"a.txt"_s, Bytes);
        const TRun R = Run({u"--json"_s, u"-C"_s, u"65001"_s, u"b\\nc"_s, In(u"*.txt"_s)});
        EXPECT_EQ(R.Exit, 0) << R.Err;
        QJsonParseError Error;
        const QJsonObject Row = QJsonDocument::fromJson(QByteArray::fromStdString(R.Out), &Error).object();
        ASSERT_EQ(Error.error, QJsonParseError::NoError) << R.Out;
        EXPECT_EQ(Row.value(u"line").toInt(), 1);
        EXPECT_EQ(Row.value(u"column").toInt(), 2);
        EXPECT_EQ(Row.value(u"index").toInt(), 1);
        EXPECT_EQ(Row.value(u"length").toInt(), 4);
        EXPECT_EQ(Row.value(u"text").toString(), u"ab"_s);
        EXPECT_EQ(Row.value(u"match").toString(), u"b\r\nc"_s);
    }
}

// The folder order a walk meets: readdir's, not sorted.
QStringList WalkOrder(const QString& Root, const QString& Folder, bool Hidden)
{
    QStringList Files;
    const QDir Dir(Root + u'/' + Folder);
    for (const QFileInfo& Entry :
         Dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted)) {
        const QString Name = Folder.isEmpty() ? Entry.fileName() : Folder + u'/' + Entry.fileName();
        if (Entry.isDir()) {
            if (Hidden || !Entry.fileName().startsWith(u'.'))
                Files << WalkOrder(Root, Name, Hidden);
        } else {
            Files << Name;
        }
    }
    return Files;
}

TEST_F(PrintMode, SubfoldersAndHiddenFolders)
{
    const char* Names[] = {"top.txt", "sub/a.txt", "sub/deeper/b.txt", "sub/z.txt", ".hidden/c.txt",
                           "vis/.d.txt", "m.txt", "other/e.txt"};
    for (const char* Name : Names)
        Write(QString::fromUtf8(Name), "hit\n");
    auto Rows = [](const QStringList& Files) {
        std::string S;
        for (const QString& F : Files)
            S += F.toStdString() + ":1:1:hit\n";
        return S;
    };
    const QStringList TopLevel = WalkOrder(Root(), {}, true).filter(QRegularExpression(u"^[^/]*$"_s));
    ASSERT_EQ(TopLevel.size(), 2);
    struct TCase {
        const char* Switch;
        QStringList Expected;
    };
    const TCase Cases[] = {
        {"-I", TopLevel},  // no subfolders: only the folder's own files
        {"-E", TopLevel},  // excluding hidden folders alone changes nothing
        {"-D", WalkOrder(Root(), {}, true)},
        {"-DE", WalkOrder(Root(), {}, false)},  // hidden files are still searched
        {"-DE-", WalkOrder(Root(), {}, true)},
    };
    for (const TCase& C : Cases) {
        const TRun R = Run({QString::fromUtf8(C.Switch), u"hit"_s, In(u"*.txt"_s)});
        EXPECT_EQ(R.Out, Rows(C.Expected)) << C.Switch;
        EXPECT_EQ(R.Exit, 0) << C.Switch;
    }
    // With -DE the hidden folder's file is left out, the hidden file is not.
    const TRun R = Run({u"-DE"_s, u"hit"_s, In(u"*.txt"_s)});
    EXPECT_EQ(R.Out.find(".hidden/c.txt"), std::string::npos);
    EXPECT_NE(R.Out.find("vis/.d.txt"), std::string::npos);
}

TEST_F(PrintMode, Masks)
{
    const char* Names[] = {"A.TXT", " b.txt", "c.md", "noext", "d.Txt"};
    for (const char* Name : Names)
        Write(QString::fromUtf8(Name), "hit\n");
    struct TCase {
        const char* Mask;
        std::vector<std::string> Files;
    };
    const TCase Cases[] = {
        {"*.txt", {"A.TXT", " b.txt", "d.Txt"}},
        {"*.md; *.txt", {" b.txt", "c.md"}},  // a blank after ";" belongs to the mask
        {"*.*", {"A.TXT", " b.txt", "c.md", "d.Txt"}},
        {"n*;[a-c].*", {"A.TXT", "c.md", "noext"}},
    };
    for (const TCase& C : Cases) {
        const TRun R = Run({u"hit"_s, In(QString::fromUtf8(C.Mask))});
        std::vector<std::string> Found;
        size_t Pos = 0, End;
        while ((End = R.Out.find(":1:1:hit\n", Pos)) != std::string::npos) {
            Found.push_back(R.Out.substr(Pos, End - Pos));
            Pos = End + 9;
        }
        EXPECT_EQ(Pos, R.Out.size()) << R.Out;
        std::sort(Found.begin(), Found.end());
        std::vector<std::string> Expected = C.Files;
        std::sort(Expected.begin(), Expected.end());
        EXPECT_EQ(Found, Expected) << "mask " << C.Mask;
    }
}

TEST_F(PrintMode, ExitStatusAndMessages)
{
    Write(u"a.txt"_s, "hello\n");
    Write(u"empty.txt"_s, "");
    struct TCase {
        QStringList Args;
        int Exit;
        const char* Out;
        const char* Err;  // the whole standard error, or its start when it ends with "..."
    };
    const TCase Cases[] = {
        {{u"hel"_s, In(u"a.txt"_s)}, 0, "a.txt:1:1:hello\n", "検索終了 (1/1)\n"},
        {{u"nothing"_s, In(u"*.txt"_s)}, 1, "", "検索終了 (0/0)\n"},
        // An empty file matched by an empty-matching pattern counts, but has no row.
        {{u"x*"_s, In(u"empty.txt"_s)}, 1, "", "検索終了 (1/0)\n"},
        // An empty mask list opens no file.
        {{u"hel"_s, In(QString())}, 2, "", "nubo: ファイル名が指定されていません\n..."},
        {{In(u"*.txt"_s)}, 2, "", "nubo: 含まれる文字列が指定されていません\n..."},
        {{u"hel"_s, u"*.txt"_s}, 2, "", "nubo: 探す場所が指定されていません\n..."},
        {{u"hel("_s, In(u"*.txt"_s)}, 2, "", "nubo: ..."},
        {{u"hel"_s, In(u"*.[tx"_s)}, 2, "", "nubo: ファイル名のマスクが正しくありません: *.[tx\n"},
        {{u"--bogus"_s, u"hel"_s, In(u"*.txt"_s)}, 2, "", "nubo: 不明なオプションです: --bogus\n..."},
        // An option right after C is no code page: C alone detects.
        {{u"-C"_s, u"--threads=1"_s, u"hel"_s, In(u"a.txt"_s)}, 0, "a.txt:1:1:hello\n", "検索終了 (1/1)\n"},
        // Relative folders are the current folder's; the rows say so.
        {{u"-F"_s, u"*.txt"_s, u"hel"_s}, 0, "a.txt:1:1:hello\n", "検索終了 (1/1)\n"},
        {{u"hel"_s, u"./a.txt"_s}, 0, "./a.txt:1:1:hello\n", "検索終了 (1/1)\n"},
    };
    for (const TCase& C : Cases) {
        const TRun R = Run(C.Args);
        const std::string Where = C.Args.join(u' ').toStdString();
        EXPECT_EQ(R.Exit, C.Exit) << Where;
        EXPECT_EQ(R.Out, C.Out) << Where;
        std::string Err = C.Err;
        if (Err.size() > 3 && Err.compare(Err.size() - 3, 3, "...") == 0)
            EXPECT_EQ(R.Err.substr(0, Err.size() - 3), Err.substr(0, Err.size() - 3)) << Where << "\n" << R.Err;
        else
            EXPECT_EQ(R.Err, Err) << Where;
    }
}

TEST_F(PrintMode, SearchFolderThatCannotBeListedFailsTheSearch)
{
    Write(u"file.txt"_s, "hit\n");
    Write(u"locked/a.txt"_s, "hit\n");
    ASSERT_EQ(::chmod(QFile::encodeName(FTree.filePath(u"locked"_s)).constData(), 0), 0);
    ASSERT_EQ(::symlink("loop", QFile::encodeName(FTree.filePath(u"loop"_s)).constData()), 0);
    struct TCase {
        const char* Folder;
        const char* Reason;
        bool NeedsNonRoot;  // root reads a folder whatever its mode
    };
    const TCase Cases[] = {
        {"missing", "No such file or directory", false},
        {"file.txt", "Not a directory", false},
        {"loop", "Too many levels of symbolic links", false},
        {"locked", "Permission denied", true},
    };
    for (const TCase& C : Cases) {
        if (C.NeedsNonRoot && ::geteuid() == 0)
            continue;
        const TRun R = Run({u"hit"_s, In(QString::fromUtf8(C.Folder) + u"/*.txt"_s)});
        const std::string Where = C.Folder;
        EXPECT_EQ(R.Exit, 2) << Where;
        EXPECT_EQ(R.Out, "") << Where;
        EXPECT_EQ(R.Err, "nubo: "s + C.Folder + ": 開けません: " + C.Reason + "\n") << Where;
    }
    ::chmod(QFile::encodeName(FTree.filePath(u"locked"_s)).constData(), 0700);
}

// Arguments that are not text in the locale's character set cannot pass
// through QProcess's QString arguments: a shell makes them from octal escapes.
TEST_F(PrintMode, PatternArgumentMustBeTextOfTheLocale)
{
    Write(u"u.txt"_s, "caf\xe9 x \xe6\x97\xa5\xe6\x9c\xac\n");  // one byte that is not UTF-8, then 日本
    struct TCase {
        const char* Locale;
        const char* Pattern;  // printf format
        int Exit;
        const char* Out;
        const char* Err;
    };
    const TCase Cases[] = {
        // Before, the stray byte became U+FFFD and matched the file's own stray byte.
        {"C.UTF-8", "caf\\351", 2, "", "nubo: 含まれる文字列に UTF-8 として読めないバイトがあります: caf\\xE9\n"},
        {"C.UTF-8", "\\346\\227", 2, "", "nubo: 含まれる文字列に UTF-8 として読めないバイトがあります: \\xE6\\x97\n"},
        {"C.UTF-8", "\\346\\227\\245\\200x", 2, "", "nubo: 含まれる文字列に UTF-8 として読めないバイトがあります: 日\\x80x\n"},
        {"C.UTF-8", "\\346\\227\\245", 0, "./u.txt:1:8:caf\xef\xbf\xbd x 日本\n", "検索終了 (1/1)\n"},
        // The pattern is read in the locale's character set: EUC-JP here (the
        // locale need not be installed for its name to say so).
        {"ja_JP.eucJP", "\\306\\374", 0, "./u.txt:1:8:caf\xef\xbf\xbd x 日本\n", "検索終了 (1/1)\n"},
        {"ja_JP.eucJP", "\\306", 2, "", "nubo: 含まれる文字列に JIS として読めないバイトがあります: \\xC6\n"},
    };
    for (const TCase& C : Cases) {
        QProcess P;
        P.setWorkingDirectory(Root());
        QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
        Env.insert(u"LC_ALL"_s, QString::fromUtf8(C.Locale));
        P.setProcessEnvironment(Env);
        P.start(u"/bin/sh"_s, {u"-c"_s, u"exec \"$0\" --print -C 65001 \"$(printf \"$1\")\" ./u.txt"_s, Nubo,
                               QString::fromUtf8(C.Pattern)});
        ASSERT_TRUE(P.waitForFinished(60000));
        const std::string Where = std::string(C.Locale) + " " + C.Pattern;
        EXPECT_EQ(P.exitCode(), C.Exit) << Where;
        EXPECT_EQ(P.readAllStandardOutput().toStdString(), C.Out) << Where;
        EXPECT_EQ(P.readAllStandardError().toStdString(), C.Err) << Where;
    }
}

TEST_F(PrintMode, FolderInsideTheTreeThatCannotBeListedIsReported)
{
    Write(u"a.txt"_s, "hit\n");
    Write(u"locked/b.txt"_s, "hit\n");
    Write(u"open/c.txt"_s, "hit\n");
    ASSERT_EQ(::chmod(QFile::encodeName(FTree.filePath(u"locked"_s)).constData(), 0), 0);
    const TRun R = Run({u"-D"_s, u"hit"_s, In(u"*.txt"_s)}, true, true);
    ::chmod(QFile::encodeName(FTree.filePath(u"locked"_s)).constData(), 0700);
    EXPECT_EQ(R.Exit, 2);
    std::vector<std::string> Lines;
    for (size_t At = 0, Next; (Next = R.Out.find('\n', At)) != std::string::npos; At = Next + 1)
        Lines.push_back(R.Out.substr(At, Next - At));
    std::sort(Lines.begin(), Lines.end());
    EXPECT_EQ(Lines, (std::vector<std::string>{"a.txt:1:1:hit", "open/c.txt:1:1:hit"})) << R.Err;
    EXPECT_NE(R.Err.find("nubo: locked: 開けません: Permission denied\n"), std::string::npos) << R.Err;
    EXPECT_NE(R.Err.find("検索終了 (2/2, 読めないフォルダー 1)\n"), std::string::npos) << R.Err;
}

TEST_F(PrintMode, FewerThreadsThanAskedForOrAMessage)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run nubo as another user under a thread limit";
    for (const char* File : {"a.txt", "b.txt", "c.txt"})
        Write(QString::fromUtf8(File), "hit\n");
    ::chmod(QFile::encodeName(Root()).constData(), 0755);
    // The limit counts the processes and threads of the user "nobody": the
    // first is nubo itself, the second the search's own thread, the others
    // reading threads (four asked for).
    const struct {
        int Limit;
        int Exit;
    } Cases[] = {{1, 2}, {2, 2}, {3, 0}, {4, 0}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Limit);
        QProcess P;
        P.setWorkingDirectory(Root());
        // Under the sanitizers, the leak check at exit needs a thread of its own.
        QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
        Env.insert(u"ASAN_OPTIONS"_s, Env.value(u"ASAN_OPTIONS"_s) + u":detect_leaks=0"_s);
        P.setProcessEnvironment(Env);
        P.start(u"prlimit"_s, {u"--nproc=%1"_s.arg(C.Limit), u"setpriv"_s, u"--reuid=65534"_s, u"--regid=65534"_s,
                               u"--clear-groups"_s, Nubo, u"--print"_s, u"--threads=4"_s, u"hit"_s, In(u"*.txt"_s)});
        ASSERT_TRUE(P.waitForFinished(30000)) << "nubo hangs";
        ASSERT_EQ(P.exitStatus(), QProcess::NormalExit) << "nubo aborts";
        EXPECT_EQ(P.exitCode(), C.Exit);
        const std::string Out = Strip(P.readAllStandardOutput());
        const std::string Err = Strip(P.readAllStandardError());
        if (C.Exit == 0) {
            EXPECT_EQ(std::count(Out.begin(), Out.end(), '\n'), 3) << Out;
        } else {
            EXPECT_EQ(Out, "");
            EXPECT_EQ(Err.find("nubo: 検索のスレッドを開始できません: "), 0u) << Err;
        }
    }
}

TEST_F(PrintMode, UnreadableFileIsReportedAndTheSearchGoesOn)
{
    // Reading /proc/self/mem from its start fails (nothing is mapped at 0),
    // also for root, where file modes do not stop a read.
    Write(u"a.txt"_s, "hello\n");
    ASSERT_EQ(::symlink("/proc/self/mem", QFile::encodeName(FTree.filePath(u"mem.txt"_s)).constData()), 0);
    Write(u"z.txt"_s, "hello\n");
    const TRun R = Run({u"hel"_s, In(u"*.txt"_s)});
    EXPECT_EQ(R.Exit, 2);
    EXPECT_NE(R.Out.find("a.txt:1:1:hello\n"), std::string::npos) << R.Err;
    EXPECT_NE(R.Out.find("z.txt:1:1:hello\n"), std::string::npos) << R.Err;
    EXPECT_EQ(R.Out.size(), 2 * strlen("a.txt:1:1:hello\n"));
    EXPECT_EQ(R.Err.find("nubo: mem.txt: "), 0u) << R.Err;
    EXPECT_NE(R.Err.find("検索終了 (2/2, 読めないファイル 1)\n"), std::string::npos) << R.Err;
}

TEST_F(PrintMode, NeedsNoDisplay)
{
    Write(u"a.txt"_s, "hello\n");
    QProcess P;
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    for (const QString& Name : {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"QT_QPA_PLATFORM"_s})
        Env.remove(Name);
    P.setProcessEnvironment(Env);
    P.setWorkingDirectory(Root());
    P.start(Nubo, {u"--print"_s, u"hel"_s, In(u"*.txt"_s)});
    ASSERT_TRUE(P.waitForFinished(60000));
    EXPECT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
    EXPECT_EQ(Strip(P.readAllStandardOutput()), "a.txt:1:1:hello\n");
}

TEST_F(PrintMode, HelpAndVersion)
{
    TRun R = Run({u"--help"_s}, false);
    EXPECT_EQ(R.Exit, 0);
    for (const char* Part : {"使い方", "--print", "--json", "-D", "-C", "-F", "-P", "--threads"})
        EXPECT_NE(R.Out.find(Part), std::string::npos) << Part;
    R = Run({u"--version"_s}, false);
    EXPECT_EQ(R.Exit, 0);
    EXPECT_EQ(R.Out, "nubo " NUBO_VERSION "\n");
}

TEST_F(PrintMode, InterruptStopsAndKeepsWhatWasFound)
{
    // Enough files that the search is still running when the first rows arrive.
    const QByteArray Filler = QByteArray("no match on this line, just words to read\n").repeated(400);
    for (int D = 0; D < 40; ++D)
        for (int F = 0; F < 100; ++F)
            Write(QStringLiteral("d%1/f%2.txt").arg(D).arg(F), "hit\n" + Filler);
    QProcess P;
    P.setWorkingDirectory(Root());
    P.start(Nubo, {u"--print"_s, u"--threads=1"_s, u"-D"_s, u"hit"_s, In(u"*.txt"_s)});
    ASSERT_TRUE(P.waitForStarted());
    QByteArray Out = FirstOutput(P);
    ASSERT_FALSE(Out.isEmpty());
    ::kill(pid_t(P.processId()), SIGINT);
    ASSERT_TRUE(P.waitForFinished(60000));
    Out += P.readAllStandardOutput();
    const std::string Err = P.readAllStandardError().toStdString();
    EXPECT_EQ(P.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(P.exitCode(), 130) << Err;
    EXPECT_EQ(Err.find("検索中止 ("), 0u) << Err;
    // Whole rows only, and fewer than the tree holds.
    EXPECT_TRUE(Out.endsWith("1:1:hit\n"));
    EXPECT_LT(Out.count('\n'), 4000);
}

// One file that yields more rows than the search can write before the signal
// lands: a stop that waited for the end of the file would write them all.
TEST_F(PrintMode, SignalInsideOneFileStopsItWithTheConventionalStatus)
{
    constexpr int Lines = 2'000'000;
    Write(u"big.txt"_s, QByteArray("hit\n").repeated(Lines));
    struct TCase {
        int Signal;
        int Exit;
    };
    for (const TCase C : {TCase{SIGINT, 130}, TCase{SIGTERM, 143}}) {
        QProcess P;
        P.start(Nubo, {u"--print"_s, u"-C"_s, u"65001"_s, u"hit"_s, In(u"big.txt"_s)});
        ASSERT_TRUE(P.waitForStarted());
        QByteArray Out = FirstOutput(P);
        ASSERT_FALSE(Out.isEmpty());
        ::kill(pid_t(P.processId()), C.Signal);
        ASSERT_TRUE(P.waitForFinished(60000));
        Out += P.readAllStandardOutput();
        const std::string Err = P.readAllStandardError().toStdString();
        EXPECT_EQ(P.exitStatus(), QProcess::NormalExit) << C.Signal;
        EXPECT_EQ(P.exitCode(), C.Exit) << Err;
        EXPECT_EQ(Err.find("検索中止 (1/"), 0u) << Err;
        // Whole rows, in order, and far from the file's end.
        EXPECT_TRUE(Out.startsWith(QFile::encodeName(In(u"big.txt:1:1:hit\n"_s))));
        EXPECT_TRUE(Out.endsWith(":1:hit\n"));
        EXPECT_LT(Out.count('\n'), Lines / 2) << C.Signal;
    }
}

// Reads a whole stream (for the small outputs of the tests below).
QByteArray ReadAll(int Fd)
{
    QByteArray All;
    char Buffer[4096];
    for (ssize_t N; (N = ::read(Fd, Buffer, sizeof Buffer)) != 0;) {
        if (N < 0 && errno == EINTR)
            continue;
        if (N < 0)
            break;
        All.append(Buffer, N);
    }
    return All;
}

// Runs nubo with arguments given as bytes (QProcess would take them as text).
TRun RunWithBytes(const QList<QByteArray>& Args, const QByteArray& Strip)
{
    int Out[2], Err[2];
    EXPECT_EQ(::pipe(Out), 0);
    EXPECT_EQ(::pipe(Err), 0);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Out[1], 1);
    posix_spawn_file_actions_adddup2(&Actions, Err[1], 2);
    for (int Fd : {Out[0], Out[1], Err[0], Err[1]})
        posix_spawn_file_actions_addclose(&Actions, Fd);
    const QByteArray Program = QFile::encodeName(Nubo);
    std::vector<char*> Argv{const_cast<char*>(Program.constData())};
    for (const QByteArray& Arg : Args)
        Argv.push_back(const_cast<char*>(Arg.constData()));
    Argv.push_back(nullptr);
    pid_t Pid = -1;
    TRun R;
    EXPECT_EQ(::posix_spawn(&Pid, Program.constData(), &Actions, nullptr, Argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&Actions);
    ::close(Out[1]);
    ::close(Err[1]);
    QByteArray OutBytes = ReadAll(Out[0]);
    QByteArray ErrBytes = ReadAll(Err[0]);
    ::close(Out[0]);
    ::close(Err[0]);
    int Status = 0;
    ::waitpid(Pid, &Status, 0);
    R.Exit = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    R.Out = OutBytes.replace(Strip, QByteArray()).toStdString();
    R.Err = ErrBytes.replace(Strip, QByteArray()).toStdString();
    return R;
}

// File names that are not UTF-8, in a folder whose name is not UTF-8 either,
// given on the command line by its bytes: every file is searched and printed
// as its own path, readable as \xHH in text and as its bytes in JSON.
TEST_F(PrintMode, NamesThatAreNotUtf8)
{
    const QByteArray Root = QFile::encodeName(this->Root()) + '/';
    const QByteArray Folder = Root + "d\x82\xa0";  // Shift_JIS
    ASSERT_EQ(::mkdir(Folder.constData(), 0700), 0);
    const QByteArray Names[] = {"n\xe9.txt", "n\xe8.txt", "\x93\xfa\x96\x7b.txt"};
    for (const QByteArray& Name : Names) {
        const int Fd = ::open((Folder + '/' + Name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(Fd, 0);
        ASSERT_EQ(::write(Fd, "hit\n", 4), 4);
        ::close(Fd);
    }
    const QByteArray Masks = Folder + "/*.txt";

    TRun R = RunWithBytes({"--print", "hit", Masks}, Root);
    EXPECT_EQ(R.Exit, 0) << R.Err;
    QStringList Lines = QString::fromUtf8(R.Out).split(u'\n', Qt::SkipEmptyParts);
    Lines.sort();
    EXPECT_EQ(Lines, (QStringList{u"d\\x82\\xA0/\\x93\\xFA\\x96{.txt:1:1:hit"_s, u"d\\x82\\xA0/n\\xE8.txt:1:1:hit"_s,
                                  u"d\\x82\\xA0/n\\xE9.txt:1:1:hit"_s}));

    R = RunWithBytes({"--json", "hit", Masks}, QByteArray());
    EXPECT_EQ(R.Exit, 0) << R.Err;
    QList<QByteArray> Paths;
    for (const QByteArray& Line : QByteArray::fromStdString(R.Out).split('\n')) {
        if (Line.isEmpty())
            continue;
        const QJsonObject Row = QJsonDocument::fromJson(Line).object();
        EXPECT_EQ(Row.value(u"text").toString(), u"hit"_s) << Line.toStdString();
        const QJsonObject Path = Row.value(u"path").toObject();
        EXPECT_EQ(Path.keys(), QStringList{u"bytes"_s}) << Line.toStdString();
        Paths << QByteArray::fromBase64(Path.value(u"bytes").toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    }
    QList<QByteArray> Expected;
    for (const QByteArray& Name : Names)
        Expected << Folder + '/' + Name;
    std::sort(Paths.begin(), Paths.end());
    std::sort(Expected.begin(), Expected.end());
    EXPECT_EQ(Paths, Expected);

    // QTemporaryDir cannot remove what it cannot name.
    for (const QByteArray& Name : Names)
        ::unlink((Folder + '/' + Name).constData());
    ::rmdir(Folder.constData());
}

// SIGTERM while the rows fill a pipe nobody reads: the process must end anyway.
TEST_F(PrintMode, TerminateWhileTheOutputIsFullEnds)
{
    Write(u"big.txt"_s, QByteArray("hit\n").repeated(200'000));
    int Pipe[2];
    ASSERT_EQ(::pipe(Pipe), 0);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], 1);
    posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
    posix_spawn_file_actions_addclose(&Actions, Pipe[1]);
    const QByteArray Program = QFile::encodeName(Nubo);
    const QByteArray File = QFile::encodeName(In(u"big.txt"_s));
    char* Argv[] = {const_cast<char*>(Program.constData()), const_cast<char*>("--print"), const_cast<char*>("hit"),
                    const_cast<char*>(File.constData()), nullptr};
    pid_t Pid = -1;
    ASSERT_EQ(::posix_spawn(&Pid, Program.constData(), &Actions, nullptr, Argv, environ), 0);
    posix_spawn_file_actions_destroy(&Actions);
    ::close(Pipe[1]);
    // Wait until the pipe is full: what it holds stops growing.
    int Queued = 0;
    for (int I = 0, Same = 0; I < 1000 && Same < 30; ++I) {
        QThread::msleep(10);
        int Now = 0;
        ::ioctl(Pipe[0], FIONREAD, &Now);
        Same = Now > 0 && Now == Queued ? Same + 1 : 0;
        Queued = Now;
    }
    EXPECT_GE(Queued, 32768);
    ::kill(Pid, SIGTERM);
    int Status = 0;
    pid_t Done = 0;
    for (int I = 0; I < 1000 && Done == 0; ++I) {  // up to 10 s
        Done = ::waitpid(Pid, &Status, WNOHANG);
        if (Done == 0)
            QThread::msleep(10);
    }
    if (Done == 0) {
        ::kill(Pid, SIGKILL);
        ::waitpid(Pid, &Status, 0);
    }
    ::close(Pipe[0]);
    ASSERT_EQ(Done, Pid) << "still running 10 s after SIGTERM";
    ASSERT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(WEXITSTATUS(Status), 143);
}

}  // namespace
