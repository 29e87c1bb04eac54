// The byte test that lets the worker skip files: it must never skip a file
// that holds a match, and it should skip one whose bytes lack the required text.
#include "search/MLangUtils.h"
#include "search/SearchPrefilter.h"
#include "search/VBRegexp.h"

#include <gtest/gtest.h>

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
        {"ISO-2022-JP has many byte forms: no byte test", "日本", false, 50220, "plain", true},
        {"one of the alternatives", "(open|read|write|close)[a-z]*\\(", false, 65001, "x = write(1)", true},
        {"none of the alternatives", "(open|read|write|close)[a-z]*\\(", false, 65001, "x = wrote(1); opne; rea d", false},
        {"alternatives, case ignored", "(?:Open|Close)x", true, 65001, "CLOSEX", true},
        {"alternatives, case ignored, none", "(?:Open|Close)x", true, 65001, "OPNE CLSOE", false},
        {"alternatives in Shift-JIS", "x(日本|東京)", false, 932, "x\x93\x8C\x8B\x9E", true},
        {"alternatives in Shift-JIS, none", "x(日本|東京)", false, 932, "x\x93\xFA\x8B\x9E", false},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        TVBRegexp Regexp;
        Regexp.SetPattern(QString::fromUtf8(C.Pattern));
        Regexp.SetIgnoreCase(C.IgnoreCase);
        const auto Compiled = Regexp.Compile();
        // A file that matches must never be skipped.
        const auto Encoding = CodePageToEncoding(C.CodePage);
        const QString Text = DecodeToSearchText(*Encoding, C.Bytes);
        TPatternScanner Scanner(Compiled);
        const bool Matches = Scanner.Scan(reinterpret_cast<const char16_t*>(Text.utf16()), Text.size(),
                                          [](qsizetype, qsizetype) { return false; }) > 0;
        if (Matches) {
            ASSERT_TRUE(C.MayMatch) << "the case itself is wrong";
        }

        const auto Prefilter = TBytePrefilter::Create(*Compiled);
        ASSERT_NE(Prefilter, nullptr);
        EXPECT_EQ(Prefilter->MayMatch(*Encoding, C.Bytes.constData(), C.Bytes.size()), C.MayMatch);
    }
}

// Only a group that every match must pass through gives alternatives.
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
        {"((ab|cd))", {}},
        {"(a.c|d)", {}},
        {"(ab|)", {}},
        {"(?i)(ab|cd)", {}},
        {"(?=q)(ab|cd)", {}},
        {"\\Q(ab|cd)\\E", {}},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(TBytePrefilter::RequiredAlternatives(C.Pattern), C.Expected) << C.Pattern.toStdString();
    }
}

}  // namespace
