// How the code page is chosen, cheapest test first:
//   1. a byte-order mark decides;
//   2. pure 7-bit text with ISO-2022-JP designations is 50220; other pure
//      7-bit text is ASCII (65001) unless it could be UTF-16 Japanese;
//   3. strictly valid UTF-8 beyond ASCII is 65001 (very short inputs aside,
//      which can be valid UTF-8 by chance);
//   4. Shift_JIS against EUC-JP alone: when one reading is valid and the
//      other plainly not, the valid one;
//   5. otherwise the readings that remain (UTF-8 only when mostly valid,
//      UTF-16 only with NULs, when short, or when its high bytes show) are
//      decoded and scored: each
//      character adds the log-likelihood of its class in Japanese text
//      (hiragana, katakana, level-1 kanji score well; control characters,
//      half-width kana, Latin letters, characters outside the JIS sets score
//      badly) and each invalid sequence costs far more than any character.
//      The best reading wins.
// UTF-16 without a mark falls out of the scores naturally: ASCII as UTF-16
// has a NUL every other byte, which the 8-bit readings pay for as control
// characters, and kana-only UTF-16 (no NUL at all) reads as hiragana in one
// byte order and as letters and digits otherwise.
// Large inputs are looked at in a bounded sample; the rest is only checked
// to stay valid in the chosen code page.
#include "CodePageDetect.h"

#include "CodePageDecoders.h"

#include <algorithm>
#include <string_view>
#include <vector>

using namespace CodePageDecoders;

namespace CodePageDetect {

namespace {

enum TClass : uint8_t {
    CSpace,
    CLetter,
    CDigit,
    CPunct,
    CControl,
    CHiragana,
    CHiraganaRare,
    CKatakana,
    CCjkPunct,
    CKanjiTop100,
    CKanjiTop300,
    CKanjiTop800,
    CKanji1,
    CKanji2,
    CKanjiExt,
    CFullWidth,
    CSymbol,
    CGreek,
    CNecSymbol,
    CHalfKana,
    CLatin,
    CPua,
    CCjkOther,
    COther,
    CHighSurrogate,
    CLowSurrogate,
    CClassCount
};

// Rough log-probabilities of one character of each class in Japanese text.
constexpr float Weights[CClassCount] = {
    -3.0f,   // CSpace
    -3.5f,   // CLetter
    -4.5f,   // CDigit
    -5.0f,   // CPunct
    -14.0f,  // CControl
    -4.5f,   // CHiragana
    -8.0f,   // CHiraganaRare: small vowels, ぢ, づ, ゐ, ゑ, ...
    -5.5f,   // CKatakana
    -5.0f,   // CCjkPunct
    -5.5f,   // CKanjiTop100
    -6.5f,   // CKanjiTop300
    -8.0f,   // CKanjiTop800
    -11.0f,  // CKanji1: the rest of level 1
    -13.0f,  // CKanji2
    -13.5f,  // CKanjiExt
    -8.0f,   // CFullWidth
    -9.0f,   // CSymbol
    -10.0f,  // CGreek
    -10.0f,  // CNecSymbol
    -10.0f,  // CHalfKana
    -11.0f,  // CLatin
    -13.0f,  // CPua
    -16.0f,  // CCjkOther
    -16.0f,  // COther
    -18.0f,  // CHighSurrogate: a character outside the BMP
    0.0f,    // CLowSurrogate: paid for by its high surrogate
};
constexpr float InvalidWeight = -25.0f;
// UTF-16 without a mark is rarer than the 8-bit code pages, and EUC-JP is
// rarer than Shift_JIS: a tie goes to the reading most files have.
constexpr float Utf16Prior = -1.5f;
constexpr float EucJpPrior = -1.0f;
// UTF-16 made only of 7-bit bytes is rarer still: Japanese text seldom goes
// on for more than a few characters without a byte of 80-FF.
constexpr float SevenBitUtf16Prior = -3.0f;

constexpr size_t SampleLimit = 64 * 1024;
// The first look at a sample, and the lead over the next reading that
// settles it without the rest of the sample.
constexpr size_t FirstStage = 4 * 1024;
constexpr float DecisiveMargin = 100.0f;

bool IsCjkIdeograph(char16_t U)
{
    return (U >= 0x4E00 && U <= 0x9FFF) || (U >= 0x3400 && U <= 0x4DBF) || (U >= 0xF900 && U <= 0xFAFF);
}

// Row 1-94 of JIS X 0208 for a Shift_JIS code (95 and up: the user-defined
// and IBM extension leads F0-FC).
int JisRow(uint8_t Lead, uint8_t Trail)
{
    int Row = Lead <= 0x9F ? (Lead - 0x81) * 2 + 1 : (Lead - 0xC1) * 2 + 1;
    return Trail >= 0x9F ? Row + 1 : Row;
}

bool IsCommonPunctuation(char16_t U)
{
    static constexpr char16_t List[] = {
        0x3000, 0x3001, 0x3002, 0xFF0C, 0xFF0E, 0x30FB, 0xFF1A, 0xFF1B, 0xFF1F, 0xFF01, 0x300C, 0x300D,
        0x300E, 0x300F, 0x3010, 0x3011, 0xFF08, 0xFF09, 0x3008, 0x3009, 0x300A, 0x300B, 0xFF5E, 0x301C,
        0x2026, 0x2025, 0x2015, 0x2014, 0xFF0F, 0xFF3B, 0xFF3D, 0xFF5B, 0xFF5D, 0x201C, 0x201D, 0x2018,
        0x2019, 0xFF1D, 0xFF0B, 0xFF0D, 0x2212, 0x00D7, 0x2192, 0x25CB, 0x25CF, 0x25A0, 0x25A1, 0x203B,
        0xFF05, 0xFF06, 0xFF03, 0xFF20, 0xFF3F, 0x309B, 0x309C, 0x3006, 0x3007, 0xFF1C, 0xFF1E, 0x2010,
    };
    return std::find(std::begin(List), std::end(List), U) != std::end(List);
}

// The most frequent kanji, most frequent first (made by
// tools/detect-corpus/kanji-ranks.sh). A wrong reading of the bytes gives
// kanji at random, which are mostly rare; a right one gives mostly these.
constexpr char16_t FrequentKanji[] =
    u"定数用語行名使表不合指効示力要文無列字設失出一変値中時成敗正作書必込更実対除前内型関動入取在終有存読"
    u"式場明子可最新再置間削了鍵引認証能生号開大配外報告期続接共検義同化情照警部得見限後上付制方長現理換番"
    u"的発形切複国信以全性目位空問算先約含参下画識致所署索分準保選和囲返演始択当受者解視覧別加範持状標小処"
    u"記集追通個法態利確張求予起日構初自送代止適像想縮単完回計圧意拡非際順権属応元整結常割機項移区許度多他"
    u"待古素異暗重端幅容進違果特序決規秒命向体未点操呼境次詳言査互本例島細録復各装件連条既並印扱族頭改題足"
    u"令色側停庫替種環直与右統依様辞符線否注象超末破左御領壊展帰済述類句組域白優刻格継量密来相釈誤尾副修強"
    u"戻挿競試備高係拒両州手提旧答二月親遅探略比知秘南公管諸人過主英隔仮描省築補較閉何承基論供少浮等説断延"
    u"第詰北安味層影価損短刷析平界納経功固登身却押避去製反東渡低由達響余負音周倍民宣消造今棄残矢十増景電黙"
    u"似絶調水転併埋専推監突禁及立編繰垂毎物背差業段留疑精速偽王評近退添討邦離須害護逆因般落隠飾冗助局年抑"
    u"昇桁混西遷事会封循減積筒翻面収従挙考被訳辺任候原塼括昧曖歴殊永真稼緒話跡途履排放路降弧到奨極欠独率総"
    u"衝深越週頼乗均己廃曜況満貫働岐巻源然群静伸地寄曲横累辿防阻伴図折純道危台弱抽称箱紙透険乱写則早滅版米"
    u"系階交仕判妥学派縦障隣世伝充山抜捗普測褦角六器布揃望朝獲盾矛良資鮮偶匿案活海溢質飛鳴凍宛座打枠究緩肢"
    u"衆訪診該載剰包厳土奇工市帯憶社赤饤久仏占品央奏守幕底思急担教施湾片縁荷著術距遠韓首香三午半即塊太岡川"
    u"広感桼欧着礁福箇節緊罫脈走遇遭都金促健典協尽役投木椬楽洋港紀絡観費遣隙頻餬験京債八具円券城奈宮導屋岩"
    u"崎希念恐悪愛戦技振掃搬政易暦梵植歪死潜火県程簡糊給脱蒙誰貨貼賀軸軽輳輻雑青願餫饰黄丸介休勧口善天契孤"
    u"官寿将届巨幹彙律慣慮捉捕捨撃擬攻散昔映杯根概欄歌気汎治狭畳矩神粋習聖職舞蔽覚訂課購迂鏡閾陸隅難風九井";

std::vector<uint8_t> BuildClasses()
{
    std::vector<uint8_t> T(0x10000, COther);
    for (int C = 0; C < 0x80; ++C) {
        uint8_t K;
        if (C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\f')
            K = CSpace;
        else if ((C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'))
            K = CLetter;
        else if (C >= '0' && C <= '9')
            K = CDigit;
        else if (C > 0x20 && C < 0x7F)
            K = CPunct;
        else
            K = CControl;
        T[C] = K;
    }
    for (int C = 0x80; C < 0xA0; ++C)
        T[C] = CControl;
    for (int C = 0xA0; C < 0x250; ++C)
        T[C] = CLatin;
    for (int C = 0; C < 0x10000; ++C) {
        char16_t U = char16_t(C);
        if (IsCjkIdeograph(U))
            T[C] = CCjkOther;
        else if (C >= 0xE000 && C <= 0xF8FF)
            T[C] = CPua;
        else if (C >= 0xD800 && C <= 0xDBFF)
            T[C] = CHighSurrogate;
        else if (C >= 0xDC00 && C <= 0xDFFF)
            T[C] = CLowSurrogate;
        else if (C >= 0xFF61 && C <= 0xFF9F)
            T[C] = CHalfKana;
    }
    T[0xFFFE] = T[0xFFFF] = CControl;

    auto Assign = [&T](char16_t U, uint8_t K) {
        if (Weights[K] > Weights[T[U]])
            T[U] = K;
    };
    const char16_t* Pairs = ShiftJisPairs();
    for (int Lead = 0x81; Lead <= 0xFC; ++Lead) {
        if (!IsShiftJisLead(uint8_t(Lead)))
            continue;
        for (int Trail = 0x40; Trail <= 0xFC; ++Trail) {
            if (!IsShiftJisTrail(uint8_t(Trail)))
                continue;
            char16_t U = ShiftJisPair(Pairs, uint8_t(Lead), uint8_t(Trail));
            if (U == 0 || U < 0x80)
                continue;
            int Row = JisRow(uint8_t(Lead), uint8_t(Trail));
            uint8_t K;
            if (Row <= 2)
                K = IsCommonPunctuation(U) ? CCjkPunct : CSymbol;
            else if (Row == 3)
                K = CFullWidth;
            else if (Row == 4)
                K = CHiragana;
            else if (Row == 5)
                K = CKatakana;
            else if (Row <= 7)
                K = CGreek;
            else if (Row <= 12)
                K = CSymbol;
            else if (Row == 13)
                K = CNecSymbol;
            else if (Row >= 16 && Row <= 47)
                K = CKanji1;
            else if (Row >= 48 && Row <= 84)
                K = CKanji2;
            else if ((Row >= 89 && Row <= 92) || Row >= 115)
                K = IsCjkIdeograph(U) ? CKanjiExt : CNecSymbol;
            else
                continue;  // user-defined area
            Assign(U, K);
        }
    }
    for (size_t I = 0; I + 1 < std::size(FrequentKanji); ++I)
        T[FrequentKanji[I]] = I < 100 ? CKanjiTop100 : I < 300 ? CKanjiTop300 : CKanjiTop800;
    // Marks that read as part of a word.
    T[0x30FC] = CKatakana;  // prolonged sound mark
    for (char16_t C : u"ぁぃぅぇぉぢづゎゐゑゔゕゖ")
        if (C)
            T[C] = CHiraganaRare;
    T[0x3005] = CKanjiTop300;  // ideographic iteration mark
    const char16_t* Jis0212 = EucJis0212();
    for (int I = 0; I < 94 * 94; ++I) {
        char16_t U = Jis0212[I];
        if (U)
            Assign(U, IsCjkIdeograph(U) ? CKanjiExt : CLatin);
    }
    return T;
}

const uint8_t* Classes()
{
    static const std::vector<uint8_t> Table = BuildClasses();
    return Table.data();
}

// An accented letter next to ASCII letters is part of a Latin word
// ("café"), which is far likelier than its class alone says.
constexpr float LatinInWordWeight = -4.0f;
// ASCII text has shape: letters and digits seldom alternate, a capital
// seldom follows a small letter, and a CR without LF is rare. Bytes of other
// encodings read as ASCII have none of that shape.
constexpr float LetterDigitWeight = -2.0f;
constexpr float LowerUpperWeight = -1.5f;
constexpr float LoneCrWeight = -4.0f;
// Kanji tables and lists hold rare kanji in code order.
constexpr float KanjiInOrderWeight = -6.0f;

bool IsHexDigit(char16_t C)
{
    return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F');
}

// Half-width katakana: rare to start, but once in it, text stays in it; the
// prolonged sound mark follows a kana, and the sound marks follow only the
// kana that take them. A run of them is a word (a loanword, mostly) far
// likelier than the random kanji that the same bytes give in EUC-JP.
float HalfKanaWeight(char16_t Prev, char16_t C)
{
    const bool InRun = Prev >= 0xFF61 && Prev <= 0xFF9F;
    const bool Mark = C == 0xFF9E || C == 0xFF9F;
    if (!InRun)
        return (Mark || C == 0xFF70 || (C >= 0xFF67 && C <= 0xFF6F) || C == 0xFF9D || C == 0xFF66) ? -12.0f : -8.0f;
    if (C <= 0xFF65)  // punctuation: 。「」、・
        return -8.0f;
    const bool AfterKana = Prev >= 0xFF71 && Prev <= 0xFF9F;  // a kana or a sound mark, not a small one
    const bool AfterSmallVowel = Prev >= 0xFF67 && Prev <= 0xFF6E;  // ｧ-ｫ, ｬ-ｮ
    if (C == 0xFF70)  // the prolonged sound mark: ｸｰ, ﾌｨｰ, not ｯｰ or ｰｰ
        return AfterKana || AfterSmallVowel ? -2.5f : -8.0f;
    if (C >= 0xFF67 && C <= 0xFF6F)  // small kana: ﾌｨ, ｸｯ, ﾌｨｯ
        return AfterKana || (C == 0xFF6F && AfterSmallVowel) ? -3.5f : -8.0f;
    if (C == 0xFF66)  // wo: a particle, not part of a word
        return -8.0f;
    if (!Mark)  // the kana that loanwords are mostly made of, and the others
        return std::u16string_view(u"ﾝﾙﾄｲｽﾌｼｸﾘﾏﾃﾛﾗｺﾀｵｱｾﾑﾚﾊﾒｷｹｶ").find(C) != std::u16string_view::npos ? -3.0f : -4.5f;
    // ｶ-ﾄ and ｳ take the voiced mark, ﾊ-ﾎ both marks.
    const bool Voiceable = (Prev >= 0xFF76 && Prev <= 0xFF84) || Prev == 0xFF73;
    const bool HRow = Prev >= 0xFF8A && Prev <= 0xFF8E;
    const bool Fits = HRow || (C == 0xFF9E && Voiceable);
    return Fits ? -2.5f : -9.0f;
}

// A sink that scores a reading instead of storing it.
struct TScoreSink {
    const uint8_t* Class = Classes();
    float Score = 0;
    size_t Invalid = 0;
    char16_t Prev = ' ';
    uint8_t PrevClass = CSpace;
    bool PrevLatinAlone = false;  // the previous character is a Latin letter scored as such

    [[gnu::always_inline]] void Add(char16_t C)  // once a character: keep it in the decoders' loops
    {
        const uint8_t K = Class[C];
        float W = Weights[K];
        if (Prev == '\r' && C != '\n')
            W += LoneCrWeight;
        if (K == CLatin) {
            if (PrevClass == CLetter || (PrevClass == CLatin && !PrevLatinAlone))
                W = LatinInWordWeight;
        } else if (K == CLetter) {
            if (PrevClass == CDigit && !(Prev == '0' && (C == 'x' || C == 'X')) && !IsHexDigit(C))
                W += LetterDigitWeight;  // not a hex prefix, not a hex number
            else if (C <= 'Z' && Prev >= 'a' && Prev <= 'z')
                W += LowerUpperWeight;
            else if (PrevLatinAlone)
                W += LatinInWordWeight - Weights[CLatin];
        } else if (K == CDigit && PrevClass == CLetter && !IsHexDigit(Prev)) {
            W += LetterDigitWeight;
        } else if (K >= CKanjiTop100 && K <= CKanjiExt && C > Prev && C - Prev <= 16 && IsCjkIdeograph(Prev)) {
            W = std::max(W, KanjiInOrderWeight);  // a table of kanji in code order
        } else if (K == CHalfKana) {
            W = HalfKanaWeight(Prev, C);
        }
        PrevLatinAlone = K == CLatin && W != LatinInWordWeight;
        Score += W;
        Prev = C;
        PrevClass = K;
    }
    void Put(char16_t C)
    {
        if (C == 0xFFFD)
            PutInvalid();
        else
            Add(C);
    }
    void PutInvalid()
    {
        ++Invalid;
        Score += InvalidWeight;
        Prev = 0xFFFD;
        PrevClass = COther;
        PrevLatinAlone = false;
    }
    void PutChar(char16_t C) { Put(C); }
    void PutUnit(char16_t C) { Put(C); }
    // Set when only 8-bit readings are compared: the input, whose ASCII
    // that every such reading scores alike is left out.
    const uint8_t* Shared = nullptr;

    size_t PutAsciiRun(const uint8_t* S, size_t Avail)
    {
        const size_t N = AsciiRun(S, Avail);
        size_t I = 0;
        if (Shared) {
            // An ASCII byte after two ASCII bytes (or at the start) is the
            // same character after the same character in UTF-8, Shift_JIS
            // and EUC-JP alike (only a Shift_JIS lead byte takes an ASCII
            // byte along, and only the one right after it): its weight is
            // the same in each of them. Only the first two bytes of a run
            // can differ.
            const size_t At = size_t(S - Shared);
            auto SameInAll = [&](size_t P) {
                return P == 0 || (Shared[P - 1] < 0x80 && (P == 1 || Shared[P - 2] < 0x80));
            };
            for (; I < N && !SameInAll(At + I); ++I)
                Add(S[I]);
            if (I < N) {
                Prev = S[N - 1];
                PrevClass = Class[S[N - 1]];
                PrevLatinAlone = false;
            }
            return N;
        }
        for (; I < N; ++I)
            Add(S[I]);
        return N;
    }
    void PutPlainUnits16(const uint8_t* S, size_t N, bool BigEndian)
    {
        for (size_t I = 0; I < N; ++I)
            Put(Unit16(S + 2 * I, BigEndian));
    }
};

// Counts invalid sequences only, up to a limit; ASCII runs cost nothing.
struct TValiditySink {
    size_t Invalid = 0;
    size_t Limit = SIZE_MAX;
    bool Enough() const { return Invalid >= Limit; }
    size_t PutAsciiRun(const uint8_t* S, size_t Avail) { return AsciiRun(S, Avail); }
    void PutChar(char16_t) {}
    void PutInvalid() { ++Invalid; }
    void PutUnit(char16_t C) { Invalid += C == 0xFFFD; }
    void PutPlainUnits16(const uint8_t*, size_t, bool) {}
};

enum class TReadingKind { Utf8, ShiftJis, EucJp, Utf16LE, Utf16BE };

int32_t CodePageOf(TReadingKind Kind)
{
    switch (Kind) {
    case TReadingKind::Utf8: return 65001;
    case TReadingKind::ShiftJis: return 932;
    case TReadingKind::EucJp: return 20932;
    case TReadingKind::Utf16LE: return 1200;
    case TReadingKind::Utf16BE: return 1201;
    }
    return -1;
}

template <class TSink>
size_t DecodeAs(TReadingKind Kind, const uint8_t* S, size_t N, bool Final, TSink& Sink)
{
    switch (Kind) {
    case TReadingKind::Utf8: return DecodeUtf8(S, N, Final, Sink);
    case TReadingKind::ShiftJis: return DecodeShiftJis(S, N, Final, Sink);
    case TReadingKind::EucJp: return DecodeEucJp(S, N, Final, Sink);
    case TReadingKind::Utf16LE: return DecodeUtf16(S, N, Final, false, Sink);
    case TReadingKind::Utf16BE: return DecodeUtf16(S, N, Final, true, Sink);
    }
    return N;
}

struct TReading {
    TReadingKind Kind;
    float Score = 0;
    size_t Invalid = 0;
    size_t Used = 0;  // bytes of the sample the reading consumed
};

// With `SharedAsciiOut`, the ASCII that every 8-bit reading scores alike is
// left out of the score: scores so taken compare only with each other.
TReading Score(TReadingKind Kind, const uint8_t* S, size_t N, bool Final, bool SharedAsciiOut)
{
    TScoreSink Sink;
    if (SharedAsciiOut)
        Sink.Shared = S;
    TReading R{Kind};
    R.Used = DecodeAs(Kind, S, N, Final, Sink);
    R.Score = Sink.Score;
    R.Invalid = Sink.Invalid;
    if (Kind == TReadingKind::EucJp)
        R.Score += EucJpPrior;
    if (Kind == TReadingKind::Utf16LE || Kind == TReadingKind::Utf16BE) {
        R.Score += Utf16Prior;
        if (Final && N % 2) {
            R.Score += InvalidWeight;  // an odd last byte
            ++R.Invalid;
        }
    }
    return R;
}

// Reads bytes as UTF-8 and counts what the choice needs: characters of more
// than one byte, invalid sequences.
struct TScanSink {
    size_t Chars = 0;  // units of characters of two bytes or more
    size_t Invalid = 0;
    bool Nul = false;
    bool Esc = false;

    size_t PutAsciiRun(const uint8_t* S, size_t Avail) { return AsciiRun(S, Avail); }
    void PutChar(char16_t) { ++Chars; }
    void PutInvalid() { ++Invalid; }
    // Far from valid: not UTF-8, and the rest need not be read as such.
    bool Enough() const { return Invalid >= 16 && Chars < 4 * Invalid; }

    bool High() const { return Chars + Invalid > 0; }
};

struct TScan {
    TScanSink Bytes;
    size_t Used = 0;  // less than the length when a sequence runs past a partial sample
    bool NotUtf8 = false;  // stopped reading as UTF-8 early: far from valid
};

// Whether the bytes hold a NUL, an ESC, a byte of 80-FF: 64 bytes a step.
struct TByteKinds {
    bool Nul = false;
    bool Esc = false;
    bool High = false;
};
TByteKinds KindsOfBytes(const uint8_t* S, size_t N)
{
    TByteKinds K;
    size_t I = 0;
#ifdef NUBO_SSE2
    // The smallest byte is 0 when there is a NUL, the smallest byte XOR ESC
    // when there is an ESC; the OR of all has its high bit from 80-FF.
    const __m128i EscV = _mm_set1_epi8(0x1B);
    __m128i Least = _mm_set1_epi8(char(0xFF)), LeastEsc = Least, Any = _mm_setzero_si128();
    auto Look = [&](size_t At) {
        const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S + At));
        Least = _mm_min_epu8(Least, V);
        LeastEsc = _mm_min_epu8(LeastEsc, _mm_xor_si128(V, EscV));
        Any = _mm_or_si128(Any, V);
    };
    for (; I + 64 <= N; I += 64) {
        Look(I);
        Look(I + 16);
        Look(I + 32);
        Look(I + 48);
    }
    for (; I + 16 <= N; I += 16)
        Look(I);
    const __m128i Zero = _mm_setzero_si128();
    K.Nul = _mm_movemask_epi8(_mm_cmpeq_epi8(Least, Zero));
    K.Esc = _mm_movemask_epi8(_mm_cmpeq_epi8(LeastEsc, Zero));
    K.High = _mm_movemask_epi8(Any);
#endif
    for (; I < N; ++I) {
        K.Nul = K.Nul || S[I] == 0;
        K.Esc = K.Esc || S[I] == 0x1B;
        K.High = K.High || S[I] >= 0x80;
    }
    return K;
}

// The UTF-16 units that well-formed UTF-8 decodes to beyond ASCII: one per
// lead byte (C0-FF), two for a character outside the BMP (lead F0-FF).
size_t Utf8UnitsBeyondAscii(const uint8_t* S, size_t N)
{
    size_t Units = 0, I = 0;
#ifdef NUBO_SSE2
    // Per-byte counters in the vector lanes, added up before they can wrap
    // (two a byte at most, 127 rounds).
    const __m128i Zero = _mm_setzero_si128();
    const __m128i Lead = _mm_set1_epi8(char(0xC0)), Four = _mm_set1_epi8(char(0xF0));
    while (I + 16 <= N) {
        __m128i Counts = Zero;
        for (int Round = 0; Round < 127 && I + 16 <= N; ++Round, I += 16) {
            const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S + I));
            // At least C0 (F0): the larger of the byte and C0 (F0) is the byte.
            Counts = _mm_sub_epi8(Counts, _mm_cmpeq_epi8(_mm_max_epu8(V, Lead), V));
            Counts = _mm_sub_epi8(Counts, _mm_cmpeq_epi8(_mm_max_epu8(V, Four), V));
        }
        const __m128i Halves = _mm_sad_epu8(Counts, Zero);
        Units += size_t(_mm_cvtsi128_si32(Halves)) + size_t(_mm_cvtsi128_si32(_mm_unpackhi_epi64(Halves, Halves)));
    }
#endif
    for (; I < N; ++I)
        Units += (S[I] >= 0xC0) + (S[I] >= 0xF0);
    return Units;
}

// Reads the bytes as UTF-8 and notes what the choice needs: NUL and ESC
// bytes anywhere, characters of more than one byte and invalid sequences as
// far as reading goes (all of it, unless it is far from UTF-8 early on). The
// well-formed start is checked and counted in blocks, the rest decoded.
TScan Scan(const uint8_t* S, size_t N, bool Final, const TByteKinds& Kinds)
{
    TScan R;
    R.Bytes.Nul = Kinds.Nul;
    R.Bytes.Esc = Kinds.Esc;
    if (!Kinds.High) {
        R.Used = N;
        return R;
    }
    const size_t Valid = Utf8ValidLength(S, N);
    R.Bytes.Chars = Utf8UnitsBeyondAscii(S, Valid);
    R.Used = Valid + DecodeUtf8(S + Valid, N - Valid, Final, R.Bytes);
    R.NotUtf8 = R.Bytes.Enough();
    return R;
}

TScan Scan(const uint8_t* S, size_t N, bool Final)
{
    return Scan(S, N, Final, KindsOfBytes(S, N));
}

// ESC $ B, ESC $ @, ESC ( I, ESC $ ( D, ESC ( J: the designations that
// ISO-2022-JP text uses to leave ASCII. P[0] is ESC; Left bytes are readable.
bool IsIso2022JpDesignation(const uint8_t* P, size_t Left)
{
    if (Left >= 3 && P[1] == '$' && (P[2] == 'B' || P[2] == '@'))
        return true;
    if (Left >= 3 && P[1] == '(' && (P[2] == 'I' || P[2] == 'J'))
        return true;
    return Left >= 4 && P[1] == '$' && P[2] == '(' && P[3] == 'D';
}

bool HasIso2022JpDesignation(const uint8_t* S, size_t N)
{
    for (const uint8_t* P = S; (P = static_cast<const uint8_t*>(std::memchr(P, 0x1B, N - (P - S)))) != nullptr; ++P)
        if (IsIso2022JpDesignation(P, N - (P - S)))
            return true;
    return false;
}

// Where the first byte is, from From on, that plain ASCII text does not
// have: 80-FF, NUL, or an ESC that designates an ISO-2022-JP character set
// (other escapes, terminal colours and titles, are part of ASCII text);
// N when there is none. A designation may run up to N.
size_t FirstNotPlainAscii(const uint8_t* S, size_t From, size_t N)
{
    size_t I = From;
    auto Stops = [&](size_t At) {
        return S[At] >= 0x80 || S[At] == 0 || (S[At] == 0x1B && IsIso2022JpDesignation(S + At, N - At));
    };
#ifdef NUBO_SSE2
    const __m128i Zero = _mm_setzero_si128(), EscV = _mm_set1_epi8(0x1B);
    auto Marks = [&](size_t At) {
        const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S + At));
        return _mm_or_si128(V, _mm_or_si128(_mm_cmpeq_epi8(V, Zero), _mm_cmpeq_epi8(V, EscV)));
    };
    for (; I + 16 <= N; I += 16) {
        // Plain ASCII goes 64 bytes a step.
        while (I + 64 <= N
               && !_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(Marks(I), Marks(I + 16)),
                                                  _mm_or_si128(Marks(I + 32), Marks(I + 48)))))
            I += 64;
        if (I + 16 > N)
            break;
        unsigned Mask = unsigned(_mm_movemask_epi8(Marks(I)));
        for (; Mask; Mask &= Mask - 1) {
            const size_t At = I + unsigned(std::countr_zero(Mask));
            if (Stops(At))
                return At;
        }
    }
#endif
    for (; I < N; ++I)
        if (Stops(I))
            return I;
    return N;
}

// How many bytes 30 (the high byte of kana in UTF-16) sit at even and at odd
// offsets.
std::pair<size_t, size_t> CountKanaHighBytes(const uint8_t* S, size_t N)
{
    size_t Even = 0, Odd = 0;
    size_t I = 0;
#ifdef NUBO_SSE2
    // Per-byte counters in the vector lanes, added up before they can wrap.
    const __m128i Zero = _mm_setzero_si128(), Digit = _mm_set1_epi8(0x30);
    const __m128i EvenLanes = _mm_set1_epi16(0x00FF);
    while (I + 16 <= N) {
        __m128i EvenCount = Zero, OddCount = Zero;
        for (int Round = 0; Round < 255 && I + 16 <= N; ++Round, I += 16) {
            __m128i Hit = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(S + I)), Digit);
            EvenCount = _mm_sub_epi8(EvenCount, _mm_and_si128(Hit, EvenLanes));
            OddCount = _mm_sub_epi8(OddCount, _mm_andnot_si128(EvenLanes, Hit));
        }
        auto Sum = [&Zero](__m128i Counts) {
            __m128i Halves = _mm_sad_epu8(Counts, Zero);
            return size_t(_mm_cvtsi128_si32(Halves)) + size_t(_mm_cvtsi128_si32(_mm_unpackhi_epi64(Halves, Halves)));
        };
        Even += Sum(EvenCount);
        Odd += Sum(OddCount);
    }
#endif
    for (; I + 1 < N; I += 2) {
        Even += S[I] == 0x30;
        Odd += S[I + 1] == 0x30;
    }
    return {Even, Odd};
}

// A byte that can be the high byte of a character of Japanese UTF-16 text
// made of 7-bit bytes: punctuation and symbols (20-26), kana and CJK
// symbols (30-33), kanji (4E-7F).
bool IsSevenBitHighByte(uint8_t B)
{
    return (B >= 0x20 && B <= 0x26) || (B >= 0x30 && B <= 0x33) || (B >= 0x4E && B <= 0x7F);
}

// Whether 7-bit bytes could be UTF-16 Japanese at all: one of the two byte
// positions holds only possible high bytes (in a longer input, 19 in 20 of
// the first few kilobytes), and in a longer input kana put a '0' (the high
// byte 30) in every eighth place of it or more (counted in the first few
// kilobytes too).
bool MayBeSevenBitUtf16(const uint8_t* S, size_t N)
{
    if (N < 2)
        return false;
    if (N > 256) {
        const size_t Counted = std::min(N, FirstStage);
        const auto [Even, Odd] = CountKanaHighBytes(S, Counted);
        if (std::max(Even, Odd) * 8 < Counted / 2)
            return false;
    }
    const size_t Look = std::min(N, FirstStage);
    size_t Possible[2] = {0, 0};
    for (size_t I = 0; I < Look; ++I)
        Possible[I & 1] += IsSevenBitHighByte(S[I]);
    for (size_t P = 0; P < 2; ++P) {
        const size_t Places = (Look + 1 - P) / 2;
        if (N <= 256 ? Possible[P] == Places : Possible[P] * 20 >= Places * 19)
            return true;
    }
    return false;
}

// Hex digits only, a line break at the end aside ("0a0b0c0d"): a number,
// although it reads as kana in UTF-16 (ちぢっつ).
bool IsHexNumber(const uint8_t* S, size_t N)
{
    while (N > 0 && (S[N - 1] == '\n' || S[N - 1] == '\r'))
        --N;
    return N > 0 && std::all_of(S, S + N, [](uint8_t B) { return IsHexDigit(B); });
}

const TReading& Best(const std::vector<TReading>& Readings)
{
    // Earlier readings win ties: UTF-8, Shift_JIS, EUC-JP, UTF-16.
    const TReading* B = &Readings.front();
    for (const TReading& R : Readings)
        if (R.Score > B->Score)
            B = &R;
    return *B;
}

// How far the best reading leads the next one.
float Margin(const std::vector<TReading>& Readings)
{
    float First = -1e30f, Second = -1e30f;
    for (const TReading& R : Readings) {
        if (R.Score > First) {
            Second = First;
            First = R.Score;
        } else if (R.Score > Second) {
            Second = R.Score;
        }
    }
    return First - Second;
}

bool IsUtf16(TReadingKind Kind)
{
    return Kind == TReadingKind::Utf16LE || Kind == TReadingKind::Utf16BE;
}

// Scores the readings. Among 8-bit readings alone, ASCII that all of them
// read alike adds the same to each and is left out: most of a sample is such
// ASCII. (Every weight is a multiple of 0.5, so the sums are exact and leaving
// a common part out changes no comparison.)
std::vector<TReading> ScoreAll(const std::vector<TReadingKind>& Kinds, const uint8_t* S, size_t N, bool Final)
{
    const bool EightBitOnly = std::none_of(Kinds.begin(), Kinds.end(), IsUtf16);
    std::vector<TReading> Readings;
    for (TReadingKind Kind : Kinds)
        if (N >= 2 || !IsUtf16(Kind))
            Readings.push_back(Score(Kind, S, N, Final, EightBitOnly));
    return Readings;
}

// Reads as Shift_JIS (or EUC-JP) as the decoder does, counting invalid
// sequences into Invalid; stops, where the decoder would, once Limit are
// counted. Returns how far it read.
size_t CheckShiftJis(const uint8_t* S, size_t N, bool Final, size_t Limit, size_t& Invalid)
{
    const char16_t* Pairs = ShiftJisPairs();
    auto IsMapped = [Pairs](uint8_t Lead, uint8_t Trail) { return ShiftJisPair(Pairs, Lead, Trail) != 0; };
    size_t Count = Invalid;  // a local: stores to it cannot touch the bitmap
    size_t I = 0;
    while (I < N && Count < Limit) {
        const uint8_t B = S[I];
        if (B < 0x80) {
            I += AsciiRun(S + I, N - I);
        } else if (!IsShiftJisLead(B)) {
            ++I;  // a single-byte character
        } else if (I + 1 >= N) {
            if (!Final)
                break;
            ++Count;
            ++I;
        } else if (!IsShiftJisTrail(S[I + 1])) {
            ++Count;
            ++I;
        } else if (!IsMapped(B, S[I + 1])) {
            ++Count;
            I += 2;
        } else {
            // A run of mapped pairs (Japanese text).
            I += 2;
            while (I + 1 < N && IsShiftJisLead(S[I]) && IsShiftJisTrail(S[I + 1]) && IsMapped(S[I], S[I + 1]))
                I += 2;
        }
    }
    Invalid = Count;
    return I;
}

size_t CheckEucJp(const uint8_t* S, size_t N, bool Final, size_t Limit, size_t& Invalid)
{
    const char16_t* Jis0208 = EucJis0208();
    const char16_t* Jis0212 = EucJis0212();
    size_t Count = Invalid;  // a local: stores to it cannot touch the bitmap
    size_t I = 0;
    while (I < N && Count < Limit) {
        const uint8_t B = S[I];
        if (B < 0x80) {
            I += AsciiRun(S + I, N - I);
            continue;
        }
        if (IsEucByte(B) && I + 1 < N && IsEucByte(S[I + 1])) {
            // The decoder reads a run of two-byte codes whole, unmapped ones
            // among them included, before it can stop.
            size_t Unmapped = 0;
            do {
                Unmapped += !Jis0208[size_t(S[I] - 0xA1) * 94 + size_t(S[I + 1] - 0xA1)];
                I += 2;
            } while (I + 1 < N && IsEucByte(S[I]) && IsEucByte(S[I + 1]));
            Count += Unmapped;
            continue;
        }
        const size_t Need = (B == 0x8F) ? 2 : (B == 0x8E || IsEucByte(B)) ? 1 : 0;
        if (Need == 0) {
            ++Count;
            ++I;
            continue;
        }
        size_t K = 1;
        for (; K <= Need && I + K < N; ++K) {
            const uint8_t C = S[I + K];
            if (!(B == 0x8E ? C >= 0xA1 && C <= 0xDF : IsEucByte(C)))
                break;
        }
        if (K <= Need) {
            if (I + K >= N && !Final)
                break;
            ++Count;
            I += K;
            continue;
        }
        if (B == 0x8F)
            Count += !Jis0212[(S[I + 1] - 0xA1) * 94 + (S[I + 2] - 0xA1)];
        I += Need + 1;
    }
    Invalid = Count;
    return I;
}

// A reading checked for validity only: invalid sequences counted into
// Invalid up to Limit; returns how far it read.
size_t Check(TReadingKind Kind, const uint8_t* S, size_t N, bool Final, size_t Limit, size_t& Invalid)
{
    if (Kind == TReadingKind::ShiftJis)
        return CheckShiftJis(S, N, Final, Limit, Invalid);
    if (Kind == TReadingKind::EucJp)
        return CheckEucJp(S, N, Final, Limit, Invalid);
    TValiditySink Sink;
    Sink.Limit = Limit;
    Sink.Invalid = Invalid;
    const size_t Used = DecodeAs(Kind, S, N, Final, Sink);
    Invalid = Sink.Invalid;
    return Used;
}

// Readings checked for validity only, each as far as `Limit` invalid
// sequences; the score is the count of invalid sequences taken negative.
std::vector<TReading> CheckAll(const std::vector<TReadingKind>& Kinds, const uint8_t* S, size_t N, bool Final,
                               size_t Limit)
{
    std::vector<TReading> Readings;
    for (TReadingKind Kind : Kinds) {
        TReading R{Kind};
        R.Used = Check(Kind, S, N, Final, Limit, R.Invalid);
        R.Score = -float(R.Invalid);
        Readings.push_back(R);
    }
    return Readings;
}

// One reading without an invalid sequence, all others with several.
constexpr size_t Several = 4;
bool Lopsided(const std::vector<TReading>& Readings)
{
    size_t Valid = 0, Broken = 0;
    for (const TReading& R : Readings) {
        Valid += R.Invalid == 0;
        Broken += R.Invalid >= Several;
    }
    return Valid == 1 && Broken == Readings.size() - 1;
}

// Where a reading first meets an invalid sequence (about: a little after it),
// or N when it meets none.
size_t FirstInvalid(TReadingKind Kind, const uint8_t* S, size_t N)
{
    if (Kind == TReadingKind::Utf8) {
        const size_t Valid = Utf8ValidLength(S, N);
        if (Valid == N)
            return N;
        size_t Invalid = 0;
        return Valid + Check(Kind, S + Valid, N - Valid, true, 1, Invalid);
    }
    size_t Invalid = 0;
    const size_t Used = Check(Kind, S, N, true, 1, Invalid);
    return Invalid ? Used : N;
}

const std::vector<TReadingKind> AllReadings = {TReadingKind::Utf8, TReadingKind::ShiftJis, TReadingKind::EucJp,
                                               TReadingKind::Utf16LE, TReadingKind::Utf16BE};
const std::vector<TReadingKind> EightBitReadings = {TReadingKind::Utf8, TReadingKind::ShiftJis, TReadingKind::EucJp};
const std::vector<TReadingKind> SevenBitReadings = {TReadingKind::Utf8, TReadingKind::Utf16LE, TReadingKind::Utf16BE};

// Up to this size, inputs without a NUL are scored as UTF-16 too; larger
// ones only when they look like Japanese UTF-16 (text of that size
// without a line break or a space, which would have put NULs in, is rare).
constexpr size_t Utf16WithoutNulLimit = 1024;

// Whether one of the two byte positions holds mostly the high bytes of
// Japanese text in UTF-16: kana and CJK punctuation (30), kanji (4E-9F),
// full-width forms (FF). Shift_JIS text can look so too, its lead bytes
// (81-9F) in one position and its trail bytes in the other; so either kana
// or kanji below U+8000 (30, 4E-7F), which lead bytes never are, or low
// bytes that no trail byte is (00-3F, 7F, FD-FF), must show in one place of
// sixteen or more. Looks at the first few kilobytes.
bool LooksLikeJapaneseUtf16(const uint8_t* S, size_t N)
{
    N = std::min(N, FirstStage) & ~size_t(1);
    const size_t Half = N / 2;
    // Per byte position (even, odd): the bytes there that are kana or kanji
    // below U+8000, those that are any high byte, and the bytes at the other
    // position that are no trail byte.
    size_t Below[2] = {0, 0}, Hits[2] = {0, 0}, NotTrail[2] = {0, 0};
    size_t I = 0;
#ifdef NUBO_SSE2
    auto InRange = [](__m128i V, uint8_t Lo, uint8_t Hi) {
        const __m128i D = _mm_sub_epi8(V, _mm_set1_epi8(char(Lo)));
        return _mm_cmpeq_epi8(_mm_min_epu8(D, _mm_set1_epi8(char(Hi - Lo))), D);
    };
    // Per-byte counters in the vector lanes, added up by position before
    // they can wrap.
    const __m128i Zero = _mm_setzero_si128(), EvenLanes = _mm_set1_epi16(0x00FF);
    auto Add = [&](__m128i Counts, size_t* Sums, bool Swap) {
        const __m128i Even = _mm_sad_epu8(_mm_and_si128(Counts, EvenLanes), Zero);
        const __m128i Odd = _mm_sad_epu8(_mm_andnot_si128(EvenLanes, Counts), Zero);
        auto Total = [](__m128i Halves) {
            return size_t(_mm_cvtsi128_si32(Halves)) + size_t(_mm_cvtsi128_si32(_mm_unpackhi_epi64(Halves, Halves)));
        };
        Sums[Swap] += Total(Even);
        Sums[!Swap] += Total(Odd);
    };
    size_t Trail[2] = {0, 0};
    while (I + 16 <= N) {
        __m128i BelowC = Zero, HitC = Zero, TrailC = Zero;
        for (int Round = 0; Round < 255 && I + 16 <= N; ++Round, I += 16) {
            const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S + I));
            const __m128i BelowV = _mm_or_si128(_mm_cmpeq_epi8(V, _mm_set1_epi8(0x30)), InRange(V, 0x4E, 0x7F));
            const __m128i HitV = _mm_or_si128(BelowV, _mm_or_si128(InRange(V, 0x80, 0x9F),
                                                                   _mm_cmpeq_epi8(V, _mm_set1_epi8(char(0xFF)))));
            const __m128i TrailV =
                _mm_andnot_si128(_mm_cmpeq_epi8(V, _mm_set1_epi8(0x7F)), InRange(V, 0x40, 0xFC));
            BelowC = _mm_sub_epi8(BelowC, BelowV);
            HitC = _mm_sub_epi8(HitC, HitV);
            TrailC = _mm_sub_epi8(TrailC, TrailV);
        }
        Add(BelowC, Below, false);
        Add(HitC, Hits, false);
        Add(TrailC, Trail, true);  // counted for the other position
    }
    // Bytes at a position that are no trail byte, out of those looked at.
    for (size_t P = 0; P < 2; ++P)
        NotTrail[P] = I / 2 - Trail[P];
#endif
    for (; I < N; ++I) {
        const uint8_t B = S[I];
        const size_t P = I & 1;
        const bool IsBelow = B == 0x30 || (B >= 0x4E && B <= 0x7F);
        Below[P] += IsBelow;
        Hits[P] += IsBelow || (B >= 0x80 && B <= 0x9F) || B == 0xFF;
        NotTrail[P ^ 1] += !IsShiftJisTrail(B);
    }
    for (size_t P = 0; P < 2; ++P)
        if (Hits[P] * 4 >= Half * 3 && (Below[P] + NotTrail[P]) * 16 >= Half)
            return true;
    return false;
}

// Shorter inputs are scored in every reading.
constexpr size_t ShortInput = 64;
// Valid UTF-8 with fewer characters beyond ASCII than this is still scored
// in every reading: a few characters of another encoding can be valid UTF-8
// by chance, whatever ASCII text surrounds them.
constexpr size_t FewUtf8Units = 12;

// The rest of a large input is not valid in the reading that its sample
// chose: the sample and a window where the rest breaks decide together,
// among the 8-bit readings.
int32_t Rescore(const uint8_t* Sample, size_t SampleLength, const uint8_t* Rest, size_t RestSize, size_t BrokenAt)
{
    const size_t At = BrokenAt - std::min<size_t>(BrokenAt, 1024);
    const size_t Window = std::min(SampleLimit, RestSize - At);
    std::vector<TReading> Readings = ScoreAll(EightBitReadings, Sample, SampleLength, false);
    const std::vector<TReading> There = ScoreAll(EightBitReadings, Rest + At, Window, At + Window == RestSize);
    for (size_t I = 0; I < Readings.size(); ++I)
        Readings[I].Score += There[I].Score;
    return CodePageOf(Best(Readings).Kind);
}

}  // namespace

int32_t Detect(const uint8_t* Data, size_t Size, bool* WellFormedUtf8, const THeldTest* MayHold)
{
    bool Unused = false;
    bool& Checked = WellFormedUtf8 ? *WellFormedUtf8 : Unused;
    Checked = false;
    if (Size == 0)
        return -1;
    if (Size >= 3 && Data[0] == 0xEF && Data[1] == 0xBB && Data[2] == 0xBF)
        return 65001;
    if (Size >= 2 && Data[0] == 0xFF && Data[1] == 0xFE)
        return 1200;
    if (Size >= 2 && Data[0] == 0xFE && Data[1] == 0xFF)
        return 1201;

    // The sample: the whole input when small, else the first SampleLimit
    // bytes, or, when those are plain ASCII (escapes that designate nothing
    // included), a window from the first byte that is not. A designation
    // may straddle the end of the first bytes.
    size_t Start = 0;
    size_t Length = std::min(Size, SampleLimit);
    // A sequence that the end of a partial sample cuts is read as nothing:
    // bytes of 80-FF only there do not make the sample 8-bit.
    const size_t Cut = Length == Size ? 0 : 3;
    TByteKinds Bytes = KindsOfBytes(Data, Length - Cut);
    const bool EightBit = Bytes.High;
    if (Cut) {
        const TByteKinds Tail = KindsOfBytes(Data + Length - Cut, Cut);
        Bytes.Nul = Bytes.Nul || Tail.Nul;
        Bytes.Esc = Bytes.Esc || Tail.Esc;
        Bytes.High = Bytes.High || Tail.High;
    }
    if (MayHold && EightBit) {
        // An 8-bit sample ends in one of these code pages (see below: UTF-16
        // only as the readings to score admit it). When the bytes cannot
        // hold what is looked for in any of them, the answer is not needed.
        static constexpr int32_t EightBitAnswers[] = {65001, 932, 20932};
        static constexpr int32_t Utf16Answers[] = {1200, 1201};
        if (!(*MayHold)(EightBitAnswers)
            && !((Bytes.Nul || Length <= Utf16WithoutNulLimit || LooksLikeJapaneseUtf16(Data, Length))
                 && (*MayHold)(Utf16Answers)))
            return NotHeld;
    }
    TScan S = Scan(Data, Length, Length == Size, Bytes);
    bool SevenBitRest = Length == Size;  // no byte of 80-FF after the sample
    if (Size > Length && !S.Bytes.High() && !S.Bytes.Nul
        && !(S.Bytes.Esc && HasIso2022JpDesignation(Data, Length))) {
        const size_t First = FirstNotPlainAscii(Data, Length - 3, Size);
        SevenBitRest = First == Size;
        if (First < Size) {
            Start = (First - std::min<size_t>(First, 64)) & ~size_t(1);
            Length = std::min(SampleLimit, Size - Start);
            S = Scan(Data + Start, Length, Start + Length == Size);
        }
    }
    const uint8_t* Sample = Data + Start;
    const bool Whole = Start == 0 && Length == Size;
    const bool Final = Start + Length == Size;

    if (!S.Bytes.High() && !S.Bytes.Nul) {
        if (S.Bytes.Esc && HasIso2022JpDesignation(Sample, Length))
            return 50220;
        // Bytes of 00-7F alone are well-formed UTF-8.
        Checked = Start == 0 && SevenBitRest;
        if (!MayBeSevenBitUtf16(Sample, Length) || IsHexNumber(Sample, Length))
            return 65001;
        // Every 8-bit reading of 7-bit bytes is the same ASCII text: UTF-8
        // stands for all of them.
        auto ScoreSevenBit = [&](size_t N, bool Last) {
            std::vector<TReading> Readings = ScoreAll(SevenBitReadings, Sample, N, Last);
            // UTF-16 made only of 7-bit bytes is rarer still than short ASCII.
            for (TReading& R : Readings)
                if (IsUtf16(R.Kind))
                    R.Score += SevenBitUtf16Prior;
            return Readings;
        };
        const size_t Scored = Length > 2 * FirstStage ? FirstStage : Length;
        std::vector<TReading> Readings = ScoreSevenBit(Scored, Scored == Length && Final);
        if (Scored < Length && Margin(Readings) < DecisiveMargin)
            Readings = ScoreSevenBit(Length, Final);
        const TReading& B = Best(Readings);
        if (IsUtf16(B.Kind)) {
            Checked = false;
            return CodePageOf(B.Kind);
        }
        return 65001;
    }

    // Strictly valid UTF-8 with characters beyond ASCII is UTF-8; the rest
    // of a large input only has to stay valid.
    // (Before a sample that does not begin the input lie only 7-bit bytes.)
    if (!S.Bytes.Nul && S.Bytes.Invalid == 0 && S.Bytes.Chars >= FewUtf8Units) {
        if (Final) {
            Checked = true;
            return 65001;
        }
        const size_t RestStart = Start + S.Used;
        const size_t RestSize = Size - RestStart;
        // FirstInvalid, with the well-formed length kept: a sequence cut off
        // at the very end breaks nothing that follows, but is not well-formed.
        const size_t Valid = Utf8ValidLength(Data + RestStart, RestSize);
        const size_t Broken =
            Valid == RestSize ? RestSize : FirstInvalid(TReadingKind::Utf8, Data + RestStart, RestSize);
        if (Broken == RestSize) {
            Checked = Valid == RestSize;
            return 65001;
        }
        return Rescore(Sample, Length, Data + RestStart, Size - RestStart, Broken);
    }

    // The readings that remain: all of them for NULs (UTF-16 without a
    // mark, or binary bytes) and short inputs; else UTF-8 only when most of
    // its sequences are valid (a damaged UTF-8 file), UTF-16 only when short
    // or when its high bytes show.
    std::vector<TReadingKind> Kinds;
    if (S.Bytes.Nul || Length < ShortInput) {
        Kinds = AllReadings;
    } else {
        if (!S.NotUtf8 && S.Bytes.Chars >= 4 * S.Bytes.Invalid)
            Kinds.push_back(TReadingKind::Utf8);
        Kinds.push_back(TReadingKind::ShiftJis);
        Kinds.push_back(TReadingKind::EucJp);
        if (Length <= Utf16WithoutNulLimit || LooksLikeJapaneseUtf16(Sample, Length)) {
            Kinds.push_back(TReadingKind::Utf16LE);
            Kinds.push_back(TReadingKind::Utf16BE);
        }
    }

    // Most inputs are decided by their first few kilobytes; score the whole
    // sample only when those leave the readings close.
    size_t Scored = Length > 2 * FirstStage ? FirstStage : Length;
    std::vector<TReading> Readings;
    if (Kinds.size() == 2) {
        // Shift_JIS against EUC-JP: fewer invalid sequences decide when the
        // difference is plain (Shift_JIS text is full of bytes that EUC-JP
        // never has); the Japanese scores break the rest.
        Readings = CheckAll(Kinds, Sample, Scored, Scored == Length && Final, Several);
        if (!Lopsided(Readings))
            Readings.clear();
    }
    if (Readings.empty()) {
        Readings = ScoreAll(Kinds, Sample, Scored, Scored == Length && Final);
        if (Scored < Length && Margin(Readings) < DecisiveMargin) {
            Scored = Length;
            Readings = ScoreAll(Kinds, Sample, Length, Final);
        }
    }
    const TReading& B = Best(Readings);
    if ((Whole && Scored == Length) || IsUtf16(B.Kind))
        return CodePageOf(B.Kind);

    // An 8-bit winner on a sample: the rest must stay valid in it.
    const size_t RestStart = Start + B.Used;
    const size_t Broken = FirstInvalid(B.Kind, Data + RestStart, Size - RestStart);
    if (Broken == Size - RestStart)
        return CodePageOf(B.Kind);
    return Rescore(Sample, Length, Data + RestStart, Size - RestStart, Broken);
}

}  // namespace CodePageDetect
