// One file of a search, read while it changes.
#include "search/SearchFile.h"
#include "search/SearchPrefilter.h"
#include "search/Texts.h"
#include "search/VBRegexp.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <functional>

#include <unistd.h>

namespace {

class TRowSink : public TFileSink {
public:
    void FileMatched() override {}
    bool Row(TSearchRow&& Row) override
    {
        ++Rows;
        if (OnRow)
            OnRow();
        return true;
    }
    int Rows = 0;
    std::function<void()> OnRow;
};

TFileSearchSetup MakeSetup(const QString& Pattern)
{
    TVBRegexp Regexp;
    Regexp.SetPattern(Pattern);
    TFileSearchSetup S;
    S.Pattern = Regexp.Compile();
    S.Prefilter = TBytePrefilter::Create(*S.Pattern);
    S.CodePage = 65001;
    S.Threads = 1;
    return S;
}

}  // namespace

// A large file is mapped and read slice by slice after its rows begin to go
// out; cut short then, the pages past its new end would kill the process.
TEST(SearchFile, AFileThatShrinksWhileSearchedIsAnErrorForThatFile)
{
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("big.txt");
    const QByteArray Filler = QByteArray(99, 'x') + '\n';
    QByteArray Content;
    for (int Block = 0; Block < 26; ++Block) {
        Content += "hit\n";
        for (int I = 0; I < 5000; ++I)
            Content += Filler;
    }
    ASSERT_GT(Content.size(), 12 << 20);
    {
        QFile F(Path);
        ASSERT_TRUE(F.open(QIODevice::WriteOnly));
        F.write(Content);
    }
    TFileLocation Location;
    Location.Name = QFile::encodeName(Path);
    for (const bool Shrink : {false, true}) {
        SCOPED_TRACE(Shrink ? "cut short after the first row" : "left alone");
        TFileSearcher Searcher(MakeSetup("hit"));
        TRowSink Sink;
        if (Shrink)
            Sink.OnRow = [&] { ASSERT_EQ(truncate(Location.Name.constData(), 1 << 20), 0); };
        QString Reason;
        const bool Searched = Searcher.Search(Path, Location, Sink, Reason);
        if (Shrink) {
            EXPECT_FALSE(Searched);
            EXPECT_EQ(Reason, QString::fromUtf16(TextFileChanged));
        } else {
            EXPECT_TRUE(Searched) << Reason.toStdString();
            EXPECT_EQ(Sink.Rows, 26);
        }
    }
}

namespace {

// The 0-based lines [First, First + Count) of a searched text, each with its CR LF.
QString LinesOf(const QString& Text, int64_t First, int64_t Count)
{
    QStringList Lines = Text.split(QStringLiteral("\r\n"));
    Lines.removeLast();  // after the last CR LF
    QString Part;
    for (int64_t L = First; L < First + Count && L < Lines.size(); ++L)
        Part += Lines[L] + QStringLiteral("\r\n");
    return Part;
}

}  // namespace

// The lines around one line, found in the bytes and decoded alone, are
// exactly those lines of the whole file's text, whatever ends its lines.
TEST(SearchFile, LinesAroundALineAreThoseOfTheWholeText)
{
    QTemporaryDir Dir;
    const struct {
        const char* Name;
        QByteArray Bytes;
        uint32_t CodePage;
        int Extra = 0;  // lines beyond MaxLines allowed
    } Cases[] = {
        {"lf", "a\nbb\n\nccc\nd\n", 65001},
        {"crlf", "a\r\nbb\r\n\r\nccc\r\nd", 65001},
        {"lone cr and mixed", "a\rbb\r\n\rccc\n\r\nd\r", 65001},
        // A part never begins with a mark inside the file: it would be skipped.
        {"mark, and a mark inside", "\xEF\xBB\xBF" "a\n\xEF\xBB\xBF" "b\nc\n", 65001, 1},
        {"shift_jis", "\x82\xa0\x82\xa2\n\x95\x5c\r\n\x82\xa4\rx\n", 932},
        {"euc-jp", "\xa4\xa2\n\xa4\xa4\r\n\xa4\xa6", 20932},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const QString Path = Dir.filePath(QString::fromLatin1(Case.Name));
        QFile File(Path);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly));
        File.write(Case.Bytes);
        File.close();
        const TFileText Whole = TFileSearcher::ReadFileText(Path, Case.CodePage);
        const int64_t Count = Whole.Text.count(QStringLiteral("\r\n"));
        for (int64_t Line = 0; Line < Count; ++Line) {
            for (const auto& [MaxLines, MaxBytes] : {std::pair{1, 1000}, std::pair{3, 1000}, std::pair{100, 5}}) {
                SCOPED_TRACE(testing::Message() << "line " << Line << " max " << MaxLines << "/" << MaxBytes);
                const auto Part = TFileSearcher::ReadFileLines(Path, Case.CodePage, Line, MaxLines, MaxBytes);
                ASSERT_TRUE(Part.has_value());
                const int64_t Got = Part->Text.count(QStringLiteral("\r\n"));
                EXPECT_LE(Part->FirstLine, Line);
                EXPECT_GT(Part->FirstLine + Got, Line);
                EXPECT_LE(Got, MaxLines + Case.Extra);
                EXPECT_EQ(Part->Text, LinesOf(Whole.Text, Part->FirstLine, Got));
                EXPECT_EQ(Part->ToEnd, Part->FirstLine + Got == Count);
                EXPECT_EQ(Part->CodePage, Whole.CodePage);
            }
        }
        // Past the end: the last lines.
        const auto Last = TFileSearcher::ReadFileLines(Path, Case.CodePage, Count + 50, 2, 1000);
        ASSERT_TRUE(Last.has_value());
        EXPECT_TRUE(Last->ToEnd);
        EXPECT_EQ(Last->Text, LinesOf(Whole.Text, Last->FirstLine, Count - Last->FirstLine));
        EXPECT_GE(Last->FirstLine, Count - 2 - Case.Extra);
    }
}

// Lines far into a file are counted a block at a time: every kind of break,
// also across the blocks' ends, counts as in the whole text.
TEST(SearchFile, LinesFarIntoALargeFileAreThoseOfTheWholeText)
{
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("mixed.txt");
    QByteArray Bytes;
    const char* Breaks[] = {"\n", "\r\n", "\r", "\r\n\r", "\n\n"};
    for (int I = 0; Bytes.size() < (5 << 19); ++I)
        Bytes += "line " + QByteArray::number(I) + QByteArray(I % 200, 'x') + Breaks[I % 5];
    QFile File(Path);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    File.write(Bytes);
    File.close();
    const TFileText Whole = TFileSearcher::ReadFileText(Path, 65001);
    const int64_t Count = Whole.Text.count(QStringLiteral("\r\n"));
    for (const int64_t Line : {int64_t(0), Count / 3, Count / 2 + 1, Count * 2 / 3 + 2, Count - 1}) {
        SCOPED_TRACE(Line);
        const auto Part = TFileSearcher::ReadFileLines(Path, 65001, Line, 3, 1 << 20);
        ASSERT_TRUE(Part.has_value());
        const int64_t Got = Part->Text.count(QStringLiteral("\r\n"));
        EXPECT_LE(Part->FirstLine, Line);
        EXPECT_GT(Part->FirstLine + Got, Line);
        EXPECT_EQ(Part->Text, LinesOf(Whole.Text, Part->FirstLine, Got));
    }
}

TEST(SearchFile, LinesAroundALineOnlyWhereBytesShowTheLineBreaks)
{
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("utf16.txt");
    QFile File(Path);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    File.write(QByteArray("\xFF\xFE" "a\0\n\0", 6));
    File.close();
    EXPECT_FALSE(TFileSearcher::ReadFileLines(Path, 1200, 0, 10, 1000).has_value());
    EXPECT_FALSE(TFileSearcher::ReadFileLines(Path, 0, 0, 10, 1000).has_value());
    EXPECT_THROW(TFileSearcher::ReadFileLines(Dir.filePath("missing.txt"), 65001, 0, 10, 1000), EFOpenError);
    QFile Empty(Dir.filePath("empty"));
    ASSERT_TRUE(Empty.open(QIODevice::WriteOnly));
    Empty.close();
    const auto None = TFileSearcher::ReadFileLines(Empty.fileName(), 65001, 3, 10, 1000);
    ASSERT_TRUE(None.has_value());
    EXPECT_TRUE(None->Text.isEmpty());
    EXPECT_TRUE(None->ToEnd);
}

// A large file's reading stops between slices once it is cancelled.
TEST(SearchFile, ReadingAWholeFileStopsWhenCancelled)
{
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("big.txt");
    QFile File(Path);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    const QByteArray Block = QByteArray(1023, 'x') + '\n';
    for (int I = 0; I < 10 * 1024; ++I)
        File.write(Block);
    File.close();
    std::atomic<bool> Cancel{false};
    EXPECT_EQ(TFileSearcher::ReadFileText(Path, 65001, &Cancel).Text.size(), 10 * 1024 * 1025);
    Cancel = true;
    EXPECT_LT(TFileSearcher::ReadFileText(Path, 65001, &Cancel).Text.size(), 10 * 1024 * 1025);
}

// /proc/self/pagemap reports the size 0 and never ends; /proc/self/status
// reports the size 0 too but ends after a few hundred bytes.
TEST(SearchFile, AFileWithoutASizeIsReadToABoundOrUntilItIsDropped)
{
    class TCancelledSink : public TRowSink {
    public:
        bool Cancelled() const override { return true; }
    };
    const struct {
        const char* Path;
        int64_t UnsizedBytes;
        bool Dropped;
        bool Searched;
        const char16_t* Reason;
    } Cases[] = {
        {"/proc/self/status", 1 << 20, false, true, nullptr},
        {"/proc/self/pagemap", 1 << 20, false, false, TextTooLarge},
        // Bounded only by the stop: it must be asked while reading.
        {"/proc/self/pagemap", int64_t(1) << 50, true, false, TextCannotRead},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::string(C.Path) + (C.Dropped ? " dropped" : ""));
        TFileSearchSetup Setup = MakeSetup("Name");
        Setup.Sizes.UnsizedBytes = C.UnsizedBytes;
        TFileSearcher Searcher(Setup);
        TRowSink Kept;
        TCancelledSink Dropped;
        TRowSink& Sink = C.Dropped ? Dropped : Kept;
        TFileLocation Location;
        Location.Name = C.Path;
        QString Reason;
        EXPECT_EQ(Searcher.Search(QString::fromUtf8(C.Path), Location, Sink, Reason), C.Searched);
        EXPECT_EQ(Reason.isEmpty(), C.Searched) << Reason.toStdString();
        if (C.Reason) {
            EXPECT_TRUE(Reason.startsWith(QString::fromUtf16(C.Reason))) << Reason.toStdString();
        }
        EXPECT_EQ(Sink.Rows, C.Searched ? 1 : 0);
    }
}
