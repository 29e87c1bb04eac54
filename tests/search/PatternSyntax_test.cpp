// The pattern reader's claims checked against the engine's own matches.
#include "search/PatternSyntax.h"
#include "search/VBRegexp.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <pcre2.h>

#include <random>

// gtest prints QString arguments of failed EXPECT_EQ checks through this overload, as the text
// converted to std::string and wrapped in double quotes.
void PrintTo(const QString& Text, std::ostream* Out)
{
    *Out << '"' << Text.toStdString() << '"';
}

namespace {

// Takes Text by value so the replacements change only the copy. CR and LF become the two-character
// escapes, so a trace like "a\r\nb" stays on one line.
QString Visible(QString Text)
{
    return Text.replace(u'\r', u"\\r"_qs).replace(u'\n', u"\\n"_qs);
}

// One set of options is handed both to the TVBRegexp setters and to ReadPatternFacts, so the
// reader judges a pattern under the same settings the engine matches it with.
struct TFlags {
    bool IgnoreCase = false;
    bool MultiLine = false;
};

bool Contains(const QString& Text, const QString& Part, bool IgnoreCase)
{
    // With IgnoreCase both sides are case-folded before comparing, so "ERROR" contains "error".
    // Folding also maps the Kelvin sign in the generated texts to k.
    return IgnoreCase ? Text.toCaseFolded().contains(Part.toCaseFolded()) : Text.contains(Part);
}

bool StartsWith(const QString& Text, const QString& Part, bool IgnoreCase)
{
    // Uses the same folding as Contains. It checks the claims that a match begins with the
    // required text or with an alternative.
    return IgnoreCase ? Text.toCaseFolded().startsWith(Part.toCaseFolded()) : Text.startsWith(Part);
}

// Reduces the engine's matches to (first index, length) pairs, kept in the engine's order. This
// lets the whole-text run and the line-by-line run be compared with EXPECT_EQ.
std::vector<std::pair<qsizetype, qsizetype>> Matches(TVBRegexp& Regexp, const QString& Text)
{
    std::vector<std::pair<qsizetype, qsizetype>> Result;
    const auto Found = Regexp.Execute(Text);
    for (const TMatch& M : *Found)
        Result.emplace_back(M.FirstIndex(), M.Length());
    return Result;
}

// Every claim of the reader about Pattern holds for the engine's matches in
// Text, a searched text (lines each ended by CR LF). Returns false when the
// engine refuses the pattern.
bool CheckClaims(const QString& Pattern, TFlags Flags, const QString& Text)
{
    // Every failure below carries the pattern and text, with line breaks escaped.
    SCOPED_TRACE((u"pattern "_qs + Visible(Pattern) + u" over "_qs + Visible(Text)).toStdString());
    TVBRegexp Regexp;
    // The pattern and both flags must be set before Compile so the compiled program reflects them.
    Regexp.SetPattern(Pattern);
    Regexp.SetIgnoreCase(Flags.IgnoreCase);
    Regexp.SetMultiLine(Flags.MultiLine);
    std::shared_ptr<const TCompiledPattern> Compiled;
    try {
        // Compile throws ERegexpException for a refused pattern. The returned object supplies
        // MinLength and BoundToLines for the checks below.
        Compiled = Regexp.Compile();
    } catch (const ERegexpException& E) {
        // Rewriting \n never makes a pattern the engine takes as written fail.
        int Error;
        PCRE2_SIZE Offset;
        // Compiles the pattern exactly as written, with UTF and UCP. Pattern.size() counts UTF-16
        // units, which suits the 16-bit code unit width. If this succeeds, EXPECT_EQ fails and
        // shows the engine's message.
        pcre2_code* Code = pcre2_compile(reinterpret_cast<PCRE2_SPTR16>(Pattern.utf16()), PCRE2_SIZE(Pattern.size()),
                                         PCRE2_UTF | PCRE2_UCP, &Error, &Offset, nullptr);
        EXPECT_EQ(Code, nullptr) << E.Message().toStdString();
        pcre2_code_free(Code);
        // A refused pattern checks no claims. The false result lets callers count how many
        // patterns compiled.
        return false;
    }
    // The facts come from the pattern text and flags alone, without the compiled program.
    const TPatternFacts Facts = ReadPatternFacts(Pattern, Flags.IgnoreCase, Flags.MultiLine);
    const auto All = Matches(Regexp, Text);
    for (const auto& [First, Length] : All) {
        const QString Value = Text.mid(First, Length);
        SCOPED_TRACE(("match " + Visible(Value)).toStdString());
        // If the reader says no line break can be matched, no match may hold CR or LF.
        if (!Facts.CanMatchLineBreak) {
            EXPECT_FALSE(Value.contains(u'\r') || Value.contains(u'\n'));
        }
        // An empty RequiredText is contained in every string, so cases that require nothing pass
        // this check trivially.
        EXPECT_TRUE(Contains(Value, Facts.RequiredText, Flags.IgnoreCase));
        if (!Facts.RequiredAlternatives.isEmpty()) {
            EXPECT_TRUE(std::any_of(Facts.RequiredAlternatives.begin(), Facts.RequiredAlternatives.end(),
                                    [&](const QString& A) { return Contains(Value, A, Flags.IgnoreCase); }));
        }
        // With \K the reported match can be shorter than what the pattern consumed. For example,
        // ab\Kcd reports only "cd". So the length bound is only checked when the reader rules \K
        // out.
        if (!Facts.MayResetStart) {
            EXPECT_GE(Length, Compiled->MinLength());
        }
        if (Facts.RequiredTextFirst) {
            EXPECT_TRUE(StartsWith(Value, Facts.RequiredText, Flags.IgnoreCase));
        }
        if (Facts.AlternativesFirst) {
            EXPECT_TRUE(std::any_of(Facts.RequiredAlternatives.begin(), Facts.RequiredAlternatives.end(),
                                    [&](const QString& A) { return StartsWith(Value, A, Flags.IgnoreCase); }));
        }
    }
    // The claim that matches stay within lines is tested by searching each line on its own and
    // expecting the same matches at the same positions.
    if (Compiled->BoundToLines()) {
        // Searched line by line, each line with its CR LF, the same matches.
        std::vector<std::pair<qsizetype, qsizetype>> ByLine;
        qsizetype Start = 0;
        while (Start < Text.size()) {
            qsizetype End = Text.indexOf(u"\r\n"_qs, Start);
            // Each slice runs through its CR LF: End is the index of CR LF plus 2, or the text end
            // when none is left. For "ab\r\ncd\r\n" the slices are [0,4) and [4,8).
            End = End < 0 ? Text.size() : End + 2;
            // An empty match at the very end of a text lies on no line.
            for (const auto& [First, Length] : Matches(Regexp, Text.mid(Start, End - Start)))
                if (First < End - Start)
                    ByLine.emplace_back(Start + First, Length);
            Start = End;
        }
        auto Whole = All;
        // An empty match at Text.size() is dropped for the same reason as on lines, so both
        // vectors follow one rule.
        std::erase_if(Whole, [&](const auto& M) { return M.first >= Text.size(); });
        // The vectors must agree in count, positions, lengths and order.
        EXPECT_EQ(Whole, ByLine);
    }
    return true;
}

// What the reader makes of patterns, each checked against the engine too.
TEST(PatternSyntax, ReadsWhatEveryMatchHolds)
{
    // Expected facts for one pattern. BoundToLines is compared against !CanMatchLineBreak &&
    // !LooksPastLine.
    struct TCase {
        const char16_t* Pattern;
        TFlags Flags;
        const char16_t* Required;
        const char16_t* Alternatives;  // joined by "|"
        bool LineBreak;
        bool BoundToLines;
    };
    const TFlags Plain{};
    const TFlags Caseless{true, false};
    const TFlags Lines{false, true};
    // Expected texts show what the reader resolves. For example, (ab){3}c unrolls to abababc, and
    // \x{41} is read as A.
    const TCase Cases[] = {
        {u"posix_fadvise", Plain, u"posix_fadvise", u"", false, true},
        {u"x\\.y\\(\\)\\Q*+\\E\\x{41}\\u3042\\t", Plain, u"x.y()*+Aあ\t", u"", false, true},
        {u"文字列", Caseless, u"文字列", u"", false, true},
        {u"error", Caseless, u"error", u"", false, true},
        {u"(open|read|write|close)[a-z0-9_]*\\([0-9a-z_]*\\)", Plain, u"(", u"open|read|write|close", false,
         true},
        {u"ab(c|d)ef", Plain, u"ab", u"c|d", false, true},
        {u"(?:abc|abd)+x", Plain, u"ab", u"abc|abd", false, true},
        {u"(xaby|zabw)", Plain, u"", u"xaby|zabw", false, true},
        {u"a(?i)bc", Plain, u"a", u"", false, true},
        {u"(?i:日本)語", Plain, u"日本語", u"", false, true},
        {u"(?-i)abc", Caseless, u"abc", u"", false, true},
        {u"a\\Q\\E*b", Plain, u"b", u"", false, true},
        {u"a(?#note)+b", Plain, u"ab", u"", false, true},
        {u"(ab){3}c", Plain, u"abababc", u"", false, true},
        {u"(a)\\1b", Plain, u"a", u"", false, true},
        {u"[.]x[\\]]", Plain, u".x]", u"", false, true},
        {u"[^\\r\\n]+x", Plain, u"x", u"", false, true},
        {u"[^\\n]+x", Plain, u"x", u"", false, true},
        {u"\\p{Han}+です", Plain, u"です", u"", false, true},
        {u"\\P{Han}x", Plain, u"x", u"", true, false},
        {u"[[:alpha:]]+x", Plain, u"x", u"", false, true},
        {u"[[:space:]]x", Plain, u"x", u"", true, false},
        {u"\\S+\\V\\N", Plain, u"", u"", false, true},
        // Line breaks and what looks past the line.
        {u"a\\nb", Plain, u"a", u"", true, false},
        {u"a\\sb", Plain, u"a", u"", true, false},
        {u"a\\Rb|\\X", Plain, u"", u"", true, false},
        {u"(?s)a.b", Plain, u"a", u"", true, false},
        {u"\\012|\\x0d|\\cJ", Plain, u"", u"", true, false},
        {u"^abc$", Plain, u"abc", u"", false, false},
        {u"^abc$", Lines, u"abc", u"", false, true},
        {u"(?m)^abc$", Plain, u"abc", u"", false, true},
        {u"\\Aabc|abc\\z|\\Gx", Lines, u"", u"abc|x", false, false},
        {u"(?<=a)b(?=c)", Plain, u"b", u"", false, false},
        {u"\\bfoo\\b", Plain, u"foo", u"", false, true},
        {u"ab\\Kcd", Plain, u"", u"", false, true},
        // The reader gives up: nothing required, line breaks possible.
        {u"(a)(?1)", Plain, u"", u"", true, false},
        {u"(a)?(?(1)b|c)", Plain, u"", u"", true, false},
        {u"(*UCP)abc", Plain, u"", u"", true, false},
        {u"(?x) a b c", Plain, u"", u"", true, false},
        {u"a(?C1)b", Plain, u"", u"", true, false},
        {u"[\\Qa]\\E]b", Plain, u"", u"", true, false},
        {u"\\10x", Plain, u"", u"", true, false},
    };
    // Each text ends its lines with CR LF, as CheckClaims assumes. The texts hold strings that let
    // many cases match, such as both ERROR and Error for the caseless error.
    const QString Texts[] = {
        u"posix_fadvise x.y()*+Aあ\t 文字列 ERROR Error\r\n"_qs,
        u"open(a) readx(b) close_1() ab(c|d)ef abcef abdef\r\n"_qs,
        u"abcabdx xabyx zabw aBC ABC abc 日本語 日本語\r\n"_qs,
        u"ab ab*b aab a+b abababc aab .x] yyx\r\n"_qs,
        u"漢字です カナです é x\r\n\r\nαβγ x\r\n"_qs,
        u"a\r\nb a b a\tb abc\r\nabc\r\nabcd xabc\r\n"_qs,
        u"abc\r\nfoo foobar foo\r\nabcd\r\n"_qs,
    };
    for (const TCase& Case : Cases) {
        const QString Pattern = QString::fromUtf16(Case.Pattern);
        SCOPED_TRACE(Pattern.toStdString());
        const TPatternFacts Facts = ReadPatternFacts(Pattern, Case.Flags.IgnoreCase, Case.Flags.MultiLine);
        EXPECT_EQ(Facts.RequiredText, QString::fromUtf16(Case.Required));
        const QString Alternatives = QString::fromUtf16(Case.Alternatives);
        // An empty expected string means an empty list, because splitting "" would give one empty
        // element.
        EXPECT_EQ(Facts.RequiredAlternatives, Alternatives.isEmpty() ? QStringList() : Alternatives.split(u'|'));
        EXPECT_EQ(Facts.CanMatchLineBreak, Case.LineBreak);
        EXPECT_EQ(!Facts.CanMatchLineBreak && !Facts.LooksPastLine, Case.BoundToLines);
        bool Compiles = true;
        for (const QString& Text : Texts)
            Compiles = CheckClaims(Pattern, Case.Flags, Text) && Compiles;
        // Every listed pattern must compile; the reader's expected facts alone are not enough.
        EXPECT_TRUE(Compiles);
    }
}

// Whether every match begins with the required text (or one of the
// alternatives): then a match begins on the line that holds it.
TEST(PatternSyntax, ReadsWhetherMatchesBeginWithTheRequiredText)
{
    struct TCase {
        const char16_t* Pattern;
        bool IgnoreCase;
        bool TextFirst;
        bool AlternativesFirst;
    };
    // Each pair of expectations says whether every match must begin with the required text and
    // whether it must begin with one of the alternatives.
    const TCase Cases[] = {
        {u"posix_fadvise\\s*", false, true, false},
        {u"error\\s*", true, true, false},
        {u"(open|read|write|close)[a-z0-9_]*\\([0-9a-z_]*\\)\\s*", false, false, true},  // "(" is required too
        {u"(?<=\\n)^(?:ab|ac)+\\bx", false, true, true},
        {u"ERROR.*\\n.*x", false, true, false},
        {u"a?posix", false, false, false},  // may begin before it
        {u"\\s*posix", false, false, false},
        {u"[\\s\\S]{0,40}", false, false, false},
        {u"x(open|read)", false, true, false},
        {u"(ab|c)(open|read)", false, false, false},
        {u"(a|bc)?(open|read)", false, false, false},
        {u"((a|b)x|cd)", false, false, false},
        {u"ab\\Kcd", false, false, false},
    };
    for (const TCase& Case : Cases) {
        const QString Pattern = QString::fromUtf16(Case.Pattern);
        SCOPED_TRACE(Pattern.toStdString());
        // MultiLine is always off in these cases; only IgnoreCase varies.
        const TPatternFacts Facts = ReadPatternFacts(Pattern, Case.IgnoreCase, false);
        EXPECT_EQ(Facts.RequiredTextFirst, Case.TextFirst);
        EXPECT_EQ(Facts.AlternativesFirst, Case.AlternativesFirst);
    }
}

// Random patterns over a small alphabet, each checked on random searched
// texts: whatever the reader claims must hold for the engine's matches.
TEST(PatternSyntax, ClaimsHoldForGeneratedPatterns)
{
    // A fixed seed makes the generated patterns and texts the same on every run, so a reported
    // failing pattern can be reproduced.
    std::mt19937 Random(20261216);
    auto Pick = [&](std::initializer_list<const char16_t*> Items) {
        // Draws a uniform index into the list each call.
        std::uniform_int_distribution<size_t> D(0, Items.size() - 1);
        return QString::fromUtf16(Items.begin()[D(Random)]);
    };
    // Builds 1 to 4 atoms, each optionally quantified. At Depth 0 the switch is forced to 0, so
    // only leaf atoms appear and Sequence(3) nests groups at most three deep.
    std::function<QString(int)> Sequence = [&](int Depth) {
        QString Out;
        const int Items = int(Random() % 4) + 1;
        for (int I = 0; I < Items; ++I) {
            QString Atom;
            // At depth above 0, leaves take half the draws (0 to 3). The rest are split among
            // alternation (4), option groups and lookarounds (5), bare inline options (6) and
            // plain capture groups (7).
            switch (Depth > 0 ? Random() % 8 : 0) {
            case 0: case 1: case 2: case 3:
                // Some leaves, such as \1 without a group, may be refused by the engine.
                // CheckClaims then returns false, and the case is counted as not compiled rather
                // than as a failure.
                Atom = Pick({u"a", u"b", u"A", u"k", u"日", u" ", u"\\n", u"\\r", u".", u"[ab]", u"[^a]",
                             u"[^\\n]", u"[\\n ]", u"\\s", u"\\S", u"\\w", u"\\W", u"\\x{62}", u"\\Qa.\\E", u"^",
                             u"$", u"\\b", u"\\B", u"\\K", u"\\R", u"\\N", u"[[:alpha:]]", u"\\p{L}", u"\\1", u"\\u0062", u"[\\u0061\\n]",
                             u"\\Q\\n\\E", u"(*plb:a\\n)", u"[^\\n-]"});
                break;
            case 4:
                Atom = u'(' + Sequence(Depth - 1) + u'|' + Sequence(Depth - 1) + u')';
                break;
            case 5:
                Atom = Pick({u"(?:", u"(?i:", u"(?s:", u"(?m:", u"(?>", u"(?=", u"(?!", u"(?<=", u"(?<!"})
                       + Sequence(Depth - 1) + u')';
                break;
            case 6:
                Atom = Pick({u"(?i)", u"(?-i)", u"(?m)", u"(?s)", u"(?x)"});
                break;
            default:
                Atom = u'(' + Sequence(Depth - 1) + u')';
                break;
            }
            Out += Atom;
            // About a third of the atoms get a quantifier, including {0}, which removes the atom
            // from any match.
            if (Random() % 3 == 0)
                Out += Pick({u"*", u"+", u"?", u"{2}", u"{1,2}", u"*?", u"++", u"{0}"});
        }
        return Out;
    };
    auto Text = [&] {
        QString Out;
        const int Units = int(Random() % 40);
        for (int I = 0; I < Units; ++I)
            Out += Pick({u"a", u"b", u"A", u"B", u"k", u"\u212A", u"日", u" ", u".", u"\r\n", u"\r\n"});
        // The text always ends in CR LF, even when no pieces were drawn.
        if (!Out.endsWith(u"\r\n"_qs))
            Out += u"\r\n"_qs;
        return Out;
    };
    int Compiled = 0;
    for (int N = 0; N < 400; ++N) {
        const QString Pattern = Sequence(3);
        // Braced initializers evaluate left to right, so IgnoreCase is drawn first (about one in
        // four) and then MultiLine (one in two).
        const TFlags Flags{Random() % 4 == 0, Random() % 2 == 0};
        for (int T = 0; T < 4; ++T)
            Compiled += CheckClaims(Pattern, Flags, Text());
        // Stops at the first pattern with a failed check and reports it escaped, so one bad claim
        // does not flood the output.
        if (HasFailure()) {
            ADD_FAILURE() << "first failing pattern: " << Visible(Pattern).toStdString();
            break;
        }
    }
    // More than 500 of the 1600 possible counts means well over a hundred generated patterns
    // compiled and had their claims checked.
    EXPECT_GT(Compiled, 500);  // enough generated patterns are valid
}

}  // namespace
