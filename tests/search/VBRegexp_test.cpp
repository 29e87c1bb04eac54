/*
 * Tests TVBRegexp, a component that searches text either with a regular expression or with the
 * literal path, under the Global, IgnoreCase and MultiLine options. Most cases are tables run
 * through CheckSpans, which turns Execute's matches into "first/length" text and checks Test
 * against it. The tests cover how CR, LF and CR LF end lines, how `\n` is rewritten, Unicode case
 * folding, empty matches, lone surrogates, errors that report pattern offsets, groups, Replace,
 * and the fallback when the engine fails. They also cover TPatternScanner over one compiled
 * pattern shared across threads, scans run in steps, and the facts a compiled pattern gives a
 * prefilter.
 */
#include "search/Texts.h"
#include "search/VBRegexp.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <thread>

// Readable failures for texts.
void PrintTo(const QString& Text, std::ostream* Out)
{
    *Out << '"' << Text.toStdString() << '"';
}

namespace {

// Matches as "first/length" pairs separated by blanks, e.g. "0/2 4/1".
QString Spans(const TMatches& Matches)
{
    // With no matches the joined text is empty, so an expected "" in a table means nothing was
    // found.
    QStringList Parts;
    for (const TMatch& Match : Matches)
        Parts << QStringLiteral("%1/%2").arg(Match.FirstIndex()).arg(Match.Length());
    return Parts.join(u' ');
}

// The defaults are Global on and the rest off, so Plain below is simply a default-constructed
// TOptions.
struct TOptions {
    bool Global = true;
    bool IgnoreCase = false;
    bool MultiLine = false;
};

// Lets a table row carry all three switches in one TOptions and apply them together with the
// pattern.
void Configure(TVBRegexp& Regexp, const QString& Pattern, TOptions Options)
{
    Regexp.SetPattern(Pattern);
    Regexp.SetGlobal(Options.Global);
    Regexp.SetIgnoreCase(Options.IgnoreCase);
    Regexp.SetMultiLine(Options.MultiLine);
}

struct TSpanCase {
    const char16_t* Pattern;
    TOptions Options;
    const char16_t* Text;
    const char16_t* Expected;  // Spans() of Execute
};

// Literal picks the literal path through SetUsesRegexp(!Literal). Test must agree with Execute: it
// is expected true exactly when the expected spans are non-empty. For example, "AB" without
// IgnoreCase over "xabyAb" expects "" and so Test false.
void CheckSpans(const TSpanCase& Case, bool Literal = false)
{
    TVBRegexp Regexp;
    Regexp.SetUsesRegexp(!Literal);
    Configure(Regexp, QString::fromUtf16(Case.Pattern), Case.Options);
    const QString Text = QString::fromUtf16(Case.Text);
    // Names the pattern and text in any failure, since every case runs inside one loop.
    SCOPED_TRACE((u"pattern "_qs + Regexp.Pattern() + u" over "_qs + Text).toStdString());
    EXPECT_EQ(Spans(*Regexp.Execute(Text)), QString::fromUtf16(Case.Expected));
    EXPECT_EQ(Regexp.Test(Text), QString::fromUtf16(Case.Expected) != QString());
}

// Plain finds every match, First stops after the first, Caseless adds IgnoreCase and Lines adds
// MultiLine.
constexpr TOptions Plain{};
constexpr TOptions First{false, false, false};
constexpr TOptions Caseless{true, true, false};
constexpr TOptions Lines{true, false, true};

TEST(VBRegexpTest, OptionsAndLineEnds)
{
    // Line ends are traced on "a\r\nb\r\n" (indexes a0 CR1 LF2 b3 CR4 LF5). Plain "$" gives 4/0
    // before the final CR LF and 6/0 at the end. Lines adds 1/0 before the first CR, and "^" gives
    // 0/0 and 3/0 after the LF. No position between a CR and its LF is reported.
    const TSpanCase Cases[] = {
        {u"ab", Plain, u"xabyab", u"1/2 4/2"},
        {u"ab", First, u"xabyab", u"1/2"},
        {u"AB", Plain, u"xabyAb", u""},
        {u"AB", Caseless, u"xabyAb", u"1/2 4/2"},
        {u"^b", Plain, u"a\r\nb\r\n", u""},
        {u"^b", Lines, u"a\r\nb\r\n", u"3/1"},
        {u"^b", Lines, u"a\rb\nb", u"2/1 4/1"},  // a CR or an LF alone ends a line too
        // "$" without MultiLine: the end, and before the line break that ends the text.
        {u"a$", Plain, u"a\r\nb\r\na\r\n", u"6/1"},
        {u"a$", Lines, u"a\r\nb\r\na\r\n", u"0/1 6/1"},
        {u"$", Plain, u"a\r\nb\r\n", u"4/0 6/0"},
        {u"$", Lines, u"a\r\nb\r\n", u"1/0 4/0 6/0"},
        {u"^", Lines, u"a\r\nb\r\n", u"0/0 3/0"},
        {u".", Plain, u"a\r\n\rb\nc", u"0/1 4/1 6/1"},
        {u"a.b", Plain, u"a\rb a\nb a\r\nb axb", u"13/3"},
        {u"\\R", Plain, u"a\r\nb\rc\nd", u"1/2 4/1 6/1"},
        {u"\\R", Plain, u"a\u2028b\vc\r\n", u"5/2"},  // only CR LF, CR and LF break lines
        {u"\\w+", Plain, u"日本語 テスト、abc", u"0/3 4/3 8/3"},
        {u"\\u3042+", Plain, u"xああy", u"1/2"},
        {u"\\Q\\u3042\\E|\\Q\\\\E\\u3042", Plain, u"\\u3042 \\あ", u"0/6 7/2"},
    };
    for (const TSpanCase& Case : Cases)
        CheckSpans(Case);
}

TEST(VBRegexpTest, IgnoreCaseCoversUnicode)
{
    // Case folding reaches beyond ASCII: fullwidth letters, accented Latin, all three sigma forms,
    // Cyrillic, and a Deseret pair whose match spans two UTF-16 units (0/2).
    const TSpanCase Cases[] = {
        {u"ｆ", Caseless, u"Ｆｆf", u"0/1 1/1"},
        {u"ｆ", Plain, u"Ｆｆf", u"1/1"},
        {u"ä", Caseless, u"ÄäA", u"0/1 1/1"},
        {u"σ", Caseless, u"Σσςs", u"0/1 1/1 2/1"},
        {u"дом", Caseless, u"ДОМ Дом", u"0/3 4/3"},
        {u"\U00010428", Caseless, u"\U00010400", u"0/2"},  // Deseret, outside the BMP
    };
    for (const TSpanCase& Case : Cases)
        CheckSpans(Case);
}

TEST(VBRegexpTest, EmptyMatchesMoveOnByWholeCharacters)
{
    // Empty matches step by whole characters. "(?:)" over an emoji then "a" gives 0/0, 2/0 and
    // 3/0, never 1/0 inside the surrogate pair. "x*" over "a\r\nb" skips index 2, between CR and
    // LF.
    const TSpanCase Cases[] = {
        {u"x*", Plain, u"ab", u"0/0 1/0 2/0"},
        {u"a*", Plain, u"baa", u"0/0 1/2 3/0"},
        {u"x*", Plain, u"a\r\nb", u"0/0 1/0 3/0 4/0"},
        {u"(?:)", Plain, u"\U0001F600a", u"0/0 2/0 3/0"},
        {u"\\b", Plain, u"ab cd", u"0/0 2/0 3/0 5/0"},
        // Empty matches between CR and LF are never reported; a non-empty
        // match there is.
        {u"(?=\\x0a)", Plain, u"a\r\nb", u""},
        {u"(?<=\\r)", Plain, u"a\r\nb\rc", u"5/0"},
        {u"^|\\x0a", Lines, u"a\r\nb", u"0/0 2/1 3/0"},
        {u"x*", First, u"ab", u"0/0"},
    };
    for (const TSpanCase& Case : Cases)
        CheckSpans(Case);
}

// A grep user's \\n is a line break: CR LF, LF or CR, CR LF as one; the
// match's positions are those of the text searched.
TEST(VBRegexpTest, NewlineMatchesAnyLineBreak)
{
    // Traced: "a\\nb" over "a\r\nb a\nb a\rb a\n\rb" matches 0/4 (CR LF as one), 5/3 and 9/3. It
    // misses the last "a\n\rb", because LF followed by CR is two breaks, not one.
    const TSpanCase Cases[] = {
        {u"a\\nb", Plain, u"a\r\nb a\nb a\rb a\n\rb", u"0/4 5/3 9/3"},
        {u"\\n", Plain, u"a\r\nb\nc\rd", u"1/2 4/1 6/1"},
        {u"ERROR.*\\n.*指定", Plain, u"ERROR x\r\ny 指定\r\n", u"0/13"},
        {u"a\nb", Plain, u"a\r\nb", u"0/4"},  // a line feed typed into the pattern
        {u"\\n{2}", Plain, u"a\r\n\r\nb", u"1/4"},
        {u"a\\r\\nb", Plain, u"a\r\nb", u"0/4"},
        {u"b$\\n^c", Lines, u"ab\r\ncd", u"1/4"},
        {u"(?=\\n)", Plain, u"a\r\nb", u"1/0"},
        // Classes: a lone \\n also means CR.
        {u"[^\\n]+", Plain, u"ab\r\ncd", u"0/2 4/2"},
        {u"[\\n]", Plain, u"a\r\nb\nc", u"1/2 4/1"},
        {u"[\\n ]+", Plain, u"a \r\n b", u"1/4"},
        {u"[\\x01-\\n]", Plain, u"\r\n", u"1/1"},  // a range is left as it is
        {u"a\\n\\nb", Plain, u"a\r\nb a\r\n\r\nb", u"5/6"},  // CR LF is never two
        {u"[\\n]{2}", Plain, u"a\r\nb\r\n\r\nc", u"4/4"},
        // Lookbehinds get one branch per kind of line break.
        {u"(?<=a\\n)b", Plain, u"a\r\nb a\nb a\rb", u"3/1 7/1 11/1"},
        {u"(?<=\\n)b|(?<!x\\n\\u0063)d", Plain, u"a\r\nb a\rb x\r\ncd c\rd", u"3/1 7/1 17/1"},
        {u"(?<=[\\n])b", Plain, u"a\r\nb a\rb", u"3/1 7/1"},
        // Where \\n keeps its meaning: a lookbehind with a group that
        // captures, quoting, extended mode.
        {u"(?<=(a)\\n)b", Plain, u"a\r\nb a\nb a\rb", u"7/1"},
        {u"\\Q\\n\\E", Plain, u"a\\nb", u"1/2"},
        {u"(?x)a\\n b", Plain, u"a\nb a\r\nb", u"0/3"},
    };
    for (const TSpanCase& Case : Cases)
        CheckSpans(Case);
}

TEST(VBRegexpTest, LoneSurrogatesNeverMatch)
{
    // Indexes: a0, lone D800 at 1, b2, lone DC00 at 3, c4, emoji 5-6, lone D83D at 7. So "." gives
    // 0/1 2/1 4/1 5/2, skipping every lone surrogate, and "[^x]+" breaks at each of them.
    const QString Lone = u"a"_qs + QChar(0xD800) + u"b"_qs + QChar(0xDC00) + u"c\U0001F600"_qs + QChar(0xD83D);
    const struct {
        const char16_t* Pattern;
        const char16_t* Expected;
    } Cases[] = {
        {u"a.b", u""},
        {u".", u"0/1 2/1 4/1 5/2"},
        {u"[^x]+", u"0/1 2/1 4/3"},
        {u"b.c", u""},
        {u"\\X", u"0/1 2/1 4/1 5/2"},
    };
    TVBRegexp Regexp;
    for (const auto& Case : Cases) {
        Regexp.SetPattern(QString::fromUtf16(Case.Pattern));
        SCOPED_TRACE(Regexp.Pattern().toStdString());
        EXPECT_EQ(Spans(*Regexp.Execute(Lone)), QString::fromUtf16(Case.Expected));
    }
    // Folding lone surrogates must not make them match either: "B" ignoring case finds only the b
    // at 2.
    Regexp.SetIgnoreCase(true);
    Regexp.SetPattern(u"B"_qs);
    EXPECT_EQ(Spans(*Regexp.Execute(Lone)), u"2/1"_qs);
}

TEST(VBRegexpTest, BadPatternFailsAtFirstUseWithOffset)
{
    const struct {
        const char16_t* Pattern;
        int Offset;
        const char* EngineText;
    } Cases[] = {
        {u"ab(cd", 5, "missing closing parenthesis"},
        {u"a[bc", 4, "missing terminating ] for character class"},
        {u"*a", 0, "quantifier does not follow a repeatable item"},
        // Offsets of the pattern as written, after \\u and \\n were rewritten.
        {u"\\u3042\\u3044(", 13, "missing closing parenthesis"},
        {u"\\n[\\n]\\u3042(", 13, "missing closing parenthesis"},
        {u"[^\\n]\\n(", 8, "missing closing parenthesis"},
    };
    for (const auto& Case : Cases) {
        TVBRegexp Regexp;
        SCOPED_TRACE(Case.EngineText);
        ASSERT_NO_THROW(Regexp.SetPattern(QString::fromUtf16(Case.Pattern)));
        // The expected message fills TextBadPattern's first argument with the offset and its
        // second with the engine's own text.
        const QString Expected = QString::fromUtf16(TextBadPattern).arg(Case.Offset).arg(QLatin1String(Case.EngineText));
        // Every entry point that needs the compiled pattern must fail with the same message.
        const std::function<void()> Calls[] = {
            [&] { Regexp.Execute(u"abc"_qs); },
            [&] { Regexp.Test(u"abc"_qs); },
            [&] { Regexp.Replace(u"abc"_qs, u"x"_qs); },
            [&] { Regexp.Compile(); },
        };
        for (const auto& Call : Calls) {
            try {
                Call();
                ADD_FAILURE() << "no exception";
            } catch (const ERegexpException& Error) {
                EXPECT_EQ(Error.Message(), Expected);
            }
        }
        // The component stays usable.
        Regexp.SetPattern(u"b"_qs);
        // After a failed compile, a new good pattern works on the same object.
        EXPECT_EQ(Spans(*Regexp.Execute(u"abc"_qs)), u"1/1"_qs);
    }
}

TEST(VBRegexpTest, GroupsAndListBounds)
{
    TVBRegexp Regexp;
    // Traced over "a12 bx3": the first match a12 has groups a, none, 12 and 2. Group items are
    // zero-based here, and a repeated group such as (\d) keeps its last repetition, "2".
    Regexp.SetPattern(u"(\\w)(x)?((\\d)+)"_qs);
    const auto Matches = Regexp.Execute(u"a12 bx3"_qs);
    ASSERT_EQ(Spans(*Matches), u"0/3 4/3"_qs);
    const TSubMatches& Groups = Matches->GetItem(0).SubMatches();
    ASSERT_EQ(Groups.Count(), 4);
    EXPECT_EQ(Groups.GetItem(0), u"a"_qs);
    EXPECT_EQ(Groups.GetItem(1), QString());  // took no part
    EXPECT_EQ(Groups.GetItem(2), u"12"_qs);
    EXPECT_EQ(Groups.GetItem(3), u"2"_qs);
    EXPECT_EQ(Matches->GetItem(1).SubMatches().GetItem(1), u"x"_qs);
    EXPECT_EQ(Matches->GetItem(1).Value(), u"bx3"_qs);

    // Indexes below zero or at Count and above throw EListError in both lists.
    EXPECT_THROW(Groups.GetItem(4), EListError);
    EXPECT_THROW(Groups.GetItem(-1), EListError);
    EXPECT_THROW(Matches->GetItem(2), EListError);
    EXPECT_THROW(Matches->GetItem(-1), EListError);

    // A default TMatch reports FirstIndex -1, length 0, an empty value and no groups.
    const TMatch Fresh;
    EXPECT_EQ(Fresh.FirstIndex(), -1);
    EXPECT_EQ(Fresh.Length(), 0);
    EXPECT_EQ(Fresh.Value(), QString());
    EXPECT_EQ(Fresh.SubMatches().Count(), 0);
}

TEST(VBRegexpTest, ReplaceExpandsReferences)
{
    // Reference rules traced. With one group, "$10$01" reads as $1 then "0", then $01, giving
    // "ab0bc". With ten groups, "$10" is group 10 and "$11" is $1 then "1", giving "ja1". "$0",
    // "$2" with no second group, "$x" and a trailing "$" stay as written, and an unset group such
    // as $2 in "(a)|(b)" adds nothing.
    const struct {
        const char16_t* Pattern;
        bool Global;
        const char16_t* Text;
        const char16_t* Substr;
        const char16_t* Expected;
    } Cases[] = {
        {u"(\\w+)@(\\w+)", true, u"a@b c@d", u"$2@$1", u"b@a d@c"},
        {u"(\\w+)@(\\w+)", false, u"a@b c@d", u"$2@$1", u"b@a c@d"},
        {u"b", true, u"abc", u"[$&|$`|$'|$$]", u"a[b|a|c|$]c"},
        {u"(b)", true, u"abc", u"$0$2$x$", u"a$0$2$x$c"},
        {u"(b)", true, u"abc", u"$10$01", u"ab0bc"},
        {u"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", true, u"abcdefghij", u"$10$11", u"ja1"},
        {u"(a)|(b)", true, u"ab", u"[$2]", u"[][b]"},
        {u"x*", true, u"ab", u"-", u"-a-b-"},
        {u"x", true, u"abc", u"-", u"abc"},
        {u"^", true, u"ab", u"-", u"-ab"},
    };
    TVBRegexp Regexp;
    for (const auto& Case : Cases) {
        Regexp.SetPattern(QString::fromUtf16(Case.Pattern));
        Regexp.SetGlobal(Case.Global);
        SCOPED_TRACE(Regexp.Pattern().toStdString());
        EXPECT_EQ(Regexp.Replace(QString::fromUtf16(Case.Text), QString::fromUtf16(Case.Substr)),
                  QString::fromUtf16(Case.Expected));
    }
}

TEST(VBRegexpTest, LiteralPath)
{
    // On the literal path "." is an ordinary character, an empty pattern finds nothing, Global
    // does not limit matches, and Execute ignores case only for a-z.
    const TSpanCase Cases[] = {
        {u"abc", Caseless, u"ABC abc", u"0/3 4/3"},
        {u"aa", Plain, u"aaaa", u"0/2 2/2"},
        {u"aa", First, u"aaaa", u"0/2 2/2"},  // Global does not limit the literal path
        {u"a.c", Plain, u"abc a.c", u"4/3"},
        {u"", Plain, u"abc", u""},
        {u"ä", Caseless, u"Ää", u"1/1"},  // only a-z ignore case here
        {u"ｆ", Caseless, u"Ｆｆ", u"1/1"},
        {u"σ", Caseless, u"Σσ", u"1/1"},
        {u"xyz", Caseless, u"xyXYZ", u"2/3"},
    };
    for (const TSpanCase& Case : Cases)
        CheckSpans(Case, true);

    TVBRegexp Regexp;
    Regexp.SetUsesRegexp(false);
    Configure(Regexp, u"abc"_qs, Caseless);
    const auto Matches = Regexp.Execute(u"ABC abc"_qs);
    ASSERT_EQ(Matches->Count(), 2);
    // On the literal path a match's value is the pattern itself, so "abc" is reported for the text
    // "ABC".
    EXPECT_EQ(Matches->GetItem(0).Value(), u"abc"_qs);  // the pattern, not the text found
    EXPECT_EQ(Matches->GetItem(0).SubMatches().Count(), 0);

    const struct {
        const char16_t* Pattern;
        TOptions Options;
        const char16_t* Text;
        const char16_t* Expected;
    } Replaces[] = {
        {u"aa", Plain, u"aaaa", u"[$1][$1]"},
        {u"aa", First, u"aaaa", u"[$1]aa"},
        {u"ä", Caseless, u"ÄäA", u"[$1][$1]A"},  // Replace folds all of Unicode
        {u"ΣΑ", Caseless, u"σα", u"[$1]"},
        {u"", Plain, u"abc", u"abc"},
    };
    for (const auto& Case : Replaces) {
        Configure(Regexp, QString::fromUtf16(Case.Pattern), Case.Options);
        SCOPED_TRACE(Regexp.Pattern().toStdString());
        EXPECT_EQ(Regexp.Replace(QString::fromUtf16(Case.Text), u"[$1]"_qs), QString::fromUtf16(Case.Expected));
    }
}

// Marks the engine as failed at construction, with the message later thrown.
class TBrokenRegexp : public TVBRegexp {
public:
    TBrokenRegexp() { EngineFailed(u"engine missing"_qs); }
};

TEST(VBRegexpTest, UnusableEngineFallsBackToLiteralText)
{
    TBrokenRegexp Regexp;
    // After an engine failure the component turns to the literal path by itself, so "a.c" matches
    // only the literal "a.c" at 4.
    EXPECT_FALSE(Regexp.Usable());
    EXPECT_FALSE(Regexp.UsesRegexp());
    Regexp.SetPattern(u"a.c"_qs);
    EXPECT_EQ(Spans(*Regexp.Execute(u"abc a.c"_qs)), u"4/3"_qs);

    // Asking for a regular expression again makes every search throw the message given to
    // EngineFailed.
    Regexp.SetUsesRegexp(true);
    EXPECT_THROW(Regexp.Execute(u"abc"_qs), ERegexpException);
    EXPECT_THROW(Regexp.Test(u"abc"_qs), ERegexpException);
    try {
        Regexp.Replace(u"abc"_qs, u"x"_qs);
        ADD_FAILURE() << "no exception";
    } catch (const ERegexpException& Error) {
        EXPECT_EQ(Error.Message(), u"engine missing"_qs);
    }
}

TEST(VBRegexpTest, WholeWordsAroundJapanese)
{
    // The wrapper puts its anchors around the whole pattern without grouping alternatives, so here
    // they bind only to the first and last alternative.
    EXPECT_EQ(TVBRegexp::WholeWordPattern(u"a|b"_qs), u"(^|\\b)a|b(\\b|$)"_qs);
    // Traced: over "日本 日本語 x日本\r\n日本" only 0/2 and 12/2 are whole words. 語 after the match and x
    // before it are word characters, and CR LF counts as a boundary.
    const TSpanCase Cases[] = {
        {u"日本", Plain, u"日本 日本語 x日本\r\n日本", u"0/2 12/2"},
        {u"テスト", Plain, u"「テスト」テストケース", u"1/3"},
        {u"ab", Plain, u"ab\r\nxab\r\nab", u"0/2 9/2"},
    };
    for (TSpanCase Case : Cases) {
        const QString Wrapped = TVBRegexp::WholeWordPattern(QString::fromUtf16(Case.Pattern));
        // Wrapped lives until this iteration ends, so the pointer stays valid through CheckSpans.
        Case.Pattern = reinterpret_cast<const char16_t*>(Wrapped.utf16());
        CheckSpans(Case);
    }
}

// Nested repeats over thirty letters and a "!" backtrack too far; the search throws instead of
// running on.
TEST(VBRegexpTest, RunawayPatternFailsCleanly)
{
    TVBRegexp Regexp;
    Regexp.SetPattern(u"^(\\w+\\s?)*$"_qs);
    const QString Text = QString(30, u'a') + u'!';
    try {
        Regexp.Execute(Text);
        ADD_FAILURE() << "no exception";
    } catch (const ERegexpException& Error) {
        // Only the part of TextPatternTooComplex before its first '%' is fixed; the rest is filled
        // in.
        EXPECT_TRUE(Error.Message().startsWith(QString::fromUtf16(TextPatternTooComplex).section(u'%', 0, 0)))
            << Error.Message().toStdString();
    }
    // A scanner over the same compiled pattern gives up the same way.
    TPatternScanner Scanner(Regexp.Compile());
    EXPECT_THROW(Scanner.Scan(reinterpret_cast<const char16_t*>(Text.utf16()), Text.size(),
                              [](qsizetype, qsizetype) { return true; }),
                 ERegexpException);

    // A group repeated once per character of a 1.2 MB line gives up (fast,
    // or this test would take seconds); repeats that need no frame per
    // character match the whole line, and the group over a shorter line too.
    QString Long;
    // Long is 1,200,000 UTF-16 units of "ab".
    for (int I = 0; I < 600000; ++I)
        Long += u"ab";
    Regexp.SetPattern(u"(a|b)*"_qs);
    EXPECT_THROW(Regexp.Execute(Long), ERegexpException);
    const struct {
        const char16_t* Pattern;
        qsizetype Length;
        const char16_t* Spans;
    } Fits[] = {
        {u".*", Long.size(), u"0/1200000 1200000/0"},
        {u"[ab]*", Long.size(), u"0/1200000 1200000/0"},
        {u"\\w+", Long.size(), u"0/1200000"},
        {u"(?:ab)+$", Long.size(), u"0/1200000"},
        {u"(a|b)*", 20000, u"0/20000 20000/0"},
    };
    for (const auto& Fit : Fits) {
        SCOPED_TRACE(QString::fromUtf16(Fit.Pattern).toStdString());
        Regexp.SetPattern(QString::fromUtf16(Fit.Pattern));
        EXPECT_EQ(Spans(*Regexp.Execute(Long.left(Fit.Length))), QString::fromUtf16(Fit.Spans));
    }
}

TEST(VBRegexpTest, ScannersShareOneCompiledPattern)
{
    QString Text;
    for (int I = 0; I < 20000; ++I)
        Text += QStringLiteral("行%1 word%2 テスト\r\n").arg(I).arg(I % 7);
    TVBRegexp Regexp;
    Regexp.SetPattern(u"(word[0-3]|\\d+)(?= )"_qs);
    std::vector<std::pair<qsizetype, qsizetype>> Expected;
    const auto Matches = Regexp.Execute(Text);
    for (const TMatch& Match : *Matches)
        Expected.emplace_back(Match.FirstIndex(), Match.Length());
    ASSERT_GT(Expected.size(), 20000u);

    // Compile gives one compiled pattern shared by all threads. Each thread makes its own scanner
    // and scans three times to show a scanner can be reused.
    const auto Compiled = Regexp.Compile();
    std::vector<std::vector<std::pair<qsizetype, qsizetype>>> Found(4);
    std::vector<std::thread> Threads;
    for (auto& Mine : Found)
        Threads.emplace_back([&Compiled, &Text, &Mine] {
            TPatternScanner Scanner(Compiled);
            for (int Round = 0; Round < 3; ++Round) {
                Mine.clear();
                Scanner.Scan(reinterpret_cast<const char16_t*>(Text.utf16()), Text.size(),
                             [&Mine](qsizetype First, qsizetype Length) {
                                 Mine.emplace_back(First, Length);
                                 return true;
                             });
            }
        });
    for (auto& Thread : Threads)
        Thread.join();
    for (const auto& Mine : Found)
        EXPECT_EQ(Mine, Expected);

    // OnMatch can stop the scan.
    TPatternScanner Scanner(Compiled);
    qsizetype Seen = 0;
    // Scan returns how many matches it reported. The callback's false stops it: Seen reaches 3 on
    // the third match, so the count is 3.
    EXPECT_EQ(Scanner.Scan(reinterpret_cast<const char16_t*>(Text.utf16()), Text.size(),
                           [&Seen](qsizetype, qsizetype) { return ++Seen < 3; }),
              3);
}

// A scan that looks for matches a stretch of start places at a time finds
// what one scan of the whole text finds, wherever the stretches end: next to
// CR LF, inside a surrogate pair, within a match, before an empty match.
TEST(VBRegexpTest, ScanInStepsFindsWhatAWholeScanFinds)
{
    // The text mixes CR LF, a lone CR, a lone LF, double CR LF and surrogate pairs, so step ends
    // fall in every awkward place.
    const QString Text = u"ab\r\ncd  x\r\n\r\n\U0001F600y\U0001F600 NEEDLE\rend x\nab cd NEEDLE\r\n"_qs;
    const char16_t* T = reinterpret_cast<const char16_t*>(Text.utf16());
    struct TCase {
        const char16_t* Pattern;
        TOptions Options;
    };
    const TCase Cases[] = {
        {u"(\\S+\\s){2}NEEDLE", {}},
        {u"\\s(?=\\S)", {}},      // would also match at the LF of a CR LF if started there
        {u"(?<=\\n)\\w+", {}},    // looks behind a stretch's start
        {u"x?", {}},                // empty matches everywhere
        {u"$", {true, false, true}},
        {u"^\\S*$", {true, false, true}},
        {u".", {}},                 // whole surrogate pairs
        {u"\\s+", {}},
        {u"d\\s+\\S", {false}},     // the first match only
        {u"NEEDLE", {true, true}},  // the literal path
        {u"a(*COMMIT)b|c", {}},     // verbs: scanned whole
        {u"\\Gab", {}},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(QString::fromUtf16(Case.Pattern).toStdString());
        TVBRegexp Regexp;
        Configure(Regexp, QString::fromUtf16(Case.Pattern), Case.Options);
        // Only the "NEEDLE" row switches to the literal path.
        if (QString::fromUtf16(Case.Pattern) == u"NEEDLE")
            Regexp.SetUsesRegexp(false);
        const auto Compiled = Regexp.Compile();
        TPatternScanner Scanner(Compiled);
        std::vector<std::pair<qsizetype, qsizetype>> Whole;
        Scanner.Scan(T, Text.size(), [&](qsizetype First, qsizetype Length) {
            Whole.emplace_back(First, Length);
            return true;
        });
        for (const qsizetype Step : {1, 2, 3, 5, 8}) {
            SCOPED_TRACE(Step);
            std::vector<std::pair<qsizetype, qsizetype>> Stepped;
            int Asked = 0;
            // The Stopped callback here never returns true, so every stepped scan must run to the
            // end and return the same count as the whole scan.
            const qsizetype Count = Scanner.ScanInSteps(T, Text.size(), Step, [&] { return ++Asked < 0; },
                                                        [&](qsizetype First, qsizetype Length) {
                                                            Stepped.emplace_back(First, Length);
                                                            return true;
                                                        });
            EXPECT_EQ(Stepped, Whole);
            EXPECT_EQ(Count, qsizetype(Whole.size()));
        }
        // The whole scan still works after a stepped one on the same scanner.
        qsizetype Again = Scanner.Scan(T, Text.size(), [](qsizetype, qsizetype) { return true; });
        EXPECT_EQ(Again, qsizetype(Whole.size()));
    }

    // Stopped ends the scan between stretches.
    TVBRegexp Regexp;
    Regexp.SetPattern(u"(\\S+\\s){2}NOWHERE"_qs);
    TPatternScanner Scanner(Regexp.Compile());
    int Asked = 0;
    // Once Stopped returns true, on its third call, the scan ends with -1 and asks no more.
    EXPECT_EQ(Scanner.ScanInSteps(T, Text.size(), 4, [&] { return ++Asked == 3; },
                                  [](qsizetype, qsizetype) { return true; }),
              -1);
    EXPECT_EQ(Asked, 3);
}

// What a compiled pattern tells a prefilter must hold for every match.
TEST(VBRegexpTest, CompiledPatternFactsHoldForMatches)
{
    // Each row gives the facts expected from Compile. Alternatives with no common text
    // ("foo|bar"), an inline "(?i)" and "\K" all leave RequiredText empty. "\s" and a negated
    // class can match a line break.
    const struct {
        const char16_t* Pattern;
        bool IgnoreCase;
        const char16_t* Text;
        const char16_t* Required;
        bool LineBreak;
    } Cases[] = {
        {u"abc", false, u"xabc", u"abc", false},
        {u"ab*c", false, u"ac abbc", u"a", false},
        {u"(^|\\b)foo(\\b|$)", false, u"a foo\r\n", u"foo", false},
        {u"foo|bar", false, u"bar", u"", false},
        {u"(?:abcd)?xy", false, u"xy", u"xy", false},
        {u"x\\.y+z", false, u"x.yyz", u"x.y", false},
        {u"a\\sb", false, u"a\r\nb a b", u"a", true},
        {u"[^a]bc", false, u"\nbc", u"bc", true},
        {u"a{2}b{0,1}c", false, u"aac", u"aa", false},
        {u"[ -~]+xyz", true, u"Q XYZ", u"xyz", false},
        {u"(?i)abc", false, u"ABC", u"", false},
        {u"ab\\Kcd", false, u"abcd", u"", false},
        {u"\\x{41}bc", false, u"Abc", u"Abc", false},
        {u"日本語\U0001F600?", false, u"日本語です", u"日本語", false},
        {u"[\\w.-]+@example\\.com", false, u"me@example.com", u"@example.com", false},
    };
    TVBRegexp Regexp;
    for (const auto& Case : Cases) {
        Regexp.SetPattern(QString::fromUtf16(Case.Pattern));
        Regexp.SetIgnoreCase(Case.IgnoreCase);
        SCOPED_TRACE(Regexp.Pattern().toStdString());
        const auto Compiled = Regexp.Compile();
        // The row's matches must then bear the facts out: each contains the required text, is at
        // least MinLength long, and, unless a line break was declared possible, holds no CR or LF.
        EXPECT_EQ(Compiled->RequiredText(), QString::fromUtf16(Case.Required));
        EXPECT_EQ(Compiled->CanMatchLineBreak(), Case.LineBreak);
        const auto Matches = Regexp.Execute(QString::fromUtf16(Case.Text));
        ASSERT_GT(Matches->Count(), 0);
        for (const TMatch& Match : *Matches) {
            EXPECT_TRUE(Match.Value().contains(Compiled->RequiredText(),
                                               Case.IgnoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive));
            EXPECT_GE(Match.Length(), Compiled->MinLength());
            // A pattern that may match a line break is not required to, so only the other case is
            // checked.
            if (!Compiled->CanMatchLineBreak()) {
                EXPECT_FALSE(Match.Value().contains(u'\r') || Match.Value().contains(u'\n'));
            }
        }
    }

    // A literal pattern with CR LF inside: its required text is "bcd", not the whole pattern, and
    // MinLength is the full 7 units.
    Regexp.SetUsesRegexp(false);
    Regexp.SetPattern(u"a.\r\nbcd"_qs);
    const auto Literal = Regexp.Compile();
    EXPECT_TRUE(Literal->IsLiteral());
    EXPECT_EQ(Literal->RequiredText(), u"bcd"_qs);
    EXPECT_TRUE(Literal->CanMatchLineBreak());
    EXPECT_EQ(Literal->MinLength(), 7);
}

}  // namespace
