// Re-reading listed results: each file's k-th match paired with its k-th
// row, the matches and lines exactly those a search finds, unreadable files
// skipped and counted, and the calls ending when the re-read is deleted.
#include "search/Reread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

#include <map>
#include <string>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// Creates one QCoreApplication per process, because the re-read's calls only reach the consumer
// while events are processed. Argc and Argv are static because QCoreApplication keeps references
// to them for its whole life.
void EnsureApp()
{
    static int Argc = 1;
    static char Name[] = "Reread_test";
    static char* Argv[] = {Name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(Argc, Argv);
}

// A temporary folder that is removed along with the object. Write returns the full path of the
// file it writes, and the file is closed as F leaves scope.
class TFolder {
public:
    QString Write(const QString& Name, const QByteArray& Bytes) const
    {
        QFile F(FDir.filePath(Name));
        EXPECT_TRUE(F.open(QIODevice::WriteOnly));
        F.write(Bytes);
        return F.fileName();
    }
    QString Root() const { return FDir.path(); }

private:
    QTemporaryDir FDir;
};

// Keeps each refreshed row by its slot. It fails the test if a slot comes twice, or if any call
// arrives after RereadEnded.
struct TCollect : TRereadConsumer {
    void RereadBatch(uint64_t, TRereadBatch&& Batch) override
    {
        EXPECT_FALSE(Ended);
        for (TRereadRow& Row : Batch.Rows) {
            EXPECT_EQ(Rows.count(Row.Slot), 0u) << "slot " << Row.Slot << " refreshed twice";
            Rows[Row.Slot] = Row.Row;
        }
    }
    void RereadEnded(uint64_t, const TRereadEnd& AEnd) override
    {
        EXPECT_FALSE(Ended);
        Ended = true;
        End = AEnd;
    }
    std::map<int32_t, TSearchRow> Rows;
    bool Ended = false;
    TRereadEnd End;
};

// Runs one re-read to its end and returns what the consumer saw. Seen is declared before Reread,
// so it outlives the thread object. The loop processes events in 10 ms steps for up to 30 s, until
// RereadEnded arrives.
TCollect Reread(const QString& Pattern, uint32_t CodePage, std::vector<TRereadFile> Files)
{
    EnsureApp();
    TSearchInfo Info;
    Info.Pattern = Pattern;
    TCollect Seen;
    QObject Context;
    TRereadThread Reread(Info, CodePage, std::move(Files), &Seen, &Context, 2);
    const QDeadlineTimer Deadline(30000);
    while (!Seen.Ended && !Deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(Seen.Ended);
    return Seen;
}

// What a search with the same pattern and code page lists for a folder.
struct TSearchRows : TSearchConsumer {
    void SearchBatch(uint64_t, const TSearchBatch& Batch) override { Rows += Batch.Rows; }
    void SearchEnded(uint64_t, const TSearchEnd&) override {}
    QList<TSearchRow> Rows;
};

QList<TSearchRow> Searched(const QString& Root, const QString& Pattern, uint32_t CodePage)
{
    TSearchInfo Info;
    Info.Path = Root;
    Info.FileMask = u"*"_s;
    Info.Pattern = Pattern;
    Info.CodePage = CodePage;
    TSearchRows Seen;
    TSearchThread(Info, &Seen).WaitFor();
    return Seen.Rows;
}

std::string Describe(const TSearchRow& Row)
{
    const TSearchResult& R = Row.Result;
    return QStringLiteral("%1 cp%2 %3:%4 @%5+%6 %7")
        .arg(QDir(R.FileName).dirName())
        .arg(R.CodePage)
        .arg(R.Line)
        .arg(R.Digit)
        .arg(R.Index)
        .arg(R.Length)
        .arg(Row.Text)
        .toStdString();
}

}  // namespace

TEST(Reread, PairsTheKthMatchWithTheKthRowAsTheSearchFindsThem)
{
    // A match at the CR of a CR LF, two matches on one line, lone CR and LF
    // breaks: the re-read's rows are the search's own.
    TFolder Folder;
    // There are four lines: "x1 x2" (two matches), "none", "x3" and "end x". Each ends in a CR LF
    // in the searched text, so \r matches 4 times, though the file holds only 3 CRs.
    const QString File = Folder.Write(u"a.txt"_s, "x1 x2\r\nnone\rx3\nend x\r\n");
    struct TCase {
        const char* Name;
        QString Pattern;
        int Rows;      // rows the list holds for the file
        int Matches;   // matches the search finds now
    };
    const TCase Cases[] = {
        {"as many rows as matches", u"x\\d"_s, 3, 3},
        {"fewer matches than rows", u"x\\d"_s, 5, 3},
        {"more matches than rows", u"x\\d"_s, 2, 3},
        {"matches at a CR", u"\\r"_s, 3, 4},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        // The expected rows come from a real search of the folder, which holds only this file, in
        // the same order the search lists them.
        const QList<TSearchRow> Expected = Searched(Folder.Root(), C.Pattern, 65001);
        ASSERT_EQ(Expected.size(), C.Matches);
        TRereadFile Rows{File, {}};
        for (int K = 0; K < C.Rows; ++K)
            Rows.Slots.push_back(100 + 7 * K);  // slots in list order, any numbers
        const TCollect Seen = Reread(C.Pattern, 65001, {Rows});
        EXPECT_EQ(Seen.End.Unreadable, 0);
        // Only min(rows, matches) slots are refreshed. For example, with 5 rows and 3 matches,
        // slots 121 and 128 get nothing.
        EXPECT_EQ(Seen.Rows.size(), size_t(std::min(C.Rows, C.Matches)));
        for (int K = 0; K < std::min(C.Rows, C.Matches); ++K) {
            const auto Found = Seen.Rows.find(Rows.Slots[size_t(K)]);
            ASSERT_NE(Found, Seen.Rows.end()) << "row " << K;
            EXPECT_EQ(Describe(Found->second), Describe(Expected[K])) << "row " << K;
        }
    }
    // The CR case in figures: the match begins after the line's text.
    const QList<TSearchRow> AtCr = Searched(Folder.Root(), u"\\r"_s, 65001);
    ASSERT_EQ(AtCr.size(), 4);
    // The third match is the break after "x3", even though that line ends in a lone LF. Digit 3 is
    // the 1-based column just past its two characters.
    EXPECT_EQ(AtCr[2].Result.Line, 3);
    EXPECT_EQ(AtCr[2].Result.Digit, 3);
    EXPECT_EQ(AtCr[2].Text, u"x3"_s);
}

TEST(Reread, ReadsInTheGivenCodePageAndSkipsAFileThatIsGone)
{
    TFolder Folder;
    // "検索" in Shift_JIS, once per line.
    const QString Sjis = Folder.Write(u"sjis.txt"_s, "first \x8C\x9F\x8D\xF5\nsecond \x8C\x9F\x8D\xF5\n");
    const QString Gone = Folder.Write(u"gone.txt"_s, "\x8C\x9F\x8D\xF5\n");
    const QString Also = Folder.Write(u"also.txt"_s, "x \x8C\x9F\x8D\xF5\n");
    // The file is removed after being written, so the re-read cannot open it.
    ASSERT_TRUE(QFile::remove(Gone));

    const TCollect Seen =
        Reread(u"検索"_s, 932, {TRereadFile{Sjis, {0, 1}}, TRereadFile{Gone, {2}}, TRereadFile{Also, {3}}});
    EXPECT_EQ(Seen.End.Unreadable, 1);
    EXPECT_EQ(Seen.End.FirstUnreadable.FileName, Gone);
    EXPECT_FALSE(Seen.End.FirstUnreadable.Reason.isEmpty());
    // FilesDone counts the unreadable file too, so 3 files are done while only 2 were read.
    EXPECT_EQ(Seen.End.FilesDone, 3);
    EXPECT_TRUE(Seen.End.Error.isEmpty());
    ASSERT_EQ(Seen.Rows.size(), 3u);  // the gone file's row keeps its values
    EXPECT_EQ(Seen.Rows.at(0).Text, u"first 検索"_s);
    EXPECT_EQ(Seen.Rows.at(1).Text, u"second 検索"_s);
    EXPECT_EQ(Seen.Rows.at(1).Result.Line, 2);
    // "second " is 7 characters, so the match starts at column 8.
    EXPECT_EQ(Seen.Rows.at(1).Result.Digit, 8);
    EXPECT_EQ(Seen.Rows.at(3).Result.CodePage, 932u);
    EXPECT_EQ(Seen.Rows.count(2), 0u);

    // Detected again (0): the same rows, each with the detected code page.
    const TCollect Detected = Reread(u"検索"_s, 0, {TRereadFile{Sjis, {0, 1}}});
    ASSERT_EQ(Detected.Rows.size(), 2u);
    EXPECT_EQ(Detected.Rows.at(0).Result.CodePage, 932u);
    EXPECT_EQ(Detected.Rows.at(0).Text, u"first 検索"_s);
}

TEST(Reread, OpensAFileWhoseNameIsNotUtf8ByItsOwnBytes)
{
    TFolder Folder;
    // The byte 0xE9 alone is not valid UTF-8, so the name exists only as these raw bytes.
    const QByteArray Path = QFile::encodeName(Folder.Root()) + "/caf\xE9.txt";  // Latin-1 é
    {
        QFile F;
        // fopen takes the raw bytes as they are. AutoCloseHandle lets QFile close the FILE* at the
        // end of the block.
        ASSERT_TRUE(F.open(fopen(Path.constData(), "wb"), QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
        F.write("a hit\n");
    }
    const QList<TSearchRow> Listed = Searched(Folder.Root(), u"hit"_s, 65001);
    ASSERT_EQ(Listed.size(), 1);
    // The re-read gets the file name the search reported. It uses code page 932 where the search
    // used 65001, and "hit" still sits at column 3.
    const TCollect Seen = Reread(u"hit"_s, 932, {TRereadFile{Listed[0].Result.FileName, {0}}});
    EXPECT_EQ(Seen.End.Unreadable, 0) << Seen.End.FirstUnreadable.Reason.toStdString();
    ASSERT_EQ(Seen.Rows.size(), 1u);
    EXPECT_EQ(Seen.Rows.at(0).Result.CodePage, 932u);
    EXPECT_EQ(Seen.Rows.at(0).Result.Digit, 3);
}

TEST(Reread, ARejectedPatternEndsItWithTheMatchersMessage)
{
    TFolder Folder;
    const QString File = Folder.Write(u"a.txt"_s, "x\n");
    // The unbalanced parenthesis makes the matcher reject the pattern, so the re-read ends with an
    // error and no rows.
    const TCollect Seen = Reread(u"(unclosed"_s, 65001, {TRereadFile{File, {0}}});
    EXPECT_FALSE(Seen.End.Error.isEmpty());
    EXPECT_TRUE(Seen.Rows.empty());
}

TEST(Reread, DeletingARunningRereadEndsItsCalls)
{
    TFolder Folder;
    std::vector<TRereadFile> Files;
    // 200 files of 2000 matching lines give 400,000 slots. That is enough that the re-read is
    // still running when its first rows arrive.
    for (int F = 0; F < 200; ++F) {
        TRereadFile File{Folder.Write(QStringLiteral("f%1.txt").arg(F), QByteArray("hit\n").repeated(2000)), {}};
        for (int K = 0; K < 2000; ++K)
            File.Slots.push_back(F * 2000 + K);
        Files.push_back(std::move(File));
    }
    EnsureApp();
    TSearchInfo Info;
    Info.Pattern = u"hit"_s;
    TCollect Seen;
    QObject Context;
    // Held in a unique_ptr so it can be deleted while running.
    auto Reread = std::make_unique<TRereadThread>(Info, 65001, std::move(Files), &Seen, &Context, 2);
    const QDeadlineTimer Deadline(30000);
    while (Seen.Rows.empty() && !Deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_FALSE(Seen.Rows.empty());
    Reread.reset();
    const size_t Before = Seen.Rows.size();
    // Any batch still queued would be delivered here. None may arrive, and RereadEnded is not sent
    // either.
    QCoreApplication::processEvents();
    EXPECT_EQ(Seen.Rows.size(), Before) << "a batch queued before the deletion ran after it";
    EXPECT_FALSE(Seen.Ended);
    // Fewer rows than slots shows the deletion came before the re-read finished.
    EXPECT_LT(Before, size_t(200 * 2000));
}
