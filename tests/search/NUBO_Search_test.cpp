// End-to-end tests of the search worker over small trees in a temporary folder.
#include "search/FileUtils.h"
#include "search/MLangUtils.h"
#include "search/NUBO_Search.h"
#include "search/SearchFile.h"
#include "search/TextChunks.h"
#include "search/Texts.h"
#include "search/VBRegexp.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <climits>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void EnsureApp()
{
    static int Argc = 1;
    static char Name[] = "NUBO_Search_test";
    static char* Argv[] = {Name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(Argc, Argv);
}

// A folder tree built file by file.
class TTree {
public:
    TTree() { EXPECT_TRUE(FDir.isValid()); }
    QString Root() const { return FDir.path(); }
    QString Path(const QString& Rel) const { return FDir.filePath(Rel); }

    void File(const QString& Rel, const QByteArray& Bytes) const
    {
        const QString Full = Path(Rel);
        QDir().mkpath(QFileInfo(Full).path());
        QFile F(Full);
        ASSERT_TRUE(F.open(QIODevice::WriteOnly)) << Full.toStdString();
        F.write(Bytes);
    }
    void Folder(const QString& Rel) const { QDir().mkpath(Path(Rel)); }
    void Link(const QString& Target, const QString& Rel) const
    {
        ASSERT_EQ(symlink(QFile::encodeName(Target).constData(), QFile::encodeName(Path(Rel)).constData()), 0);
    }
    // The tree's name for a row's file.
    QString Rel(const QString& FileName) const
    {
        return FileName.startsWith(Root() + "/") ? FileName.mid(Root().size() + 1) : FileName;
    }

private:
    QTemporaryDir FDir;
};

// Everything a consumer was given, checked for order on the way in.
class TCollector : public TSearchConsumer {
public:
    void SearchBatch(uint64_t Generation, const TSearchBatch& Batch) override
    {
        std::lock_guard Lock(Mutex);
        Check(Generation);
        EXPECT_FALSE(Ended) << "a batch after the end";
        ++Batches;
        Rows += Batch.Rows;
        Errors += Batch.Errors;
        if (Batch.Texts && (Texts.empty() || Texts.back() != Batch.Texts))
            Texts.push_back(Batch.Texts);
        EXPECT_EQ(Batch.Progress.DetectLine, Rows.size()) << "the progress counts the rows delivered";
        EXPECT_GE(Batch.Progress.DetectFile, Progress.DetectFile);
        Progress = Batch.Progress;
        if (OnBatch)
            OnBatch(Batch);
    }
    void SearchEnded(uint64_t Generation, const TSearchEnd& AEnd) override
    {
        std::lock_guard Lock(Mutex);
        Check(Generation);
        EXPECT_FALSE(Ended) << "a second end";
        Ended = true;
        End = AEnd;
        EXPECT_EQ(End.DetectLine, Rows.size());
        EXPECT_EQ(End.Unreadable + End.UnlistedFolders, Errors.size());
    }
    bool HasEnded()
    {
        std::lock_guard Lock(Mutex);
        return Ended;
    }

    std::recursive_mutex Mutex;
    std::function<void(const TSearchBatch&)> OnBatch;
    std::atomic<uint64_t> Generation{0};  // expected; 0 until known
    std::atomic<bool> Forbidden{false};  // no call may come any more
    QList<TSearchRow> Rows;
    std::vector<std::shared_ptr<TTextChunks>> Texts;  // the memory of packed texts
    QList<TSearchFileError> Errors;
    TSearchProgress Progress;
    int Batches = 0;
    bool Ended = false;
    TSearchEnd End;
    QList<Qt::HANDLE> Threads;

private:
    void Check(uint64_t AGeneration)
    {
        EXPECT_FALSE(Forbidden) << "a call after the worker was deleted";
        if (Generation) {
            EXPECT_EQ(AGeneration, Generation);
        }
        if (!Threads.contains(QThread::currentThreadId()))
            Threads.append(QThread::currentThreadId());
    }
};

enum class EMode { Direct, Queued };

bool ProcessEventsUntil(const std::function<bool()>& Done, int Milliseconds = 60000)
{
    const QDeadlineTimer Deadline(Milliseconds);
    while (!Deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (Done())
            return true;
    }
    return false;
}

// Runs one search to its end.
void RunSearch(TCollector& Seen, const TSearchInfo& Info, EMode Mode = EMode::Direct, TSearchOptions Options = {})
{
    if (Mode == EMode::Direct) {
        TSearchThread Worker(Info, &Seen, nullptr, Options);
        Seen.Generation = Worker.Generation();
        Worker.WaitFor();
        EXPECT_TRUE(Worker.Finished());
        EXPECT_TRUE(Seen.HasEnded());
        EXPECT_FALSE(Seen.Threads.contains(QThread::currentThreadId())) << "direct calls run on the worker";
        return;
    }
    EnsureApp();
    QObject Context;
    TSearchThread Worker(Info, &Seen, &Context, Options);
    Seen.Generation = Worker.Generation();
    EXPECT_TRUE(ProcessEventsUntil([&] { return Seen.HasEnded(); }));
    EXPECT_EQ(Seen.Threads, QList<Qt::HANDLE>{QThread::currentThreadId()}) << "queued calls run on the context's thread";
}

TSearchInfo Request(const TTree& Tree, const QString& Pattern, uint32_t CodePage = 65001, const QString& Mask = "*")
{
    TSearchInfo I;
    I.Path = Tree.Root();
    I.FileMask = Mask;
    I.Pattern = Pattern;
    I.CodePage = CodePage;
    return I;
}

// "line:digit:index:length:text" per row.
std::vector<std::string> Positions(const QList<TSearchRow>& Rows)
{
    std::vector<std::string> Out;
    for (const auto& Row : Rows) {
        const auto& R = Row.Result;
        Out.push_back(QString("%1:%2:%3:%4:").arg(R.Line).arg(R.Digit).arg(R.Index).arg(R.Length).toStdString() +
                      Row.Text.toStdString());
    }
    return Out;
}

// The files of the rows, each once, in the order they first appear.
std::vector<std::string> FilesOf(const TTree& Tree, const QList<TSearchRow>& Rows)
{
    std::vector<std::string> Out;
    for (const auto& Row : Rows) {
        const std::string Name = Tree.Rel(Row.Result.FileName).toStdString();
        if (Out.empty() || Out.back() != Name)
            Out.push_back(Name);
    }
    return Out;
}

// The order in which a pre-order walk meets the files, as the file system
// lists them (not sorted).
void ListPreOrder(const QString& Root, const QString& Rel, bool Hidden, std::vector<std::string>& Out)
{
    DIR* Dir = opendir(QFile::encodeName(QDir(Root).filePath(Rel)).constData());
    ASSERT_NE(Dir, nullptr);
    while (const dirent* E = readdir(Dir)) {
        const QString Name = QFile::decodeName(E->d_name);
        if (Name == "." || Name == "..")
            continue;
        const QString Path = Rel.isEmpty() ? Name : Rel + "/" + Name;
        if (E->d_type == DT_DIR) {
            if (Hidden || !Name.startsWith('.'))
                ListPreOrder(Root, Path, Hidden, Out);
        } else if (E->d_type == DT_REG) {
            Out.push_back(Path.toStdString());
        }
    }
    closedir(Dir);
}

// --- one file: lines, columns, positions ----------------------------------

struct TLineCase {
    const char* Name;
    QByteArray Content;
    const char* Pattern;
    bool MultiLine;
    std::vector<std::string> Rows;  // "line:digit:index:length:text"
    int DetectFile;
};

TEST(SearchWorker, MapsMatchesToLines)
{
    const TLineCase Cases[] = {
        {"after LF", "a\nb", "b", false, {"2:1:3:1:b"}, 1},
        {"after CR", "a\rb", "b", false, {"2:1:3:1:b"}, 1},
        {"after CR LF", "a\r\nb\r\n", "b", false, {"2:1:3:1:b"}, 1},
        {"empty lines count", "\n\r\n\rx\n", "x", false, {"4:1:6:1:x"}, 1},
        {"two matches on one line", "xx yy xx\nxx", "xx", false,
         {"1:1:0:2:xx yy xx", "1:7:6:2:xx yy xx", "2:1:10:2:xx"}, 1},
        {"a match at the CR", "ab\ncd\n", "\\r", false, {"1:3:2:1:ab", "2:3:6:1:cd"}, 1},
        {"a match at the LF", "ab\ncd", "\\x0a", false, {"1:4:3:1:ab", "2:4:7:1:cd"}, 1},
        {"\\n is the whole line break", "ab\ncd", "\\n", false, {"1:3:2:2:ab", "2:3:6:2:cd"}, 1},
        {"across LF", "x\nERROR a\nb \xE6\x8C\x87\xE5\xAE\x9A\n", "ERROR.*\\n.*\xE6\x8C\x87\xE5\xAE\x9A", false,
         {"2:1:3:13:ERROR a"}, 1},
        {"across CR", "x\rERROR a\rb \xE6\x8C\x87\xE5\xAE\x9A\r", "ERROR.*\\n.*\xE6\x8C\x87\xE5\xAE\x9A", false,
         {"2:1:3:13:ERROR a"}, 1},
        {"across CR LF", "x\r\nERROR a\r\nb \xE6\x8C\x87\xE5\xAE\x9A", "ERROR.*\\n.*\xE6\x8C\x87\xE5\xAE\x9A",
         false, {"2:1:3:13:ERROR a"}, 1},
        {"from the middle of a line across an empty one", "ab\n\ncd\n", "b\\n\\nc", false, {"1:2:1:6:ab"}, 1},
        {"a multi-line match is reported once", "ab\ncd\n", "b\\r\\nc", false, {"1:2:1:4:ab"}, 1},
        {"NUL stays inside its line", QByteArray("a\0b\nc", 5), "b", false, {std::string("1:3:2:1:a\0b", 11)}, 1},
        {"multi-line anchors", "ab\ncd\n", "^c", true, {"2:1:4:1:cd"}, 1},
        {"far down a long file", QByteArray("0123456789\n").repeated(30000) + "ab\r\rx", "b|x", false,
         {"30001:2:360001:1:ab", "30003:1:360006:1:x"}, 1},
        {"a match at the very end is not reported", "ab\n", "\\z", false, {}, 1},
        {"no match", "ab\n", "z", false, {}, 0},
        {"an empty file has no lines", "", "x*", false, {}, 1},
        {"an empty file and a pattern that needs a character", "", "a", false, {}, 0},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        TTree Tree;
        Tree.File("f.txt", C.Content);
        TSearchInfo I = Request(Tree, QString::fromUtf8(C.Pattern));
        I.MultiLine = C.MultiLine;
        TCollector Seen;
        RunSearch(Seen, I);
        EXPECT_EQ(Positions(Seen.Rows), C.Rows);
        for (const auto& Row : Seen.Rows) {
            EXPECT_EQ(Row.Result.FileName, Tree.Path("f.txt"));
            EXPECT_EQ(Row.Result.CodePage, 65001u);
        }
        EXPECT_EQ(Seen.End.DetectFile, C.DetectFile);
        EXPECT_EQ(Seen.End.DetectLine, int(C.Rows.size()));
        EXPECT_EQ(Seen.End.FilesSearched, 1);
        EXPECT_EQ(Seen.End.Unreadable, 0);
        EXPECT_FALSE(Seen.End.Stopped);
        EXPECT_EQ(Seen.End.Report, QString::fromUtf16(TextSearchFinished));
        EXPECT_TRUE(Seen.End.Error.isEmpty());
    }
}

struct TCodePageCase {
    const char* Name;
    QByteArray Content;
    uint32_t CodePage;  // requested
    const char* Pattern;
    uint32_t Reported;
    const char* Row;  // "line:digit:index:length:text"
};

TEST(SearchWorker, DecodesWithTheRequestedOrDetectedCodePage)
{
    const TCodePageCase Cases[] = {
        {"UTF-8 mark skipped", "\xEF\xBB\xBF" "ab", 65001, "a", 65001, "1:1:0:1:ab"},
        {"another decoder's mark is text", QByteArray("\xFF\xFE\0a", 4), 1201, "a", 1201, "1:2:1:1:\xEF\xBF\xBE" "a"},
        {"UTF-16 mark skipped", QByteArray("\xFF\xFE" "a\0b\0", 6), 1200, "b", 1200, "1:2:1:1:ab"},
        {"UTF-16BE mark skipped", QByteArray("\xFE\xFF\0a\0b", 6), 1201, "b", 1201, "1:2:1:1:ab"},
        {"EUC-JP decodes as 20932", "x\xA4\xA2", 51932, "\xE3\x81\x82", 20932, "1:2:1:1:x\xE3\x81\x82"},
        {"Shift-JIS", "x\x82\xA0\n", 932, "\xE3\x81\x82", 932, "1:2:1:1:x\xE3\x81\x82"},
        {"detected UTF-16 with a mark", QByteArray("\xFF\xFE" "a\0b\0", 6), 0, "b", 1200, "1:2:1:1:ab"},
        {"detected UTF-8", "\xE3\x81\x82\xE3\x81\x84", 0, "\xE3\x81\x84", 65001, "1:2:1:1:\xE3\x81\x82\xE3\x81\x84"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        TTree Tree;
        Tree.File("f.txt", C.Content);
        TCollector Seen;
        RunSearch(Seen, Request(Tree, QString::fromUtf8(C.Pattern), C.CodePage));
        ASSERT_EQ(Seen.Rows.size(), 1);
        EXPECT_EQ(Positions(Seen.Rows).front(), C.Row);
        EXPECT_EQ(Seen.Rows.front().Result.CodePage, C.Reported);
    }
}

// "line:digit:index:length:text" of every match in a whole decode of
// Content, as the matcher finds them in one text.
std::vector<std::string> WholeTextRows(const QByteArray& Content, uint32_t CodePage, const QString& Pattern,
                                       bool MultiLine, bool IgnoreCase = false)
{
    const auto Encoding = CodePageToEncoding(CodePage);
    const QString Text = DecodeToSearchText(*Encoding, Content);
    std::vector<qsizetype> Starts{0};
    for (qsizetype At = Text.indexOf(u"\r\n"); At >= 0; At = Text.indexOf(u"\r\n", At + 2))
        Starts.push_back(At + 2);
    TVBRegexp Regexp;
    Regexp.SetPattern(Pattern);
    Regexp.SetMultiLine(MultiLine);
    Regexp.SetIgnoreCase(IgnoreCase);
    std::vector<std::string> Expected;
    const auto Matches = Regexp.Execute(Text);
    for (const auto& M : *Matches) {
        const auto Line = std::upper_bound(Starts.begin(), Starts.end(), qsizetype(M.FirstIndex())) - Starts.begin();
        const qsizetype Start = Starts[Line - 1];
        const QString LineText = Text.mid(Start, Starts[Line] - 2 - Start);
        Expected.push_back(QString("%1:%2:%3:%4:").arg(Line).arg(M.FirstIndex() - Start + 1).arg(M.FirstIndex()).arg(M.Length()).toStdString() +
                           LineText.toStdString());
    }
    return Expected;
}

// Sizes that send a file of some kilobytes down the paths of large files:
// mapped from 16 KiB on, decoded and searched in slices of about 2 KiB.
TSearchOptions SmallSizes(int Threads = 0)
{
    TSearchOptions Options;
    Options.Threads = Threads;
    Options.Sizes.MapBytes = 16 << 10;
    Options.Sizes.SliceBytes = 2 << 10;
    return Options;
}

// Large files are read and decoded in another way than small ones; the rows
// must be those of a plain decode of the whole file, whether the pattern
// stays within lines (searched slice by slice) or may cross them (the whole
// text decoded slice by slice).
TEST(SearchWorker, LargeFilesGiveTheRowsOfAWholeDecode)
{
    struct TCase {
        const char* Name;
        uint32_t CodePage;
        QByteArray Mark;     // begins most lines
        QByteArray Special;  // a line now and then
    };
    // Lines that begin with the UTF-8 mark, lone CRs, truncated sequences
    // before a line break, and matches spread over the whole file.
    const TCase Cases[] = {
        {"UTF-8", 65001, "\xEF\xBB\xBF", "hit \xE6\x97\xA5\xE6\x9C\xAC\rmore\xE3\x81\n"},
        {"Shift-JIS", 932, "\x81\x40", "hit \x93\xFA\x96\x7B\rmore\x93\n"},
    };
    const char* Patterns[] = {"hit|\\x{FFFD}|本", "hit\\s+|本"};
    for (const auto& C : Cases) {
        QByteArray Content;
        for (int I = 0; Content.size() < (72 << 10); ++I) {
            if (I % 4)
                Content += C.Mark;
            Content += "line " + QByteArray::number(I) + (I % 3 ? "\n" : "\r\n");
            if (I % 16 == 0)
                Content += C.Special;
        }
        TTree Tree;
        Tree.File("big.txt", Content);
        for (const char* Pattern : Patterns) {
            SCOPED_TRACE(std::string(C.Name) + " " + Pattern);
            TCollector Seen;
            const TSearchInfo Info = Request(Tree, QString::fromUtf8(Pattern), C.CodePage);
            RunSearch(Seen, Info, EMode::Direct, SmallSizes());
            const std::vector<std::string> Expected = WholeTextRows(Content, C.CodePage, Info.Pattern, false);
            ASSERT_GT(Expected.size(), 300u);
            EXPECT_TRUE(Positions(Seen.Rows) == Expected) << "rows differ from a whole decode";
            EXPECT_EQ(Seen.Rows.size(), qsizetype(Expected.size()));
        }
    }
}

// A large file is searched in slices of whole lines when every match lies
// within a line: slices without the pattern's text are only measured, the
// others matched, and rows are moved by what came before. Needles sit in the
// first and last lines and across several slice ends around 16 KiB, with
// none in the many slices after, among all kinds of line breaks, characters
// of every length and invalid bytes (whose slice cannot be measured without
// a decode); anchors on the whole text must still find only its ends.
TEST(SearchWorker, LargeFilesInSlicesGiveTheRowsOfAWholeText)
{
    struct TCase {
        const char* Name;
        const char* Pattern;
        bool MultiLine;
        bool Mark;       // the file begins with the UTF-8 mark
        bool FinalBreak;  // the last line ends with a line break
    };
    const TCase Cases[] = {
        {"literal text", "needle", false, false, false},
        {"ends of lines", "^needle|needle$", true, true, true},
        {"ends of the text", "^needle|needle$", false, false, true},
        {"class and repeat", "ne+dle [a-z]+", false, true, false},
        // Thousands of rows in a slice: more than one list carries them.
        {"every character", ".", false, false, true},
    };
    const QByteArray Breaks[] = {"\n", "\r\n", "\r"};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        QByteArray Content = C.Mark ? "\xEF\xBB\xBFneedle first\n" : "needle first\n";
        for (int I = 0; Content.size() < (84 << 10); ++I) {
            Content += "line " + QByteArray::number(I) + " \xE6\x97\xA5\xC3\xA9 \xF0\x9F\x98\x80";
            if (Content.size() > (52 << 10) && Content.size() < (56 << 10) && I % 5 == 0)
                Content += " \xE3\x81 \xFF";  // cut and invalid sequences
            if (std::abs(Content.size() - (16 << 10)) < 1200)
                Content += " needle here needle";
            Content += Breaks[I % 3];
            if (I % 97 == 0)
                Content += Breaks[(I / 97) % 3];  // an empty line
        }
        Content += "needle last needle";
        if (C.FinalBreak)
            Content += "\r\n";
        TTree Tree;
        Tree.File("big.txt", Content);
        TSearchInfo Info = Request(Tree, QString::fromUtf8(C.Pattern));
        Info.MultiLine = C.MultiLine;
        const std::vector<std::string> Expected = WholeTextRows(Content, 65001, Info.Pattern, C.MultiLine);
        ASSERT_GT(Expected.size(), 1u);
        for (const int Threads : {1, 2}) {
            TCollector Seen;
            RunSearch(Seen, Info, EMode::Direct, SmallSizes(Threads));
            EXPECT_TRUE(Positions(Seen.Rows) == Expected) << "rows differ from a search of the whole text";
            EXPECT_EQ(Seen.Rows.size(), qsizetype(Expected.size()));
            EXPECT_EQ(Seen.Progress.DetectFile, 1);
        }
    }
}

// A line longer than a slice makes one slice, however long: a file of one
// line (with and without its line break) and a long line among short ones,
// UTF-8 matched as bytes and Shift_JIS decoded, give the rows of a search of
// the whole text, line texts included.
TEST(SearchWorker, LinesLongerThanASliceGiveTheRowsOfAWholeText)
{
    struct TCase {
        const char* Name;
        uint32_t CodePage;
        QByteArray Words;
    };
    const TCase Cases[] = {
        {"UTF-8", 65001, "w\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 x "},
        {"Shift-JIS", 932, "w \x93\xFA\x96\x7B \x83\x65 x "},
    };
    for (const auto& C : Cases) {
        // About 60 KiB: needles at its ends and in its middle.
        const QByteArray Half = C.Words.repeated(int((30 << 10) / C.Words.size()));
        const QByteArray Line = "needle " + Half + "needle " + Half + "needle";
        QByteArray Short;
        for (int I = 0; I < 300; ++I)
            Short += "line " + QByteArray::number(I) + (I % 100 == 0 ? " needle\n" : "\n");
        const std::pair<const char*, QByteArray> Files[] = {
            {"one line", Line},
            {"one line and its break", Line + "\r\n"},
            {"among short lines", Short + Line + "\n" + Short},
        };
        for (const auto& [Shape, Content] : Files) {
            SCOPED_TRACE(std::string(C.Name) + ", " + Shape);
            TTree Tree;
            Tree.File("long.txt", Content);
            for (const char* Pattern : {"needle", "needle$"}) {  // the second at line ends (-L)
                SCOPED_TRACE(Pattern);
                TSearchInfo Info = Request(Tree, QString::fromUtf8(Pattern), C.CodePage);
                Info.MultiLine = Pattern[6] == '$';
                const std::vector<std::string> Expected =
                    WholeTextRows(Content, C.CodePage, Info.Pattern, Info.MultiLine);
                ASSERT_GE(Expected.size(), 1u);
                for (const int Threads : {1, 2}) {
                    TCollector Seen;
                    RunSearch(Seen, Info, EMode::Direct, SmallSizes(Threads));
                    EXPECT_TRUE(Positions(Seen.Rows) == Expected) << "rows differ from a search of the whole text";
                    EXPECT_EQ(Seen.Rows.size(), qsizetype(Expected.size()));
                }
            }
        }
    }
}

// A file whose searched text would pass the limit of 32-bit positions is
// reported too large, and measured before its text is built; a pattern
// bound to lines still gets the rows that lie below the limit. Other files
// are searched as usual. The limit is made small here.
TEST(SearchWorker, TextsTooLargeForPositionsAreReportedForTheirFile)
{
    struct TCase {
        const char* Name;
        const char* Pattern;
        uint32_t CodePage;
        bool OneLine;
        bool RowsBelowLimit;  // the rows before the limit are given
    };
    const TCase Cases[] = {
        {"pattern bound to lines", "needle", 65001, false, true},
        {"pattern that may cross lines", "needle\\s", 65001, false, false},
        {"one enormous line", "needle", 65001, true, false},
        {"UTF-16", "needle", 1200, false, false},
    };
    constexpr int64_t Limit = 48 << 10;
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        QByteArray Content;
        for (int I = 0; Content.size() < (60 << 10); ++I)
            Content += "line " + QByteArray::number(I) + (I % 50 == 0 ? " needle " : " hay ") + (C.OneLine ? " " : "\n");
        Content += "needle at the end\n";
        auto Encode = [&](const QByteArray& Ascii) {
            if (C.CodePage != 1200)
                return Ascii;
            const QString Text = QString::fromLatin1(Ascii);
            return QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char*>(Text.utf16()), Text.size() * 2);
        };
        TTree Tree;
        Tree.File("big.txt", Encode(Content));
        Tree.File("small.txt", Encode("a needle\n"));
        TSearchOptions Options = SmallSizes();
        Options.Sizes.MaxTextUnits = Limit;
        TCollector Seen;
        RunSearch(Seen, Request(Tree, QString::fromUtf8(C.Pattern), C.CodePage), EMode::Direct, Options);

        ASSERT_EQ(Seen.Errors.size(), 1);
        EXPECT_EQ(Tree.Rel(Seen.Errors[0].FileName), "big.txt");
        EXPECT_EQ(Seen.Errors[0].Reason, QString::fromUtf16(TextTooLarge));
        QList<TSearchRow> BigRows, SmallRows;
        for (const auto& Row : Seen.Rows)
            (Tree.Rel(Row.Result.FileName) == "big.txt" ? BigRows : SmallRows).append(Row);
        EXPECT_EQ(Positions(SmallRows), WholeTextRows("a needle\n", 65001, QString::fromUtf8(C.Pattern), false));
        std::vector<std::string> Expected;
        if (C.RowsBelowLimit) {
            for (const std::string& Row : WholeTextRows(Content, 65001, QString::fromUtf8(C.Pattern), false)) {
                const QStringList Fields = QString::fromStdString(Row).split(u':');
                if (Fields[2].toLongLong() + Fields[3].toLongLong() <= Limit)
                    Expected.push_back(Row);
            }
            ASSERT_GT(Expected.size(), 10u);
        }
        EXPECT_EQ(Positions(BigRows), Expected);
    }
}

// Only the lines of a file that hold the pattern's text (or one of its
// alternatives) are decoded and matched; the rest is measured. Lines that
// begin with the UTF-8 mark, lone CRs, invalid bytes between the matched
// lines, and a match in the first and the last line.
TEST(SearchWorker, FilesGiveTheRowsOfAWholeTextWhenOnlyLinesWithTheTextAreMatched)
{
    struct TCase {
        const char* Name;
        const char* Pattern;
        bool IgnoreCase;
        uint32_t CodePage;
        QByteArray Mark;     // begins some lines
        QByteArray Invalid;  // now and then between the needles
    };
    const TCase Cases[] = {
        {"UTF-8", "needle", false, 65001, "\xEF\xBB\xBF", "\xE3\x81 \xFF"},
        {"UTF-8 alternatives", "(needle|pin)[a-z]*", false, 65001, "\xEF\xBB\xBF", "\xE6\x97"},
        {"UTF-8 case ignored", "NeEdLe", true, 65001, "\xEF\xBB\xBF", "\xC3"},
        {"Shift-JIS", "needle|x", false, 932, "\x81\x40", "\x93"},
        {"Shift-JIS text", "日本", false, 932, "\x81\x40", "\x93"},
    };
    const QByteArray Breaks[] = {"\n", "\r\n", "\r"};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const QByteArray Kanji = C.CodePage == 932 ? "\x93\xFA\x96\x7B" : "\xE6\x97\xA5\xE6\x9C\xAC";
        QByteArray Content = "needle pin " + Kanji + "\n";
        for (int I = 0; I < 6000; ++I) {
            if (I % 7 == 0)
                Content += C.Mark;
            Content += "line " + QByteArray::number(I) + " \xC3\xA9 ";
            if (I % 211 == 0 || (I > 3000 && I < 3300 && I % 5 == 0))
                Content += "a needle nEEdle pinned " + Kanji;
            else if (I % 13 == 0)
                Content += C.Invalid;
            Content += Breaks[I % 3];
        }
        Content += "last needle pin " + Kanji;
        TTree Tree;
        Tree.File("file.txt", Content);
        TCollector Seen;
        TSearchInfo Info = Request(Tree, QString::fromUtf8(C.Pattern), C.CodePage);
        Info.IgnoreCase = C.IgnoreCase;
        RunSearch(Seen, Info);
        const auto Expected = WholeTextRows(Content, C.CodePage, Info.Pattern, false, C.IgnoreCase);
        ASSERT_GT(Expected.size(), 50u);
        EXPECT_TRUE(Positions(Seen.Rows) == Expected) << "rows differ from a search of the whole text";
        EXPECT_EQ(Seen.Rows.size(), qsizetype(Expected.size()));
    }
}

// --- the walk ---------------------------------------------------------------

TEST(SearchWorker, WalksInFileSystemOrderDepthFirst)
{
    TTree Tree;
    // Enough names that the file system's order is unlikely to be sorted.
    for (const char* Name : {"m.txt", "b.txt", "x.txt", "c.txt"})
        Tree.File(Name, "hit\n");
    for (const char* Name : {"sub/q.txt", "sub/a.txt", "sub/deep/z.txt", "sub/deep/k.txt", "other/n.txt",
                             ".hid/h.txt", "sub/.hid2/g.txt", ".dot.txt", "sub/.dot2.txt"})
        Tree.File(Name, "hit\n");
    struct TCase {
        const char* Name;
        bool SubfolderToo;
        bool ExcludeHidden;
    };
    const TCase Cases[] = {
        {"top folder only", false, false},
        {"excluding hidden folders alone changes nothing", false, true},
        {"subfolders, pre-order", true, false},
        {"subfolders without hidden folders; hidden files still searched", true, true},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::vector<std::string> Expected;
        if (C.SubfolderToo) {
            ListPreOrder(Tree.Root(), "", !C.ExcludeHidden, Expected);
        } else {
            std::vector<std::string> All;
            ListPreOrder(Tree.Root(), "", true, All);
            for (const auto& Name : All)
                if (Name.find('/') == std::string::npos)
                    Expected.push_back(Name);
        }
        for (const EMode Mode : {EMode::Direct, EMode::Queued}) {
            TSearchInfo I = Request(Tree, "hit");
            I.SubfolderToo = C.SubfolderToo;
            I.ExcludeHidden = C.ExcludeHidden;
            TCollector Seen;
            RunSearch(Seen, I, Mode);
            EXPECT_EQ(FilesOf(Tree, Seen.Rows), Expected);
            EXPECT_EQ(Seen.End.FilesSearched, int(Expected.size()));
            EXPECT_EQ(Seen.End.DetectFile, int(Expected.size()));
        }
    }
}

TEST(SearchWorker, SkipsWhatIsNeitherFileNorFolderAndFollowsNoFolderLinks)
{
    TTree Tree;
    Tree.File("real/in.txt", "hit\n");
    Tree.File("plain.txt", "hit\n");
    Tree.Link(Tree.Path("plain.txt"), "filelink.txt");
    Tree.Link(Tree.Path("real"), "folderlink");
    Tree.Link(Tree.Path("missing.txt"), "dangling.txt");
    // Opening a FIFO for reading would block until a writer comes.
    ASSERT_EQ(mkfifo(QFile::encodeName(Tree.Path("fifo.txt")).constData(), 0600), 0);
    TSearchInfo I = Request(Tree, "hit");
    I.SubfolderToo = true;
    TCollector Seen;
    RunSearch(Seen, I);
    std::vector<std::string> Files = FilesOf(Tree, Seen.Rows);
    std::sort(Files.begin(), Files.end());
    EXPECT_EQ(Files, (std::vector<std::string>{"filelink.txt", "plain.txt", "real/in.txt"}));
    EXPECT_EQ(Seen.End.FilesSearched, 3);
    EXPECT_EQ(Seen.End.Unreadable, 0);
}

TEST(SearchWorker, TestsNamesAgainstTheMasks)
{
    TTree Tree;
    for (const char* Name : {"a.txt", "B.TXT", " c.log", "d.log", "noext"})
        Tree.File(Name, "hit\n");
    struct TCase {
        const char* Mask;
        std::vector<std::string> Files;
    };
    const TCase Cases[] = {
        {"*.txt", {"B.TXT", "a.txt"}},
        {"*.txt; *.log", {"B.TXT", "a.txt", " c.log"}},  // the blank belongs to the next mask
        {"*.*", {"B.TXT", "a.txt", " c.log", "d.log"}},
        {"*", {"B.TXT", "a.txt", " c.log", "d.log", "noext"}},
        {"", {}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Mask);
        TCollector Seen;
        RunSearch(Seen, Request(Tree, "hit", 65001, QString::fromUtf8(C.Mask)));
        std::vector<std::string> Files = FilesOf(Tree, Seen.Rows);
        std::vector<std::string> Expected = C.Files;
        std::sort(Files.begin(), Files.end());
        std::sort(Expected.begin(), Expected.end());
        EXPECT_EQ(Files, Expected);
        EXPECT_EQ(Seen.End.FilesSearched, int(Expected.size()));
        EXPECT_EQ(Seen.End.Report, QString::fromUtf16(TextSearchFinished));
    }
}

// Names that are not UTF-8 (Latin-1 from an old archive, Shift_JIS from a
// Windows share) keep their bytes: every file is its own row, and the row's
// path opens the file again, in the walk as in the preview's reading.
TEST(SearchWorker, NamesThatAreNotUtf8KeepTheirBytes)
{
    TTree Tree;
    const QByteArray Root = QFile::encodeName(Tree.Root());
    const QByteArray Folder = "d\x82\xa0";  // Shift_JIS
    const QByteArray Names[] = {"n\xe9.txt", "n\xe8.txt", "\x93\xfa\x96\x7b.txt"};
    ASSERT_EQ(mkdir((Root + '/' + Folder).constData(), 0700), 0);
    // Each file's text is its number in Names.
    for (int N = 0; N < 3; ++N) {
        const int Fd = open((Root + '/' + Folder + '/' + Names[N]).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(Fd, 0);
        ASSERT_EQ(write(Fd, "file", 4), 4);
        ASSERT_EQ(write(Fd, &"012"[N], 1), 1);
        close(Fd);
    }
    struct TCase {
        const char* What;
        QString Path;
        bool SubfolderToo;
        QString Mask;
    };
    const TCase Cases[] = {
        {"the folder given by its bytes", DecodeFileName(Root + '/' + Folder), false, "*.txt"},
        {"the folder met in the walk", Tree.Root(), true, "*.txt"},
        {"a mask with the byte", Tree.Root(), true, DecodeFileName("*\xe9*;*\xe8*;\x93\xfa*")},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        TSearchInfo I = Request(Tree, "file", 65001, C.Mask);
        I.Path = C.Path;
        I.SubfolderToo = C.SubfolderToo;
        TCollector Seen;
        RunSearch(Seen, I);
        EXPECT_EQ(Seen.End.Error, QString());
        QList<QByteArray> Paths;
        for (const TSearchRow& Row : Seen.Rows) {
            Paths << EncodeFileName(Row.Result.FileName);
            const QByteArray Name = Paths.back().mid(Paths.back().lastIndexOf('/') + 1);
            const int N = int(std::find(std::begin(Names), std::end(Names), Name) - std::begin(Names));
            EXPECT_EQ(Row.Text, QString("file%1").arg(N));
            EXPECT_EQ(TFileSearcher::ReadFileText(Row.Result.FileName, 65001).Text, QString("file%1\r\n").arg(N));
        }
        std::sort(Paths.begin(), Paths.end());
        QList<QByteArray> Expected;
        for (const QByteArray& Name : Names)
            Expected << Root + '/' + Folder + '/' + Name;
        std::sort(Expected.begin(), Expected.end());
        EXPECT_EQ(Paths, Expected);
    }
    // QTemporaryDir cannot remove what it cannot name.
    for (const QByteArray& Name : Names)
        unlink((Root + '/' + Folder + '/' + Name).constData());
    rmdir((Root + '/' + Folder).constData());
}

TEST(SearchWorker, EmptyPathSearchesTheCurrentFolderWithRelativeNames)
{
    TTree Tree;
    Tree.File("here.txt", "hit\n");
    const QString Saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(Tree.Root()));
    TSearchInfo I = Request(Tree, "hit");
    I.Path.clear();
    TCollector Seen;
    RunSearch(Seen, I);
    QDir::setCurrent(Saved);
    ASSERT_EQ(Seen.Rows.size(), 1);
    EXPECT_EQ(Seen.Rows.front().Result.FileName, QString("here.txt"));
}

// --- failures -----------------------------------------------------------------

TEST(SearchWorker, SkipsAndCountsFilesThatCannotBeRead)
{
    TTree Tree;
    Tree.File("1.txt", "hit\n");
    // Reading it fails with an I/O error whoever we are.
    Tree.Link("/proc/self/mem", "2.txt");
    Tree.File("3.txt", "hit\n");
    // One byte read as UTF-16 gives no character.
    Tree.File("4.txt", "h");
    Tree.File("5.txt", QByteArray("h\0i\0t\0", 6));
    TCollector Seen;
    RunSearch(Seen, Request(Tree, "hit", 1200));
    std::vector<std::string> Files = FilesOf(Tree, Seen.Rows);
    std::sort(Files.begin(), Files.end());
    EXPECT_EQ(Files, (std::vector<std::string>{"5.txt"}));
    ASSERT_EQ(Seen.Errors.size(), 2);
    std::vector<std::string> Failed;
    for (const auto& E : Seen.Errors) {
        Failed.push_back(Tree.Rel(E.FileName).toStdString());
        EXPECT_FALSE(E.Reason.isEmpty());
        if (E.FileName.endsWith("2.txt")) {
            EXPECT_TRUE(E.Reason.startsWith(QString::fromUtf16(TextCannotRead))) << E.Reason.toStdString();
        }
    }
    std::sort(Failed.begin(), Failed.end());
    EXPECT_EQ(Failed, (std::vector<std::string>{"2.txt", "4.txt"}));
    EXPECT_EQ(Seen.End.Unreadable, 2);
    EXPECT_EQ(Seen.End.FilesSearched, 3);
    EXPECT_EQ(Seen.End.Report, QString::fromUtf16(TextSearchFinished));
}

// A chain of Depth nested folders with names of 150 bytes, each holding
// a.txt and z.txt with one match: its paths grow longer than the system takes
// whole, so it is made and removed relative to open folders.
class TDeepChain {
public:
    TDeepChain(const QString& Root, int Depth) : FRoot(QFile::encodeName(Root))
    {
        int Fd = open(FRoot.constData(), O_RDONLY | O_DIRECTORY);
        for (int Level = 0; Fd >= 0 && Level < Depth; ++Level) {
            for (const char* File : {"a.txt", "z.txt"}) {
                const int F = openat(Fd, File, O_WRONLY | O_CREAT | O_TRUNC, 0644);
                EXPECT_EQ(write(F, "hit\n", 4), 4);
                close(F);
            }
            EXPECT_EQ(mkdirat(Fd, Name().constData(), 0755), 0);
            const int Sub = openat(Fd, Name().constData(), O_RDONLY | O_DIRECTORY);
            close(Fd);
            Fd = Sub;
        }
        EXPECT_GE(Fd, 0);
        close(Fd);
    }
    ~TDeepChain()
    {
        const int Fd = open(FRoot.constData(), O_RDONLY | O_DIRECTORY);
        RemoveAt(Fd, Name());
        close(Fd);
    }
    static QByteArray Name() { return QByteArray(150, 'd'); }

private:
    static void RemoveAt(int Parent, const QByteArray& Folder)
    {
        const int Fd = openat(Parent, Folder.constData(), O_RDONLY | O_DIRECTORY);
        if (Fd < 0)
            return;
        unlinkat(Fd, "a.txt", 0);
        unlinkat(Fd, "z.txt", 0);
        RemoveAt(Fd, Name());
        close(Fd);
        unlinkat(Parent, Folder.constData(), AT_REMOVEDIR);
    }
    QByteArray FRoot;
};

int OpenDescriptors()
{
    return int(QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

TEST(SearchWorker, WalksEveryFolderUnderFewDescriptorsAndBeyondThePathLimit)
{
    TTree Tree;
    const int Depth = 40;
    TDeepChain Chain(Tree.Root(), Depth);
    rlimit Saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &Saved), 0);
    for (const int Spare : {0, 12}) {  // 0: the limit as it is
        SCOPED_TRACE(Spare);
        if (Spare > 0) {
            rlimit Low = Saved;
            Low.rlim_cur = rlim_t(OpenDescriptors() + Spare);
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &Low), 0);
        }
        TSearchInfo I = Request(Tree, "hit");
        I.SubfolderToo = true;
        TSearchOptions Options;
        Options.Threads = 2;
        TCollector Seen;
        RunSearch(Seen, I, EMode::Direct, Options);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &Saved), 0);
        EXPECT_TRUE(Seen.Errors.isEmpty()) << Seen.Errors.front().FileName.right(40).toStdString() << ": "
                                           << Seen.Errors.front().Reason.toStdString();
        EXPECT_EQ(Seen.Rows.size(), 2 * Depth);
        EXPECT_EQ(Seen.End.FilesSearched, 2 * Depth);
        const qsizetype Deepest = std::max_element(Seen.Rows.cbegin(), Seen.Rows.cend(), [](const auto& A, const auto& B) {
                                      return A.Result.FileName.size() < B.Result.FileName.size();
                                  })->Result.FileName.size();
        EXPECT_GT(Deepest, PATH_MAX);
    }
}

TEST(SearchWorker, AFileTooComplexForThePatternIsReportedAndTheSearchGoesOn)
{
    TTree Tree;
    Tree.File("1.txt", "ab\n");
    // One group per character of a 1.2 MB line is more than the matcher allows.
    Tree.File("2.txt", QByteArray(1200000, 'a') + "\n");
    Tree.File("3.txt", "ba\n");
    TCollector Seen;
    RunSearch(Seen, Request(Tree, "(a|b)+"));
    EXPECT_TRUE(Seen.End.Error.isEmpty()) << Seen.End.Error.toStdString();
    std::vector<std::string> Files = FilesOf(Tree, Seen.Rows);
    std::sort(Files.begin(), Files.end());
    EXPECT_EQ(Files, (std::vector<std::string>{"1.txt", "3.txt"}));
    ASSERT_EQ(Seen.Errors.size(), 1);
    EXPECT_EQ(Tree.Rel(Seen.Errors.front().FileName), QString("2.txt"));
    EXPECT_TRUE(Seen.Errors.front().Reason.startsWith(QString::fromUtf16(TextPatternTooComplex).section(u'%', 0, 0)))
        << Seen.Errors.front().Reason.toStdString();
    EXPECT_EQ(Seen.End.Unreadable, 1);
    EXPECT_EQ(Seen.End.Report, QString::fromUtf16(TextSearchFinished));
}

TEST(SearchWorker, EndsWithTheMessageOfARejectedPatternOrMask)
{
    TTree Tree;
    Tree.File("a.txt", "hit\n");
    Tree.Folder("empty");
    struct TCase {
        const char* Name;
        const char* Pattern;
        const char* Mask;
        QString PathSuffix;
    };
    const TCase Cases[] = {
        {"unbalanced group", "(hit", "*", ""},
        {"unclosed set in a mask", "hit", "*.txt;[a", ""},
        // Cut at the NUL, the text would name an empty folder.
        {"a NUL in the folder text", "hit", "*", "/empty" + QString(QChar(0)) + "x"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        for (const EMode Mode : {EMode::Direct, EMode::Queued}) {
            TCollector Seen;
            TSearchInfo I = Request(Tree, C.Pattern, 65001, C.Mask);
            I.Path += C.PathSuffix;
            RunSearch(Seen, I, Mode);
            EXPECT_TRUE(Seen.Rows.isEmpty());
            EXPECT_FALSE(Seen.End.Error.isEmpty());
            EXPECT_TRUE(Seen.End.Report.isEmpty());
            EXPECT_EQ(Seen.End.FilesSearched, 0);
        }
    }
}

// --- stop, lifetime, threads ------------------------------------------------

// A tree of Files files of Lines matching lines each.
void BigTree(const TTree& Tree, int Files, int Lines)
{
    QByteArray Content;
    for (int L = 0; L < Lines; ++L)
        Content += "a hit on a line\n";
    for (int F = 0; F < Files; ++F)
        Tree.File(QString("d%1/f%2.txt").arg(F % 7).arg(F), Content);
}

TEST(SearchWorker, StopsAtAFileBoundaryAfterTheCurrentFile)
{
    TTree Tree;
    const int Files = 300, Lines = 2000;
    BigTree(Tree, Files, Lines);
    for (const int Threads : {1, 3}) {
        SCOPED_TRACE(Threads);
        TSearchInfo I = Request(Tree, "hit");
        I.SubfolderToo = true;
        TCollector Seen;
        TSearchThread* Worker = nullptr;
        std::atomic<bool> Started{false};
        Seen.OnBatch = [&](const TSearchBatch& Batch) {
            if (!Batch.Rows.isEmpty() && Started)
                Worker->Terminate();
        };
        TSearchOptions Options;
        Options.Threads = Threads;
        TSearchThread W(I, &Seen, nullptr, Options);
        Worker = &W;
        Started = true;
        W.WaitFor();
        EXPECT_TRUE(W.Terminated());
        EXPECT_TRUE(Seen.End.Stopped);
        EXPECT_EQ(Seen.End.Report, QString::fromUtf16(TextSearchStopped));
        const int Reported = Seen.End.DetectFile;
        EXPECT_GE(Reported, 1);
        EXPECT_LT(Reported, Files) << "the walk went on after the stop";
        EXPECT_EQ(Seen.Rows.size(), qsizetype(Reported) * Lines) << "every reported file is reported whole";
        EXPECT_EQ(qsizetype(FilesOf(Tree, Seen.Rows).size()), Reported);
    }
}

TEST(SearchWorker, DeletingARunningWorkerEndsItsCalls)
{
    TTree Tree;
    BigTree(Tree, 60, 3000);
    EnsureApp();
    for (const EMode Mode : {EMode::Direct, EMode::Queued}) {
        SCOPED_TRACE(Mode == EMode::Direct ? "direct" : "queued");
        TSearchInfo I = Request(Tree, "hit");
        I.SubfolderToo = true;
        TCollector Seen;
        QObject Context;
        auto Worker = std::make_unique<TSearchThread>(I, &Seen, Mode == EMode::Queued ? &Context : nullptr);
        Seen.Generation = Worker->Generation();
        if (Mode == EMode::Queued) {
            EXPECT_TRUE(ProcessEventsUntil([&] {
                std::lock_guard Lock(Seen.Mutex);
                return Seen.Batches > 0;
            }));
        }
        Worker.reset();
        Seen.Forbidden = true;
        // Calls queued before the deletion must not run now.
        QCoreApplication::processEvents();
        QThread::msleep(50);
        QCoreApplication::processEvents();
        if (Mode == EMode::Queued) {
            EXPECT_FALSE(Seen.HasEnded()) << "the worker was held back by the undelivered batches";
        }
    }
}

TEST(SearchWorker, DeletingTheContextDropsTheCalls)
{
    TTree Tree;
    BigTree(Tree, 20, 3000);
    EnsureApp();
    TSearchInfo I = Request(Tree, "hit");
    I.SubfolderToo = true;
    TCollector Seen;
    auto Context = std::make_unique<QObject>();
    TSearchThread Worker(I, &Seen, Context.get());
    Context.reset();
    Seen.Forbidden = true;
    // The worker must not wait for a consumer that can no longer run its calls.
    Worker.WaitFor();
    QCoreApplication::processEvents();
    EXPECT_TRUE(Worker.Finished());
}

TEST(SearchWorker, AContextDestroyedOnItsOwnThreadMidDeliveryGetsNoCall)
{
    // The context lives on a thread of its own and is destroyed there, after a
    // varying number of batches, while the worker keeps sending: the calls
    // that follow must neither run nor touch the destroyed object.
    TTree Tree;
    for (int F = 0; F < 40; ++F)
        Tree.File(QStringLiteral("f%1.txt").arg(F), QByteArray("hit\n").repeated(600));
    EnsureApp();
    QThread ContextThread;
    ContextThread.start();
    auto* Probe = new QObject;  // what was queued on the thread before it has run once this runs
    Probe->moveToThread(&ContextThread);
    for (int After = 1; After <= 12; ++After) {
        SCOPED_TRACE(After);
        TCollector Seen;
        auto* Context = new QObject;
        Context->moveToThread(&ContextThread);
        std::atomic<bool> Destroyed{false};
        Seen.OnBatch = [&](const TSearchBatch&) {
            EXPECT_EQ(QThread::currentThread(), &ContextThread);
            if (Seen.Batches == After) {
                delete Context;  // on its own thread, between two deliveries
                Destroyed = true;
                Seen.Forbidden = true;
            }
        };
        auto Worker = std::make_unique<TSearchThread>(Request(Tree, "hit"), &Seen, Context);
        Seen.Generation = Worker->Generation();
        // The worker ends by itself although nobody takes its calls any more.
        ASSERT_TRUE(ProcessEventsUntil([&] { return Worker->Finished(); }));
        // Everything it sent has been run or dropped on the context's thread.
        QMetaObject::invokeMethod(Probe, [] {}, Qt::BlockingQueuedConnection);
        if (!Destroyed) {
            // A search that ended before that many batches: its end arrived.
            EXPECT_TRUE(Seen.HasEnded());
            QMetaObject::invokeMethod(Context, [Context] { delete Context; }, Qt::BlockingQueuedConnection);
        }
        Worker.reset();  // from another thread than the context's
        // Let the context's thread run whatever was still queued.
        QMetaObject::invokeMethod(Probe, [] {}, Qt::BlockingQueuedConnection);
    }
    Probe->deleteLater();
    ContextThread.quit();
    ContextThread.wait();
}

TEST(SearchWorker, EachWorkerHasItsOwnGeneration)
{
    TTree Tree;
    TCollector A, B;
    TSearchThread First(Request(Tree, "x"), &A);
    TSearchThread Second(Request(Tree, "x"), &B);
    EXPECT_NE(First.Generation(), Second.Generation());
    A.Generation = First.Generation();
    B.Generation = Second.Generation();
    First.WaitFor();
    Second.WaitFor();
    EXPECT_TRUE(A.Ended && B.Ended);
}

TEST(SearchWorker, ParallelRunGivesTheRowsOfASerialRun)
{
    TTree Tree;
    // Files of many sizes and encodings, some without matches, one unreadable.
    QByteArray Big;
    for (int L = 0; L < 30000; ++L)
        Big += (L % 3 ? "filler line\n" : "a hit and another hit\n");
    Tree.File("a/big.txt", Big);
    for (int F = 0; F < 40; ++F) {
        QByteArray Content;
        for (int L = 0; L < F * 7; ++L)
            Content += (L % 5 == F % 5) ? "hit\r\n" : "miss\r\n";
        Tree.File(QString("%1/f%2.txt").arg(QChar('a' + F % 4)).arg(F), Content);
    }
    Tree.File("b/sjis.txt", "\x82\xA0 hit\n");
    Tree.File("c/utf16.txt", QByteArray("\xFF\xFEh\0i\0t\0", 8));
    Tree.File("d/one.txt", "hit");
    Tree.Link("/proc/self/mem", "d/mem.txt");
    TSearchInfo I = Request(Tree, "hit", 0);
    I.SubfolderToo = true;
    TSearchOptions Serial;
    Serial.Threads = 1;
    Serial.WantMatchText = true;
    TCollector One;
    RunSearch(One, I, EMode::Direct, Serial);
    ASSERT_GT(One.Rows.size(), 10000);
    for (const int Threads : {2, 4}) {
        TSearchOptions Parallel = Serial;
        Parallel.Threads = Threads;
        for (const EMode Mode : {EMode::Direct, EMode::Queued}) {
            TCollector Many;
            RunSearch(Many, I, Mode, Parallel);
            EXPECT_EQ(Positions(Many.Rows), Positions(One.Rows));
            EXPECT_EQ(FilesOf(Tree, Many.Rows), FilesOf(Tree, One.Rows));
            ASSERT_EQ(Many.Errors.size(), 1);
            EXPECT_EQ(Many.Errors.front().FileName, One.Errors.front().FileName);
            for (const auto& Row : Many.Rows)
                ASSERT_EQ(Row.Match, QString("hit"));
            EXPECT_EQ(Many.End.DetectFile, One.End.DetectFile);
            EXPECT_EQ(Many.End.FilesSearched, One.End.FilesSearched);
        }
    }
}

// Resident memory of this process, in bytes.
int64_t ResidentBytes()
{
    long long Pages = 0, Resident = 0;
    if (FILE* Statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(Statm, "%lld %lld", &Pages, &Resident) != 2)
            Resident = 0;
        std::fclose(Statm);
    }
    return int64_t(Resident) * sysconf(_SC_PAGESIZE);
}

// AddressSanitizer keeps freed memory back for a while and pads every block:
// resident memory then says nothing about rows waiting.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool ResidentMemoryTellsRowsWaiting = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool ResidentMemoryTellsRowsWaiting = false;
#else
constexpr bool ResidentMemoryTellsRowsWaiting = true;
#endif
#else
constexpr bool ResidentMemoryTellsRowsWaiting = true;
#endif

// A consumer that takes no rows for a while (the print mode writing to a
// reader that does not read) holds back the search of a large file: its rows
// do not pile up meanwhile. Once the consumer goes on, every row comes, in
// order. With 300,000 rows, all of them waiting would take ~50 MB.
TEST(SearchWorker, RowsOfALargeFileDoNotPileUpForAConsumerThatWaits)
{
    constexpr int Lines = 300000;
    QByteArray Content;
    Content.reserve(Lines * 12);
    for (int L = 0; L < Lines; ++L)
        Content += "hit " + QByteArray::number(L) + "\n";
    TTree Tree;
    Tree.File("big.txt", Content);
    Content = QByteArray();
    constexpr int64_t Limit = int64_t(16) << 20;
    for (const int Threads : {1, 2}) {
        SCOPED_TRACE(Threads);
        TSearchOptions Options = SmallSizes(Threads);
        Options.Sizes.SliceBytes = 4 << 10;
        Options.Sizes.WaitingRows = 2048;
        TCollector Seen;
        const int64_t Base = ResidentBytes();
        int64_t Growth = 0;
        bool First = true;
        Seen.OnBatch = [&](const TSearchBatch&) {
            if (!First)
                return;
            First = false;
            // Waits until the search stops growing (or plainly does not).
            int64_t Last = 0;
            int Steady = 0;
            for (int Round = 0; Round < 500 && Steady < 15 && Growth <= Limit; ++Round) {
                QThread::msleep(20);
                const int64_t Now = ResidentBytes() - Base;
                Growth = std::max(Growth, Now);
                Steady = Now > Last + (64 << 10) ? 0 : Steady + 1;
                Last = std::max(Last, Now);
            }
        };
        RunSearch(Seen, Request(Tree, "hit"), EMode::Direct, Options);
        if (ResidentMemoryTellsRowsWaiting) {
            EXPECT_LE(Growth, Limit) << "rows piled up while the consumer waited";
        }
        ASSERT_EQ(Seen.Rows.size(), Lines);
        for (int L = 0; L < Lines; ++L) {
            const TSearchRow& Row = Seen.Rows[L];
            ASSERT_EQ(Row.Result.Line, L + 1);
            ASSERT_EQ(Row.Text, "hit " + QString::number(L));
        }
    }
}

// Packed texts live in chunks the batches hand over: they must read the
// same as texts of their own after the worker is gone, whether short, empty
// or too long to pack, from any thread.
TEST(SearchWorker, PackedTextsReadAsOwnTextsAfterTheWorkerIsGone)
{
    TTree Tree;
    for (int F = 0; F < 12; ++F) {
        QByteArray Content;
        for (int L = 0; L < 3000; ++L)
            Content += QByteArray("hit ") + QByteArray::number(F * 10000 + L) + " \xE6\xA4\x9C\xE7\xB4\xA2\n";
        Tree.File(QString("f%1.txt").arg(F), Content);
    }
    Tree.File("long.txt", "x" + QByteArray(TTextChunks::MaxPackedUnits + 10, 'y') + " hit\nhit\n\nhit");
    TSearchInfo I = Request(Tree, "hit|^$");
    I.MultiLine = true;
    TSearchOptions Own;
    Own.Threads = 1;
    TCollector Expected;
    RunSearch(Expected, I, EMode::Direct, Own);
    ASSERT_GT(Expected.Rows.size(), 36000);
    ASSERT_TRUE(Expected.Texts.empty());
    for (const int Threads : {1, 2}) {
        TSearchOptions Packed;
        Packed.Threads = Threads;
        Packed.PackTexts = true;
        TCollector Seen;
        RunSearch(Seen, I, EMode::Queued, Packed);
        ASSERT_FALSE(Seen.Texts.empty());
        size_t Bytes = 0;
        for (const auto& Chunks : Seen.Texts)
            Bytes += Chunks->Bytes();
        EXPECT_GT(Bytes, 0u);
        EXPECT_EQ(Positions(Seen.Rows), Positions(Expected.Rows));
        EXPECT_EQ(FilesOf(Tree, Seen.Rows), FilesOf(Tree, Expected.Rows));
    }
}

// Transient texts share blocks that are written again once their rows have
// been delivered: each row must read as its own line while the consumer sees
// it, on every path that makes rows (UTF-8 matched as bytes, Shift_JIS line
// slices, UTF-16 decoded whole, a file in slices, a line too long for a
// block), at one thread and at two, with blocks small enough to be written
// over many times.
TEST(SearchWorker, TransientTextsReadAsTheirLinesWhileTheConsumerSeesThem)
{
    TTree Tree;
    for (int F = 0; F < 6; ++F) {
        QByteArray Utf8, Sjis;
        QString Utf16;
        for (int L = 0; L < 700; ++L) {
            const QByteArray N = QByteArray::number(F * 10000 + L);
            Utf8 += "hit " + N + " \xE6\xA4\x9C\xE7\xB4\xA2 hit\n";
            Sjis += (L % 4 ? "miss " : "hit ") + N + " \x8C\x9F\x8D\xF5\r\n";
            Utf16 += QStringLiteral("hit %1 \u691C\u7D22\n").arg(F * 10000 + L);
        }
        Tree.File(QString("a/u%1.txt").arg(F), Utf8);
        Tree.File(QString("b/s%1.txt").arg(F), Sjis);
        Tree.File(QString("c/w%1.txt").arg(F),
                  "\xFF\xFE" + QByteArray(reinterpret_cast<const char*>(Utf16.utf16()), Utf16.size() * 2));
    }
    QByteArray Big;
    for (int L = 0; L < 30000; ++L)
        Big += "hit " + QByteArray::number(L) + " \xE6\xA4\x9C\xE7\xB4\xA2\n";
    Tree.File("d/big.txt", Big);
    Tree.File("d/long.txt", "hit " + QByteArray(5000, 'y') + " hit\nhit\n");
    TSearchInfo I = Request(Tree, "hit", 0);
    I.SubfolderToo = true;
    TSearchOptions Own;
    Own.Threads = 1;
    Own.Sizes.MapBytes = 32 << 10;
    Own.Sizes.SliceBytes = 4 << 10;
    TCollector Expected;
    RunSearch(Expected, I, EMode::Direct, Own);
    ASSERT_GT(Expected.Rows.size(), 41000);
    for (const int Threads : {1, 2}) {
        TSearchOptions Transient = Own;
        Transient.Threads = Threads;
        Transient.TransientTexts = true;
        Transient.Sizes.TextBlockUnits = 300;
        // What the consumer sees, read during its call.
        std::vector<std::string> Seen, Files;
        TCollector Collector;
        Collector.OnBatch = [&](const TSearchBatch& Batch) {
            const std::vector<std::string> Rows = Positions(Batch.Rows);
            Seen.insert(Seen.end(), Rows.begin(), Rows.end());
            for (const TSearchRow& Row : Batch.Rows)
                Files.push_back(Tree.Rel(Row.Result.FileName).toStdString());
        };
        RunSearch(Collector, I, EMode::Direct, Transient);
        EXPECT_EQ(Seen, Positions(Expected.Rows)) << Threads << " threads";
        std::vector<std::string> ExpectedFiles;
        for (const TSearchRow& Row : Expected.Rows)
            ExpectedFiles.push_back(Tree.Rel(Row.Result.FileName).toStdString());
        EXPECT_EQ(Files, ExpectedFiles);
    }
}

}  // namespace

// Out of memory while the end is delivered (here: the consumer's first
// SearchEnded throws) must still end the search with a message; the
// exception must never leave the worker's thread.
TEST(SearchWorker, RunningOutOfMemoryWhileDeliveringEndsTheSearchWithAMessage)
{
    class TFailingOnce : public TCollector {
    public:
        void SearchEnded(uint64_t Generation, const TSearchEnd& AEnd) override
        {
            if (!Failed) {
                Failed = true;
                throw std::bad_alloc();
            }
            TCollector::SearchEnded(Generation, AEnd);
        }
        bool Failed = false;
    };
    TTree Tree;
    Tree.File("a.txt", "hit\n");
    TFailingOnce Seen;
    RunSearch(Seen, Request(Tree, "hit"));
    EXPECT_TRUE(Seen.Failed);
    EXPECT_EQ(Seen.End.Error, QString::fromUtf16(TextOutOfMemory));
    EXPECT_TRUE(Seen.End.Report.isEmpty());
}
