#include "FileUtils.h"

#include "Errors.h"
#include "Texts.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <unistd.h>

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

namespace {

// Lone surrogates that stand for one undecodable byte each (0x80..0xFF; a
// byte below 0x80 is always valid UTF-8).
constexpr char16_t EscapeBase = 0xDC00;

bool IsEscape(QStringView Name, qsizetype I)
{
    const char16_t C = Name[I].unicode();
    // The low half of a pair follows a high surrogate; an escape never does,
    // since decoding makes high surrogates only as the first half of a pair.
    return C >= 0xDC80 && C <= 0xDCFF && (I == 0 || !QChar::isHighSurrogate(Name[I - 1].unicode()));
}

// Length of the valid UTF-8 sequence at P (N bytes left, N > 0); 0 if none.
int Utf8SequenceLength(const unsigned char* P, qsizetype N)
{
    const unsigned char B = P[0];
    if (B < 0x80)
        return 1;
    int Length;
    char32_t Min;
    if (B >= 0xC2 && B <= 0xDF) {
        Length = 2;
        Min = 0x80;
    } else if (B >= 0xE0 && B <= 0xEF) {
        Length = 3;
        Min = 0x800;
    } else if (B >= 0xF0 && B <= 0xF4) {
        Length = 4;
        Min = 0x10000;
    } else {
        return 0;
    }
    if (N < Length)
        return 0;
    char32_t U = B & (0x7F >> Length);
    for (int I = 1; I < Length; ++I) {
        if ((P[I] & 0xC0) != 0x80)
            return 0;
        U = (U << 6) | (P[I] & 0x3F);
    }
    // No overlong forms, no surrogates, nothing past U+10FFFF.
    if (U < Min || (U >= 0xD800 && U <= 0xDFFF) || U > 0x10FFFF)
        return 0;
    return Length;
}

}  // namespace

QString DecodeFileName(QByteArrayView Bytes)
{
    const auto* P = reinterpret_cast<const unsigned char*>(Bytes.data());
    const qsizetype N = Bytes.size();
    QString Name;
    qsizetype Run = 0;  // start of the valid bytes not yet appended
    for (qsizetype I = 0; I < N;) {
        if (P[I] < 0x80) {
            ++I;
            continue;
        }
        if (const int Length = Utf8SequenceLength(P + I, N - I)) {
            I += Length;
            continue;
        }
        if (Name.isEmpty())
            Name.reserve(N);
        Name += QString::fromUtf8(Bytes.sliced(Run, I - Run));
        Name += QChar(char16_t(EscapeBase + P[I]));
        Run = ++I;
    }
    if (Run == 0)
        return QString::fromUtf8(Bytes);
    Name += QString::fromUtf8(Bytes.sliced(Run));
    return Name;
}

QByteArray EncodeFileName(QStringView Name)
{
    QByteArray Bytes;
    qsizetype Run = 0;  // start of the characters not yet appended
    for (qsizetype I = 0; I < Name.size(); ++I) {
        if (!IsEscape(Name, I))
            continue;
        Bytes += Name.sliced(Run, I - Run).toUtf8();
        Bytes += char(Name[I].unicode() - EscapeBase);
        Run = I + 1;
    }
    if (Run == 0)
        return Name.toUtf8();
    Bytes += Name.sliced(Run).toUtf8();
    return Bytes;
}

bool HasUndecodableBytes(QStringView Name)
{
    for (qsizetype I = 0; I < Name.size(); ++I)
        if (IsEscape(Name, I))
            return true;
    return false;
}

QString ReadableFileName(const QString& Name)
{
    if (!HasUndecodableBytes(Name))
        return Name;
    static const char16_t Hex[] = u"0123456789ABCDEF";
    QString Readable;
    Readable.reserve(Name.size() + 16);
    for (qsizetype I = 0; I < Name.size(); ++I) {
        if (!IsEscape(Name, I)) {
            Readable += Name[I];
            continue;
        }
        const unsigned Byte = Name[I].unicode() - EscapeBase;
        Readable += u"\\x";
        Readable += QChar(Hex[Byte >> 4]);
        Readable += QChar(Hex[Byte & 15]);
    }
    return Readable;
}

QString CurrentFolder()
{
    std::vector<char> Buffer(4096);
    for (;;) {
        if (getcwd(Buffer.data(), Buffer.size()))
            return DecodeFileName(QByteArrayView(Buffer.data()));
        if (errno != ERANGE || Buffer.size() > (size_t(1) << 20))
            return QString();
        Buffer.resize(Buffer.size() * 2);
    }
}
