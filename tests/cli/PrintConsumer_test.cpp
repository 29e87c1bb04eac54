/*
 * Drives TPrintConsumer with hand-built search batches and end reports, and compares the bytes it
 * writes to its two streams with the plain or JSON-lines text expected. Row and Finished build the
 * inputs a search would deliver. Each test calls SearchBatch one or more times and then
 * SearchEnded once, in the order a run delivers them, and reads ExitCode and Ended afterwards. The
 * cases cover UTF-8 output of surrogates, JSON escaping, lines of millions of characters, exit
 * status with reports and file errors, and outputs whose writes fail.
 */
#include "cli/PrintConsumer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>

#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A stream whose bytes can be read back.
class TCapture {
public:
    // Backs the stream with a std::tmpfile so that the consumer can write it and the test can read
    // it back; such a file is deleted when it is closed.
    TCapture() : FFile(std::tmpfile()) {}
    ~TCapture() { std::fclose(FFile); }
    FILE* File() const { return FFile; }
    std::string Text() const
    {
        // Flushes first so that bytes still held in the stream's buffer reach the file before it
        // is rewound and read.
        std::fflush(FFile);
        std::string S;
        // Reading starts from the beginning on every call, so Text returns everything written so
        // far and not just what came since the last call.
        std::rewind(FFile);
        char Buf[4096];
        size_t N;
        // Reads in 4096-byte chunks until fread returns zero at the end of the file.
        while ((N = std::fread(Buf, 1, sizeof Buf, FFile)) > 0)
            S.append(Buf, N);
        return S;
    }

private:
    FILE* FFile;
};

// Builds one match row the way a search delivers it: code page 65001, a fixed Index of 10, and a
// Length equal to the match's UTF-16 size, so the JSON expectations read "index":10 and, for the
// two-character match "\r\n", "length":2.
TSearchRow Row(const QString& Path, int32_t Line, int32_t Digit, const QString& Text, const QString& Match = {})
{
    TSearchRow R;
    R.Result.FileName = Path;
    R.Result.CodePage = 65001;
    R.Result.Line = Line;
    R.Result.Digit = Digit;
    R.Result.Index = 10;
    R.Result.Length = int32_t(Match.size());
    R.Text = Text;
    R.Match = Match;
    return R;
}

// Finished(2, 5) is printed in plain form as the report text followed by " (2/5)"; a nonzero
// Unreadable adds the unreadable-file count inside the parentheses.
TSearchEnd Finished(int32_t Files, int32_t Lines, int32_t Unreadable = 0)
{
    TSearchEnd End;
    End.Report = u"検索終了"_s;
    End.DetectFile = Files;
    End.DetectLine = Lines;
    End.Unreadable = Unreadable;
    return End;
}

const QString LoneHigh(QChar(0xD800));
// A character outside the BMP, held in QString as a surrogate pair, must come out as one four-byte
// UTF-8 sequence in both forms.
const QString Emoji = QString::fromUcs4(U"\U0001F600", 1);

TEST(PrintConsumer, PlainLinesInUtf8)
{
    TCapture Out, Err;
    // The third argument selects JSON lines. With false, rows go to Out as path:line:column:text
    // and the summary goes to Err.
    TPrintConsumer C(Out.File(), Err.File(), false);
    TSearchBatch B;
    // Two matches on the same line at different columns each get their own output line; the tab
    // and the non-ASCII text pass through unchanged.
    B.Rows << Row(u"/d/日本.txt"_s, 3, 7, u"かな: x"_s) << Row(u"/d/日本.txt"_s, 3, 9, u"かな: x"_s)
           << Row(u"/d/b.txt"_s, 1, 1, u"a"_s + LoneHigh + u"b"_s + Emoji + u"\tc"_s)
           << Row(u"/d/b.txt"_s, 2, 1, u"abcdefg日本語hijklmnopé"_s) << Row(u"/d/b.txt"_s, 3, 1, u"abcd"_s);
    C.SearchBatch(1, B);
    C.SearchEnded(1, Finished(2, 5));
    EXPECT_EQ(Out.Text(), "/d/日本.txt:3:7:かな: x\n/d/日本.txt:3:9:かな: x\n/d/b.txt:1:1:a\xEF\xBF\xBD" "b\xF0\x9F\x98\x80\tc\n"
                           "/d/b.txt:2:1:abcdefg日本語hijklmnopé\n/d/b.txt:3:1:abcd\n");
    EXPECT_EQ(Err.Text(), "検索終了 (2/5)\n");
    // Rows were printed and nothing failed, which gives exit code 0; ExitStatusAndReport covers
    // the other codes.
    EXPECT_EQ(C.ExitCode(), 0);
}

TEST(PrintConsumer, JsonLinesEscapeWhatJsonCannotHoldRaw)
{
    TCapture Out, Err;
    TPrintConsumer C(Out.File(), Err.File(), true);
    TSearchBatch B;
    B.Rows << Row(u"/d/\"q\"\\x.txt"_s, 2, 5, u"a\u0001\"\\\b\f\n\r\t"_s + LoneHigh + Emoji + u"é"_s, u"\r\n"_s);
    C.SearchBatch(1, B);
    C.SearchEnded(1, Finished(1, 1));
    // Keys come in a fixed order (path, line, column, index, length, codepage, text, match), and
    // each row ends with a newline.
    EXPECT_EQ(Out.Text(),
              "{\"path\":\"/d/\\\"q\\\"\\\\x.txt\",\"line\":2,\"column\":5,\"index\":10,\"length\":2,\"codepage\":65001,"
              "\"text\":\"a\\u0001\\\"\\\\\\b\\f\\n\\r\\t\\ud800\xF0\x9F\x98\x80\xC3\xA9\",\"match\":\"\\r\\n\"}\n");
}

// A line of millions of characters goes out in parts: no character may be
// cut where one part ends, in plain text or JSON.
TEST(PrintConsumer, LongLinesWholeInEveryForm)
{
    // Surrogate pairs at every odd offset, so that each even offset where a
    // part may end falls inside a pair; now and then a lone surrogate and
    // characters JSON escapes.
    QString Text = u"a"_s;
    // Plain and Json build the expected encodings in step with Text, so the expected output does
    // not depend on the code under test.
    std::string Plain = "a", Json = "a";
    for (int I = 0; Text.size() < 3'000'000; ++I) {
        // Every branch adds exactly two UTF-16 units, so a pair that starts after the leading "a"
        // always begins at an odd offset.
        if (I % 1000 == 0) {
            Text += LoneHigh + u"x"_s;
            Plain += "\xEF\xBF\xBDx";
            Json += "\\ud800x";
        } else if (I % 1000 == 500) {
            Text += u"\"日"_s;
            Plain += "\"日";
            Json += "\\\"日";
        } else {
            Text += Emoji;
            Plain += "\xF0\x9F\x98\x80";
            Json += "\xF0\x9F\x98\x80";
        }
    }
    // Runs the same input through both forms, each with fresh captures and a fresh consumer.
    for (const bool AsJson : {false, true}) {
        SCOPED_TRACE(AsJson ? "JSON" : "plain");
        TCapture Out, Err;
        TPrintConsumer C(Out.File(), Err.File(), AsJson);
        TSearchBatch B;
        // A short second row checks that output after the long line still starts on a line of its
        // own.
        B.Rows << Row(u"/d/a.txt"_s, 1, 1, Text) << Row(u"/d/a.txt"_s, 1, 2, u"x"_s);
        C.SearchBatch(1, B);
        C.SearchEnded(1, Finished(1, 2));
        const std::string Expected =
            AsJson ? "{\"path\":\"/d/a.txt\",\"line\":1,\"column\":1,\"index\":10,\"length\":0,\"codepage\":65001,"
                     "\"text\":\"" + Json + "\",\"match\":\"\"}\n"
                     "{\"path\":\"/d/a.txt\",\"line\":1,\"column\":2,\"index\":10,\"length\":0,\"codepage\":65001,"
                     "\"text\":\"x\",\"match\":\"\"}\n"
                   : "/d/a.txt:1:1:" + Plain + "\n/d/a.txt:1:2:x\n";
        const std::string Seen = Out.Text();
        // The sizes are compared on their own, and the full comparison reports only the first
        // differing byte, so a failure does not print two multi-megabyte strings.
        EXPECT_EQ(Seen.size(), Expected.size());
        EXPECT_TRUE(Seen == Expected) << "first difference at byte "
                                      << std::mismatch(Seen.begin(), Seen.end(), Expected.begin(), Expected.end()).first -
                                             Seen.begin();
    }
}

TEST(PrintConsumer, ExitStatusAndReport)
{
    // Each case chooses whether the batch carries a row and a file error, which end report
    // arrives, and the exit code and exact error-stream text expected.
    struct TCase {
        bool WithRow;
        bool WithFileError;
        TSearchEnd End;
        int Exit;
        std::string Err;
    };
    // A stopped search keeps its counts but has a different report text, and it still exits with 0
    // because a row was printed.
    TSearchEnd Stopped = Finished(1, 1);
    Stopped.Report = u"検索中止"_s;
    Stopped.Stopped = true;
    // A failed search carries only an error message: no counts are printed, only the message after
    // the program-name prefix, and the exit code is 2.
    TSearchEnd Failed;
    Failed.Error = u"パターンが正しくありません"_s;
    // The exit codes here are 0 when rows were printed, 1 when nothing matched, and 2 when a file
    // could not be read or the search failed. A file error is printed before the summary, which
    // then gives the unreadable count.
    const TCase Cases[] = {
        {true, false, Finished(1, 1), 0, "検索終了 (1/1)\n"},
        {false, false, Finished(0, 0), 1, "検索終了 (0/0)\n"},
        {true, false, Stopped, 0, "検索中止 (1/1)\n"},
        {true, true, Finished(1, 1, 1), 2, "nubo: /d/x.txt: 開けません: Permission denied\n検索終了 (1/1, 読めないファイル 1)\n"},
        {false, false, Failed, 2, "nubo: パターンが正しくありません\n"},
    };
    for (const TCase& T : Cases) {
        TCapture Out, Err;
        TPrintConsumer C(Out.File(), Err.File(), false);
        TSearchBatch B;
        if (T.WithRow)
            B.Rows << Row(u"/d/a.txt"_s, 1, 1, u"x"_s);
        if (T.WithFileError)
            B.Errors << TSearchFileError{u"/d/x.txt"_s, u"開けません: Permission denied"_s};
        C.SearchBatch(1, B);
        // Ended stays false after batches and turns true once SearchEnded has been called.
        EXPECT_FALSE(C.Ended());
        C.SearchEnded(1, T.End);
        EXPECT_TRUE(C.Ended());
        EXPECT_EQ(C.ExitCode(), T.Exit) << T.Err;
        EXPECT_EQ(Err.Text(), T.Err);
    }
}

TEST(PrintConsumer, OutputThatCannotBeWritten)
{
    // A full device fails the search; a reader that went away only stops it.
    std::signal(SIGPIPE, SIG_IGN);
    // The read end is closed at once, so every write to the pipe fails with EPIPE. SIGPIPE is
    // ignored beforehand so that this failure reaches the consumer as a write error instead of
    // ending the test process.
    int Pipe[2];
    ASSERT_EQ(::pipe(Pipe), 0);
    ::close(Pipe[0]);
    struct TCase {
        FILE* Out;
        int Exit;
        bool ErrorMessage;
    };
    // Writes to /dev/full fail with ENOSPC, which fails the search (exit 2, message on Err). The
    // closed pipe means the reader went away, which only stops the search (exit 0, no message).
    const TCase Cases[] = {
        {std::fopen("/dev/full", "w"), 2, true},
        {::fdopen(Pipe[1], "w"), 0, false},
    };
    for (const TCase& T : Cases) {
        ASSERT_NE(T.Out, nullptr);
        TCapture Err;
        int Stops = 0;
        // The fourth argument is called when the consumer asks for the search to stop.
        TPrintConsumer C(T.Out, Err.File(), false, [&] { ++Stops; });
        TSearchBatch B;
        B.Rows << Row(u"/d/a.txt"_s, 1, 1, u"x"_s);
        C.SearchBatch(1, B);
        // A second batch after the failure still counts one stop request, so Stops is expected to
        // be 1.
        C.SearchBatch(1, B);
        C.SearchEnded(1, Finished(1, 2));
        EXPECT_EQ(Stops, 1);
        EXPECT_EQ(C.ExitCode(), T.Exit);
        EXPECT_EQ(Err.Text().find("nubo: 標準出力に書き込めません: ") == 0, T.ErrorMessage) << Err.Text();
        std::fclose(T.Out);
    }
}

}  // namespace
