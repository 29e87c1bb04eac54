// The byte test that lets the worker skip files: it must never skip a file
// that holds a match, and it should skip one whose bytes lack the required text.
#include "search/MLangUtils.h"
#include "search/SearchPrefilter.h"
#include "search/VBRegexp.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <random>
#include <vector>

namespace {

struct TCase {
    const char* Name;
    const char* Pattern;  // UTF-8
    bool IgnoreCase;
    uint32_t CodePage;
    QByteArray Bytes;
    bool MayMatch;
};

QByteArray Utf16(const char* Utf8, bool BigEndian)
{
    QByteArray Out;
    for (const QChar C : QString::fromUtf8(Utf8)) {
        const char Lo = char(C.unicode() & 0xFF), Hi = char(C.unicode() >> 8);
        Out += BigEndian ? Hi : Lo;
        Out += BigEndian ? Lo : Hi;
    }
    return Out;
}

std::shared_ptr<const TCompiledPattern> Compile(const char* Pattern, bool IgnoreCase)
{
    TVBRegexp Regexp;
    Regexp.SetPattern(QString::fromUtf8(Pattern));
    Regexp.SetIgnoreCase(IgnoreCase);
    return Regexp.Compile();
}

// Whether the decoded bytes hold a match: the truth the prefilter must respect.
bool Matches(const std::shared_ptr<const TCompiledPattern>& Compiled, const TEncoding& Encoding, const QByteArray& Bytes)
{
    QString Text;
    try {
        Text = DecodeToSearchText(Encoding, Bytes);
    } catch (const EDecodeError&) {
        return false;  // bytes that give no characters at all (escapes only)
    }
    TPatternScanner Scanner(Compiled);
    return Scanner.Scan(reinterpret_cast<const char16_t*>(Text.utf16()), Text.size(),
                        [](qsizetype, qsizetype) { return false; }) > 0;
}

void Check(const TCase& C)
{
    SCOPED_TRACE(C.Name);
    const auto Compiled = Compile(C.Pattern, C.IgnoreCase);
    const auto Encoding = CodePageToEncoding(C.CodePage);
    // A file that matches must never be skipped.
    if (Matches(Compiled, *Encoding, C.Bytes)) {
        ASSERT_TRUE(C.MayMatch) << "the case itself is wrong";
    }
    const auto Prefilter = TBytePrefilter::Create(*Compiled);
    ASSERT_NE(Prefilter, nullptr);
    EXPECT_EQ(Prefilter->MayMatch(*Encoding, C.Bytes.constData(), C.Bytes.size()), C.MayMatch);
}

TEST(SearchPrefilter, NeverHidesAMatchAndSkipsWhatCannotMatch)
{
    const TCase Cases[] = {
        {"UTF-8 present", "hit", false, 65001, "a hit", true},
        {"UTF-8 absent", "hit", false, 65001, "a hat", false},
        {"case differs, case kept", "hit", false, 65001, "A HIT", false},
        {"case differs, case ignored", "hit", true, 65001, "A HIT", true},
        {"KELVIN SIGN folds to k", "kelvin", true, 65001, "\xE2\x84\xAA" "ELVIN", true},
        {"LONG S folds to s", "class", true, 65001, "CLA\xC5\xBF\xC5\xBF", true},
        {"Shift-JIS present", "日本", false, 932, "\x93\xFA\x96\x7B", true},
        {"Shift-JIS absent", "日本", false, 932, "\x93\xFA\x93\xFA", false},
        {"Shift-JIS kanji have no case", "日本", true, 932, "x\x93\xFA\x96\x7B", true},
        {"NEC form of a character with two forms", "≒", false, 932, "\x87\x90", true},
        {"IBM form of a character with two forms", "ⅰ", false, 932, "\xFA\x40", true},
        {"EUC-JP with ASCII, case ignored", "日本abc", true, 51932, "\xC6\xFC\xCB\xDC" "ABC", true},
        {"EUC-JP absent", "日本abd", true, 51932, "\xC6\xFC\xCB\xDC" "ABC", false},
        {"UTF-16LE, case ignored", "hit", true, 1200, Utf16("HIT", false), true},
        {"UTF-16LE absent", "hit", true, 1200, Utf16("hot", false), false},
        {"UTF-16BE present", "日本", false, 1201, Utf16("日本", true), true},
        {"far into a long text", "posix_fadvise", false, 65001,
         QByteArray("posix_fadvis ").repeated(20) + "posix_fadvise" + QByteArray("posix_fadvis ").repeated(20), true},
        {"near misses only", "posix_fadvise", false, 65001, QByteArray("posix_fadvis_ osix_fadvise").repeated(20), false},
        {"case ignored, far into a long text", "Error", true, 65001, QByteArray("errr eRRoo ").repeated(30) + "ERROR" + QByteArray("errr eRRoo ").repeated(30), true},
        {"case ignored, near misses only", "Error", true, 65001, QByteArray("errr eRRoo ").repeated(30), false},
        {"one of the alternatives", "(open|read|write|close)[a-z]*\\(", false, 65001, "x = write(1)", true},
        {"none of the alternatives", "(open|read|write|close)[a-z]*\\(", false, 65001, "x = wrote(1); opne; rea d", false},
        {"alternatives, case ignored", "(?:Open|Close)x", true, 65001, "CLOSEX", true},
        {"alternatives, case ignored, none", "(?:Open|Close)x", true, 65001, "OPNE CLSOE", false},
        {"alternatives in Shift-JIS", "x(日本|東京)", false, 932, "x\x93\x8C\x8B\x9E", true},
        {"alternatives in Shift-JIS, none", "x(日本|東京)", false, 932, "x\x93\xFA\x8B\x9E", false},
    };
    for (const auto& C : Cases)
        Check(C);
}

// Asked about several code pages at once (code-page detection's question),
// the answer is yes when it is yes in any one of them, though the byte forms
// shared by several are looked for once.
TEST(SearchPrefilter, AnyOfSeveralCodePagesIsEachOneAskedInTurn)
{
    const struct {
        const char* Pattern;
        bool IgnoreCase;
    } Patterns[] = {{"日本", false}, {"hit", false}, {"Hit", true}, {"(open|read)x", false}, {"x(日本|東京)", false}};
    const QByteArray Inputs[] = {
        "\x93\xFA\x96\x7B",  // 日本 in Shift_JIS
        "x\xC6\xFC\xCB\xDC",  // x日本 in EUC-JP
        "x\xE6\x97\xA5\xE6\x9C\xAC",  // x日本 in UTF-8
        Utf16("x日本 hit readx", false),
        Utf16("HIT", true),
        "a hit, readx",
        "A HIT",
        "x\x93\x8C\x8B\x9E",  // x東京 in Shift_JIS
        "nothing here",
    };
    const std::vector<uint32_t> Sets[] = {{65001, 932, 20932}, {65001, 932, 20932, 1200, 1201}, {65001, 932}, {1201}};
    std::vector<std::unique_ptr<TEncoding>> Owned;
    for (const uint32_t CodePage : {65001u, 932u, 20932u, 1200u, 1201u})
        Owned.push_back(CodePageToEncoding(CodePage));
    auto EncodingOf = [&](uint32_t CodePage) {
        for (const auto& E : Owned)
            if (E->CodePage() == CodePage)
                return E.get();
        return static_cast<TEncoding*>(nullptr);
    };
    int Yes = 0, No = 0;
    for (const auto& P : Patterns) {
        const auto Prefilter = TBytePrefilter::Create(*Compile(P.Pattern, P.IgnoreCase));
        ASSERT_NE(Prefilter, nullptr);
        for (const QByteArray& Bytes : Inputs) {
            for (const auto& Set : Sets) {
                std::vector<const TEncoding*> Encodings;
                bool Each = false;
                for (const uint32_t CodePage : Set) {
                    Encodings.push_back(EncodingOf(CodePage));
                    Each = Each || Prefilter->MayMatch(*Encodings.back(), Bytes.constData(), Bytes.size());
                }
                EXPECT_EQ(Prefilter->MayMatchAny(Encodings, Bytes.constData(), Bytes.size()), Each)
                    << P.Pattern << " in " << Bytes.toHex().constData() << ", " << Set.size() << " code pages";
                ++(Each ? Yes : No);
            }
        }
    }
    // Both answers occur.
    EXPECT_GT(Yes, 0);
    EXPECT_GT(No, 0);
}

// A file found to hold the forms of one code page need not be asked again
// about another with the same forms: ASCII text alike in UTF-8, Shift_JIS
// and EUC-JP, Japanese text not, and ISO-2022-JP only about itself.
TEST(SearchPrefilter, TellsWhereTheSameFormsAreLookedFor)
{
    struct {
        const char* Pattern;
        uint32_t A, B;
        bool Same;
    } const Cases[] = {
        {"(open|read)x", 65001, 932, true},
        {"(open|read)x", 932, 20932, true},
        {"(open|read)x", 65001, 1200, false},
        {"(open|read)x", 50220, 65001, false},
        {"(open|read)x", 50220, 50220, true},
        {"日本", 65001, 932, false},
        {"日本", 932, 932, true},
        {"日本x", 20932, 51932, true},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::string(C.Pattern) + " " + std::to_string(C.A) + " " + std::to_string(C.B));
        const auto Prefilter = TBytePrefilter::Create(*Compile(C.Pattern, false));
        ASSERT_NE(Prefilter, nullptr);
        EXPECT_EQ(Prefilter->SameForms(*CodePageToEncoding(C.A), *CodePageToEncoding(C.B)), C.Same);
    }
    // And MayMatchAny tells which code page's forms it found.
    const auto Prefilter = TBytePrefilter::Create(*Compile("日本", false));
    const auto Utf8 = CodePageToEncoding(65001), ShiftJis = CodePageToEncoding(932);
    const TEncoding* Both[] = {Utf8.get(), ShiftJis.get()};
    const QByteArray Bytes = "x \x93\xFA\x96\x7B";
    uint32_t Yes = 0;
    EXPECT_TRUE(Prefilter->MayMatchAny(Both, Bytes.constData(), Bytes.size(), &Yes));
    EXPECT_EQ(Yes, 932u);
}

// In ISO-2022-JP one text has many byte forms; only files whose escapes
// cannot split the text may be skipped. 日 is 46 7C and 本 4B 5C in JIS X 0208.
#define ESC "\x1B"
TEST(SearchPrefilter, SkipsIso2022JpOnlyWhereNoEscapeCanSplitTheText)
{
    const TCase Cases[] = {
        {"present plainly", "hello", false, 50220, ESC "$BF|K\\" ESC "(B hello", true},
        {"absent, kanji around", "hello", false, 50220, ESC "$BF|K\\" ESC "(B hallo " ESC "$@F|" ESC "(B", false},
        {"absent, ending in kanji", "hello", false, 50220, "hallo " ESC "$BF|K\\", false},
        {"kanji bytes spell the needle", "hello", false, 50220, ESC "$Bhello!" ESC "(B", true},
        {"absent, case ignored", "Hello", true, 50220, "HALLO" ESC "$BF|" ESC "(B", false},
        {"present, case ignored", "Hello", true, 50220, "HELLO" ESC "$BF|" ESC "(B", true},
        {"split by a redundant ESC ( B", "hello", false, 50220, "hel" ESC "(Blo", true},
        {"split by ESC ( B at the start", "hello", false, 50220, ESC "(Bhel" ESC "(Blo", true},
        {"split by ESC ( J", "hello", false, 50220, "hel" ESC "(Jlo" ESC "(B", true},
        {"split by an empty kanji run", "hello", false, 50220, "hel" ESC "$B" ESC "(Blo", true},
        {"split by an empty kana run", "hello", false, 50220, "hel" ESC "(I" ESC "(Blo", true},
        {"split by SO and SI", "hello", false, 50220, "hel\x0E\x0Flo", true},
        {"line break ends a kanji run", "hello", false, 50220, ESC "$BF|\nhel" ESC "(Blo", true},
        {"yen sign in JIS-Roman", "a¥b", false, 50220, ESC "(Ja\\b" ESC "(B", true},
        {"half-width kana", "ｱｲ", false, 50220, ESC "(I12" ESC "(B", true},
        {"kanji split by ESC $ B again", "日本", false, 50220, ESC "$BF|" ESC "$BK\\" ESC "(B", true},
        {"kanji split by ESC $ @", "日本", false, 50220, ESC "$BF|" ESC "$@K\\" ESC "(B", true},
        {"kanji present", "日本", false, 50220, "a " ESC "$BF|K\\" ESC "(B b", true},
        {"kanji present after ESC $ @", "日本", false, 50220, ESC "$@F|K\\" ESC "(B", true},
        {"kanji absent", "日本", false, 50220, "a " ESC "$BF|F|" ESC "(B b", false},
        {"kanji apart", "日本", false, 50220, ESC "$BF|" ESC "(Bx" ESC "$BK\\" ESC "(B", false},
        {"kanji text's bytes in ASCII", "日本", false, 50220, "F|K\\", true},
        {"kanji absent, case ignored", "日本x", true, 50220, "X" ESC "$BF|F|" ESC "(B", false},
        {"kanji and ASCII, both present", "日本hello", false, 50220, ESC "$BF|K\\" ESC "(Bhello", true},
        {"kanji and ASCII, kanji absent", "日本語x", false, 50220, ESC "$BF|K\\" ESC "(Bx", false},
        {"a character without a JIS X 0208 form", "丂", false, 50220, ESC "$BF|" ESC "(B", true},
        {"kanji and ASCII, ASCII absent", "日本hello", false, 50220, ESC "$BF|K\\" ESC "(Bhallo", false},
        {"kanji and ASCII, ASCII split", "日本hello", false, 50220, ESC "$BF|K\\" ESC "(Bhel" ESC "(Blo", true},
        {"8-bit bytes", "hello", false, 50220, "hallo \xB1", true},
        {"cut escape at the end", "hello", false, 50220, "hallo " ESC "$", true},
        {"alternatives, none", "(hello|world)x", false, 50220, "worl dx" ESC "$BF|" ESC "(B", false},
        {"alternatives, one split", "(hello|world)x", false, 50220, "worl" ESC "(Bdx", true},
        // The same tests inside stretches and runs of more than 16 bytes.
        {"absent, long text", "hello", false, 50220,
         "0123456789abcdefghijklmnopqrstuvwxyz hallo " ESC "$BF|K\\F|K\\F|K\\F|K\\F|K\\F|K\\" ESC "(B", false},
        {"8-bit byte early in a long ASCII stretch", "hello", false, 50220, "abc\xB1" "0123456789abcdefghijklmnopqrstuvwxyz hallo", true},
        {"SI early in a long ASCII stretch", "hello", false, 50220, "abcdefg\x0F" "0123456789abcdefghijklmnopqrstuvwxyz hallo", true},
        {"line break early in a long kanji run", "hello", false, 50220,
         "hel" ESC "$BF|\r\nK\\F|K\\F|K\\F|K\\F|K\\F|K\\F|K\\" ESC "(Blo", true},
        {"DEL early in a long kanji run", "hello", false, 50220,
         "hel" ESC "$BF|\x7F!K\\F|K\\F|K\\F|K\\F|K\\F|K\\F|K\\" ESC "(Blo", true},
        {"8-bit byte early in a long kanji run", "hello", false, 50220,
         "hel" ESC "$BF|\xA1!K\\F|K\\F|K\\F|K\\F|K\\F|K\\F|K\\" ESC "(Blo", true},
    };
    for (const auto& C : Cases)
        Check(C);
}

// Random mixes of escapes, shifts, ASCII and kanji: whenever the decoded text
// holds a match, the file must pass.
TEST(SearchPrefilter, NeverHidesAnIso2022JpMatch)
{
    // Mostly what plain files hold, so that many of them get skipped, with
    // now and then what makes a file not plain.
    const char* Plain[] = {ESC "(B", ESC "$B", ESC "$@", "\n", "a", "b", "A", "c", " ", "ab", "ba", "F|", "K\\"};
    const char* Other[] = {ESC "(J", ESC "(I", ESC "$(D", ESC "(", ESC, "\x0E", "\x0F", "\r", "\\", "~", "\xA1", "\x1B$"};
    const struct {
        const char* Pattern;
        bool IgnoreCase;
    } Patterns[] = {{"ab", false}, {"abc", true}, {"bab", false}, {"a b", false}, {"(ab|ca)b", false}, {"日本", false}};
    const auto Encoding = CodePageToEncoding(50220);
    std::mt19937 Random(2022);
    for (int Round = 0; Round < 2000; ++Round) {
        QByteArray Bytes;
        const int Count = int(Random() % 12);
        for (int I = 0; I < Count; ++I)
            Bytes += Random() % 8 ? Plain[Random() % std::size(Plain)] : Other[Random() % std::size(Other)];
        for (const auto& P : Patterns) {
            const auto Compiled = Compile(P.Pattern, P.IgnoreCase);
            if (!Matches(Compiled, *Encoding, Bytes))
                continue;
            const auto Prefilter = TBytePrefilter::Create(*Compiled);
            ASSERT_NE(Prefilter, nullptr);
            ASSERT_TRUE(Prefilter->MayMatch(*Encoding, Bytes.constData(), Bytes.size()))
                << P.Pattern << " in " << Bytes.toHex(' ').toStdString();
        }
    }
}

// The skip above rests on this: no JIS X 0208 pair decodes to ASCII.
TEST(SearchPrefilter, NoIso2022JpPairDecodesToAscii)
{
    QByteArray Bytes = ESC "$B";
    for (int First = 0x21; First <= 0x7E; ++First)
        for (int Second = 0x21; Second <= 0x7E; ++Second)
            Bytes += QByteArray(1, char(First)) + char(Second);
    Bytes += ESC "(B";
    const QString Text = DecodeToSearchText(*CodePageToEncoding(50220), Bytes);
    ASSERT_GE(Text.size(), 94 * 94);
    for (qsizetype I = 0; I < 94 * 94; ++I)  // one character a pair, then the line's end
        ASSERT_GE(Text[I].unicode(), 0x80) << I;
}

// ASCII text is looked for in Shift_JIS and EUC-JP as its own bytes, without
// the table of every code's character: right only while no other code of
// theirs decodes to an ASCII character.
TEST(SearchPrefilter, OnlyAsciiBytesDecodeToAsciiInShiftJisAndEucJp)
{
    for (const uint32_t CodePage : {932u, 20932u}) {
        SCOPED_TRACE(CodePage);
        const auto Encoding = CodePageToEncoding(CodePage);
        std::vector<QByteArray> Codes;
        for (int B = 0; B < 256; ++B)
            Codes.push_back(QByteArray(1, char(B)));
        for (int Lead = 0x80; Lead <= 0xFF; ++Lead)
            for (int Trail = 0x40; Trail <= 0xFF; ++Trail) {
                Codes.push_back(QByteArray(1, char(Lead)) + char(Trail));
                if (CodePage == 20932 && Lead >= 0xA1)
                    Codes.push_back("\x8F" + QByteArray(1, char(Lead)) + char(Trail));
            }
        for (const QByteArray& Code : Codes) {
            const QString Text = Encoding->GetString(Code.constData(), Code.size());
            if (uint8_t(Code[0]) < 0x80) {
                ASSERT_EQ(Text, QString(QChar(Code[0]))) << Code.toHex().constData();
            } else if (Text.size() == 1 && Text[0].unicode() < 0x80) {
                ASSERT_EQ(Code, QByteArray(1, char(Text[0].unicode()))) << Code.toHex().constData();
            }
        }
    }
}

// A character beyond ASCII is looked for in its one byte form: the one code
// that decodes to it, in every code page where one text has one form. A
// character that several codes decode to has no needle.
TEST(SearchPrefilter, NeedlesAreTheOneCodeThatDecodesToTheCharacter)
{
    for (const uint32_t CodePage : {932u, 20932u, 50220u}) {
        SCOPED_TRACE(CodePage);
        const auto Encoding = CodePageToEncoding(CodePage);
        std::vector<QByteArray> Codes;
        if (CodePage == 50220) {
            for (int First = 0x21; First <= 0x7E; ++First)
                for (int Second = 0x21; Second <= 0x7E; ++Second)
                    Codes.push_back(QByteArray(1, char(First)) + char(Second));
        } else {
            for (int Lead = 0x80; Lead <= 0xFF; ++Lead) {
                Codes.push_back(QByteArray(1, char(Lead)));
                for (int Trail = 0x40; Trail <= 0xFF; ++Trail) {
                    Codes.push_back(QByteArray(1, char(Lead)) + char(Trail));
                    if (CodePage == 20932 && Lead >= 0xA1)
                        Codes.push_back("\x8F" + QByteArray(1, char(Lead)) + char(Trail));
                }
            }
        }
        std::map<char16_t, std::set<QByteArray>> Forms;
        for (const QByteArray& Code : Codes) {
            const QByteArray Bytes = CodePage == 50220 ? ESC "$B" + Code + ESC "(B" : Code;
            const QString Text = Encoding->GetString(Bytes.constData(), Bytes.size());
            if (Text.size() == 1 && Text[0].unicode() >= 0x80 && Text[0] != QChar(0xFFFD))
                Forms[Text[0].unicode()].insert(Code);
        }
        ASSERT_GT(Forms.size(), 6000u);
        // Characters of one form as the alternatives of one prefilter, in turn.
        QStringList Single;
        for (const auto& [Character, Set] : Forms)
            if (Set.size() == 1)
                Single.append(QString(QChar(Character)));
        const TBytePrefilter All({Single}, false);
        const std::vector<TBytePrefilter::TNeedle> Needles = All.LineNeedlesFor(*Encoding);
        ASSERT_EQ(Needles.size(), CodePage == 50220 ? 0u : size_t(Single.size()));
        size_t Next = 0;
        int Asked = 0;
        for (const auto& [Character, Set] : Forms) {
            if (CodePage != 50220) {
                if (Set.size() == 1) {
                    ASSERT_EQ(Needles[Next++].Bytes, *Set.begin()) << std::hex << int(Character);
                } else {
                    const TBytePrefilter One(QString(QChar(Character)), false);
                    ASSERT_EQ(One.NeedleFor(*Encoding).Bytes, QByteArray()) << std::hex << int(Character);
                }
                continue;
            }
            // ISO-2022-JP gives out no needle alone: asked through MayMatch,
            // about a file without the character, for some of them.
            if (Set.size() == 1 && ++Asked % 16)
                continue;
            const TBytePrefilter One(QString(QChar(Character)), false);
            const QByteArray Absent = Set.count("!!") ? ESC "$B!\"" ESC "(B" : ESC "$B!!" ESC "(B";
            ASSERT_EQ(One.MayMatch(*Encoding, Absent.constData(), Absent.size()), Set.size() > 1)
                << std::hex << int(Character);
            const QByteArray Present = ESC "$B" + *Set.begin() + ESC "(B";
            ASSERT_TRUE(One.MayMatch(*Encoding, Present.constData(), Present.size())) << std::hex << int(Character);
        }
    }
}

// An ISO-2022-JP line may begin in any mode: no line needles there.
TEST(SearchPrefilter, NoLineNeedlesForIso2022Jp)
{
    const auto Prefilter = TBytePrefilter::Create(*Compile("hello", false));
    ASSERT_NE(Prefilter, nullptr);
    EXPECT_TRUE(Prefilter->LineNeedlesFor(*CodePageToEncoding(50220)).empty());
    EXPECT_FALSE(Prefilter->LineNeedlesFor(*CodePageToEncoding(65001)).empty());
}
#undef ESC

// Only alternatives that every match must pass through count.
TEST(SearchPrefilter, FindsTheAlternativesEveryMatchPassesThrough)
{
    struct TCase {
        QString Pattern;
        QStringList Expected;
    };
    const TCase Cases[] = {
        {"(open|read)x", {"open", "read"}},
        {"(?:ab|cd)+e", {"ab", "cd"}},
        {"\\((ab|c d)\\)", {"ab", "c d"}},
        {"[|(]x(ab|cd)", {"ab", "cd"}},
        {TVBRegexp::WholeWordPattern("(ab|cd)e"), {"ab", "cd"}},
        {"(ab|cd)?e", {}},
        {"(ab|cd)*", {}},
        {"(ab|cd){0,1}", {}},
        {"x|(ab|cd)", {}},
        {"((ab|cd))", {"ab", "cd"}},
        {"(a.c|d)", {"a", "d"}},
        {"(ab|)", {}},
        {"(?i)(ab|cd)", {}},
        {"(?=q)(ab|cd)", {"ab", "cd"}},
        {"\\Q(ab|cd)\\E", {}},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(TBytePrefilter::RequiredAlternatives(C.Pattern), C.Expected) << C.Pattern.toStdString();
    }
}

}  // namespace

// Find scans many places a step: the first place must come out wherever it
// lies (in a step, across steps, in the last bytes), and places where only
// some of the needle's bytes agree must not.
TEST(SearchPrefilter, FindGivesTheFirstPlaceWhereverItLies)
{
    const auto Encoding = CodePageToEncoding(65001);
    for (const bool Fold : {false, true}) {
        const TBytePrefilter Prefilter(QStringLiteral("posix_fadvise"), Fold);
        const TBytePrefilter::TNeedle Needle = Prefilter.NeedleFor(*Encoding);
        ASSERT_EQ(Needle.Bytes, QByteArray("posix_fadvise"));
        auto Naive = [&](const QByteArray& Hay) -> qsizetype {
            for (qsizetype At = 0; At + Needle.Bytes.size() <= Hay.size(); ++At) {
                const QByteArray Part = Hay.mid(At, Needle.Bytes.size());
                if (Fold ? Part.toLower() == Needle.Bytes : Part == Needle.Bytes)
                    return At;
            }
            return -1;
        };
        std::mt19937 Random(Fold ? 7 : 11);
        for (const qsizetype Size : {13, 40, 77, 128, 200, 333}) {
            // Near misses everywhere: the needle with one byte changed.
            QByteArray Hay(Size, 'x');
            for (qsizetype At = 0; At + 13 <= Size; At += 13) {
                QByteArray Miss = "posix_fadvise";
                Miss[qsizetype(Random() % 13)] = '#';
                Hay.replace(At, 13, Miss);
            }
            EXPECT_EQ(TBytePrefilter::Find(Needle, Hay.constData(), Hay.size()), -1) << Size;
            for (qsizetype At = 0; At + 13 <= Size; ++At) {
                QByteArray With = Hay;
                With.replace(At, 13, Fold && At % 2 ? "POSIX_FADVISE" : "posix_fadvise");
                EXPECT_EQ(TBytePrefilter::Find(Needle, With.constData(), With.size()), Naive(With))
                    << "size " << Size << " at " << At << " fold " << Fold;
            }
        }
    }
}
