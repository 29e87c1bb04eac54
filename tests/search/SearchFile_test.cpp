// One file of a search, read while it changes.
#include "search/FileLines.h"
#include "search/MLangUtils.h"
#include "search/SearchFile.h"
#include "search/SearchPrefilter.h"
#include "search/Texts.h"
#include "search/VBRegexp.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <iconv.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

class TRowSink : public TFileSink {
public:
    void FileMatched() override {}
    bool Row(TSearchRow&& Row) override
    {
        ++Rows;
        if (OnText)
            OnText(Row.Text);
        if (OnRow)
            OnRow();
        return true;
    }
    int Rows = 0;
    std::function<void()> OnRow;
    std::function<void(const QString&)> OnText;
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

void WriteFile(const QString& Path, const QByteArray& Bytes)
{
    QFile File(Path);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    File.write(Bytes);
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

// One searcher reads file after file into the same buffer, which a file
// without a size (read to a bound) outgrows and which comes back after it:
// each file's own last line is found, never a line of a file read before.
TEST(SearchFile, FilesReadOneAfterAnotherEachGiveTheirOwnText)
{
    QTemporaryDir Dir;
    auto Write = [&](const QString& Name, qsizetype Size, const QByteArray& Last) {
        QByteArray Content;
        while (Content.size() + 100 < Size)
            Content += QByteArray(99, 'a' + char(Content.size() % 26)) + '\n';
        Content += Last + '\n';
        QFile F(Dir.filePath(Name));
        EXPECT_TRUE(F.open(QIODevice::WriteOnly));
        F.write(Content);
        return QFile::encodeName(Dir.filePath(Name));
    };
    const struct {
        QByteArray Name;  // a path; /proc/self/pagemap has no size and no end
        const char* Last;
        bool Searched;
    } Files[] = {
        {Write("small", 1000, "hit small"), "hit small", true},
        {Write("below", 60000, "hit below the mapping size"), "hit below the mapping size", true},
        {Write("mapped", 100000, "hit mapped"), "hit mapped", true},
        {"/proc/self/pagemap", nullptr, false},
        {Write("again", 50000, "hit again"), "hit again", true},
        {Write("tiny", 10, "hit"), "hit", true},
    };
    TFileSearchSetup Setup = MakeSetup("hit.*");
    Setup.Sizes.MapBytes = 64 << 10;
    Setup.Sizes.UnsizedBytes = 5 << 20;  // past the buffer the smaller files share
    TFileSearcher Searcher(Setup);
    for (const auto& F : Files) {
        SCOPED_TRACE(F.Name.toStdString());
        TRowSink Sink;
        QString Text;
        Sink.OnText = [&](const QString& T) { Text = T; };
        TFileLocation Location;
        Location.Name = F.Name;
        QString Reason;
        EXPECT_EQ(Searcher.Search(QString::fromUtf8(F.Name), Location, Sink, Reason), F.Searched)
            << Reason.toStdString();
        EXPECT_EQ(Sink.Rows, F.Searched ? 1 : 0);
        if (F.Last) {
            EXPECT_EQ(Text, QString::fromLatin1(F.Last));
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

namespace {

// Text in UTF-16, little- or big-endian, with the mark in front when asked.
QByteArray ToCodePage(const QString& Text, const char* Name)
{
    iconv_t Cd = iconv_open(Name, "UTF-8");
    QByteArray In = Text.toUtf8();
    QByteArray Out(In.size() * 2 + 16, '\0');
    char* From = In.data();
    size_t FromLeft = size_t(In.size());
    char* To = Out.data();
    size_t ToLeft = size_t(Out.size());
    const size_t Done = iconv(Cd, &From, &FromLeft, &To, &ToLeft);
    iconv_close(Cd);
    EXPECT_NE(Done, size_t(-1));
    Out.truncate(Out.size() - qsizetype(ToLeft));
    return Out;
}

QByteArray Utf16(const QString& Text, bool BigEndian, bool Mark)
{
    QByteArray Bytes = Mark ? QByteArray(BigEndian ? "\xFE\xFF" : "\xFF\xFE") : QByteArray();
    for (const QChar C : Text) {
        const char High = char(C.unicode() >> 8), Low = char(C.unicode() & 0xFF);
        Bytes.append(BigEndian ? High : Low).append(BigEndian ? Low : High);
    }
    return Bytes;
}

}  // namespace

// The lines around one line, found in the bytes and decoded alone, are
// exactly those lines of the whole file's text, whatever ends its lines.
TEST(SearchFile, LinesAroundALineAreThoseOfTheWholeText)
{
    QTemporaryDir Dir;
    // Line breaks of every kind, a character outside the BMP, a mark at a
    // line's start (text there: only the file's first bytes are a mark).
    const QString Wide = u"a\r\nb\U0001F600b\r\r\n\uFEFFc\n\u3042\rx\n"_s;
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
        {"utf-16le", Utf16(Wide, false, false), 1200, 1},
        {"utf-16le with mark, odd last byte", Utf16(Wide + u"z"_s, false, true) + "\x01", 1200, 1},
        {"utf-16be", Utf16(Wide, true, false), 1201, 1},
        {"utf-16be with mark", Utf16(Wide, true, true), 1201, 1},
        // Two-byte sets end at a line break; JIS X 0201 Roman goes on into
        // the next lines; escapes between CR and LF leave one break.
        {"iso-2022-jp", "\x1b$B\x30\x21\x1b(B\r\nab\n\x1b$B\x30\x22\x30\x23\x1b(B\n\x1b(I\x31\x1b(B\r\n", 50220},
        {"iso-2022-jp, sets ended by a break", "\x1b$B\x30\x21\n\x30\x21\r\x1b(I\x31\n\x31\n\x1b$(D\x30\x21\r\n\x30\x21", 50220},
        {"iso-2022-jp, roman across lines", "\x1b(Ja\\b\n\\c\r\n~\n\x1b(B\\\n", 50220},
        {"iso-2022-jp, escapes between cr and lf", "a\r\x1b(B\nb\r\x1b$B\n\x30\x21\rc\r\x1b$B\x30\x21\x1b(B\nd\n\x1b(B", 50220},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const QString Path = Dir.filePath(QString::fromLatin1(Case.Name));
        ASSERT_NO_FATAL_FAILURE(WriteFile(Path, Case.Bytes));
        const TFileText Whole = TFileSearcher::ReadFileText(Path, Case.CodePage);
        const int64_t Count = Whole.Text.count(QStringLiteral("\r\n"));
        ASSERT_GE(Count, 3);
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

// Lines far into a file are counted a block at a time, from the places an
// index learnt before where one is given: every kind of break, also across
// the blocks' ends and a line longer than a block, counts as in the whole
// text, in whatever order lines are asked for.
TEST(SearchFile, LinesFarIntoALargeFileAreThoseOfTheWholeText)
{
    QTemporaryDir Dir;
    QString Text;
    const char16_t* Breaks[] = {u"\n", u"\r\n", u"\r", u"\r\n\r", u"\n\n"};
    bool Long = false;
    for (int I = 0; Text.size() < (5 << 19); ++I) {
        Text += u"line "_s + QString::number(I) + QString(I % 200, u'x') + QString::fromUtf16(Breaks[I % 5]);
        if (!Long && Text.size() > (1 << 19)) {
            Long = true;
            Text += QString(3 << 19, u'y') + u"\r"_s;
        }
    }
    // The last one is large enough to be mapped: its blocks are counted from reads.
    const std::pair<uint32_t, QByteArray> Files[] = {
        {65001u, Text.toUtf8()}, {1200u, Utf16(Text, false, true)}, {1201u, Utf16(Text, true, false) + '\0'},
        {65001u, Text.toUtf8().repeated(4)}};
    for (const auto& [CodePage, Bytes] : Files) {
        SCOPED_TRACE(testing::Message() << CodePage << ", " << Bytes.size() << " bytes");
        const QString Path = Dir.filePath(QString::number(Bytes.size()));
        ASSERT_NO_FATAL_FAILURE(WriteFile(Path, Bytes));
        const TFileText Whole = TFileSearcher::ReadFileText(Path, CodePage);
        const int64_t Count = Whole.Text.count(QStringLiteral("\r\n"));
        // Learnt by the reads asked for, from the start, from the end.
        TLineIndex Asked, Learnt, FromEnd;
        TFileSearcher::LearnFileLines(Path, CodePage, Learnt);
        TFileSearcher::LearnFileLines(Path, CodePage, FromEnd, true);
        for (TLineIndex* Index : {static_cast<TLineIndex*>(nullptr), &Asked, &Learnt, &FromEnd}) {
            for (const int64_t Line : {Count * 2 / 3 + 2, Count / 3, Count - 1, int64_t(0), Count / 2 + 1}) {
                SCOPED_TRACE(testing::Message() << (Index == &Learnt ? "learnt " : Index == &FromEnd ? "from end " : Index ? "asked " : "") << Line);
                const auto Part = TFileSearcher::ReadFileLines(Path, CodePage, Line, 3, 1 << 20, nullptr, Index);
                ASSERT_TRUE(Part.has_value());
                const int64_t Got = Part->Text.count(QStringLiteral("\r\n"));
                EXPECT_LE(Part->FirstLine, Line);
                EXPECT_GT(Part->FirstLine + Got, Line);
                EXPECT_EQ(Part->Text, LinesOf(Whole.Text, Part->FirstLine, Got));
            }
        }
        EXPECT_GT(Learnt.PlaceCount(), 0u);
    }
}

// A line longer than the bytes asked for is read only around the column
// asked for: the piece is that stretch of the whole text's line, and says
// where in the line it begins and whether the line goes on.
TEST(SearchFile, APieceOfALongLineIsThatStretchOfTheWholeText)
{
    QTemporaryDir Dir;
    QString Long;
    for (int I = 0; Long.size() < 3000; ++I)
        Long += u"word"_s + QString::number(I) + (I % 3 ? u" \u691c\u7d22"_s : u"\u3042\u3044,"_s);
    QString Marked = Long;
    Marked.insert(1500, u"\U0001F600\uFEFF"_s);  // a pair and a mark inside the line
    const struct {
        const char* Name;
        QByteArray Bytes;
        uint32_t CodePage;
        bool Ends = false;  // the long line is the file's last
    } Cases[] = {
        {"utf-8", ("head\n" + Marked + "\r\ntail\n").toUtf8(), 65001},
        {"utf-8, the file's only line", Marked.toUtf8(), 65001, true},
        {"utf-8, a mark first", "\xEF\xBB\xBF" + Long.toUtf8() + "\n", 65001, true},
        {"shift_jis", ToCodePage("head\r" + Long + "\ntail", "CP932"), 932},
        {"euc-jp", ToCodePage("head\n" + Long + "\rtail", "EUC-JP"), 20932},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const QString Path = Dir.filePath(QString::fromLatin1(Case.Name));
        ASSERT_NO_FATAL_FAILURE(WriteFile(Path, Case.Bytes));
        const TFileText Whole = TFileSearcher::ReadFileText(Path, Case.CodePage);
        const int64_t Line = Case.Ends ? 0 : 1;
        const QString Text = LinesOf(Whole.Text, Line, 1).chopped(2);
        ASSERT_GE(Text.size(), 3000);
        const int64_t Size = Text.size();
        for (const int64_t Column : {int64_t(0), int64_t(1), int64_t(1501), Size / 2, Size - 1, Size, Size + 10}) {
            SCOPED_TRACE(Column);
            const auto Piece = TFileSearcher::ReadFileLines(Path, Case.CodePage, Line, 10, 400, nullptr, nullptr, Column);
            ASSERT_TRUE(Piece.has_value());
            EXPECT_EQ(Piece->FirstLine, Line);
            ASSERT_TRUE(Piece->Text.endsWith(u"\r\n"_s));
            const QString Got = Piece->Text.chopped(2);
            EXPECT_LT(Got.size(), Text.size() / 2);
            EXPECT_EQ(Got, Text.mid(Piece->FirstColumn, Got.size()));
            EXPECT_EQ(Piece->OpenEnd, Piece->FirstColumn + Got.size() < Text.size());
            EXPECT_LE(Piece->FirstColumn, Column);
            if (Column < Text.size()) {
                EXPECT_GT(Piece->FirstColumn + Got.size(), Column);
            }
            EXPECT_EQ(Piece->ToEnd, Case.Ends && !Piece->OpenEnd);
        }
    }
    // Shift_JIS without a byte that always stands alone cannot be cut: the
    // line is read whole.
    const QString Path = Dir.filePath(u"kana"_s);
    ASSERT_NO_FATAL_FAILURE(WriteFile(Path, ToCodePage(QString(2000, u'\u3042') + u"\n"_s, "CP932")));
    const auto Piece = TFileSearcher::ReadFileLines(Path, 932, 0, 10, 400, nullptr, nullptr, 1000);
    ASSERT_TRUE(Piece.has_value());
    EXPECT_EQ(Piece->Text, QString(2000, u'\u3042') + u"\r\n"_s);
    EXPECT_FALSE(Piece->OpenEnd);
}

TEST(SearchFile, LinesAroundALineOnlyWhereBytesShowTheLineBreaks)
{
    QTemporaryDir Dir;
    auto Write = [&](const char* Name, const QByteArray& Bytes) {
        QFile File(Dir.filePath(QString::fromLatin1(Name)));
        EXPECT_TRUE(File.open(QIODevice::WriteOnly));
        File.write(Bytes);
        return File.fileName();
    };
    const QString Utf16File = Write("utf16.txt", QByteArray("\xFF\xFE" "a\0\n\0", 6));
    EXPECT_FALSE(TFileSearcher::ReadFileLines(Utf16File, 0, 0, 10, 1000).has_value());
    // ISO-2022-JP with shifts, 8-bit bytes or escapes not understood: the
    // decoders' lines cannot be told from the bytes.
    for (const char* Bytes : {"a\x0e\x31\x0f\nb\n", "a\xa4\nb\n", "a\x1b$)C\nb\n", "\x1b$B\x30\n\x30\x21\x1b(B\nb\n"}) {
        SCOPED_TRACE(Bytes);
        EXPECT_FALSE(TFileSearcher::ReadFileLines(Write("jis.txt", Bytes), 50220, 1, 10, 1000).has_value());
    }
    EXPECT_THROW(TFileSearcher::ReadFileLines(Dir.filePath("missing.txt"), 65001, 0, 10, 1000), EFOpenError);
    const auto None = TFileSearcher::ReadFileLines(Write("empty", {}), 65001, 3, 10, 1000);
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

namespace {

// Collects everything a file gives, in order.
class TAllSink : public TFileSink {
public:
    void FileMatched() override { ++Matched; }
    bool Row(TSearchRow&& Row) override
    {
        Rows.push_back(QString("%1:%2:%3:%4:%5|%6")
                           .arg(Row.Result.Line)
                           .arg(Row.Result.Digit)
                           .arg(Row.Result.Index)
                           .arg(Row.Result.Length)
                           .arg(Row.Text, Row.Match)
                           .toStdString());
        return true;
    }
    int Matched = 0;
    std::vector<std::string> Rows;
};

// What the matcher finds in the whole searched text of Content: the rows
// as TAllSink writes them, and whether there is any match at all (one at
// the very end of the text lies on no line and gives no row).
std::vector<std::string> TextRows(const QByteArray& Content, TVBRegexp& Regexp, bool& Any, uint32_t CodePage = 65001)
{
    const auto Encoding = CodePageToEncoding(CodePage);
    const QString Text = DecodeToSearchText(*Encoding, Content);
    // Every line ends with CR LF, and no other CR occurs.
    std::vector<qsizetype> Starts{0};
    for (qsizetype At = Text.indexOf(u"\r\n"); At >= 0; At = Text.indexOf(u"\r\n", At + 2))
        Starts.push_back(At + 2);
    std::vector<std::string> Rows;
    const auto Matches = Regexp.Execute(Text);
    Any = Matches->Count() > 0;
    for (const auto& M : *Matches) {
        if (M.FirstIndex() >= Text.size())
            continue;
        const auto Line = std::upper_bound(Starts.begin(), Starts.end(), qsizetype(M.FirstIndex())) - Starts.begin();
        const qsizetype LineStart = Starts[size_t(Line - 1)];
        const qsizetype LineEnd = Starts[size_t(Line)] - 2;
        Rows.push_back(QString("%1:%2:%3:%4:%5|%6")
                           .arg(Line)
                           .arg(M.FirstIndex() - LineStart + 1)
                           .arg(M.FirstIndex())
                           .arg(M.Length())
                           .arg(Text.mid(LineStart, LineEnd - LineStart), M.Value())
                           .toStdString());
    }
    return Rows;
}

// Content written to a file of its own and searched with Setup gives the
// rows of its whole decoded text (TextRows).
void ExpectRowsOfTheDecodedText(const TFileSearchSetup& Setup, const QByteArray& Content, TVBRegexp& Regexp,
                                uint32_t CodePage = 65001)
{
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("f.txt");
    {
        QFile F(Path);
        ASSERT_TRUE(F.open(QIODevice::WriteOnly));
        F.write(Content);
    }
    TFileLocation Location;
    Location.Name = QFile::encodeName(Path);
    TFileSearcher Searcher(Setup);
    TAllSink Sink;
    QString Reason;
    ASSERT_TRUE(Searcher.Search(Path, Location, Sink, Reason)) << Reason.toStdString();
    bool Any = false;
    EXPECT_EQ(Sink.Rows, TextRows(Content, Regexp, Any, CodePage));
    EXPECT_EQ(Sink.Matched, Any ? 1 : 0);
}

}  // namespace

// UTF-8 is matched as bytes where that gives what matching its decoded text
// gives, and decoded where it might not: either way, every row (line,
// column, index, length, line text, match) and whether the file matched
// must equal those of the whole searched text. Patterns of every kind, over
// every kind of line break, the mark, marks inside, characters beyond the
// BMP, NUL, case that folds across byte lengths, invalid bytes, and files
// with and without a last line break, whole and in slices.
TEST(SearchFile, Utf8RowsEqualThoseOfTheDecodedText)
{
    struct TPattern {
        const char* Text;
        bool IgnoreCase;
        bool MultiLine;
    };
    const TPattern Patterns[] = {
        {"a", false, false},
        {"the", false, false},
        {"ab|x?", false, false},           // empty matches everywhere
        {"b*", false, true},
        {"$", false, true},                // at every line end, also the last
        {"^", false, true},
        {"^$", false, true},               // empty lines
        {"a[^\\n]*", false, false},        // up to the line break, not into it
        {"\\w+\\K\\d", false, false},
        {"(^|\\b)ab(\\b|$)", false, true},  // whole word
        {"(^|\\b)ab(\\b|$)", false, false},
        {"\\bé\\w*", true, false},
        {"K|S|ǅ", true, false},           // fold to other lengths in UTF-8 (KELVIN SIGN, LONG S, titlecase)
        {"日本.", false, false},
        {"\\x{1F600}.?", false, false},
        {".", false, false},               // invalid bytes read as U+FFFD
        {"\\x{FFFD}|\\x{FEFF}", false, false},
        {"\\x00", false, false},
        {"(?<=a)b", false, false},         // lookbehind
        {"b(?=\\r)", false, false},
        {"a\\nb", false, false},           // \n: any line break
        {"\\s+$", false, false},
        {"ab$", false, false},
        {"\\Bb", false, false},
        {"(a)\\1", true, false},
        // Alternatives: only the lines holding one go to the engine.
        {"(open|read|write|close)[a-z0-9_]*\\([0-9a-z_]*\\)", false, false},
        {"(open|read)\\w*", true, false},
        {"(xks|yst)", true, false},                  // K and S fold to non-ASCII letters
        {"(^|\\b)(open|read)(\\b|$)", false, true},  // whole word
        {"(^|\\b)(open|read)(\\b|$)", true, true},
        {"(a|ab)(c|bcd)", false, false},             // alternatives that begin others
        {"(ab||cd)e", false, false},                 // an empty alternative
        {"(a\\.b|c\\+d|\\(e\\)|\\[f)", false, false},
        {"(日本|語)\\S*", false, false},
    };
    const QByteArray Texts[] = {
        "",
        "\xEF\xBB\xBF",
        "ab",
        "ab\n",
        "ab\r\nab\rab\n\nb a\r\rAB\r\n",
        "\xEF\xBB\xBF" "ab\n\xEF\xBB\xBF" "ab \xEF\xBB\xBF\n\xEF\xBB\xBF",
        "\xEF\xBB\xBF\xEF\xBB\xBF" "ab\r",
        "caf\xC3\xA9 \xC3\x89t\xC3\xA9\n\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x98\x80x\n",
        "k \xE2\x84\xAA s \xC5\xBF \xC7\x84 \xC7\x85 \xC7\x86 aA\n",
        QByteArray("a\0b\n\0\n", 7),
        "ab \xFF ab\n\xE3\x81 x\nab",
        "the end\r\n\r\n",
        "a\nb\r\n a\r\nb\ra\rb",
        "ab   \n  \r\nab",
        "open(x) read(y)\nreadme Open\n(e) a.b c+d [f ab abcd\rx\xE2\x84\xAAs Y\xC5\xBFT XKS\n",
        "close()\rwrite(a)\r\nreopen(b)openread(c)",
        QByteArray(70, ' ') + "open(a)" + QByteArray(40, 'x') + "\r\n" + QByteArray(33, '-') + "abcd\n\n" +
            QByteArray(50, 'a') + "e\n\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E" + QByteArray(20, 'b') + " read",
    };
    for (const TPattern& P : Patterns) {
        TVBRegexp Regexp;
        Regexp.SetPattern(QString::fromUtf8(P.Text));
        Regexp.SetIgnoreCase(P.IgnoreCase);
        Regexp.SetMultiLine(P.MultiLine);
        // Read whole, mapped whole (whose last line cannot get its line break
        // in place), in slices, and in slices of valid UTF-8 only (a slice
        // with an invalid byte is decoded: these are all matched as bytes);
        // lines with a required text go to the engine one by one, or (after
        // the first such line) the rest goes whole.
        struct TVariant {
            bool Mapped;
            int Sliced;  // 1: every text, 2: valid UTF-8 only
            int64_t DenseLookBytes;
            const char* Name;
        };
        const TVariant Variants[] = {
            {false, 0, TSearchSizes().DenseLookBytes, ""},
            {false, 0, 0, " (rest whole)"},
            {true, 0, TSearchSizes().DenseLookBytes, " mapped"},
            {false, 1, TSearchSizes().DenseLookBytes, " in slices"},
            {false, 2, 0, " in valid slices (rest whole)"},
        };
        for (const TVariant& V : Variants) {
            const int Sliced = V.Sliced;
            TFileSearchSetup Setup;
            Setup.Sizes.DenseLookBytes = V.DenseLookBytes;
            Setup.Pattern = Regexp.Compile();
            Setup.Prefilter = TBytePrefilter::Create(*Setup.Pattern);
            Setup.CodePage = 65001;
            Setup.WantMatchText = true;
            Setup.Threads = 2;
            QByteArray Content;
            if (V.Mapped)
                Setup.Sizes.MapBytes = 1;
            if (Sliced) {
                // Every text in a row, many times over: mapped and searched in slices.
                Setup.Sizes.MapBytes = 16 << 10;
                Setup.Sizes.SliceBytes = 1 << 10;
                while (Content.size() < (40 << 10))
                    for (const QByteArray& T : Texts) {
                        QStringDecoder Check(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
                        (void)Check.decode(T);
                        if (Sliced == 1 || !Check.hasError())
                            Content += T + "\n";
                    }
                Content += Texts[std::size(Texts) - 1];
            }
            for (const QByteArray& Text : Sliced ? std::vector<QByteArray>{Content}
                                                 : std::vector<QByteArray>(std::begin(Texts), std::end(Texts))) {
                SCOPED_TRACE(std::string(P.Text) + (P.IgnoreCase ? " -I" : "") + (P.MultiLine ? " -L" : "") +
                             V.Name + (Sliced ? "" : " over \"" + QString::fromUtf8(Text).toStdString() + "\""));
                ExpectRowsOfTheDecodedText(Setup, Text, Regexp);
            }
        }
    }
}

// A text decoded whole (UTF-16, ISO-2022-JP) gives the engine only the
// stretches of lines that hold one of the required texts: rows and whether
// the file matched must equal those of the whole text, with such lines at
// the start, the end, close together and far apart, over every kind of line
// break, and where most lines hold one (the rest then goes whole).
TEST(SearchFile, WholeTextsMatchedLineByLineGiveTheRowsOfTheWholeText)
{
    struct TPattern {
        const char* Text;
        bool IgnoreCase;
        bool MultiLine;
    };
    const TPattern Patterns[] = {
        {"the", false, false},
        {"(open|read|write|close)[a-z0-9_]*\\([0-9a-z_]*\\)", false, false},
        {"(open|read)\\w*", true, false},
        {"(^|\\b)(open|read)(\\b|$)", false, true},  // whole word
        {"read$", false, true},
        {"^\\s*open", false, true},
        {"(?<=e)ad", false, false},
        {"(xks|yst)", true, false},  // K and S fold to non-ASCII letters
        {"(日本|語)\\S*", false, false},
        {"a\\nb", false, false},  // crosses lines: the whole text goes
    };
    const char* Lines[] = {"open(x) read(y)", "nothing here", "", "  readme Open", "theme THE", "日本語 read",
                           "xks yst XKS YST", "close()", "re ad", "write(a)"};
    const char* Breaks[] = {"\n", "\r\n", "\r"};
    std::mt19937 Random(7);
    std::vector<QString> Texts;
    for (int Round = 0; Round < 12; ++Round) {
        QString Text;
        const int Count = Round < 4 ? 1 + Round : 30 + int(Random() % 400);
        for (int I = 0; I < Count; ++I) {
            // Long runs of lines without any required text now and then.
            if (Round >= 4 && Random() % 8 == 0)
                Text += QString(int(Random() % 3000), u'-') + u'\n';
            Text += QString::fromUtf8(Lines[Random() % std::size(Lines)]);
            if (I + 1 < Count || Round % 2)
                Text += QString::fromUtf8(Breaks[Random() % std::size(Breaks)]);
        }
        Texts.push_back(Text);
    }
    for (const uint32_t CodePage : {1200u, 50220u}) {
        for (const TPattern& P : Patterns) {
            TVBRegexp Regexp;
            Regexp.SetPattern(QString::fromUtf8(P.Text));
            Regexp.SetIgnoreCase(P.IgnoreCase);
            Regexp.SetMultiLine(P.MultiLine);
            for (const int64_t Dense : {TSearchSizes().DenseLookBytes, int64_t(0)}) {
                TFileSearchSetup Setup;
                Setup.Sizes.DenseLookBytes = Dense;
                Setup.Pattern = Regexp.Compile();
                Setup.Prefilter = TBytePrefilter::Create(*Setup.Pattern);
                Setup.CodePage = CodePage;
                Setup.WantMatchText = true;
                for (size_t I = 0; I < Texts.size(); ++I) {
                    SCOPED_TRACE(std::string(P.Text) + (P.IgnoreCase ? " -I" : "") + (P.MultiLine ? " -L" : "") +
                                 " in " + std::to_string(CodePage) + ", text " + std::to_string(I) +
                                 (Dense ? "" : " (rest whole)"));
                    const QByteArray Content =
                        CodePage == 1200 ? Utf16(Texts[I], false, false) : ToCodePage(Texts[I], "ISO-2022-JP");
                    ASSERT_NO_FATAL_FAILURE(ExpectRowsOfTheDecodedText(Setup, Content, Regexp, CodePage));
                }
            }
        }
    }
}

// A large file whose matches may cross lines is matched a few slices at a
// time, the engine told that the text goes on: rows must equal those of the
// whole text wherever a match meets a slice's end (long matches, matches
// that could go on, lookbehinds and assertions at a slice's start, empty
// matches, the text's start and end), in UTF-8 and Shift_JIS, over LF, CR
// LF and CR-only lines. Patterns with verbs or \G are matched whole.
TEST(SearchFile, RowsOfPatternsThatMayCrossLinesEqualThoseOfTheWholeText)
{
    struct TPattern {
        const char* Text;
        bool IgnoreCase;
        bool MultiLine;
        bool Global;
        bool Literal = false;
    };
    const TPattern Patterns[] = {
        {"\\n", false, false, true},
        {"ERROR.*\\n.*x", false, false, true},
        {"[\\s\\S]{0,40}", false, false, true},    // every stretch of 40 across every slice's end
        {"a[\\s\\S]*z", false, false, true},       // one match from the first a to the last z
        {"q[\\s\\S]*Q", false, false, true},       // no Q: looked at to the end from each q
        {"the\\s*", false, false, true},
        {"\\s*", false, false, true},              // empty matches between the others
        {"x*", false, false, false},               // the first match only
        {"b\\s+\\S", false, false, false},
        {"^.", false, false, true},                // the text's start only
        {"^.", false, true, true},
        {".$|\\z|\\Z", false, false, true},        // the text's end
        {"$\\s", false, true, true},
        {"(?<=\\sw\\s{4})\\w", false, false, true},      // lookbehinds over line breaks
        {"(?<!\\w\\s)\\b\\w", false, false, true},
        {"\\bab\\b\\s*\\n", true, false, true},
        {"(?<=\\S\\s{2})(ERROR|zone)\\s[\\s\\S]{0,20}", false, false, true},
        {"(?<=\\d\\s{2})[\\s\\S]", false, false, true},
        {"\u00e9\\s+\u00c9|\u65e5\u672c\\s*\u8a9e", true, false, true},
        {"(*COMMIT)a\\s", false, false, true},     // matched whole
        {"\\Ga|\\n", false, false, true},
        {"one\r\nzone x", false, false, true, true},  // plain text
    };
    // Shift_JIS: 日本 語 表 (its second byte is a backslash).
    const QByteArray Texts[] = {
        "ab\n",
        "ERROR one\nzone x\r\n",
        "a\r\nb\ra\rb \xC3\xA9\n\xC3\x89\n\n",
        "  the\n\n\r\n  end the",
        QByteArray(300, 'q') + "\n",
        "\xE6\x97\xA5\xE6\x9C\xAC\n \xE8\xAA\x9E q ab AB\r\n",
        "z\n",
        "w\n\nw\n\nw\n\nw\n\nw\n\nw\n\nw\n\nw\n",
    };
    const QByteArray SjisTexts[] = {
        "ab\n", "ERROR one\nzone x\r\n", "a\r\nb\ra\rb\n\n", "  the\n\n\r\n  end the", QByteArray(300, 'q') + "\n",
        "\x93\xFA\x96\x7B\n \x8C\xEA \x95\x5C q ab AB\r\n", "z\n",
        "w\n\nw\n\nw\n\nw\n\nw\n\nw\n\nw\n\nw\n",
    };
    struct TFile {
        uint32_t CodePage;
        QByteArray Content;
        const char* Name;
    };
    std::vector<TFile> Files;
    for (const uint32_t CodePage : {65001u, 932u}) {
        QByteArray Content = CodePage == 65001 ? "\xEF\xBB\xBF" : "";
        for (int Round = 0; Content.size() < (6 << 10); ++Round)
            for (const QByteArray& T : CodePage == 65001 ? std::vector<QByteArray>(std::begin(Texts), std::end(Texts))
                                                        : std::vector<QByteArray>(std::begin(SjisTexts), std::end(SjisTexts)))
                Content += Round % 2 ? T : QByteArray(T).replace('\n', "\r\n");
        Files.push_back({CodePage, Content + "ERROR last", CodePage == 65001 ? "UTF-8" : "Shift_JIS"});
        // Where every match begins with a text looked for in the bytes, the
        // lines far from one are only measured.
        QByteArray Sparse;
        for (const QByteArray& T : CodePage == 65001 ? std::vector<QByteArray>(std::begin(Texts), std::end(Texts))
                                                     : std::vector<QByteArray>(std::begin(SjisTexts), std::end(SjisTexts)))
            Sparse += T + QByteArray("0123 4567 89.,;\n").repeated(200) + T + "  \r\n1\r\n";
        Files.push_back({CodePage, Sparse + Sparse, CodePage == 65001 ? "UTF-8 sparse" : "Shift_JIS sparse"});
        Content.replace("\r\n", "\r");
        Files.push_back({CodePage, Content + "\r", CodePage == 65001 ? "UTF-8 CR" : "Shift_JIS CR"});
    }
    for (const TPattern& P : Patterns) {
        TVBRegexp Regexp;
        Regexp.SetPattern(QString::fromUtf8(P.Text));
        Regexp.SetIgnoreCase(P.IgnoreCase);
        Regexp.SetMultiLine(P.MultiLine);
        Regexp.SetGlobal(P.Global);
        Regexp.SetUsesRegexp(!P.Literal);
        for (const TFile& F : Files) {
            for (const int64_t SliceBytes : {int64_t(64), int64_t(1) << 10}) {
                SCOPED_TRACE(std::string(P.Text) + (P.IgnoreCase ? " -I" : "") + (P.MultiLine ? " -L" : "") +
                             (P.Global ? "" : " first") + (P.Literal ? " plain" : "") + " " + F.Name + " slices of " + std::to_string(SliceBytes));
                TFileSearchSetup Setup;
                Setup.Pattern = Regexp.Compile();
                Setup.Prefilter = TBytePrefilter::Create(*Setup.Pattern);
                Setup.CodePage = F.CodePage;
                Setup.WantMatchText = true;
                Setup.Threads = 2;
                Setup.Sizes.MapBytes = 1;
                Setup.Sizes.SliceBytes = SliceBytes;
                ExpectRowsOfTheDecodedText(Setup, F.Content, Regexp, F.CodePage);
            }
        }
    }
}
