#include "FileUtils.h"

#include "Errors.h"
#include "Texts.h"

#include <algorithm>
#include <vector>

namespace {

constexpr int MaxStarRuns = 30;

enum class TTokenKind : uint8_t { Char, Any, Star, Set };

struct TToken {
    TTokenKind Kind;
    char32_t Ch = 0;    // Char: the character, ASCII letters in lower case
    int32_t Set = -1;   // Set: index into TMask::Sets
};

struct TRange {
    char32_t Lo, Hi;
};

struct TCharSet {
    std::vector<TRange> Ranges;
    bool Negated = false;
};

inline char32_t FoldAscii(char32_t C)
{
    return (C >= 'A' && C <= 'Z') ? C + ('a' - 'A') : C;
}

inline bool IsAsciiLetter(char32_t C)
{
    return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z');
}

// Reads one code point at I and moves I past it; a lone surrogate is one
// character of its own.
inline char32_t NextCodePoint(const char16_t* S, qsizetype N, qsizetype& I)
{
    const char16_t C = S[I++];
    if (QChar::isHighSurrogate(C) && I < N && QChar::isLowSurrogate(S[I]))
        return QChar::surrogateToUcs4(C, S[I++]);
    return C;
}

bool InRanges(const std::vector<TRange>& Ranges, char32_t C)
{
    for (const TRange& R : Ranges)
        if (C >= R.Lo && C <= R.Hi)
            return true;
    return false;
}

bool SetMatches(const TCharSet& Set, char32_t C)
{
    bool In = InRanges(Set.Ranges, C);
    if (!In && IsAsciiLetter(C))
        In = InRanges(Set.Ranges, C ^ 0x20);  // the other case of an ASCII letter
    return In != Set.Negated;
}

}  // namespace

struct TMaskList::TMask {
    std::vector<TToken> Tokens;
    std::vector<TCharSet> Sets;

    // Returns false and leaves the mask unusable when it is invalid.
    bool Parse(const QString& Mask);
    bool Matches(const char16_t* Name, qsizetype N) const;
};

bool TMaskList::TMask::Parse(const QString& Mask)
{
    const char16_t* S = reinterpret_cast<const char16_t*>(Mask.constData());
    const qsizetype N = Mask.size();
    int StarRuns = 0;
    qsizetype I = 0;
    while (I < N) {
        const char32_t C = NextCodePoint(S, N, I);
        if (C == '*') {
            if (Tokens.empty() || Tokens.back().Kind != TTokenKind::Star) {
                Tokens.push_back({TTokenKind::Star});
                if (++StarRuns > MaxStarRuns)
                    return false;
            }
        } else if (C == '?') {
            Tokens.push_back({TTokenKind::Any});
        } else if (C == '[') {
            TCharSet Set;
            if (I < N && S[I] == '!') {
                Set.Negated = true;
                ++I;
            }
            bool HaveStart = false;  // the last member is a single character that may open a range
            for (;;) {
                if (I >= N)
                    return false;  // no closing "]"
                const char32_t M = NextCodePoint(S, N, I);
                if (M == ']')
                    break;
                if (M == '-') {
                    if (I < N && S[I] == ']') {
                        Set.Ranges.push_back({'-', '-'});  // "-" before "]" stands for itself
                        HaveStart = false;
                        continue;
                    }
                    if (!HaveStart || I >= N)
                        return false;  // a range without a start (or an unclosed set)
                    const char32_t Hi = NextCodePoint(S, N, I);
                    TRange& R = Set.Ranges.back();
                    R = {std::min(R.Lo, Hi), std::max(R.Lo, Hi)};
                    HaveStart = false;
                    continue;
                }
                Set.Ranges.push_back({M, M});
                HaveStart = true;
            }
            if (Set.Ranges.empty())
                return false;
            Sets.push_back(std::move(Set));
            Tokens.push_back({TTokenKind::Set, 0, int32_t(Sets.size() - 1)});
        } else {
            Tokens.push_back({TTokenKind::Char, FoldAscii(C)});
        }
    }
    return true;
}

// Every token but "*" takes exactly one character, so the classic two-pointer
// match that only ever returns to the last "*" is exact and needs no deeper
// backtracking: at most (name length x mask length) steps.
bool TMaskList::TMask::Matches(const char16_t* Name, qsizetype N) const
{
    const size_t T = Tokens.size();
    size_t Ti = 0;
    qsizetype I = 0;
    size_t StarT = SIZE_MAX;
    qsizetype StarI = 0;
    while (I < N) {
        if (Ti < T) {
            const TToken& Tok = Tokens[Ti];
            if (Tok.Kind == TTokenKind::Star) {
                StarT = Ti++;
                StarI = I;
                continue;
            }
            qsizetype Next = I;
            const char32_t C = NextCodePoint(Name, N, Next);
            bool Ok;
            switch (Tok.Kind) {
            case TTokenKind::Char: Ok = FoldAscii(C) == Tok.Ch; break;
            case TTokenKind::Any: Ok = true; break;
            default: Ok = SetMatches(Sets[size_t(Tok.Set)], C); break;
            }
            if (Ok) {
                I = Next;
                ++Ti;
                continue;
            }
        }
        if (StarT == SIZE_MAX)
            return false;
        // Let the last "*" take one more character and try again after it.
        NextCodePoint(Name, N, StarI);
        I = StarI;
        Ti = StarT + 1;
    }
    while (Ti < T && Tokens[Ti].Kind == TTokenKind::Star)
        ++Ti;
    return Ti == T;
}

TMaskList::TMaskList(const QString& MaskList)
{
    if (MaskList.isEmpty())
        return;
    for (const QString& Piece : MaskList.split(u';')) {
        TMask Mask;
        if (!Mask.Parse(Piece)) {
            FError = QStringView(TextInvalidMask).arg(Piece);
            FMasks.clear();
            return;
        }
        FMasks.push_back(std::move(Mask));
    }
}

TMaskList::~TMaskList() = default;
TMaskList::TMaskList(const TMaskList&) = default;
TMaskList& TMaskList::operator=(const TMaskList&) = default;

bool TMaskList::Matches(const QString& FileName) const
{
    if (!FError.isEmpty())
        throw EInvalidMask(FError);
    const char16_t* S = reinterpret_cast<const char16_t*>(FileName.constData());
    for (const TMask& Mask : FMasks)
        if (Mask.Matches(S, FileName.size()))
            return true;
    return false;
}

bool MatchesMaskList(const QString& FileName, const QString& MaskList)
{
    return TMaskList(MaskList).Matches(FileName);
}

bool HasFlag(int32_t Flag, int32_t Value)
{
    return (Flag & Value) != 0;
}

namespace {

#ifdef Q_OS_WIN
constexpr char16_t PathSeparator = u'\\';
#else
constexpr char16_t PathSeparator = u'/';
#endif

bool IsInvalidPathChar(QChar Ch)
{
#ifdef Q_OS_WIN
    const char16_t C = Ch.unicode();
    return C < 32 || C == u'<' || C == u'>' || C == u'"' || C == u'|' || C == u'?' || C == u'*';
#else
    return Ch.unicode() == 0;
#endif
}

void CheckPathChars(const QString& Part)
{
    if (std::any_of(Part.cbegin(), Part.cend(), IsInvalidPathChar))
        throw EInvalidPath(QStringView(TextInvalidPath).arg(Part));
}

}  // namespace

bool IsPathSeparator(QChar Ch)
{
#ifdef Q_OS_WIN
    return Ch == u'\\' || Ch == u'/';
#else
    // A backslash is an ordinary file-name character here.
    return Ch == u'/';
#endif
}

QString JoinPath(const QString& Folder, const QString& Name)
{
    CheckPathChars(Folder);
    CheckPathChars(Name);
    if (Folder.isEmpty())
        return Name;
    const QChar Last = Folder.back();
    bool HasSeparator = IsPathSeparator(Last);
#ifdef Q_OS_WIN
    HasSeparator = HasSeparator || Last == u':';
#endif
    QString Result;
    Result.reserve(Folder.size() + 1 + Name.size());
    Result += Folder;
    if (!HasSeparator)
        Result += PathSeparator;
    Result += Name;
    return Result;
}
