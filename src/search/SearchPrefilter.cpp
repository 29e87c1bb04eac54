#include "SearchPrefilter.h"

#include "CodePageDecoders.h"
#include "MLangUtils.h"
#include "PatternSyntax.h"
#include "VBRegexp.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define NUBO_FIND_AVX2 1
#include <immintrin.h>
#endif

namespace {

QByteArray Bytes(std::initializer_list<int> Values)
{
    QByteArray Out;
    for (const int V : Values)
        Out += char(V);
    return Out;
}

// How often each byte value occurs in a mix of source code and Japanese text
// in UTF-8, Shift_JIS and EUC-JP (log scale, 0 = never). The rarest byte of a
// needle is looked for first.
constexpr uint8_t ByteFrequency[256] = {
    0,   0,   0,   0,   0,   0,   0,   39,  0,   183, 224, 0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   17,  0,   0,   0,   0,   0,
    255, 137, 223, 158, 142, 168, 151, 166, 187, 186, 197, 146, 187, 206, 215, 215,
    191, 191, 190, 181, 179, 174, 170, 167, 171, 172, 184, 164, 220, 211, 220, 157,
    166, 188, 197, 186, 181, 187, 176, 173, 174, 195, 152, 158, 182, 179, 184, 183,
    201, 140, 187, 190, 193, 174, 169, 167, 172, 159, 146, 178, 210, 159, 154, 180,
    174, 228, 200, 219, 219, 232, 214, 211, 214, 227, 163, 191, 223, 213, 224, 222,
    217, 171, 223, 229, 229, 209, 202, 193, 187, 198, 162, 144, 153, 157, 153, 0,
    198, 226, 228, 224, 182, 171, 174, 180, 190, 187, 183, 196, 195, 187, 176, 186,
    184, 178, 186, 186, 175, 191, 180, 190, 165, 184, 173, 173, 171, 165, 169, 177,
    178, 197, 188, 184, 220, 210, 185, 187, 189, 178, 191, 194, 177, 183, 196, 192,
    183, 175, 168, 190, 172, 182, 167, 190, 185, 193, 176, 184, 196, 185, 185, 186,
    168, 168, 168, 170, 175, 172, 180, 175, 183, 180, 176, 173, 184, 179, 183, 174,
    158, 159, 136, 138, 155, 159, 161, 164, 153, 142, 143, 140, 169, 154, 171, 157,
    160, 155, 160, 237, 183, 203, 195, 191, 191, 189, 180, 179, 173, 157, 141, 146,
    172, 151, 172, 172, 145, 137, 127, 133, 140, 117, 147, 132, 151, 141, 148, 0,
};

bool IsAsciiLetter(char32_t C)
{
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z');
}

std::vector<char32_t> CodePoints(const QString& Text)
{
    std::vector<char32_t> Out;
    for (qsizetype I = 0; I < Text.size(); ++I) {
        const QChar C = Text[I];
        if (C.isHighSurrogate() && I + 1 < Text.size() && Text[I + 1].isLowSurrogate()) {
            Out.push_back(QChar::surrogateToUcs4(C, Text[I + 1]));
            ++I;
        } else {
            Out.push_back(C.unicode());
        }
    }
    return Out;
}

QString FromCodePoints(const std::vector<char32_t>& Points, size_t From, size_t To)
{
    QString Out;
    for (size_t I = From; I < To; ++I)
        Out += QString::fromUcs4(&Points[I], 1);
    return Out;
}

// The one byte form of some characters in a legacy code page, packed: up to
// three bytes from the lowest up, their count in the top byte. A character
// with several forms (the NEC/IBM duplicates of Shift_JIS, for one) maps to
// 0, one without any is missing.
using TCodeTable = TBytePrefilter::TCodeTable;

uint32_t PackCode(std::initializer_list<int> Values)
{
    uint32_t Code = uint32_t(Values.size()) << 24;
    int Shift = 0;
    for (int V : Values) {
        Code |= uint32_t(V & 0xFF) << Shift;
        Shift += 8;
    }
    return Code;
}

QByteArray UnpackCode(uint32_t Code)
{
    QByteArray Out;
    for (uint32_t I = 0; I < Code >> 24; ++I)
        Out += char((Code >> (8 * I)) & 0xFF);
    return Out;
}

// Notes Code as the form of C when that is one of the Wanted characters
// (sorted).
void AddForm(TCodeTable& Table, const std::vector<char32_t>& Wanted, char16_t C, uint32_t Code)
{
    if (C == 0 || C == 0xFFFD || !std::binary_search(Wanted.begin(), Wanted.end(), char32_t(C)))
        return;
    auto [It, New] = Table.emplace(char32_t(C), Code);
    if (!New && It->second != Code)
        It->second = 0;
}

// The forms of the Wanted characters (sorted) beyond ASCII, read off the
// decoders' own tables: every code the decoder reads as one character
// (a lone byte of 80-FF, a pair, EUC-JP's 8E and 8F forms).
TCodeTable BuildTable(bool ShiftJis, const std::vector<char32_t>& Wanted)
{
    using namespace CodePageTables;
    TCodeTable Table;
    if (Wanted.empty())
        return Table;
    if (ShiftJis) {
        const char16_t* Pairs = ShiftJisPairs();
        for (int B = 0x80; B <= 0xFF; ++B)
            if (!IsShiftJisLead(uint8_t(B)))
                AddForm(Table, Wanted, ShiftJisSingle(uint8_t(B)), PackCode({B}));
        for (int Lead = 0x81; Lead <= 0xFC; ++Lead) {
            if (!IsShiftJisLead(uint8_t(Lead)))
                continue;
            for (int Trail = 0x40; Trail <= 0xFC; ++Trail)
                if (IsShiftJisTrail(uint8_t(Trail)))
                    AddForm(Table, Wanted, ShiftJisPair(Pairs, uint8_t(Lead), uint8_t(Trail)),
                            PackCode({Lead, Trail}));
        }
    } else {
        const char16_t* Jis0208 = EucJis0208();
        const char16_t* Jis0212 = EucJis0212();
        for (int First = 0xA1; First <= 0xFE; ++First)
            for (int Second = 0xA1; Second <= 0xFE; ++Second) {
                const int Index = (First - 0xA1) * 94 + (Second - 0xA1);
                AddForm(Table, Wanted, Jis0208[Index], PackCode({First, Second}));
                AddForm(Table, Wanted, Jis0212[Index], PackCode({0x8F, First, Second}));
            }
        for (int Second = 0xA1; Second <= 0xDF; ++Second)
            AddForm(Table, Wanted, char16_t(0xFF61 + (Second - 0xA1)), PackCode({0x8E, Second}));
    }
    return Table;
}

// The JIS X 0208 pairs of the Wanted characters (sorted) as ISO-2022-JP
// reads them after ESC $ B or ESC $ @.
TCodeTable BuildIso2022JpTable(const std::vector<char32_t>& Wanted)
{
    TCodeTable Table;
    if (Wanted.empty())
        return Table;
    const char16_t* Pairs = CodePageTables::Iso2022JpJis0208();
    for (int First = 0x21; First <= 0x7E; ++First)
        for (int Second = 0x21; Second <= 0x7E; ++Second)
            AddForm(Table, Wanted, Pairs[(First - 0x21) * 94 + (Second - 0x21)], PackCode({First, Second}));
    return Table;
}

const uint8_t* FindEither(const uint8_t* P, size_t N, uint8_t A, uint8_t B)
{
#ifdef __SSE2__
    const __m128i VA = _mm_set1_epi8(char(A));
    const __m128i VB = _mm_set1_epi8(char(B));
    while (N >= 16) {
        const __m128i X = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
        const int Mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(X, VA), _mm_cmpeq_epi8(X, VB)));
        if (Mask)
            return P + __builtin_ctz(unsigned(Mask));
        P += 16;
        N -= 16;
    }
#endif
    for (; N; --N, ++P)
        if (*P == A || *P == B)
            return P;
    return nullptr;
}

}  // namespace

namespace {

// The longest part of Text whose characters a byte search can find exactly
// under the pattern's case rule; empty when there is none.
QString UsablePart(const QString& Text, bool Fold, bool Literal)
{
    auto Usable = [&](char32_t C) {
        if (C == 0xFFFD || (C >= 0xD800 && C <= 0xDFFF))
            return false;  // may stand for bytes of any kind
        if (!Fold || Literal || IsCaselessCharacter(C))
            return true;
        return IsAsciiLetter(C) && C != 'k' && C != 'K' && C != 's' && C != 'S';
    };
    const std::vector<char32_t> Points = CodePoints(Text);
    size_t Best = 0, BestLength = 0;
    for (size_t I = 0; I < Points.size();) {
        if (!Usable(Points[I])) {
            ++I;
            continue;
        }
        size_t J = I;
        while (J < Points.size() && Usable(Points[J]))
            ++J;
        if (J - I > BestLength) {
            Best = I;
            BestLength = J - I;
        }
        I = J;
    }
    return FromCodePoints(Points, Best, Best + BestLength);
}

}  // namespace

QStringList TBytePrefilter::RequiredAlternatives(const QString& Pattern)
{
    return ReadPatternFacts(Pattern, false, false).RequiredAlternatives;
}

std::shared_ptr<const TBytePrefilter> TBytePrefilter::Create(const TCompiledPattern& Pattern)
{
    const bool Fold = Pattern.IgnoreCase();
    // The literal path folds a-z only; the engine folds all of Unicode.
    const bool Literal = Pattern.IsLiteral();
    std::vector<QStringList> Groups;
    int First = -1;  // the group every match begins with a text of
    // Any part of a required text is required too.
    const QString Part = UsablePart(Pattern.RequiredText(), Fold, Literal);
    if (!Part.isEmpty()) {
        if (Pattern.RequiredTextFirst())
            First = int(Groups.size());
        Groups.push_back({Part});
    }
    if (!Literal) {
        QStringList Parts;
        for (const QString& Text : Pattern.RequiredAlternatives()) {
            Parts.append(UsablePart(Text, Fold, Literal));
            if (Parts.back().isEmpty()) {
                Parts.clear();
                break;
            }
        }
        if (!Parts.isEmpty()) {
            if (First < 0 && Pattern.AlternativesFirst())
                First = int(Groups.size());
            Groups.push_back(Parts);
        }
    }
    if (Groups.empty())
        return nullptr;
    auto Result = std::make_shared<TBytePrefilter>(std::move(Groups), Fold);
    Result->FFirstGroup = First;
    return Result;
}

TBytePrefilter::TBytePrefilter(QString Needle, bool FoldAscii) : FGroups{{std::move(Needle)}}, FFoldAscii(FoldAscii) {}

TBytePrefilter::TBytePrefilter(std::vector<QStringList> Groups, bool FoldAscii)
    : FGroups(std::move(Groups)), FFoldAscii(FoldAscii)
{
}

TBytePrefilter::~TBytePrefilter() = default;

int TBytePrefilter::SlotOf(uint32_t CodePage)
{
    switch (CodePage) {
    case 65001:
        return Utf8;
    case 1200:
        return Utf16LE;
    case 1201:
        return Utf16BE;
    case 932:
        return ShiftJis;
    case 20932:
    case 51932:
        return EucJp;
    case 50220:
        return Iso2022Jp;
    default:
        return -1;
    }
}

const TBytePrefilter::TGroups& TBytePrefilter::NeedlesFor(const TEncoding& Encoding) const
{
    static const TGroups None{{TNeedle{}}};  // no byte search
    const int Slot = SlotOf(Encoding.CodePage());
    if (Slot < 0)
        return None;
    std::call_once(FOnce[Slot], [&] {
        // Shift_JIS, EUC-JP and ISO-2022-JP: the forms of the texts'
        // characters beyond ASCII, looked up once for all of them.
        TCodeTable Forms;
        if (Slot == ShiftJis || Slot == EucJp || Slot == Iso2022Jp) {
            std::vector<char32_t> Wanted;
            for (const QStringList& Texts : FGroups)
                for (const QString& Text : Texts)
                    for (const char32_t C : CodePoints(Text))
                        if (C >= 0x80)
                            Wanted.push_back(C);
            std::sort(Wanted.begin(), Wanted.end());
            Wanted.erase(std::unique(Wanted.begin(), Wanted.end()), Wanted.end());
            Forms = Slot == Iso2022Jp ? BuildIso2022JpTable(Wanted) : BuildTable(Slot == ShiftJis, Wanted);
        }
        TGroups Groups;
        for (const QStringList& Texts : FGroups) {
            Groups.emplace_back();
            for (const QString& Text : Texts)
                Groups.back().push_back(Build(Text, Slot, Encoding, Forms));
        }
        FNeedles[Slot] = std::move(Groups);
    });
    return FNeedles[Slot];
}

std::vector<TBytePrefilter::TNeedle> TBytePrefilter::LineNeedlesFor(const TEncoding& Encoding) const
{
    // An ISO-2022-JP line may begin in any mode: whole files only.
    if (SlotOf(Encoding.CodePage()) == Iso2022Jp)
        return {};
    // The group whose shortest needle is longest: the fewest false starts.
    const TGroups& Groups = NeedlesFor(Encoding);
    const std::vector<TNeedle>* Best = nullptr;
    qsizetype BestLength = 0;
    for (const auto& Group : Groups) {
        qsizetype Shortest = std::numeric_limits<qsizetype>::max();
        for (const TNeedle& Needle : Group)
            Shortest = std::min(Shortest, Needle.Bytes.size());
        if (Shortest > BestLength) {
            Best = &Group;
            BestLength = Shortest;
        }
    }
    return Best ? *Best : std::vector<TNeedle>{};
}

const std::vector<TBytePrefilter::TNeedle>* TBytePrefilter::LineNeedles(const TEncoding& Encoding) const
{
    const int Slot = SlotOf(Encoding.CodePage());
    if (Slot < 0)
        return nullptr;
    std::call_once(FLineOnce[Slot], [&] { FLineNeedles[Slot] = LineNeedlesFor(Encoding); });
    return FLineNeedles[Slot].empty() ? nullptr : &FLineNeedles[Slot];
}

const std::vector<TBytePrefilter::TNeedle>* TBytePrefilter::FirstLineNeedles(const TEncoding& Encoding) const
{
    const int Slot = SlotOf(Encoding.CodePage());
    if (FFirstGroup < 0 || Slot < 0 || Slot == Iso2022Jp)
        return nullptr;
    const std::vector<TNeedle>& Group = NeedlesFor(Encoding)[size_t(FFirstGroup)];
    if (Group.empty() || std::any_of(Group.begin(), Group.end(), [](const TNeedle& N) { return N.Bytes.isEmpty(); }))
        return nullptr;
    return &Group;
}

TBytePrefilter::TNeedle TBytePrefilter::NeedleFor(const TEncoding& Encoding) const
{
    if (SlotOf(Encoding.CodePage()) == Iso2022Jp)
        return {};  // exact only together with the test of the escapes
    return NeedlesFor(Encoding).front().front();
}

TBytePrefilter::TNeedle TBytePrefilter::Build(const QString& Needle, int Slot, const TEncoding& Encoding,
                                              const TCodeTable& Forms) const
{

    // The byte form of each character, or an empty one where there is no
    // single form; the needle is the longest run without a gap.
    TNeedle Best;
    TNeedle Run;
    auto EndRun = [&] {
        if (Run.Bytes.size() > Best.Bytes.size())
            Best = Run;
        Run = {};
    };
    bool RunAscii = true;  // ISO-2022-JP: the run's characters are ASCII, not JIS X 0208
    for (const char32_t C : CodePoints(Needle)) {
        QByteArray Code;
        if (Slot == Utf8) {
            Code = QString::fromUcs4(&C, 1).toUtf8();
        } else if (Slot == Utf16LE || Slot == Utf16BE) {
            const QString S = QString::fromUcs4(&C, 1);
            for (const QChar U : S) {
                const int Lo = U.unicode() & 0xFF, Hi = U.unicode() >> 8;
                Code += Slot == Utf16LE ? Bytes({Lo, Hi}) : Bytes({Hi, Lo});
            }
        } else if (Slot == Iso2022Jp) {
            // Printable ASCII: the one form it has in ASCII mode, which no
            // double-byte character decodes to. Beyond ASCII: the one JIS X
            // 0208 pair of a character. An escape always lies between the
            // two kinds, so a run holds one kind only.
            const bool Ascii = C < 0x80;
            if (Ascii && C >= 0x20 && C <= 0x7E) {
                Code = QByteArray(1, char(C));
            } else if (!Ascii) {
                const auto It = Forms.find(C);
                if (It != Forms.end())
                    Code = UnpackCode(It->second);
            }
            if (!Code.isEmpty() && Ascii != RunAscii) {
                EndRun();
                RunAscii = Ascii;
            }
        } else if (C < 0x80) {
            // ASCII is its own bytes (no other code of Shift_JIS or EUC-JP
            // decodes to it): not among the forms looked up.
            Code = QByteArray(1, char(C));
        } else {
            const auto It = Forms.find(C);
            if (It != Forms.end())
                Code = UnpackCode(It->second);
        }
        if (Code.isEmpty()) {
            EndRun();
            continue;
        }
        QByteArray Fold(Code.size(), 0);
        if (FFoldAscii && IsAsciiLetter(C)) {
            const qsizetype At = Slot == Utf16BE ? 1 : 0;
            Code[At] = char(Code[At] | 0x20);
            Fold[At] = 1;
        }
        Run.Bytes += Code;
        Run.FoldMask += Fold;
    }
    EndRun();
    // Look first for the bytes that are rarest in ordinary text. In UTF-16
    // the high byte of a unit is the same for whole scripts (00 for all of
    // ASCII, 30 for the kana): its low bytes come first.
    const int HighByte = Slot == Utf16LE ? 1 : Slot == Utf16BE ? 0 : -1;
    auto Score = [&](qsizetype I) {
        const uint8_t B = uint8_t(Best.Bytes[I]);
        const int Rarity = Best.FoldMask[I] ? ByteFrequency[B] + ByteFrequency[B & ~0x20] : int(ByteFrequency[B]);
        return I % 2 == HighByte ? 512 + Rarity : Rarity;
    };
    for (qsizetype I = 1; I < Best.Bytes.size(); ++I)
        if (Score(I) < Score(Best.Rare))
            Best.Rare = I;
    Best.Rare2 = Best.Rare == 0 && Best.Bytes.size() > 1 ? 1 : 0;
    for (qsizetype I = 0; I < Best.Bytes.size(); ++I)
        if (I != Best.Rare && Score(I) < Score(Best.Rare2))
            Best.Rare2 = I;
    return Best;
}

namespace {

// True when the needle lies at Start; folded bytes compare without case.
bool Verify(const uint8_t* Start, const uint8_t* N, const uint8_t* F, qsizetype Length)
{
    for (qsizetype I = 0; I < Length; ++I)
        if ((F[I] ? uint8_t(Start[I] | 0x20) : Start[I]) != N[I])
            return false;
    return true;
}

#ifdef NUBO_FIND_AVX2
// The two-byte test of Find for 64 places a step, on processors that have
// the 32-byte instructions; Start is left where the caller goes on.
[[gnu::target("avx2")]] qsizetype FindPairsAvx2(const uint8_t* Hay, qsizetype Size, const uint8_t* N, const uint8_t* F,
                                                qsizetype Length, qsizetype I1, qsizetype I2, qsizetype& Start)
{
    const qsizetype Last = Size - Length;
    const __m256i Or1 = _mm256_set1_epi8(F[I1] ? 0x20 : 0), Or2 = _mm256_set1_epi8(F[I2] ? 0x20 : 0);
    const __m256i B1 = _mm256_set1_epi8(char(N[I1])), B2 = _mm256_set1_epi8(char(N[I2]));
    const qsizetype Reach = std::max(I1, I2) + 64;
    for (; Start + Reach <= Size && Start <= Last; Start += 64) {
        const uint8_t* P = Hay + Start;
        const __m256i V1 = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(P + I1)), Or1);
        const __m256i V2 = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(P + I2)), Or2);
        const __m256i W1 = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(P + 32 + I1)), Or1);
        const __m256i W2 = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(P + 32 + I2)), Or2);
        const __m256i H0 = _mm256_and_si256(_mm256_cmpeq_epi8(V1, B1), _mm256_cmpeq_epi8(V2, B2));
        const __m256i H1 = _mm256_and_si256(_mm256_cmpeq_epi8(W1, B1), _mm256_cmpeq_epi8(W2, B2));
        if (_mm256_testz_si256(_mm256_or_si256(H0, H1), _mm256_or_si256(H0, H1)))
            continue;
        uint64_t Mask = uint64_t(uint32_t(_mm256_movemask_epi8(H0))) |
                        uint64_t(uint32_t(_mm256_movemask_epi8(H1))) << 32;
        while (Mask) {
            const qsizetype At = Start + __builtin_ctzll(Mask);
            if (At <= Last && Verify(Hay + At, N, F, Length))
                return At;
            Mask &= Mask - 1;
        }
    }
    return -1;
}

const bool HasAvx2 = [] {
    __builtin_cpu_init();  // may run before the library's own initialisation
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

}  // namespace

qsizetype TBytePrefilter::Find(const TNeedle& Needle, const char* Data, qsizetype Size)
{
    const qsizetype Length = Needle.Bytes.size();
    if (Length == 0)
        return 0;
    if (Size < Length)
        return -1;
    const auto* Hay = reinterpret_cast<const uint8_t*>(Data);
    const auto* N = reinterpret_cast<const uint8_t*>(Needle.Bytes.constData());
    const auto* F = reinterpret_cast<const uint8_t*>(Needle.FoldMask.constData());
    const qsizetype Last = Size - Length;  // the last place the needle may start
    qsizetype Start = 0;
#ifdef __SSE2__
    // Two rare bytes of the needle at their distance from each other, tested
    // for 16 places at once: far fewer false starts than one byte alone.
    if (Length > 1) {
        const qsizetype I1 = Needle.Rare, I2 = Needle.Rare2;
#ifdef NUBO_FIND_AVX2
        if (HasAvx2) {
            const qsizetype At = FindPairsAvx2(Hay, Size, N, F, Length, I1, I2, Start);
            if (At >= 0)
                return At;
        }
#endif
        // A folded byte is a letter: OR-ing 0x20 folds its case and maps no
        // other byte onto a lower-case letter.
        const __m128i Or1 = _mm_set1_epi8(F[I1] ? 0x20 : 0), Or2 = _mm_set1_epi8(F[I2] ? 0x20 : 0);
        const __m128i B1 = _mm_set1_epi8(char(N[I1])), B2 = _mm_set1_epi8(char(N[I2]));
        const qsizetype Reach = std::max(I1, I2) + 16;
        for (; Start + Reach <= Size && Start <= Last; Start += 16) {
            const __m128i V1 = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Hay + Start + I1)), Or1);
            const __m128i V2 = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Hay + Start + I2)), Or2);
            unsigned Mask = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(V1, B1), _mm_cmpeq_epi8(V2, B2))));
            while (Mask) {
                const qsizetype At = Start + __builtin_ctz(Mask);
                if (At <= Last && Verify(Hay + At, N, F, Length))
                    return At;
                Mask &= Mask - 1;
            }
        }
    }
#endif
    // The rest, or everything without vector instructions: one rare byte.
    const uint8_t Rare = N[Needle.Rare];
    const bool RareFold = F[Needle.Rare];
    const uint8_t* P = Hay + Start + Needle.Rare;
    const uint8_t* End = Hay + Last + Needle.Rare + 1;  // one past the last place for Rare
    while (P < End) {
        P = RareFold ? FindEither(P, size_t(End - P), Rare, uint8_t(Rare & ~0x20))
                     : static_cast<const uint8_t*>(memchr(P, Rare, size_t(End - P)));
        if (!P)
            return -1;
        if (Verify(P - Needle.Rare, N, F, Length))
            return P - Needle.Rare - Hay;
        ++P;
    }
    return -1;
}

bool TBytePrefilter::Contains(const TNeedle& Needle, const char* Data, qsizetype Size)
{
    return Find(Needle, Data, Size) >= 0;
}

TNeedleCursor::TNeedleCursor(const std::vector<TBytePrefilter::TNeedle>& Needles, const char* Data, qsizetype Size)
    : FNeedles(Needles), FData(Data), FSize(Size), FFound(Needles.size(), -2)
{
}

qsizetype TNeedleCursor::Next(qsizetype From)
{
    qsizetype First = -1;
    for (size_t K = 0; K < FNeedles.size(); ++K) {
        if (FFound[K] == -1)
            continue;
        if (FFound[K] < From) {
            const qsizetype At = From < FSize ? TBytePrefilter::Find(FNeedles[K], FData + From, FSize - From) : -1;
            FFound[K] = At < 0 ? -1 : From + At;
            if (At < 0)
                continue;
        }
        if (First < 0 || FFound[K] < First)
            First = FFound[K];
    }
    return First;
}

namespace {

// Whether S[0, N) holds only bytes of JIS X 0208 pairs: 21-7E.
bool PairBytes(const uint8_t* S, qsizetype N)
{
    qsizetype I = 0;
#ifdef __SSE2__
    // Compared as signed bytes, 80-FF lie below 21 too.
    const __m128i Low = _mm_set1_epi8(0x21), Del = _mm_set1_epi8(0x7F);
    for (; I + 16 <= N; I += 16) {
        const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S + I));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(V, Low), _mm_cmpeq_epi8(V, Del))))
            return false;
    }
#endif
    for (; I < N; ++I)
        if (S[I] < 0x21 || S[I] > 0x7E)
            return false;
    return true;
}

bool Designates0208(const uint8_t* S)
{
    return S[0] == 0x1B && S[1] == '$' && (S[2] == 'B' || S[2] == '@');
}

// True when the bytes are ISO-2022-JP in its plainest form: 7-bit, no SO or
// SI, ASCII stretches and non-empty runs of whole JIS X 0208 pairs (bytes
// 21-7E, so no line break), switched by ESC $ B or ESC $ @ and ESC ( B, and
// no escape that leaves the mode as it was (after the start).
// Both decoders read such bytes alike: each ASCII stretch byte for byte,
// each pair as one character outside ASCII (or U+FFFD), and the escapes as
// nothing. So every run of decoded ASCII characters is the decode of one
// stretch of the bytes, every run of decoded JIS X 0208 characters that of
// one run of pairs, and text of either kind missing from the bytes is
// missing from the text. Anything else (ESC ( J and its yen sign, kana, a
// redundant escape that may split a word, an empty or broken double-byte
// run) answers false.
bool PlainIso2022Jp(const uint8_t* S, qsizetype N)
{
    bool Ascii = true;
    qsizetype I = 0;
    while (I < N) {
        const auto* Esc = static_cast<const uint8_t*>(memchr(S + I, 0x1B, size_t(N - I)));
        const qsizetype End = Esc ? Esc - S : N;
        if (Ascii) {
            if (!CodePageDecoders::SevenBitWithoutShifts(S + I, size_t(End - I)))
                return false;
            // An empty stretch between two escapes: ICU reports the second
            // as redundant; take no chances on how it is read.
            if (End == I && I > 0)
                return false;
        } else {
            if (End == I || (End - I) % 2 || !PairBytes(S + I, End - I))
                return false;
        }
        if (End == N)
            return true;
        if (N - End < 3)
            return false;
        if (Ascii && Designates0208(S + End))
            Ascii = false;
        else if (!Ascii && S[End + 1] == '(' && S[End + 2] == 'B')
            Ascii = true;
        else
            return false;
        I = End + 3;
    }
    return true;
}

}  // namespace

bool TBytePrefilter::SameForms(const TEncoding& A, const TEncoding& B) const
{
    const int SlotA = SlotOf(A.CodePage()), SlotB = SlotOf(B.CodePage());
    if (SlotA < 0 || SlotB < 0)
        return false;
    // ISO-2022-JP asks more than whether the forms are there.
    if (SlotA == Iso2022Jp || SlotB == Iso2022Jp)
        return SlotA == SlotB;
    return SlotA == SlotB || NeedlesFor(A) == NeedlesFor(B);
}

bool TBytePrefilter::MayMatchAny(std::span<const TEncoding* const> Encodings, const char* Data, qsizetype Size,
                                 uint32_t* Yes) const
{
    // Code pages with the same byte forms (ASCII text in UTF-8, Shift_JIS
    // and EUC-JP) give the same answer.
    std::array<const TGroups*, Slots> Asked;
    size_t Count = 0;
    for (const TEncoding* Encoding : Encodings) {
        const int Slot = SlotOf(Encoding->CodePage());
        if (Slot < 0 || Slot == Iso2022Jp)
            return true;
        const TGroups& Groups = NeedlesFor(*Encoding);
        if (std::any_of(Asked.begin(), Asked.begin() + Count, [&](const TGroups* G) { return *G == Groups; }))
            continue;
        if (MayMatch(*Encoding, Data, Size)) {
            if (Yes)
                *Yes = Encoding->CodePage();
            return true;
        }
        if (Count < Asked.size())
            Asked[Count++] = &Groups;
    }
    return false;
}

bool TBytePrefilter::MayMatch(const TEncoding& Encoding, const char* Data, qsizetype Size) const
{
    for (const auto& Group : NeedlesFor(Encoding)) {
        if (std::none_of(Group.begin(), Group.end(),
                         [&](const TNeedle& Needle) { return Contains(Needle, Data, Size); }))
            return SlotOf(Encoding.CodePage()) == Iso2022Jp &&
                   !PlainIso2022Jp(reinterpret_cast<const uint8_t*>(Data), Size);
    }
    return true;
}
