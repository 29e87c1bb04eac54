#include "cli/CommandLine.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct TCase {
    std::vector<const char*> Args;
    const char* Flags;  // "D+E-": letter and whether it checks
    bool HasCodePage;
    uint32_t CodePage;
    const char* FileSpec;
    const char* Pattern;
    const char* Folder;
    const char* Mask;
    bool Start;
    const char* SwitchChars = "-";
};

const uint32_t Ansi = 932;

const TCase Cases[] = {
    // Two positionals: the pattern, then a folder with a mask; a complete request starts.
    {{"foo", "/data/docs/*.txt"}, "", false, 0, "/data/docs/*.txt", "foo", "/data/docs", "*.txt", true},
    {{"日本語", "/データ/*.txt;*.md"}, "", false, 0, "/データ/*.txt;*.md", "日本語", "/データ", "*.txt;*.md", true},
    // One positional path with a mask: no pattern, no start.
    {{"/data/docs/*.txt"}, "", false, 0, "/data/docs/*.txt", "", "/data/docs", "*.txt", false},
    // A trailing separator gives the folder alone.
    {{"foo", "/data/docs/"}, "", false, 0, "/data/docs/", "foo", "/data/docs", "", false},
    {{"foo", "/data//docs//"}, "", false, 0, "/data//docs//", "foo", "/data//docs", "", false},
    // The root keeps its separator.
    {{"foo", "/*.txt"}, "", false, 0, "/*.txt", "foo", "/", "*.txt", true},
    // A mask without a folder does not start.
    {{"foo", "*.txt"}, "", false, 0, "*.txt", "foo", "", "*.txt", false},
    // F is expanded against the current folder; a positional spec is taken as given.
    {{"-F", "sub/*.c", "pat"}, "", false, 0, "/work/cur/sub/*.c", "pat", "/work/cur/sub", "*.c", true},
    {{"-f", "../x/./*.c", "pat"}, "", false, 0, "/work/x/*.c", "pat", "/work/x", "*.c", true},
    {{"-F", "sub/"}, "", false, 0, "/work/cur/sub/", "", "/work/cur/sub", "", false},
    {{"pat", "sub/*.c"}, "", false, 0, "sub/*.c", "pat", "sub", "*.c", true},
    // F and P take the next argument whatever it begins with; at the end they give an empty text.
    {{"-P", "-x", "-F", "-y/*.c"}, "", false, 0, "/work/cur/-y/*.c", "-x", "/work/cur/-y", "*.c", true},
    {{"-F", "", "-P"}, "", false, 0, "", "", "", "", false},
    // With F, the last positional left is the pattern; more positionals are ignored.
    {{"-F", "/d/*.c", "p1", "p2"}, "", false, 0, "/d/*.c", "p2", "/d", "*.c", true},
    {{"p1", "p2", "/d/*.c"}, "", false, 0, "/d/*.c", "p2", "/d", "*.c", true},
    // P wins over positionals for the pattern.
    {{"-P", "pp", "p1", "/d/*.c"}, "", false, 0, "/d/*.c", "pp", "/d", "*.c", true},
    // C: none, followed by a switch, decimal, "$hex", "0xhex", no integer, too big; the last wins.
    {{"-C"}, "", true, 0, "", "", "", "", false},
    {{"-C", "-D", "x"}, "D+", true, 0, "x", "", "", "x", false},
    {{"-C", "65001"}, "", true, 65001, "", "", "", "", false},
    {{"-c", "$FDE9"}, "", true, 65001, "", "", "", "", false},
    {{"-C", "0xfde9"}, "", true, 65001, "", "", "", "", false},
    {{"-C", "abc"}, "", true, Ansi, "", "", "", "", false},
    {{"-C", "0x"}, "", true, Ansi, "", "", "", "", false},
    {{"-C", " 932"}, "", true, Ansi, "", "", "", "", false},
    {{"-C", "4294967296"}, "", true, Ansi, "", "", "", "", false},
    {{"-C", "0"}, "", true, 0, "", "", "", "", false},
    {{"-C", "932", "-C", "51932"}, "", true, 51932, "", "", "", "", false},
    // Flags: several per switch, either case, "-" after a letter clears it, other letters ignored.
    {{"-DIW"}, "D+W+I+", false, 0, "", "", "", "", false},
    {{"-d-e"}, "D-E+", false, 0, "", "", "", "", false},
    {{"-l", "-L-"}, "L-", false, 0, "", "", "", "", false},
    {{"-XD"}, "D+", false, 0, "", "", "", "", false},
    // Value switches only when exactly two characters long.
    {{"-CD", "932"}, "D+", false, 0, "932", "", "", "932", false},
    {{"-Pi", "pat"}, "I+", false, 0, "pat", "", "", "pat", false},
    // A "/" begins a switch only where it is a switch character.
    {{"/d-e", "/P", "x", "/tmp/*.c"}, "D-E+", false, 0, "", "x", "", "", false, "-/"},
    {{"/d-e", "x", "/tmp/*.c"}, "", false, 0, "/tmp/*.c", "x", "/tmp", "*.c", true},
};

// "D+E-": the options the line gave, in the order of FlagSwitches, and their values.
QString FlagsText(const TCommandLine& L)
{
    QString S;
    for (const TFlagSwitch& F : FlagSwitches)
        if (L.Given(F.Field))
            S += QString(QChar(F.Letter)) + (L.Request.*F.Field ? u'+' : u'-');
    return S;
}

TEST(CommandLine, ReadsSwitchesAndPositionals)
{
    for (const TCase& C : Cases) {
        QStringList Args;
        for (const char* A : C.Args)
            Args << QString::fromUtf8(A);
        const TCommandLine L = ReadCommandLine(Args, QStringLiteral("/work/cur"), Ansi, QString::fromUtf8(C.SwitchChars));
        const std::string Where = "args: " + Args.join(u' ').toStdString();
        EXPECT_EQ(FlagsText(L), QString::fromUtf8(C.Flags)) << Where;
        EXPECT_EQ(L.HasCodePage, C.HasCodePage) << Where;
        EXPECT_EQ(L.Request.CodePage, C.CodePage) << Where;
        EXPECT_EQ(L.FileSpec, QString::fromUtf8(C.FileSpec)) << Where;
        EXPECT_EQ(L.Request.Pattern, QString::fromUtf8(C.Pattern)) << Where;
        EXPECT_EQ(L.Request.Path, QString::fromUtf8(C.Folder)) << Where;
        EXPECT_EQ(L.Request.FileMask, QString::fromUtf8(C.Mask)) << Where;
        EXPECT_EQ(L.Start, C.Start) << Where;
    }
}

TEST(CommandLine, KnowsTheArgumentThePatternCameFrom)
{
    struct TCase {
        std::vector<const char*> Args;
        qsizetype PatternArg;
    };
    const TCase Cases[] = {
        {{"p1", "p2", "/d/*.c"}, 1},
        {{"-F", "/d/*.c", "--print", "p1"}, 3},
        {{"-P", "pp", "p1", "/d/*.c"}, 1},
        {{"-P", "", "p1", "/d/*.c"}, 2},  // an empty P leaves the pattern to the positionals
        {{"/d/*.c"}, -1},
        {{"-P"}, -1},
    };
    for (const TCase& C : Cases) {
        QStringList Args;
        for (const char* A : C.Args)
            Args << QString::fromUtf8(A);
        const TCommandLine L = ReadCommandLine(Args, QStringLiteral("/"), Ansi);
        EXPECT_EQ(L.PatternArg, C.PatternArg) << Args.join(u' ').toStdString();
    }
}

TEST(CommandLine, SwitchCharactersOfThisPlatform)
{
#ifdef Q_OS_WIN
    EXPECT_EQ(DefaultSwitchChars(), QStringLiteral("-/"));
#else
    // An absolute path is never a switch here.
    const TCommandLine L = ReadCommandLine({QStringLiteral("x"), QStringLiteral("/tmp/*.c")}, QStringLiteral("/"), Ansi);
    EXPECT_EQ(L.Request.Path, QStringLiteral("/tmp"));
    EXPECT_TRUE(L.Start);
#endif
}

}  // namespace

namespace {

TEST(CommandLine, ReadsLongOptionsWhereNoSwitchTakesThemAsItsValue)
{
    struct TCase {
        std::vector<const char*> Args;
        const char* Error;  // the start of the message, "" when the line reads
        bool Print, Json, Help, Version;
        int Threads;
        const char* Pattern;
        const char* FileSpec;
        bool HasCodePage;
        uint32_t CodePage;
    };
    const TCase Cases[] = {
        {{"--print", "-D", "foo", "/d/*.c"}, "", true, false, false, false, 0, "foo", "/d/*.c", false, 0},
        {{"-I", "--json", "foo", "--threads=2", "/d/*.c"}, "", false, true, false, false, 2, "foo", "/d/*.c", false, 0},
        {{"--help", "--version"}, "", false, false, true, true, 0, "", "", false, 0},
        // C before an option: detection, and the option counts; the positionals stay what they are.
        {{"--print", "-C", "--json", "needle", "file"}, "", true, true, false, false, 0, "needle", "file", true, 0},
        {{"-C", "--threads=3", "x", "/d/*.c"}, "", false, false, false, false, 3, "x", "/d/*.c", true, 0},
        {{"-C", "--", "--json", "x"}, "", false, false, false, false, 0, "", "x", true, 0},
        // The value of P and F is never an option; "--" ends the options.
        {{"--print", "-P", "--json", "-f", "--x/*.c"}, "", true, false, false, false, 0, "--json", "/work/cur/--x/*.c", false, 0},
        {{"--print", "--", "--json", "x", "/d/*.c"}, "", true, false, false, false, 0, "x", "/d/*.c", false, 0},
        {{"-PD", "--json"}, "", false, true, false, false, 0, "", "", false, 0},
        {{"--bogus"}, "不明なオプションです: --bogus", false, false, false, false, 0, "", "", false, 0},
        {{"-P", "x", "--threads=x"}, "スレッド数が正しくありません: x", false, false, false, false, 0, "", "", false, 0},
        {{"--threads="}, "スレッド数", false, false, false, false, 0, "", "", false, 0},
        {{"--threads=1025"}, "スレッド数", false, false, false, false, 0, "", "", false, 0},
        {{"--threads"}, "不明な", false, false, false, false, 0, "", "", false, 0},
    };
    for (const TCase& C : Cases) {
        QStringList Args;
        for (const char* A : C.Args)
            Args << QString::fromUtf8(A);
        const TCommandLine L = ReadCommandLine(Args, QStringLiteral("/work/cur"), Ansi);
        const std::string Where = "args: " + Args.join(u' ').toStdString();
        if (*C.Error) {
            EXPECT_TRUE(L.Error.startsWith(QString::fromUtf8(C.Error))) << Where << ": " << L.Error.toStdString();
            continue;
        }
        EXPECT_EQ(L.Error, QString()) << Where;
        EXPECT_EQ(L.Options.Print, C.Print) << Where;
        EXPECT_EQ(L.Options.Json, C.Json) << Where;
        EXPECT_EQ(L.Options.Help, C.Help) << Where;
        EXPECT_EQ(L.Options.Version, C.Version) << Where;
        EXPECT_EQ(L.Options.Threads, C.Threads) << Where;
        EXPECT_EQ(L.Request.Pattern, QString::fromUtf8(C.Pattern)) << Where;
        EXPECT_EQ(L.FileSpec, QString::fromUtf8(C.FileSpec)) << Where;
        EXPECT_EQ(L.HasCodePage, C.HasCodePage) << Where;
        EXPECT_EQ(L.Request.CodePage, C.CodePage) << Where;
    }
}

}  // namespace
