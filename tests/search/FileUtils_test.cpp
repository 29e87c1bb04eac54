#include "search/Errors.h"
#include "search/FileUtils.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

struct TMaskCase {
    const char16_t* MaskList;
    const char16_t* Name;
    bool Expected;
};

const TMaskCase MaskCases[] = {
    // "*" and "?"
    {u"*.txt", u"a.txt", true},
    {u"*.txt", u".txt", true},
    {u"*.txt", u"a.txt.bak", false},
    {u"a*b*c", u"aXbYbZc", true},
    {u"a*b*c", u"aXbYbZ", false},
    {u"*", u"anything", true},
    {u"**", u"x", true},
    {u"?.c", u"a.c", true},
    {u"?.c", u".c", false},
    {u"?.c", u"ab.c", false},
    {u"???", u"abc", true},
    // ASCII letters ignore case, nothing else does
    {u"*.txt", u"README.TXT", true},
    {u"*.TXT", u"readme.txt", true},
    {u"Ä*", u"äx", false},
    {u"ｔｘｔ", u"ＴＸＴ", false},
    {u"ｔｘｔ", u"ｔｘｔ", true},
    {u"日本*.txt", u"日本語.TXT", true},
    {u"日本*.txt", u"日本.txt", true},
    {u"にほん", u"ニホン", false},
    // "?" takes a whole surrogate pair
    {u"?.txt", u"\U0001F600.txt", true},
    {u"??.txt", u"\U0001F600.txt", false},
    {u"[\U0001F600].txt", u"\U0001F600.txt", true},
    // The dot is an ordinary character
    {u"*.*", u"Makefile", false},
    {u"*.*", u"a.b", true},
    {u"*.", u"a", false},
    {u"*.", u"a.", true},
    // Pieces are not trimmed; empty pieces and lists
    {u"*.c; *.h", u"x.h", false},
    {u"*.c; *.h", u" x.h", true},
    {u"*.c; *.h", u"x.c", true},
    {u"*.c;*.h", u"x.h", true},
    {u"", u"a", false},
    {u";", u"a", false},
    {u"*.c;", u"a", false},
    {u".;..", u"..", true},
    {u".;..", u"...", false},
    // Sets, ranges, negation, case in sets
    {u"[abc].c", u"b.c", true},
    {u"[abc].c", u"d.c", false},
    {u"[abc].c", u"B.c", true},
    {u"[a-c]x", u"bx", true},
    {u"[a-c]x", u"Cx", true},
    {u"[a-c]x", u"dx", false},
    {u"[c-a]x", u"bx", true},
    {u"[!a-c]x", u"dx", true},
    {u"[!a-c]x", u"bx", false},
    {u"[!a-c]x", u"Bx", false},
    {u"[!a-c]x", u"x", false},
    {u"[0-9a-f]", u"E", true},
    {u"[a-]", u"-", true},
    {u"[a-]", u"a", true},
    {u"[a-]", u"b", false},
    {u"[-]", u"-", true},
    {u"[ぁ-ん]*", u"ひらがな", true},
    {u"[ぁ-ん]*", u"カタカナ", false},
    {u"[*]", u"*", true},
    {u"[*]", u"a", false},
    {u"x]", u"x]", true},
    // "*" with sets needs no deep backtracking
    {u"*[0-9]*[0-9]*[0-9]*[0-9]*[0-9]*[0-9]*[0-9]*[0-9]*!", u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa111111111111111111111111", false},
};

TEST(MaskList, MatchesTheLanguage)
{
    for (const TMaskCase& C : MaskCases) {
        const QString Masks = QString::fromUtf16(C.MaskList);
        const QString Name = QString::fromUtf16(C.Name);
        EXPECT_EQ(MatchesMaskList(Name, Masks), C.Expected)
            << "mask list \"" << Masks.toStdString() << "\", name \"" << Name.toStdString() << "\"";
    }
}

TEST(MaskList, CompiledListAnswersLikeTheFunction)
{
    const TMaskList List(u"*.cpp;*.h;[!a]??"_s);
    EXPECT_TRUE(List.Matches(u"x.cpp"_s));
    EXPECT_TRUE(List.Matches(u"y.H"_s));
    EXPECT_TRUE(List.Matches(u"bcd"_s));
    EXPECT_FALSE(List.Matches(u"abc"_s));
    EXPECT_FALSE(List.Matches(u"x.cc"_s));
}

TEST(MaskList, InvalidMasksThrowWhenANameIsTested)
{
    const char16_t* Invalid[] = {
        u"[abc",
        u"*.[ch",
        u"[]",
        u"[!]",
        u"[-a]",
        u"[!-a]",
        u"[a-c-e]",
        u"[a-",
        u"*.c;[",
        u"a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*",  // 31 runs
    };
    for (const char16_t* Mask : Invalid) {
        const QString Masks = QString::fromUtf16(Mask);
        TMaskList List(Masks);  // building it does not throw
        EXPECT_FALSE(List.IsValid()) << Masks.toStdString();
        try {
            // The first mask matches, but the invalid one in the list still fails the test.
            List.Matches(u"x.c"_s);
            ADD_FAILURE() << "no error for " << Masks.toStdString();
        } catch (const EInvalidMask& E) {
            EXPECT_TRUE(E.Message().startsWith(u"ファイル名のマスクが正しくありません: "_s)) << E.what();
        }
        EXPECT_THROW(MatchesMaskList(u"x"_s, Masks), EInvalidMask);
    }
    // Thirty runs are still fine; a run of several stars is one run.
    EXPECT_TRUE(MatchesMaskList(u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"_s,
                                u"a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a***"_s));
}

TEST(MaskList, ErrorNamesTheInvalidMask)
{
    try {
        MatchesMaskList(u"x"_s, u"*.txt;[z"_s);
        FAIL() << "no error";
    } catch (const EInvalidMask& E) {
        EXPECT_EQ(E.Message(), u"ファイル名のマスクが正しくありません: [z"_s);
    }
}

TEST(FileUtils, HasFlag)
{
    EXPECT_TRUE(HasFlag(0x10, 0x12));
    EXPECT_FALSE(HasFlag(0x10, 0x02));
    EXPECT_FALSE(HasFlag(0, -1));
    EXPECT_TRUE(HasFlag(INT32_MIN, -1));
}

TEST(FileUtils, JoinPath)
{
    struct TCase {
        const char16_t* Folder;
        const char16_t* Name;
        const char16_t* Expected;
    };
    const TCase Cases[] = {
        {u"/home/u", u"a.txt", u"/home/u/a.txt"},
        {u"/home/u/", u"a.txt", u"/home/u/a.txt"},
        {u"/", u"etc", u"/etc"},
        {u"", u"a.txt", u"a.txt"},
        {u"rel", u"日本語.txt", u"rel/日本語.txt"},
#ifdef Q_OS_WIN
        {u"C:", u"a.txt", u"C:a.txt"},
        {u"C:\\dir", u"a.txt", u"C:\\dir\\a.txt"},
        {u"C:\\dir\\", u"a.txt", u"C:\\dir\\a.txt"},
        {u"C:/dir/", u"a.txt", u"C:/dir/a.txt"},
#else
        // A backslash and a colon are file-name characters here.
        {u"dir\\", u"a.txt", u"dir\\/a.txt"},
        {u"c:", u"a.txt", u"c:/a.txt"},
#endif
    };
    for (const TCase& C : Cases)
        EXPECT_EQ(JoinPath(QString::fromUtf16(C.Folder), QString::fromUtf16(C.Name)), QString::fromUtf16(C.Expected));
}

TEST(FileUtils, JoinPathRejectsInvalidCharacters)
{
    const QString Nul(QChar(0));
    EXPECT_THROW(JoinPath(u"/tmp"_s + Nul, u"a"_s), EInvalidPath);
    EXPECT_THROW(JoinPath(u"/tmp"_s, u"a"_s + Nul + u"b"_s), EInvalidPath);
    EXPECT_THROW(JoinPath(QString(), Nul), EInvalidPath);
#ifdef Q_OS_WIN
    EXPECT_THROW(JoinPath(u"C:\\tmp"_s, u"a?b"_s), EInvalidPath);
    EXPECT_THROW(JoinPath(u"C:\\t|mp"_s, u"a"_s), EInvalidPath);
#else
    EXPECT_EQ(JoinPath(u"/tmp"_s, u"a?b*<c>|\"\t"_s), u"/tmp/a?b*<c>|\"\t"_s);
#endif
}

// Names that are not UTF-8 keep their bytes through a QString and read as
// "\xHH" for each stray byte; UTF-8 names are plain text.
TEST(FileUtils, FileNamesKeepTheirBytes)
{
    struct TCase {
        QByteArray Bytes;
        const char16_t* Readable;
        bool Undecodable;
    };
    const TCase Cases[] = {
        {"n\xc3\xa9.txt", u"né.txt", false},
        {"\xe6\x97\xa5\xe6\x9c\xac.txt", u"日本.txt", false},
        {"a\\xE9", u"a\\xE9", false},  // a backslash is a name's own character
        // A character outside the BMP whose low surrogate is in the range of
        // the escapes, then a stray byte.
        {"\xf0\x90\x82\x80\xe9", u"\U00010080\\xE9", true},
        {"n\xe9.txt", u"n\\xE9.txt", true},                    // Latin-1
        {"n\xe8.txt", u"n\\xE8.txt", true},
        {"\x93\xfa\x96\x7b.txt", u"\\x93\\xFA\\x96{.txt", true},  // Shift_JIS 日本
        {"\xc0\xaf", u"\\xC0\\xAF", true},                      // overlong "/"
        {"\xed\xa0\x80", u"\\xED\\xA0\\x80", true},             // an encoded surrogate
        {"\xf4\x90\x80\x80", u"\\xF4\\x90\\x80\\x80", true},    // past U+10FFFF
        {"x\xe6\x97", u"x\\xE6\\x97", true},                    // cut short
        {"\xe6\x97\xe6\x97\xa5", u"\\xE6\\x97日", true},
        {"\xff", u"\\xFF", true},
    };
    QList<QString> Seen;
    for (const TCase& C : Cases) {
        const QString Name = DecodeFileName(C.Bytes);
        const std::string Where = C.Bytes.toHex(' ').toStdString();
        EXPECT_EQ(EncodeFileName(Name), C.Bytes) << Where;
        EXPECT_EQ(HasUndecodableBytes(Name), C.Undecodable) << Where;
        EXPECT_EQ(ReadableFileName(Name), QString::fromUtf16(C.Readable)) << Where;
        if (!C.Undecodable) {
            EXPECT_EQ(Name, QString::fromUtf8(C.Bytes)) << Where;
        }
        EXPECT_FALSE(Seen.contains(Name)) << Where << ": two names decode alike";
        Seen << Name;
    }
    // Joined into a path, a name keeps its bytes.
    const QString Path = JoinPath(DecodeFileName("/tmp/\x82\xa0"), DecodeFileName("n\xe9.txt"));
    EXPECT_EQ(EncodeFileName(Path), QByteArray("/tmp/\x82\xa0/n\xe9.txt"));
}

}  // namespace
