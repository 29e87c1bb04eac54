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
    {{"-DIW"}, "D+I+W+", false, 0, "", "", "", "", false},
    {{"-d-e"}, "D-E+", false, 0, "", "", "", "", false},
    {{"-l", "-L-"}, "L+L-", false, 0, "", "", "", "", false},
    {{"-XD"}, "D+", false, 0, "", "", "", "", false},
    // Value switches only when exactly two characters long.
    {{"-CD", "932"}, "D+", false, 0, "932", "", "", "932", false},
    {{"-Pi", "pat"}, "I+", false, 0, "pat", "", "", "pat", false},
    // A "/" begins a switch only where it is a switch character.
    {{"/d-e", "/P", "x", "/tmp/*.c"}, "D-E+", false, 0, "", "x", "", "", false, "-/"},
    {{"/d-e", "x", "/tmp/*.c"}, "", false, 0, "/tmp/*.c", "x", "/tmp", "*.c", true},
};

QString FlagsText(const TCommandLine& L)
{
    QString S;
    for (const auto& [Letter, Checked] : L.Flags)
        S += QString(Letter) + (Checked ? u'+' : u'-');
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
        EXPECT_EQ(L.CodePage, C.CodePage) << Where;
        EXPECT_EQ(L.FileSpec, QString::fromUtf8(C.FileSpec)) << Where;
        EXPECT_EQ(L.Pattern, QString::fromUtf8(C.Pattern)) << Where;
        EXPECT_EQ(L.Folder, QString::fromUtf8(C.Folder)) << Where;
        EXPECT_EQ(L.Mask, QString::fromUtf8(C.Mask)) << Where;
        EXPECT_EQ(L.Start, C.Start) << Where;
    }
}

TEST(CommandLine, SwitchCharactersOfThisPlatform)
{
#ifdef Q_OS_WIN
    EXPECT_EQ(DefaultSwitchChars(), QStringLiteral("-/"));
#else
    // An absolute path is never a switch here.
    const TCommandLine L = ReadCommandLine({QStringLiteral("x"), QStringLiteral("/tmp/*.c")}, QStringLiteral("/"), Ansi);
    EXPECT_EQ(L.Folder, QStringLiteral("/tmp"));
    EXPECT_TRUE(L.Start);
#endif
}

}  // namespace

namespace {

TEST(CommandLine, TakesLongOptionsOut)
{
    struct TCase {
        std::vector<const char*> Args;
        bool Ok;
        const char* Rest;  // joined with "|"
        bool Print, Json, Help, Version;
        int Threads;
    };
    const TCase Cases[] = {
        {{"--print", "-D", "foo", "/d/*.c"}, true, "-D|foo|/d/*.c", true, false, false, false, 0},
        {{"-I", "--json", "foo", "--threads=2", "/d/*.c"}, true, "-I|foo|/d/*.c", false, true, false, false, 2},
        {{"--help", "--version"}, true, "", false, false, true, true, 0},
        // The value of P and F is never an option; "--" ends the options.
        {{"--print", "-P", "--json", "-f", "--x/*.c"}, true, "-P|--json|-f|--x/*.c", true, false, false, false, 0},
        {{"--print", "--", "--json", "x"}, true, "--json|x", true, false, false, false, 0},
        {{"-PD", "--json"}, true, "-PD", false, true, false, false, 0},
        {{"--bogus"}, false, "", false, false, false, false, 0},
        {{"--threads=x"}, false, "", false, false, false, false, 0},
        {{"--threads="}, false, "", false, false, false, false, 0},
        {{"--threads"}, false, "", false, false, false, false, 0},
    };
    for (const TCase& C : Cases) {
        QStringList Args;
        for (const char* A : C.Args)
            Args << QString::fromUtf8(A);
        TLongOptions O;
        QStringList Rest;
        QString Error;
        const std::string Where = "args: " + Args.join(u' ').toStdString();
        ASSERT_EQ(TakeLongOptions(Args, O, Rest, Error), C.Ok) << Where;
        EXPECT_EQ(Error.isEmpty(), C.Ok) << Where;
        if (!C.Ok)
            continue;
        EXPECT_EQ(Rest.join(u'|'), QString::fromUtf8(C.Rest)) << Where;
        EXPECT_EQ(O.Print, C.Print) << Where;
        EXPECT_EQ(O.Json, C.Json) << Where;
        EXPECT_EQ(O.Help, C.Help) << Where;
        EXPECT_EQ(O.Version, C.Version) << Where;
        EXPECT_EQ(O.Threads, C.Threads) << Where;
    }
}

}  // namespace
