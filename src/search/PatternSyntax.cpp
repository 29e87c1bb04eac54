#include "PatternSyntax.h"

#include <QStringView>

#include <algorithm>

namespace {

// ---------------------------------------------------------------------------
// Tokens

enum class EToken {
    Char,        // one literal character (Code)
    Dot,
    Caret,
    Dollar,
    Type,        // \d, \s, \R, \p{..} and the like
    Assert,      // \b, \B, \A, \z, \Z, \G
    ResetStart,  // \K
    BackRef,
    Class,       // a whole [...]
    Open,        // "(" with what follows up to the group's content
    Close,
    Bar,
    Quantifier,
    Options,     // (?i) and the like, for the rest of the group
    Skip,        // \Q, \E, (?#...): nothing to the engine
    // Unknown makes TFactReader give up and SpelledLookbehind refuse the lookbehind holding it;
    // EnginePattern copies it as it stands.
    Unknown,     // anything the reader does not know for sure
};

// Other covers named (*name:...) groups that are not known lookarounds, and a named group without
// its closing delimiter; the fact reader gives up on Other and Conditional.
enum class EGroup { Capture, Plain, LookAhead, LookBehind, Conditional, Other };

// Option letters the reader follows.
enum : unsigned { OptCaseless = 1, OptMultiLine = 2, OptDotAll = 4, OptExtended = 8 };

// A rewrite inside a class: the units [Begin, End) become Code as \x{...}.
struct TClassEscape {
    // UTF-16 offsets into the pattern, End exclusive.
    qsizetype Begin;
    qsizetype End;
    char32_t Code;
};

// Every token carries the half-open span [Begin, End) of pattern units it was read from; the other
// fields matter only for the kinds noted beside them and keep their defaults otherwise.
struct TToken {
    TToken(EToken K, qsizetype B, qsizetype E) : Kind(K), Begin(B), End(E) {}

    EToken Kind;
    qsizetype Begin;
    qsizetype End;
    // Also set on a Class token, to the last plain character read; it is used there only when
    // HasSingle holds.
    char32_t Code = 0;           // Char
    bool Quoted = false;         // Char inside \Q...\E
    bool Newline = false;        // Char typed as \n or as a line feed
    bool FromU = false;          // Char written \uXXXX
    bool MayLineBreak = false;   // Type, Class: may match CR or LF
    bool PastLine = false;       // Assert: \A, \z, \Z, \G
    // Class
    bool Negated = false;
    bool Known = true;           // every item of the class understood
    bool HasSingle = false;      // exactly one literal character, not negated
    qsizetype LoneLf = -1;       // end of the first item that is \n alone
    std::vector<TClassEscape> Escapes;  // \uXXXX items
    // Quantifier
    int Min = 0;
    int Max = -1;  // -1: no upper bound
    // Open, Options
    EGroup Group = EGroup::Plain;
    // Option bits the group or setting turns on and off; OptionLetters keeps the two disjoint, so
    // the last mention of a letter wins.
    unsigned On = 0;
    unsigned Off = 0;
};

// Lets CharEscape tell an escaped symbol, which stands for itself, from a letter or digit escape.
bool IsAsciiAlnum(QChar C)
{
    return (C >= u'0' && C <= u'9') || (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z');
}

// Digit value in any base up to 16, or -1; Number rejects values at or above its base, so the same
// function serves octal.
int HexValue(QChar C)
{
    if (C >= u'0' && C <= u'9')
        return C.unicode() - u'0';
    if (C >= u'a' && C <= u'f')
        return C.unicode() - u'a' + 10;
    if (C >= u'A' && C <= u'F')
        return C.unicode() - u'A' + 10;
    return -1;
}

// General categories and scripts that hold neither CR nor LF (those two are
// Cc, script Common).
bool PropertyWithoutLineBreaks(QString Name)
{
    // Normalises the name, so "Lu", "L_u" and "lu" all match "lu".
    Name.remove(u' ');
    Name.remove(u'_');
    Name.remove(u'-');
    Name = Name.toLower();
    static const QStringList Names = {
        u"l"_qs, u"l&"_qs, u"lc"_qs, u"lu"_qs, u"ll"_qs, u"lt"_qs, u"lm"_qs, u"lo"_qs,
        u"m"_qs, u"mn"_qs, u"mc"_qs, u"me"_qs, u"n"_qs, u"nd"_qs, u"nl"_qs, u"no"_qs,
        u"p"_qs, u"pc"_qs, u"pd"_qs, u"ps"_qs, u"pe"_qs, u"pi"_qs, u"pf"_qs, u"po"_qs,
        u"s"_qs, u"sm"_qs, u"sc"_qs, u"sk"_qs, u"so"_qs, u"z"_qs, u"zs"_qs, u"zl"_qs, u"zp"_qs,
        u"xan"_qs, u"xwd"_qs, u"han"_qs, u"hiragana"_qs, u"katakana"_qs, u"latin"_qs,
        u"greek"_qs, u"cyrillic"_qs, u"hangul"_qs,
    };
    // Negated forms, unlisted scripts and unknown names are not found, and callers then treat them
    // as possibly holding CR or LF.
    return Names.contains(Name);
}

class TTokenizer {
public:
    explicit TTokenizer(const QString& Pattern) : P(Pattern), N(Pattern.size()) {}

    std::vector<TToken> Read()
    {
        while (I < N) {
            if (Quoted)
                ReadQuoted();
            else
                ReadItem();
        }
        return std::move(Tokens);
    }

private:
    // The returned reference points into Tokens and stays valid only until the next push, so
    // callers set the token's fields at once.
    TToken& Add(EToken Kind, qsizetype Begin, qsizetype End)
    {
        Tokens.push_back(TToken{Kind, Begin, End});
        I = End;
        return Tokens.back();
    }

    // The character at At (a surrogate pair is one); returns its length.
    qsizetype CharAt(qsizetype At, char32_t& Code) const
    {
        // An unpaired surrogate is taken as one unit with its own value.
        const QChar C = P[At];
        if (C.isHighSurrogate() && At + 1 < N && P[At + 1].isLowSurrogate()) {
            Code = QChar::surrogateToUcs4(C, P[At + 1]);
            return 2;
        }
        Code = C.unicode();
        return 1;
    }

    // Digits of Base from At, at most Max of them; End receives where they stop.
    bool Number(qsizetype At, int Base, int Max, char32_t& Value, qsizetype& End) const
    {
        Value = 0;
        End = At;
        // Stops after Max digits or at the first unit that is not a digit of Base. With no digits
        // Value stays 0 and the call still succeeds, so a caller that needs a digit checks End.
        while (End < N && End - At < Max) {
            const int D = HexValue(P[End]);
            if (D < 0 || D >= Base)
                break;
            Value = Value * Base + char32_t(D);
            // Fails once the value passes the last code point, e.g. \x{110000}.
            if (Value > 0x10FFFF)
                return false;
            ++End;
        }
        return true;
    }

    // "{digits}" of Base at At; End receives the position after "}".
    bool Braced(qsizetype At, int Base, char32_t& Value, qsizetype& End) const
    {
        if (At >= N || P[At] != u'{')
            return false;
        qsizetype Close;
        // At least one digit and a closing brace are required, so "\x{}" is refused.
        if (!Number(At + 1, Base, 8, Value, Close) || Close == At + 1 || Close >= N || P[Close] != u'}')
            return false;
        End = Close + 1;
        return true;
    }

    // A name closed by Close from At; End receives the position after it.
    bool Name(qsizetype At, QChar Close, qsizetype& End) const
    {
        const qsizetype Found = P.indexOf(Close, At);
        // Found equal to At means an empty name, and -1 means no closer; both fail.
        if (Found <= At)
            return false;
        End = Found + 1;
        return true;
    }

    // An escape that stands for one character, at I ("\" included), shared
    // by classes and the rest; returns false when it is not one.
    bool CharEscape(char32_t& Code, qsizetype& End, bool& FromU) const
    {
        FromU = false;
        // Callers make sure a unit follows the backslash.
        const QChar E = P[I + 1];
        // An escaped character that is not an ASCII letter or digit stands for itself, so "\."
        // reads as '.' and "\\" as one backslash; a surrogate pair is taken whole.
        if (!IsAsciiAlnum(E)) {
            End = I + 1 + CharAt(I + 1, Code);
            return true;
        }
        End = I + 2;
        switch (E.unicode()) {
        case u'a': Code = 0x07; return true;
        case u'e': Code = 0x1B; return true;
        case u'f': Code = 0x0C; return true;
        case u'n': Code = u'\n'; return true;
        case u'r': Code = u'\r'; return true;
        case u't': Code = u'\t'; return true;
        case u'0':
            // Up to two more octal digits after \0: "\012" gives 10, and "\0" alone gives 0.
            return Number(I + 2, 8, 2, Code, End);
        case u'o':
            return Braced(I + 2, 8, Code, End);
        case u'x':
            // \x{...} takes up to eight hex digits; plain \x takes at most two, and with none it
            // gives 0.
            if (I + 2 < N && P[I + 2] == u'{')
                return Braced(I + 2, 16, Code, End);
            return Number(I + 2, 16, 2, Code, End);
        case u'c':
            if (I + 2 < N && P[I + 2].unicode() >= 0x20 && P[I + 2].unicode() < 0x7F) {
                // The character is upper-cased and bit 6 flipped, so \cA is 0x41 ^ 0x40 = 1 and
                // \c? is 0x7F.
                Code = QChar::toUpper(char32_t(P[I + 2].unicode())) ^ 0x40;
                End = I + 3;
                return true;
            }
            return false;
        case u'u':
            // Exactly four hex digits are needed. Four digits cannot pass the code-point limit, so
            // Number's result is not checked, and FromU lets EnginePattern respell the escape as
            // \x{...}.
            if (I + 5 < N && HexValue(P[I + 2]) >= 0 && HexValue(P[I + 3]) >= 0 && HexValue(P[I + 4]) >= 0
                && HexValue(P[I + 5]) >= 0) {
                Number(I + 2, 16, 4, Code, End);
                FromU = true;
                return true;
            }
            return false;
        case u'N':
            // Only the \N{U+hex} form names a character; a bare \N returns false here and
            // ReadEscape reads it as a Type.
            if (I + 4 < N && P[I + 2] == u'{' && P[I + 3] == u'U' && P[I + 4] == u'+') {
                qsizetype Close;
                if (Number(I + 5, 16, 6, Code, Close) && Close > I + 5 && Close < N && P[Close] == u'}') {
                    End = Close + 1;
                    return true;
                }
            }
            return false;
        // Letters such as d, s, p and b, and the digits 1 to 9, land here and are read by the
        // callers.
        default:
            return false;
        }
    }

    void ReadQuoted()
    {
        // Inside \Q...\E only \E ends the quoting. Anything else, a backslash included, is a
        // literal Char marked Quoted, which EnginePattern never turns into a line-break group.
        if (P[I] == u'\\' && I + 1 < N && P[I + 1] == u'E') {
            Quoted = false;
            Add(EToken::Skip, I, I + 2);
            return;
        }
        char32_t Code;
        const qsizetype Length = CharAt(I, Code);
        TToken& T = Add(EToken::Char, I, I + Length);
        T.Code = Code;
        T.Quoted = true;
    }

    void ReadItem()
    {
        const QChar C = P[I];
        switch (C.unicode()) {
        case u'\\':
            ReadEscape();
            return;
        case u'[':
            ReadClass();
            return;
        case u'(':
            ReadOpen();
            return;
        case u')':
            Add(EToken::Close, I, I + 1);
            return;
        case u'|':
            Add(EToken::Bar, I, I + 1);
            return;
        case u'.':
            Add(EToken::Dot, I, I + 1);
            return;
        case u'^':
            Add(EToken::Caret, I, I + 1);
            return;
        case u'$':
            Add(EToken::Dollar, I, I + 1);
            return;
        case u'*': case u'+': case u'?':
            // *, + and ? become counts 0..unbounded, 1..unbounded and 0..1.
            Quantifier(I + 1, C == u'+' ? 1 : 0, C == u'?' ? 1 : -1);
            return;
        case u'{': {
            // {n}, {n,} or {n,m}; anything else is a literal "{".
            qsizetype J = I + 1;
            int Min = 0, Max = -1;
            // "{2,5}" gives Min 2 and Max 5; "{3}" gives 3..3; "{2,}" leaves Max at -1. "{,5}" and
            // "{5,2}" fail, and the "{" falls through to a literal Char.
            bool Ok = ReadCount(J, Min);
            if (Ok && J < N && P[J] == u',') {
                ++J;
                if (J < N && P[J] != u'}')
                    Ok = ReadCount(J, Max) && Max >= Min;
            } else {
                Max = Min;
            }
            if (Ok && J < N && P[J] == u'}') {
                Quantifier(J + 1, Min, Max);
                return;
            }
            break;
        }
        default:
            break;
        }
        char32_t Code;
        const qsizetype Length = CharAt(I, Code);
        TToken& T = Add(EToken::Char, I, I + Length);
        T.Code = Code;
        // A line feed typed into the pattern counts as \n for EnginePattern and SpelledLookbehind.
        T.Newline = Code == u'\n';
    }

    bool ReadCount(qsizetype& J, int& Value) const
    {
        const qsizetype Start = J;
        Value = 0;
        while (J < N && P[J] >= u'0' && P[J] <= u'9') {
            // Further digits keep the value at 100000, so a long count cannot overflow int.
            Value = std::min(Value * 10 + (P[J].unicode() - u'0'), 100000);
            ++J;
        }
        return J > Start;
    }

    void Quantifier(qsizetype End, int Min, int Max)
    {
        // A trailing lazy "?" or possessive "+" belongs to the quantifier token.
        if (End < N && (P[End] == u'?' || P[End] == u'+'))
            ++End;
        TToken& T = Add(EToken::Quantifier, I, End);
        T.Min = Min;
        T.Max = Max;
    }

    void ReadEscape()
    {
        // A backslash at the very end is Unknown and takes the rest of the pattern.
        if (I + 1 >= N) {
            Add(EToken::Unknown, I, N);
            return;
        }
        char32_t Code;
        qsizetype End;
        bool FromU;
        if (CharEscape(Code, End, FromU)) {
            // True only for the spelled \n, not for \012 or \x0a, which EnginePattern leaves as
            // they are.
            const bool Newline = P[I + 1] == u'n';
            TToken& T = Add(EToken::Char, I, End);
            T.Code = Code;
            T.FromU = FromU;
            T.Newline = Newline;
            return;
        }
        const QChar E = P[I + 1];
        switch (E.unicode()) {
        case u'Q':
            Quoted = true;
            Add(EToken::Skip, I, I + 2);
            return;
        case u'E':
            Add(EToken::Skip, I, I + 2);
            return;
        // Shorthands that exclude both CR and LF; those in the next case may match one, so they
        // get MayLineBreak.
        case u'd': case u'w': case u'h': case u'S': case u'V': case u'N':
            Add(EToken::Type, I, I + 2);
            return;
        case u'D': case u'W': case u'H': case u's': case u'v': case u'R': case u'X':
            Add(EToken::Type, I, I + 2).MayLineBreak = true;
            return;
        case u'p': case u'P': {
            // End starts past a one-letter name such as \pL; the braced form moves it past the
            // "}".
            qsizetype End = I + 3;
            QString Property;
            if (I + 2 < N && P[I + 2] == u'{') {
                if (!Name(I + 3, u'}', End)) {
                    Add(EToken::Unknown, I, I + 2);
                    return;
                }
                Property = P.mid(I + 3, End - 1 - (I + 3));
            } else if (I + 2 < N) {
                Property = P.mid(I + 2, 1);
            } else {
                Add(EToken::Unknown, I, I + 2);
                return;
            }
            // Only \p with a listed, non-negated name is known to exclude line breaks; \P,
            // \p{^...} and unlisted names may match one.
            const bool Without = E == u'p' && !Property.startsWith(u'^') && PropertyWithoutLineBreaks(Property);
            Add(EToken::Type, I, End).MayLineBreak = !Without;
            return;
        }
        case u'b': case u'B':
            Add(EToken::Assert, I, I + 2);
            return;
        case u'A': case u'z': case u'Z': case u'G':
            // These set PastLine, which the fact reader reports as LooksPastLine.
            Add(EToken::Assert, I, I + 2).PastLine = true;
            return;
        case u'K':
            Add(EToken::ResetStart, I, I + 2);
            return;
        case u'g': {
            qsizetype End = I + 2;
            // \g{name} or \g{-1}: any non-empty text in braces is a back reference.
            if (End < N && P[End] == u'{' && Name(End + 1, u'}', End)) {
                Add(EToken::BackRef, I, End);
                return;
            }
            // \g1, \g-2 and the like: an optional minus, then at least one digit.
            if (End < N && P[End] == u'-')
                ++End;
            const qsizetype Digits = End;
            while (End < N && P[End].isDigit())
                ++End;
            if (End > Digits)
                Add(EToken::BackRef, I, End);
            else
                Add(EToken::Unknown, I, I + 2);  // \g<...>: a call of a group
            return;
        }
        case u'k': {
            qsizetype End = I + 3;
            const QChar Open = I + 2 < N ? P[I + 2] : QChar();
            // \k takes <name>, 'name' or {name}; any other opener gives Unknown.
            const QChar Close = Open == u'<' ? u'>' : Open == u'\'' ? u'\'' : Open == u'{' ? u'}' : QChar();
            if (!Close.isNull() && Name(I + 3, Close, End))
                Add(EToken::BackRef, I, End);
            else
                Add(EToken::Unknown, I, I + 2);
            return;
        }
        default:
            break;
        }
        if (E >= u'1' && E <= u'9') {
            // \1 to \9 always refer to a group; more digits may be an octal
            // character, depending on the number of groups.
            if (I + 2 < N && P[I + 2].isDigit())
                Add(EToken::Unknown, I, I + 3);
            else
                Add(EToken::BackRef, I, I + 2);
            return;
        }
        Add(EToken::Unknown, I, I + 2);
    }

    // One item of a class: a character (Code set, IsChar) or a set.
    struct TItem {
        bool IsChar = false;
        char32_t Code = 0;
        bool MayCr = false, MayLf = false;  // the item may hold CR / LF
        bool HasCr = false, HasLf = false;  // the item certainly holds CR / LF
        // False when the item's meaning is not followed; ReadClass then marks the whole class
        // unknown.
        bool Known = true;
        bool TypedLf = false;               // written \n or typed as a line feed
    };

    // The item at I inside a class (never "]" closing it). Moves I past it.
    TItem ClassItem(TToken& Class)
    {
        TItem Item;
        const QChar C = P[I];
        // POSIX forms [:name:], [.x.] and [=x=]. Only [:name:] is understood; the others make the
        // class unknown and are skipped past their closer.
        if (C == u'[' && I + 1 < N && (P[I + 1] == u':' || P[I + 1] == u'.' || P[I + 1] == u'=')) {
            const QChar Kind = P[I + 1];
            const qsizetype Close = P.indexOf(QString(Kind) + u']', I + 2);
            if (Close < 0 || Kind != u':') {
                Item.Known = false;
                // Without a closer only the "[" is consumed, so the class loop still advances.
                I = Close < 0 ? I + 1 : Close + 2;
                return Item;
            }
            const QString Name = P.mid(I + 2, Close - (I + 2));
            I = Close + 2;
            // space and cntrl hold both CR and LF, and the listed names hold neither. A negated
            // name such as ^alpha, or an unknown one, may hold either.
            if (Name == u"space" || Name == u"cntrl") {
                Item.MayCr = Item.MayLf = Item.HasCr = Item.HasLf = true;
            } else if (!QStringList{u"alpha"_qs, u"digit"_qs, u"alnum"_qs, u"upper"_qs, u"lower"_qs, u"punct"_qs,
                                    u"xdigit"_qs, u"word"_qs, u"graph"_qs, u"print"_qs, u"blank"_qs}
                            .contains(Name)) {
                Item.MayCr = Item.MayLf = true;  // negated or unknown
            }
            return Item;
        }
        // Any unescaped unit, "-" and "[" included, is a literal character here.
        if (C != u'\\') {
            Item.IsChar = true;
            I += CharAt(I, Item.Code);
            Item.TypedLf = Item.Code == u'\n';
            return Item;
        }
        if (I + 1 >= N) {
            Item.Known = false;
            I = N;
            return Item;
        }
        const QChar E = P[I + 1];
        if (E == u'b') {  // a backspace inside a class
            Item.IsChar = true;
            Item.Code = 0x08;
            I += 2;
            return Item;
        }
        if (E >= u'1' && E <= u'7') {  // octal inside a class
            qsizetype End;
            // Number starts at the digit itself and reads up to three, so \101 gives 65, and \18
            // gives 1 and leaves "8" as the next item.
            Number(I + 1, 8, 3, Item.Code, End);
            Item.IsChar = true;
            I = End;
            return Item;
        }
        char32_t Code;
        qsizetype End;
        bool FromU;
        if (CharEscape(Code, End, FromU)) {
            if (FromU)
                Class.Escapes.push_back({I, End, Code});
            Item.IsChar = true;
            Item.Code = Code;
            Item.TypedLf = E == u'n';
            I = End;
            return Item;
        }
        // Both units of a two-letter escape are consumed before the cases below.
        I += 2;
        switch (E.unicode()) {
        case u'd': case u'w': case u'h': case u'S': case u'V':
            return Item;
        case u'D': case u'W': case u'H': case u's': case u'v':
            // These shorthands all contain both CR and LF.
            Item.MayCr = Item.MayLf = Item.HasCr = Item.HasLf = true;
            return Item;
        case u'p': case u'P': {
            QString Property;
            if (I < N && P[I] == u'{') {
                qsizetype Close;
                if (!Name(I + 1, u'}', Close)) {
                    Item.Known = false;
                    return Item;
                }
                Property = P.mid(I + 1, Close - 1 - (I + 1));
                I = Close;
            } else if (I < N) {
                // One-letter form such as \pL. At the end of the pattern the name stays empty and
                // is not listed, so the item may hold anything.
                Property = P.mid(I, 1);
                ++I;
            }
            if (!(E == u'p' && !Property.startsWith(u'^') && PropertyWithoutLineBreaks(Property)))
                Item.MayCr = Item.MayLf = true;
            return Item;
        }
        case u'E':
            Item.Known = false;  // an empty item; caller skips it
            return Item;
        default:  // \Q inside a class, \N, \R and the rest
            Item.Known = false;
            return Item;
        }
    }

    void ReadClass()
    {
        const qsizetype Begin = I;
        TToken Class{EToken::Class, Begin, Begin};
        ++I;
        // A leading ^ negates. A "]" right after "[" or "[^" is a literal, which First allows.
        if (I < N && P[I] == u'^') {
            Class.Negated = true;
            ++I;
        }
        // MayCr and MayLf gather whether any item could hold CR or LF, and HasCr and HasLf whether
        // some item surely does; Single and SingleCode track a class of one literal character.
        bool First = true;
        int Items = 0;
        bool Single = false;
        char32_t SingleCode = 0;
        bool MayCr = false, MayLf = false, HasCr = false, HasLf = false;
        while (true) {
            // The escapes gathered into the local Class are dropped with it.
            if (I >= N) {  // no closing "]": the engine refuses it
                Tokens.push_back(TToken{EToken::Unknown, Begin, N});
                I = N;
                return;
            }
            if (P[I] == u']' && !First)
                break;
            First = false;
            if (P[I] == u'\\' && I + 1 < N && P[I + 1] == u'Q') {
                // Quoting inside a class: skip to \E, understand nothing.
                const qsizetype End = P.indexOf(u"\\E"_qs, I + 2);
                I = End < 0 ? N : End + 2;
                Class.Known = false;
                continue;
            }
            const qsizetype ItemBegin = I;
            TItem Low = ClassItem(Class);
            TItem Item = Low;
            bool Range = false;
            // A range needs a character before "-" and something other than "]" after it, so
            // "[a-]" keeps "-" as a literal.
            if (Low.IsChar && I + 1 < N && P[I] == u'-' && P[I + 1] != u']') {
                const qsizetype Save = I;
                ++I;
                TItem High = ClassItem(Class);
                if (!High.IsChar || High.Code < Low.Code) {
                    Class.Known = false;
                    I = std::max(I, Save + 1);
                } else {
                    Range = true;
                    Item.IsChar = false;
                    Item.TypedLf = false;
                    // A range holds CR or LF only if it spans that code: [\x00-\x1f] holds both,
                    // [a-z] neither.
                    Item.MayCr = Item.HasCr = Low.Code <= u'\r' && High.Code >= u'\r';
                    Item.MayLf = Item.HasLf = Low.Code <= u'\n' && High.Code >= u'\n';
                }
            }
            (void)ItemBegin;
            if (!Item.Known)
                Class.Known = false;
            if (Item.IsChar && !Range) {
                Item.MayCr = Item.HasCr = Item.Code == u'\r';
                Item.MayLf = Item.HasLf = Item.Code == u'\n';
                // Single holds only while this is the first item; any second item clears it.
                Single = Items == 0;
                SingleCode = Item.Code;
                if (Item.TypedLf && Class.LoneLf < 0)
                    Class.LoneLf = I;
            } else {
                Single = false;
            }
            ++Items;
            MayCr = MayCr || Item.MayCr;
            MayLf = MayLf || Item.MayLf;
            HasCr = HasCr || Item.HasCr;
            HasLf = HasLf || Item.HasLf;
        }
        ++I;  // "]"
        Class.End = I;
        // A negated class never counts as one character, even "[^a]".
        Class.HasSingle = Single && Items == 1 && !Class.Negated;
        Class.Code = SingleCode;
        // A class with a lone \n is given \r too (see EnginePattern).
        if (Class.LoneLf >= 0 && Class.Known)
            HasCr = MayCr = true;
        // A negated class can match a line break unless it surely excludes both: "[^\n]" excludes
        // LF, and with the added \r also CR, so it cannot; "[^a]" can. A plain class can if any
        // item may hold CR or LF.
        Class.MayLineBreak = Class.Negated ? !(HasCr && HasLf) : (MayCr || MayLf);
        Tokens.push_back(std::move(Class));
    }

    // Letters of an option setting from At; returns the position of the ")"
    // or ":" that ends them, or -1.
    qsizetype OptionLetters(qsizetype At, unsigned& On, unsigned& Off) const
    {
        // After "-" letters are turned off, and "^" turns off all four followed options. n, J and
        // U are accepted but not followed; any other unit ends the scan with -1.
        bool Unset = false;
        for (; At < N; ++At) {
            unsigned Bit = 0;
            switch (P[At].unicode()) {
            // The closer is returned so ReadOpen can tell "(?i)" from "(?i:...)".
            case u')': case u':':
                return At;
            case u'-':
                Unset = true;
                continue;
            case u'^':
                Off |= OptCaseless | OptMultiLine | OptDotAll | OptExtended;
                continue;
            case u'i': Bit = OptCaseless; break;
            case u'm': Bit = OptMultiLine; break;
            case u's': Bit = OptDotAll; break;
            case u'x': Bit = OptExtended; break;
            case u'n': case u'J': case u'U':
                continue;
            default:
                return -1;
            }
            (Unset ? Off : On) |= Bit;
            (Unset ? On : Off) &= ~Bit;
        }
        return -1;
    }

    void ReadOpen()
    {
        // Group adds an Open token for the group's head only, so the content is read afterwards as
        // tokens of its own. Item adds one token covering a whole parenthesised item up to the
        // first ")" after it.
        const qsizetype Begin = I;
        auto Group = [&](EGroup Kind, qsizetype End) -> TToken& {
            TToken& T = Add(EToken::Open, Begin, End);
            T.Group = Kind;
            return T;
        };
        auto Item = [&](EToken Kind) {
            // A whole "(...)" item without content, up to its ")".
            const qsizetype Close = P.indexOf(u')', Begin + 1);
            Add(Kind, Begin, Close < 0 ? N : Close + 1);
        };
        if (I + 1 < N && P[I + 1] == u'*') {
            // (*pla:...) and the other assertions by name are groups; the
            // rest are verbs and settings without content.
            qsizetype J = I + 2;
            // Only lowercase letters and "_" form a name, so an upper-case verb such as (*ACCEPT)
            // becomes one Unknown item.
            while (J < N && ((P[J] >= u'a' && P[J] <= u'z') || P[J] == u'_'))
                ++J;
            if (J > I + 2 && J < N && P[J] == u':') {
                const QString Name = P.mid(I + 2, J - (I + 2));
                static const QStringList Behind = {u"plb"_qs, u"nlb"_qs, u"naplb"_qs, u"positive_lookbehind"_qs,
                                                   u"negative_lookbehind"_qs, u"non_atomic_positive_lookbehind"_qs};
                static const QStringList Ahead = {u"pla"_qs, u"nla"_qs, u"napla"_qs, u"positive_lookahead"_qs,
                                                  u"negative_lookahead"_qs, u"non_atomic_positive_lookahead"_qs};
                // Named lookarounds count as lookarounds; any other name followed by a colon is
                // Other.
                Group(Behind.contains(Name) ? EGroup::LookBehind : Ahead.contains(Name) ? EGroup::LookAhead
                                                                                         : EGroup::Other,
                      J + 1);
                return;
            }
            Item(EToken::Unknown);
            return;
        }
        if (I + 1 >= N || P[I + 1] != u'?') {
            // A bare "(" opens a capture group whose head is one unit.
            Group(EGroup::Capture, I + 1);
            return;
        }
        const QChar K = I + 2 < N ? P[I + 2] : QChar();
        const QChar K2 = I + 3 < N ? P[I + 3] : QChar();
        switch (K.unicode()) {
        // Non-capturing, branch-reset and atomic groups are all Plain.
        case u':': case u'|': case u'>':
            Group(EGroup::Plain, I + 3);
            return;
        case u'=': case u'!': case u'*':
            Group(EGroup::LookAhead, I + 3);
            return;
        case u'#':
            // A comment (?#...) up to its first ")" is a Skip.
            Item(EToken::Skip);
            return;
        case u'<':
            if (K2 == u'=' || K2 == u'!' || K2 == u'*') {
                Group(EGroup::LookBehind, I + 4);
                return;
            }
            // (?<name> falls through to the named-group case below.
            break;
        case u'P':
            if (K2 == u'<')
                break;
            Item(K2 == u'=' ? EToken::BackRef : EToken::Unknown);  // (?P=name), (?P>name)
            return;
        case u'(':
            // A condition: an assertion is a group of its own.
            if (K2 == u'?' || K2 == u'*') {
                // For "(?(?=x)a|b)" the head is "(?" only, so "(?=x)" is read next as its own
                // lookahead. For "(?(1)a|b)" the head runs to the condition's ")".
                Group(EGroup::Conditional, I + 2);
            } else {
                const qsizetype Close = P.indexOf(u')', I + 3);
                Group(EGroup::Conditional, Close < 0 ? N : Close + 1);
            }
            return;
        default:
            break;
        }
        if (K == u'<' || K == u'\'' || K == u'P') {  // a named group
            const QChar Close = K == u'\'' ? u'\'' : u'>';
            const qsizetype End = P.indexOf(Close, I + (K == u'P' ? 4 : 3));
            // A name without its closing delimiter becomes Other and takes the rest of the
            // pattern.
            Group(End < 0 ? EGroup::Other : EGroup::Capture, End < 0 ? N : End + 1);
            return;
        }
        unsigned On = 0, Off = 0;
        // Options follow "(?": "(?i)" becomes an Options token for the rest of the enclosing
        // group, and "(?i:" a plain group with those options.
        const qsizetype End = OptionLetters(I + 2, On, Off);
        if (End < 0) {
            // Calls of groups, callouts and the like.
            Item(EToken::Unknown);
            return;
        }
        if (P[End] == u':') {
            TToken& T = Group(EGroup::Plain, End + 1);
            T.On = On;
            T.Off = Off;
        } else {
            TToken& T = Add(EToken::Options, Begin, End + 1);
            T.On = On;
            T.Off = Off;
        }
    }

    // A reference to the caller's string, which must outlive the tokenizer.
    const QString& P;
    const qsizetype N;
    // The unit at which the next token starts.
    qsizetype I = 0;
    bool Quoted = false;
    std::vector<TToken> Tokens;
};

// ---------------------------------------------------------------------------
// Facts

bool IsAsciiLetter(char32_t C)
{
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z');
}

// What every match of a part of the pattern is known to hold.
struct TInfo {
    // A default TInfo means nothing is known. ExactInfo of an empty string means the part matches
    // only empty text, as an assertion does.
    bool Exact = false;  // every match is Text
    QString Text;
    QString Prefix;      // every match starts with it
    QString Suffix;      // every match ends with it
    QString Inner;       // every match contains it
    QStringList Alts;    // every match contains one of them
    bool AltsFirst = false;  // every match begins with one of Alts
};

// An exact text is also its own prefix, suffix and inner text.
TInfo ExactInfo(const QString& Text)
{
    TInfo Info;
    Info.Exact = true;
    Info.Text = Info.Prefix = Info.Suffix = Info.Inner = Text;
    return Info;
}

qsizetype Shortest(const QStringList& Texts)
{
    // An empty list counts as shortest 0, so in Concatenate a non-empty list with no empty member
    // wins over it.
    qsizetype Result = Texts.isEmpty() ? 0 : Texts.front().size();
    for (const QString& T : Texts)
        Result = std::min(Result, T.size());
    return Result;
}

void KeepLonger(QString& Best, const QString& Candidate)
{
    // Only strictly longer text replaces, so on a tie the earlier candidate stays.
    if (Candidate.size() > Best.size())
        Best = Candidate;
}

TInfo Concatenate(const TInfo& A, const TInfo& B)
{
    // Two exact parts join into one exact text.
    if (A.Exact && B.Exact)
        return ExactInfo(A.Text + B.Text);
    TInfo R;
    // A from "ab." (Prefix "ab", empty Suffix) and B exact "cd" give Prefix "ab" and Suffix "cd".
    // Inner stays "ab", because "cd" is only as long.
    R.Prefix = A.Exact ? A.Text + B.Prefix : A.Prefix;
    R.Suffix = B.Exact ? A.Suffix + B.Text : B.Suffix;
    R.Inner = A.Inner;
    KeepLonger(R.Inner, B.Inner);
    // A's suffix and B's prefix meet with nothing between them, so their join is inner text too.
    KeepLonger(R.Inner, A.Suffix + B.Prefix);
    KeepLonger(R.Inner, R.Prefix);
    KeepLonger(R.Inner, R.Suffix);
    // Keeps the list whose shortest member is longer. B's list begins the match only when A
    // matches nothing but empty text.
    if (Shortest(B.Alts) > Shortest(A.Alts)) {
        R.Alts = B.Alts;
        R.AltsFirst = B.AltsFirst && A.Exact && A.Text.isEmpty();
    } else {
        R.Alts = A.Alts;
        R.AltsFirst = A.AltsFirst;
    }
    return R;
}

TInfo Alternatives(const std::vector<TInfo>& Branches)
{
    // A single branch passes through unchanged, and so do branches that are all the same exact
    // text.
    if (Branches.size() == 1)
        return Branches.front();
    const bool AllExact = std::all_of(Branches.begin(), Branches.end(), [&](const TInfo& B) {
        return B.Exact && B.Text == Branches.front().Text;
    });
    if (AllExact)
        return Branches.front();
    TInfo R;
    R.Prefix = Branches.front().Prefix;
    R.Suffix = Branches.front().Suffix;
    // Shrinks Prefix and Suffix to what every branch shares: for "foobar|foobaz" the prefix is
    // "fooba" and the suffix is empty.
    for (const TInfo& B : Branches) {
        qsizetype L = 0;
        while (L < R.Prefix.size() && L < B.Prefix.size() && R.Prefix[L] == B.Prefix[L])
            ++L;
        R.Prefix.truncate(L);
        L = 0;
        while (L < R.Suffix.size() && L < B.Suffix.size()
               && R.Suffix[R.Suffix.size() - 1 - L] == B.Suffix[B.Suffix.size() - 1 - L])
            ++L;
        R.Suffix = R.Suffix.right(L);
    }
    // Never half a surrogate pair.
    if (!R.Prefix.isEmpty() && R.Prefix.back().isHighSurrogate())
        R.Prefix.chop(1);
    if (!R.Suffix.isEmpty() && R.Suffix.front().isLowSurrogate())
        R.Suffix.remove(0, 1);
    // Only text common to all branches can be inner, so Inner is the longer of the shared prefix
    // and suffix.
    R.Inner = R.Prefix;
    KeepLonger(R.Inner, R.Suffix);
    QStringList Alts;
    bool First = true;
    // Each branch's Inner becomes one alternative, but a branch with no inner text clears the
    // list. For "foobar|foobaz" the list is both words, and First stays true because each branch's
    // Inner equals its Prefix.
    for (const TInfo& B : Branches) {
        if (B.Inner.isEmpty()) {
            Alts.clear();
            break;
        }
        First = First && B.Prefix == B.Inner;
        if (!Alts.contains(B.Inner))
            Alts.append(B.Inner);
    }
    if (Alts.size() > 1) {
        R.Alts = Alts;
        R.AltsFirst = First;
    }
    return R;
}

TInfo Repeat(const TInfo& X, int Min, int Max)
{
    // {0} removes the part, and a minimum of 0 leaves nothing known.
    if (Max == 0)
        return ExactInfo(QString());
    if (Min == 0)
        return TInfo();
    // A fixed count of exact text up to 256 units stays exact: "(ab){3}" gives "ababab". Otherwise
    // at least one copy occurs, so X's prefix, suffix, inner text and alternatives still hold.
    if (X.Exact && Min == Max && X.Text.size() * Min <= 256)
        return ExactInfo(X.Text.repeated(Min));
    TInfo R = X;
    R.Exact = false;
    R.Text.clear();
    return R;
}

// Descends the token list with one cursor, At. Alternation splits at Bar, Sequence joins atoms
// with Concatenate and applies quantifiers with Repeat, and Atom reads one item, recursing into
// groups. Flags carries the options in force and is restored when a group closes. GiveUp,
// LineBreak, PastLine and ResetStart collect what Read reports.
class TFactReader {
public:
    TFactReader(const std::vector<TToken>& Tokens, bool IgnoreCase, bool MultiLine)
        : T(Tokens), IgnoreCase(IgnoreCase), Flags((IgnoreCase ? unsigned(OptCaseless) : 0u) | (MultiLine ? unsigned(OptMultiLine) : 0u))
    {
    }

    TPatternFacts Read()
    {
        TPatternFacts Facts;
        const TInfo Top = Alternation();
        if (At < T.size())
            GiveUp = true;  // a ")" without its "("
        // When the reader gives up, Facts stays default, with Understood not set.
        if (GiveUp)
            return Facts;
        Facts.Understood = true;
        Facts.CanMatchLineBreak = LineBreak;
        Facts.LooksPastLine = PastLine;
        Facts.MayResetStart = ResetStart;
        // With \K the reported match may start after the matched text begins, so no required text
        // is given.
        if (!ResetStart) {
            Facts.RequiredText = Top.Exact ? Top.Text : Top.Inner;
            Facts.RequiredAlternatives = Top.Alts;
            // The required text comes first only when the common prefix starts with it.
            Facts.RequiredTextFirst = !Facts.RequiredText.isEmpty() && Top.Prefix.startsWith(Facts.RequiredText);
            Facts.AlternativesFirst = !Top.Alts.isEmpty() && Top.AltsFirst;
        }
        return Facts;
    }

private:
    // A character that the match must hold as it stands, under the case rule
    // of the reader's user.
    bool Known(char32_t C) const
    {
        // CR and LF never count as required text, nor do values outside Unicode or in the
        // surrogate range.
        if (C == u'\r' || C == u'\n' || C > 0x10FFFF || (C >= 0xD800 && C <= 0xDFFF))
            return false;
        // Under caselessness a letter counts only if the caller passed IgnoreCase. When
        // caselessness comes from an inline (?i) alone, only characters that IsCaselessCharacter
        // accepts count.
        return !(Flags & OptCaseless) || IgnoreCase || IsCaselessCharacter(C);
    }

    TInfo Char(char32_t C)
    {
        // A literal CR or LF marks that the pattern can match a line break, even though it adds no
        // text.
        if (C == u'\r' || C == u'\n')
            LineBreak = true;
        if (!Known(C))
            return TInfo();
        // A character above the BMP becomes a two-unit surrogate pair.
        return ExactInfo(QString::fromUcs4(&C, 1));
    }

    TInfo Alternation()
    {
        // There is always at least one branch; an empty branch is exact empty text.
        std::vector<TInfo> Branches{Sequence()};
        while (At < T.size() && T[At].Kind == EToken::Bar) {
            ++At;
            Branches.push_back(Sequence());
        }
        return Alternatives(Branches);
    }

    TInfo Sequence()
    {
        TInfo Result = ExactInfo(QString());
        // A Bar or a Close ends the sequence and is left for the caller.
        while (At < T.size() && T[At].Kind != EToken::Bar && T[At].Kind != EToken::Close) {
            TInfo Item = Atom();
            // Stacked quantifiers apply in turn: "a{2}{3}" gives exact "aaaaaa".
            while (At < T.size() && T[At].Kind == EToken::Quantifier) {
                Item = Repeat(Item, T[At].Min, T[At].Max);
                ++At;
            }
            Result = Concatenate(Result, Item);
        }
        return Result;
    }

    TInfo Atom()
    {
        // At moves past the token before its kind is examined, so a group's content starts at the
        // next token.
        const TToken& K = T[At++];
        switch (K.Kind) {
        case EToken::Char:
            return Char(K.Code);
        case EToken::Dot:
            // Dot adds no known text; only under (?s) can it match a line break.
            if (Flags & OptDotAll)
                LineBreak = true;
            return TInfo();
        case EToken::Caret: case EToken::Dollar:
            // Anchors match empty text; outside multiline mode they set PastLine.
            if (!(Flags & OptMultiLine))
                PastLine = true;
            return ExactInfo(QString());
        case EToken::Type:
            if (K.MayLineBreak)
                LineBreak = true;
            return TInfo();
        case EToken::Assert:
            if (K.PastLine)
                PastLine = true;
            return ExactInfo(QString());
        case EToken::ResetStart:
            ResetStart = true;
            return ExactInfo(QString());
        case EToken::BackRef:
            return TInfo();
        case EToken::Class:
            if (!K.Known)
                GiveUp = true;
            if (K.MayLineBreak)
                LineBreak = true;
            // A class of one literal character counts as that character: "[.]" as ".".
            return K.HasSingle ? Char(K.Code) : TInfo();
        case EToken::Options:
            // An inline setting changes the options up to the end of the current group, where the
            // Open case restores them.
            Flags = (Flags | K.On) & ~K.Off;
            // Extended mode is not followed, because the tokenizer reads spaces and "#" as literal
            // characters.
            if (Flags & OptExtended)
                GiveUp = true;
            return ExactInfo(QString());
        case EToken::Open: {
            const unsigned Saved = Flags;
            Flags = (Flags | K.On) & ~K.Off;
            if (Flags & OptExtended)
                GiveUp = true;
            if (K.Group == EGroup::Conditional || K.Group == EGroup::Other)
                GiveUp = true;
            // A lookaround's content is read for its flags and line breaks, but it consumes no
            // text and so contributes none.
            const bool Around = K.Group == EGroup::LookAhead || K.Group == EGroup::LookBehind;
            if (Around)
                PastLine = true;
            TInfo Inside = Alternation();
            if (At >= T.size())
                GiveUp = true;  // no ")"
            else
                ++At;
            Flags = Saved;
            return Around ? ExactInfo(QString()) : Inside;
        }
        default:  // a quantifier with nothing before it, unknown items
            GiveUp = true;
            return TInfo();
        }
    }

    const std::vector<TToken>& T;
    const bool IgnoreCase;
    // Index of the next token to read.
    size_t At = 0;
    // The option bits in force, starting from the caller's IgnoreCase and MultiLine.
    unsigned Flags;
    bool GiveUp = false;
    bool LineBreak = false;
    bool PastLine = false;
    bool ResetStart = false;
};

// A CR is a line break of its own only when no LF follows, so that CR LF is
// never taken for two.
const QString LineBreakGroup = u"(?:\\r\\n|\\n|\\r(?!\\n))"_qs;

QString Hex(char32_t Code)
{
    // 0x41 gives "\x{41}".
    return u"\\x{"_qs + QString::number(uint(Code), 16) + u'}';
}

// A class as the engine gets it inside a lookbehind: \uXXXX as \x{...}, and
// \r after a lone \n when Widen.
QString ClassText(const QString& P, const TToken& K, bool Widen)
{
    QString Out;
    qsizetype At = K.Begin;
    auto Upto = [&](qsizetype To) {
        Out += QStringView(P).mid(At, To - At);
        At = To;
    };
    bool Pending = Widen;
    for (const TClassEscape& E : K.Escapes) {
        if (Pending && K.LoneLf <= E.Begin) {
            Upto(K.LoneLf);
            Out += u"\\r"_qs;
            Pending = false;
        }
        Upto(E.Begin);
        Out += Hex(E.Code);
        At = E.End;
    }
    if (Pending) {
        Upto(K.LoneLf);
        Out += u"\\r"_qs;
    }
    Upto(K.End);
    return Out;
}

// The content of a lookbehind (tokens From to the closing To) with each \n
// spelled out as the three line breaks, one branch for each choice, since
// every branch of a lookbehind must have a fixed length. Empty when that
// cannot be done: a \n repeated or inside a group, a group that captures
// (copies would renumber the groups), a back reference, extended mode, or
// too many choices.
QString SpelledLookbehind(const QString& P, const std::vector<TToken>& T, size_t From, size_t To)
{
    // Branches holds the token indices of each top-level branch, and Breaks the number of \n in
    // it; a Bar at depth 0 starts a new branch and is itself dropped.
    std::vector<std::vector<size_t>> Branches(1);
    std::vector<int> Breaks(1, 0);
    int Depth = 0;
    for (size_t I = From; I < To; ++I) {
        const TToken& K = T[I];
        switch (K.Kind) {
        case EToken::Open:
            if (K.Group == EGroup::Capture || K.Group == EGroup::Conditional || K.Group == EGroup::Other
                || (K.On & OptExtended))
                return {};
            ++Depth;
            break;
        case EToken::Close:
            --Depth;
            break;
        case EToken::BackRef: case EToken::Unknown:
            return {};
        case EToken::Options:
            if (K.On & OptExtended)
                return {};
            break;
        case EToken::Bar:
            if (Depth == 0) {
                Branches.emplace_back();
                Breaks.push_back(0);
                continue;
            }
            break;
        case EToken::Char:
            // Only a spelled or typed \n outside \Q...\E is expanded, as EnginePattern does
            // outside lookbehinds.
            if (K.Newline && !K.Quoted) {
                if (Depth > 0 || (I + 1 < To && T[I + 1].Kind == EToken::Quantifier))
                    return {};
                ++Breaks.back();
            }
            break;
        default:
            break;
        }
        Branches.back().push_back(I);
    }
    int Choices = 0;
    for (const int B : Breaks)
        Choices += B == 0 ? 1 : B == 1 ? 3 : B == 2 ? 9 : 1000;
    // A lookbehind with no \n needs no rewrite.
    if (Choices > 27 || std::all_of(Breaks.begin(), Breaks.end(), [](int B) { return B == 0; }))
        return {};
    static const QString Spelled[3] = {u"\\r\\n"_qs, u"\\n"_qs, u"\\r(?!\\n)"_qs};
    QStringList Out;
    for (size_t B = 0; B < Branches.size(); ++B) {
        int Count = 1;
        for (int N = 0; N < Breaks[B]; ++N)
            Count *= 3;
        // Choice is read in base 3, one digit per \n in order. With two breaks, Choice 5 gives
        // digits 2 then 1, so the first \n becomes \r(?!\n) and the second \n.
        for (int Choice = 0; Choice < Count; ++Choice) {
            QString Text;
            int Digits = Choice;
            for (const size_t I : Branches[B]) {
                const TToken& K = T[I];
                if (K.Kind == EToken::Char && K.Newline && !K.Quoted) {
                    Text += Spelled[Digits % 3];
                    Digits /= 3;
                } else if (K.Kind == EToken::Char && K.FromU) {
                    // The branch text is rebuilt from tokens, so the respellings EnginePattern
                    // makes elsewhere are made here too.
                    Text += Hex(K.Code);
                } else if (K.Kind == EToken::Class) {
                    Text += ClassText(P, K, K.LoneLf >= 0 && K.Known);
                } else {
                    Text += QStringView(P).mid(K.Begin, K.End - K.Begin);
                }
            }
            Out.append(Text);
        }
    }
    // For "(?<=a\n|b)" the content becomes "a\r\n|a\n|a\r(?!\n)|b".
    return Out.join(u'|');
}

}  // namespace

bool IsCaselessCharacter(char32_t C)
{
    // ASCII characters other than letters have no case.
    if (C < 0x80)
        return !IsAsciiLetter(C);
    // Above ASCII only these CJK punctuation, kana, ideograph and halfwidth-kana ranges count;
    // every other non-ASCII character is treated as having case.
    return (C >= 0x3000 && C <= 0x30FF) || (C >= 0x31F0 && C <= 0x31FF) || (C >= 0x3400 && C <= 0x4DBF)
           || (C >= 0x4E00 && C <= 0x9FFF) || (C >= 0xF900 && C <= 0xFAFF) || (C >= 0xFF61 && C <= 0xFF9F);
}

qsizetype TEnginePattern::OriginalOffset(qsizetype Offset) const
{
    qsizetype Delta = 0;  // user's offset minus engine's, after the pieces passed
    // Pieces lie in rising engine order, since each is pushed at the current end of the output.
    for (const TPiece& Piece : Pieces) {
        if (Offset < Piece.Engine)
            break;
        // An offset inside a rewrite maps to the start of the user's text it replaced.
        if (Offset < Piece.Engine + Piece.Length)
            return Piece.Original;
        // Delta is the total shift after this piece, earlier pieces included, so it is assigned,
        // not added. For "a\nb" the \n at 1..3 becomes a 20-unit group at 1..21; engine offset 21
        // maps to 21 + (1 + 2 - 21) = 3, the "b", and offset 5 maps to 1.
        Delta = Piece.Original + Piece.OriginalLength - (Piece.Engine + Piece.Length);
    }
    return Offset + Delta;
}

TEnginePattern EnginePattern(const QString& Pattern)
{
    TEnginePattern Result;
    QString& Out = Result.Text;
    Out.reserve(Pattern.size() + 16);
    qsizetype Copied = 0;  // the user's pattern up to here is in Out
    // Copies the user's text from the last rewrite up to Begin, records a piece, then appends
    // With. Calls must come in rising Begin order; an insertion has Begin equal to End and an
    // original length of 0.
    auto Replace = [&](qsizetype Begin, qsizetype End, const QString& With) {
        Out += QStringView(Pattern).mid(Copied, Begin - Copied);
        Result.Pieces.push_back({Out.size(), With.size(), Begin, End - Begin});
        Out += With;
        Copied = End;
    };
    std::vector<EGroup> Groups;
    int Behind = 0;  // lookbehinds around the current token
    // Never cleared once set, so after any (?x) no later \n is replaced and no class gains \r.
    bool Extended = false;
    const std::vector<TToken> Tokens = TTokenizer(Pattern).Read();
    for (size_t At = 0; At < Tokens.size(); ++At) {
        const TToken& K = Tokens[At];
        switch (K.Kind) {
        case EToken::Open:
            Groups.push_back(K.Group);
            Behind += K.Group == EGroup::LookBehind;
            Extended = Extended || (K.On & OptExtended);
            // Only an outermost lookbehind outside extended mode is spelled out; one nested inside
            // it is part of its content.
            if (K.Group == EGroup::LookBehind && Behind == 1 && !Extended) {
                // Its ")": the content is rewritten whole, or left as it is.
                size_t Close = At + 1;
                // Depth counts nested Opens so the matching Close is found; an unclosed lookbehind
                // is left as it is.
                for (int Depth = 0; Close < Tokens.size(); ++Close) {
                    if (Tokens[Close].Kind == EToken::Open)
                        ++Depth;
                    else if (Tokens[Close].Kind == EToken::Close && Depth-- == 0)
                        break;
                }
                if (Close < Tokens.size()) {
                    const QString Spelled = SpelledLookbehind(Pattern, Tokens, At + 1, Close);
                    if (!Spelled.isEmpty()) {
                        // The text between the head and ")" is replaced, and At jumps so the Close
                        // is read next and pops the group.
                        Replace(K.End, Tokens[Close].Begin, Spelled);
                        At = Close - 1;
                    }
                }
            }
            continue;
        case EToken::Close:
            if (!Groups.empty()) {
                // Behind drops when a lookbehind closes; a ")" with no open group is ignored.
                Behind -= Groups.back() == EGroup::LookBehind;
                Groups.pop_back();
            }
            continue;
        case EToken::Options:
            Extended = Extended || (K.On & OptExtended);
            continue;
        case EToken::Char:
            if (K.FromU)
                Replace(K.Begin, K.End, Hex(K.Code));
            else if (K.Newline && !K.Quoted && !Extended && Behind == 0)
                Replace(K.Begin, K.End, LineBreakGroup);
            continue;
        case EToken::Class: {
            // Widen adds \r after the lone \n, and Wrap also lets the class match CR LF as one:
            // "[a\n]" becomes "(?:\r\n|(?!\r\n)[a\n\r])". A negated class is only widened, so
            // "[^\n]" excludes CR too. Inside a lookbehind there is no wrap, which keeps the
            // length at one.
            const bool Widen = K.LoneLf >= 0 && K.Known && !Extended;
            const bool Wrap = Widen && !K.Negated && Behind == 0;
            bool Pending = Widen;  // the \r not yet added after the lone \n
            if (Wrap)
                Replace(K.Begin, K.Begin, u"(?:\\r\\n|(?!\\r\\n)"_qs);
            for (const TClassEscape& E : K.Escapes) {
                // The \r goes in before the first escape at or after LoneLf, so Replace calls stay
                // in order.
                if (Pending && K.LoneLf <= E.Begin) {
                    Replace(K.LoneLf, K.LoneLf, u"\\r"_qs);
                    Pending = false;
                }
                Replace(E.Begin, E.End, Hex(E.Code));
            }
            if (Pending)
                Replace(K.LoneLf, K.LoneLf, u"\\r"_qs);
            if (Wrap)
                Replace(K.End, K.End, u")"_qs);
            continue;
        }
        default:
            continue;
        }
    }
    // The user's text after the last rewrite.
    Out += QStringView(Pattern).mid(Copied);
    return Result;
}

TPatternFacts ReadPatternFacts(const QString& Pattern, bool IgnoreCase, bool MultiLine)
{
    std::vector<TToken> Tokens = TTokenizer(Pattern).Read();
    // \K is looked for before Skip tokens are erased.
    const bool Reset = std::any_of(Tokens.begin(), Tokens.end(),
                                   [](const TToken& K) { return K.Kind == EToken::ResetStart; });
    // \Q, \E and comments are nothing to the engine: a quantifier after them
    // repeats the item before them.
    std::erase_if(Tokens, [](const TToken& K) { return K.Kind == EToken::Skip; });
    TPatternFacts Facts = TFactReader(Tokens, IgnoreCase, MultiLine).Read();
    // Set after Read, so it holds even when the reader gave up.
    Facts.MayResetStart = Reset;
    return Facts;
}
