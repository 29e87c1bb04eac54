#include "MLangUtils.h"

#include "CodePageDecoders.h"
#include "CodePageDetect.h"
#include "Errors.h"

#include <QIODevice>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <clocale>
#include <langinfo.h>
#include <locale.h>
#endif

using namespace CodePageDecoders;

namespace {

const char* const DecodeErrorText = "ファイルの内容を文字コード %1 で文字に変換できません";

// ---------------------------------------------------------------------------
// Sinks: where decoded UTF-16 goes. The plain sink stores it as it is; the
// line sink writes the searched text (every line followed by CR LF). Both
// write through a raw pointer into a string sized from a generous estimate;
// every write checks the room left, so an estimate that falls short costs a
// reallocation and never an overrun.

struct TOutput {
    QString* Text = nullptr;
    char16_t* P = nullptr;
    char16_t* End = nullptr;

    qsizetype Base = 0;  // where this decode began writing

    char16_t* Begin() { return reinterpret_cast<char16_t*>(Text->data()); }
    void Attach(QString& T, qsizetype From = 0)
    {
        Text = &T;
        Base = From;
        P = Begin() + From;
        End = Begin() + T.size();
    }
    void Room(size_t Units)
    {
        if (size_t(End - P) < Units) [[unlikely]]
            Grow(Units);
    }
    Q_DECL_COLD_FUNCTION Q_NEVER_INLINE void Grow(size_t Units)
    {
        const size_t Used = size_t(P - Begin());
        const size_t Size = size_t(Text->size());
        Text->resize(qsizetype(std::max(Used + Units + 64, Size + Size / 2)));
        P = Begin() + Used;
        End = Begin() + Text->size();
    }
    void PutChar(char16_t C)
    {
        Room(1);
        *P++ = C;
    }
    void PutInvalid() { PutChar(Replacement); }
    qsizetype Length() { return P - Begin(); }
    void Restart() { P = Begin() + Base; }
};

struct TPlainSink : TOutput {
    Q_ALWAYS_INLINE size_t PutAsciiRun(const uint8_t* S, size_t Avail)
    {
        size_t I = 0;
#ifdef NUBO_SSE2
        Room(Avail);  // one unit per byte at most
        char16_t* D = P;
        const __m128i Zero = _mm_setzero_si128();
        for (; I + 16 <= Avail; I += 16) {
            __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S + I));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(D), _mm_unpacklo_epi8(V, Zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(D + 8), _mm_unpackhi_epi8(V, Zero));
            if (int High = _mm_movemask_epi8(V)) {
                unsigned K = unsigned(std::countr_zero(unsigned(High)));
                P = D + K;
                return I + K;
            }
            D += 16;
        }
        P = D;
#endif
        Room(Avail - I);
        for (; I < Avail && S[I] < 0x80; ++I)
            *P++ = S[I];
        return I;
    }
    void PutUnit(char16_t C) { PutChar(C); }
    void PutPlainUnits16(const uint8_t* S, size_t N, bool BigEndian)
    {
        Room(N);
        CopyUnits16(S, N, BigEndian, P);
        P += N;
    }
    void PutUnits(const char16_t* U, size_t N)
    {
        Room(N);
        std::memcpy(P, U, N * sizeof(char16_t));
        P += N;
    }
    void Finish() {}
};

// Units that come one by one (from UTF-16): CR LF, a lone CR and a lone LF
// each end one line.
template <class TSink>
Q_ALWAYS_INLINE void PutUnitFoldingBreaks(TSink& Sink, char16_t C)
{
    if (C == '\n') {
        if (!Sink.AfterCr)
            Sink.Break();
        Sink.AfterCr = false;
    } else if (C == '\r') {
        Sink.Break();
        Sink.AfterCr = true;
    } else {
        Sink.AfterCr = false;
        Sink.PutChar(C);
    }
}

struct TLineSink : TOutput {
    bool AfterCr = false;  // for input that comes unit by unit

    void Restart()
    {
        TOutput::Restart();
        AfterCr = false;
    }

    void Break()
    {
        Room(2);
        P[0] = '\r';
        P[1] = '\n';
        P += 2;
    }
    // CR LF, a lone CR and a lone LF each end a line with CR LF.
    Q_ALWAYS_INLINE size_t PutAsciiRun(const uint8_t* S, size_t Avail)
    {
        size_t I = 0;
#ifdef NUBO_SSE2
        // Locals, not the members: stores of vectors may alias anything, and
        // the members would be reloaded after each one.
        char16_t* D = P;
        char16_t* E = End;
        const __m128i Zero = _mm_setzero_si128();
        const __m128i CrV = _mm_set1_epi8('\r'), LfV = _mm_set1_epi8('\n');
        while (I + 16 <= Avail) {
            if (E - D < 16 + 2) [[unlikely]] {
                P = D;
                Grow(16 + 2);
                D = P;
                E = End;
            }
            __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S + I));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(D), _mm_unpacklo_epi8(V, Zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(D + 8), _mm_unpackhi_epi8(V, Zero));
            const unsigned High = unsigned(_mm_movemask_epi8(V));
            const unsigned Cr = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(V, CrV)));
            const unsigned Lf = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(V, LfV)));
            const unsigned Stop = High | Cr | Lf;
            // No break, or only CR LF pairs, which are already what they
            // should be (a CR in the last place fails the test: its LF, if
            // any, is in the next bytes).
            if (Stop == 0 || (High == 0 && Lf == Cr << 1)) {
                D += 16;
                I += 16;
                continue;
            }
            const unsigned K = unsigned(std::countr_zero(Stop));
            D += K;
            I += K;
            if ((High >> K) & 1)
                break;
            D[0] = '\r';
            D[1] = '\n';
            D += 2;
            I += (S[I] == '\r' && I + 1 < Avail && S[I + 1] == '\n') ? 2 : 1;
        }
        P = D;
        if (I < Avail && S[I] >= 0x80)
            return I;
#endif
        while (I < Avail) {
            const uint8_t B = S[I];
            if (B >= 0x80)
                break;
            if (B == '\r' || B == '\n') {
                Break();
                I += (B == '\r' && I + 1 < Avail && S[I + 1] == '\n') ? 2 : 1;
            } else {
                PutChar(B);
                ++I;
            }
        }
        return I;
    }
    void PutUnit(char16_t C) { PutUnitFoldingBreaks(*this, C); }
    Q_ALWAYS_INLINE size_t PutUnitRun16(const uint8_t* S, size_t Avail, bool BigEndian)
    {
        size_t I = 0;
#ifdef NUBO_SSE2
        char16_t* D = P;
        char16_t* E = End;
        const __m128i CrV = _mm_set1_epi16('\r'), LfV = _mm_set1_epi16('\n');
        const __m128i SurrogateBits = _mm_set1_epi16(short(0xF800)), Surrogate = _mm_set1_epi16(short(0xD800));
        while (I + 8 <= Avail) {
            if (E - D < 8 + 2) [[unlikely]] {
                P = D;
                Grow(8 + 2);
                D = P;
                E = End;
            }
            __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S + 2 * I));
            if (BigEndian)
                V = _mm_or_si128(_mm_slli_epi16(V, 8), _mm_srli_epi16(V, 8));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(D), V);
            // Two mask bits per unit.
            const unsigned Cr = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(V, CrV)));
            const unsigned Lf = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(V, LfV)));
            const unsigned Sur =
                unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(V, SurrogateBits), Surrogate)));
            const unsigned Stop = Cr | Lf | Sur;
            if (Stop == 0 || (Sur == 0 && Lf == Cr << 2)) {
                D += 8;
                I += 8;
                continue;
            }
            const unsigned K = unsigned(std::countr_zero(Stop)) / 2;
            D += K;
            I += K;
            if ((Sur >> (2 * K)) & 1)
                break;
            D[0] = '\r';
            D[1] = '\n';
            D += 2;
            I += ((Cr >> (2 * K)) & 1) && I + 1 < Avail && Unit16(S + 2 * I + 2, BigEndian) == '\n' ? 2 : 1;
        }
        P = D;
#endif
        while (I < Avail) {
            const char16_t U = Unit16(S + 2 * I, BigEndian);
            if (U >= 0xD800 && U <= 0xDFFF)
                break;
            if (U == '\r' || U == '\n') {
                Break();
                I += U == '\r' && I + 1 < Avail && Unit16(S + 2 * I + 2, BigEndian) == '\n' ? 2 : 1;
            } else {
                PutChar(U);
                ++I;
            }
        }
        AfterCr = false;
        return I;
    }
    void PutUnits(const char16_t* U, size_t N)
    {
        for (size_t I = 0; I < N; ++I)
            PutUnit(U[I]);
    }
    // Lines hold no LF of their own, so the text ends in LF exactly when
    // its last line is closed.
    void Finish()
    {
        if (P != Begin() + Base && P[-1] != '\n')
            Break();
    }
};

// Counts what the line sink would write.
struct TCountSink {
    size_t Units = 0;
    size_t Lines = 0;
    bool Open = false;     // the last line has text and no break yet
    bool AfterCr = false;  // for input that comes unit by unit

    void Break()
    {
        Units += 2;
        ++Lines;
        Open = false;
    }
    // Each break byte is a line; a CR LF pair is one line of two units, a
    // lone CR or LF one of two units for its one byte.
    Q_ALWAYS_INLINE size_t PutAsciiRun(const uint8_t* S, size_t Avail)
    {
        size_t I = 0;
        size_t Breaks = 0, Pairs = 0;
#ifdef NUBO_SSE2
        const __m128i Zero = _mm_setzero_si128();
        const __m128i CrV = _mm_set1_epi8('\r'), LfV = _mm_set1_epi8('\n');
        const __m128i Lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        auto Sum = [&Zero](__m128i Counts) {
            const __m128i Halves = _mm_sad_epu8(Counts, Zero);
            return size_t(_mm_cvtsi128_si32(Halves)) + size_t(_mm_cvtsi128_si32(_mm_unpackhi_epi64(Halves, Halves)));
        };
        // Per-byte counters in the vector lanes, added up before they can wrap.
        __m128i BreakCount = Zero, PairCount = Zero;
        int Rounds = 0;
        while (I + 17 <= Avail) {  // the byte after the block is read too
            const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S + I));
            const __m128i Next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S + I + 1));
            const __m128i IsCr = _mm_cmpeq_epi8(V, CrV);
            __m128i Break = _mm_or_si128(IsCr, _mm_cmpeq_epi8(V, LfV));
            __m128i Pair = _mm_and_si128(IsCr, _mm_cmpeq_epi8(Next, LfV));
            if (const int High = _mm_movemask_epi8(V)) {
                // Only the bytes before the first one of 80-FF count.
                const int K = std::countr_zero(unsigned(High));
                const __m128i Before = _mm_cmplt_epi8(Lane, _mm_set1_epi8(char(K)));
                BreakCount = _mm_sub_epi8(BreakCount, _mm_and_si128(Break, Before));
                PairCount = _mm_sub_epi8(PairCount, _mm_and_si128(Pair, Before));
                I += size_t(K);
                Breaks += Sum(BreakCount);
                Pairs += Sum(PairCount);
                return Close(S, I, Breaks, Pairs);
            }
            BreakCount = _mm_sub_epi8(BreakCount, Break);
            PairCount = _mm_sub_epi8(PairCount, Pair);
            I += 16;
            if (++Rounds == 255) {
                Breaks += Sum(BreakCount);
                Pairs += Sum(PairCount);
                BreakCount = PairCount = Zero;
                Rounds = 0;
            }
        }
        Breaks += Sum(BreakCount);
        Pairs += Sum(PairCount);
#endif
        for (; I < Avail && S[I] < 0x80; ++I) {
            if (S[I] == '\r') {
                ++Breaks;
                Pairs += I + 1 < Avail && S[I + 1] == '\n';
            } else if (S[I] == '\n') {
                ++Breaks;
            }
        }
        return Close(S, I, Breaks, Pairs);
    }
    size_t Close(const uint8_t* S, size_t N, size_t Breaks, size_t Pairs)
    {
        // A pair counts its CR and its LF among the breaks.
        Units += N + Breaks - 2 * Pairs;
        Lines += Breaks - Pairs;
        if (N)
            Open = S[N - 1] != '\r' && S[N - 1] != '\n';
        return N;
    }
    void PutChar(char16_t)
    {
        ++Units;
        Open = true;
    }
    void PutInvalid() { PutChar(Replacement); }
    void PutUnit(char16_t C) { PutUnitFoldingBreaks(*this, C); }
    void PutPlainUnits16(const uint8_t*, size_t N, bool)
    {
        AfterCr = false;
        Units += N;
        Open = true;
    }
    void Finish()
    {
        if (Open)
            Break();
    }
};

// Every invalid or unmapped sequence becomes one U+FFFD, whatever
// substitute the converter itself would have chosen.
void ReplacementCallback(const void*, UConverterToUnicodeArgs* Args, const char*, int32_t,
                         UConverterCallbackReason Reason, UErrorCode* Err)
{
    if (Reason > UCNV_IRREGULAR)
        return;
    // ICU reports an escape sequence that follows another one with no text
    // between (ESC ( B ESC $ B) after acting on it; Windows takes such
    // sequences silently, and so do we.
    const bool RedundantEscape = Reason == UCNV_IRREGULAR && *Err == U_ILLEGAL_ESCAPE_SEQUENCE;
    *Err = U_ZERO_ERROR;
    if (RedundantEscape)
        return;
    const UChar Sub = Replacement;
    ucnv_cbToUWriteUChars(Args, &Sub, 1, 0, Err);
}

// Names ICU knows for a Windows code page other than ours.
QByteArray IcuNameForCodePage(uint32_t CodePage)
{
    switch (CodePage) {
    case 50220: return "ISO-2022-JP";
    case 20932:
    case 51932: return "EUC-JP";
    case 932: return "windows-31j";
    case 65001: return "UTF-8";
    default: break;
    }
    for (const char* Prefix : {"windows-", "cp", "ibm-"}) {
        QByteArray Name = Prefix + QByteArray::number(CodePage);
        UErrorCode Err = U_ZERO_ERROR;
        UConverter* C = ucnv_open(Name.constData(), &Err);
        if (U_SUCCESS(Err)) {
            ucnv_close(C);
            return Name;
        }
    }
    return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// Runs one decoder over all the bytes in one go, into a QString sized so that
// it seldom has to grow.

class TDecodeRunner {
public:
    TDecodeRunner(const TEncoding& Encoding, const uint8_t* Data, size_t Size)
        : FEncoding(Encoding), FData(Data), FSize(Size)
    {
    }

    template <class TSink>
    QString Run(TSink& Sink, bool Lines)
    {
        // No reading gives more units than bytes (UTF-16: than byte pairs);
        // the searched text adds one unit for each lone CR or LF, which the
        // sixteenth allows for lines of 16 bytes and more.
        const bool Utf16 = FEncoding.FKind == TEncoding::TKind::Utf16LE || FEncoding.FKind == TEncoding::TKind::Utf16BE;
        const size_t Units = Utf16 ? FSize / 2 : FSize;
        FText = QString(qsizetype(Units + (Lines ? Units / 16 : 0) + 32), Qt::Uninitialized);
        Sink.Attach(FText);
        Decode(Sink);
        const qsizetype Length = Sink.Length();
        FText.resize(Length);
        // A plain decode may be kept for long (a preview): give back what
        // the estimate left over when that is much.
        if (!Lines && FText.capacity() - Length > std::max<qsizetype>(Length / 4, 4096))
            FText.squeeze();
        return std::move(FText);
    }

    // Decodes the whole input into Sink: our own decoders where they exist,
    // ICU otherwise (ISO-2022-JP tries its common form first).
    template <class TSink>
    void Decode(TSink& Sink)
    {
        if (FEncoding.FKind != TEncoding::TKind::Icu) {
            RunOwn(Sink);
        } else if (FEncoding.FCodePage != 50220 || !DecodeIso2022JpCommon(FData, FSize, Sink)) {
            Sink.Restart();
            RunIcu(Sink);
        }
        Sink.Finish();
    }

    // The searched text of the bytes appended to Text, which grows only
    // when its capacity falls short. Returns the number of units appended.
    qsizetype Append(QString& Text)
    {
        const bool Utf16 = FEncoding.FKind == TEncoding::TKind::Utf16LE || FEncoding.FKind == TEncoding::TKind::Utf16BE;
        const qsizetype Units = qsizetype(Utf16 ? FSize / 2 : FSize);
        const qsizetype Used = Text.size();
        const qsizetype Need = Used + Units + Units / 16 + 32;
        if (Text.capacity() < Need)
            Text.reserve(std::max(Need, Used + Used / 2));
        // Within the capacity a resize moves nothing, and Qt leaves the new units uninitialised.
        Text.resize(Text.capacity());
        TLineSink Sink;
        Sink.Attach(Text, Used);
        Decode(Sink);
        const qsizetype Length = Sink.Length();
        Text.resize(Length);
        return Length - Used;
    }

    // What Run(TLineSink) would give, measured without building it.
    TSearchTextSize Count()
    {
        if (FEncoding.FKind == TEncoding::TKind::Icu) {
            // Rare enough to count the text itself.
            TLineSink Sink;
            const QString Text = Run(Sink, true);
            const char16_t* T = reinterpret_cast<const char16_t*>(Text.utf16());
            return {Text.size(), qsizetype(std::count(T, T + Text.size(), u'\n'))};
        }
        TCountSink Sink;
        RunOwn(Sink);
        Sink.Finish();
        return {qsizetype(Sink.Units), qsizetype(Sink.Lines)};
    }

private:
    template <class TSink>
    void RunOwn(TSink& Sink)
    {
        switch (FEncoding.FKind) {
        case TEncoding::TKind::Utf8: DecodeUtf8(FData, FSize, true, Sink); break;
        case TEncoding::TKind::Utf16LE: DecodeUtf16(FData, FSize, true, false, Sink); break;
        case TEncoding::TKind::Utf16BE: DecodeUtf16(FData, FSize, true, true, Sink); break;
        case TEncoding::TKind::ShiftJis: DecodeShiftJis(FData, FSize, true, Sink); break;
        case TEncoding::TKind::EucJp: DecodeEucJp(FData, FSize, true, Sink); break;
        case TEncoding::TKind::Icu: break;
        }
    }

    template <class TSink>
    void RunIcu(TSink& Sink)
    {
        UErrorCode Err = U_ZERO_ERROR;
        UConverter* C = FEncoding.FIcuName.isEmpty() ? nullptr : ucnv_open(FEncoding.FIcuName.constData(), &Err);
        if (!C || U_FAILURE(Err))
            return;  // no converter: no characters, which the callers report
        ucnv_setToUCallBack(C, ReplacementCallback, nullptr, nullptr, nullptr, &Err);
        UChar Buffer[16 * 1024];
        const char* Src = reinterpret_cast<const char*>(FData);
        const char* SrcEnd = Src + FSize;
        for (;;) {
            UChar* Target = Buffer;
            Err = U_ZERO_ERROR;
            ucnv_toUnicode(C, &Target, Buffer + std::size(Buffer), &Src, SrcEnd, nullptr, true, &Err);
            Sink.PutUnits(reinterpret_cast<const char16_t*>(Buffer), size_t(Target - Buffer));
            if (Err != U_BUFFER_OVERFLOW_ERROR)
                break;
        }
        ucnv_close(C);
    }

    const TEncoding& FEncoding;
    const uint8_t* FData;
    size_t FSize;
    QString FText;
};

// ---------------------------------------------------------------------------

const QList<TCodePageInfo>& SupportedCodePages()
{
    static const QList<TCodePageInfo> List = {
        {932, "Shift-JIS"}, {1200, "UTF-16"},      {1201, "UTF-16BE"}, {20932, "JIS"},
        {50220, "iso-2022-jp"}, {51932, "EUC-JP"}, {65001, "UTF-8"},
    };
    return List;
}

bool IsSupportedCodePage(uint32_t CodePage)
{
    return CodePageName(CodePage) != nullptr;
}

const char* CodePageName(uint32_t CodePage)
{
    for (const TCodePageInfo& Info : SupportedCodePages())
        if (Info.CodePage == CodePage)
            return Info.Name;
    return nullptr;
}

namespace {

uint32_t CodePageOfCharset(QByteArray Charset)
{
    Charset = Charset.toLower();
    Charset.replace("-", "").replace("_", "");
    if (Charset == "utf8")
        return 65001;
    if (Charset == "shiftjis" || Charset == "sjis" || Charset == "cp932" || Charset == "windows31j"
        || Charset == "mskanji" || Charset == "pck")
        return 932;
    if (Charset == "eucjp" || Charset == "ujis" || Charset == "eucjpms" || Charset == "cp51932")
        return 20932;
    // Any other character set (ASCII in the C locale, Latin ones, ...) reads
    // as UTF-8: it is ASCII-compatible and can carry every character.
    return 65001;
}

}  // namespace

uint32_t AnsiCodePage()
{
#ifdef Q_OS_WIN
    return GetACP();
#else
    static const uint32_t CodePage = [] {
        // The character set of the user's locale, without touching the
        // process's own locale.
        if (locale_t L = newlocale(LC_CTYPE_MASK, "", locale_t(0))) {
            QByteArray Charset = nl_langinfo_l(CODESET, L);
            freelocale(L);
            return CodePageOfCharset(Charset);
        }
        // The locale is not installed: read its name.
        QByteArray Name;
        for (const char* Var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
            Name = qgetenv(Var);
            if (!Name.isEmpty())
                break;
        }
        int Dot = Name.indexOf('.');
        if (Dot < 0)
            return Name.startsWith("ja_JP") ? 20932u : 65001u;  // glibc's ja_JP is EUC-JP
        int At = Name.indexOf('@', Dot);
        return CodePageOfCharset(Name.mid(Dot + 1, At < 0 ? -1 : At - Dot - 1));
    }();
    return CodePage;
#endif
}

bool IsMLangAvailable()
{
    return true;
}

int32_t DetectCodePage(const char* Data, qsizetype Size)
{
    if (Size <= 0)
        return -1;
    return CodePageDetect::Detect(reinterpret_cast<const uint8_t*>(Data), size_t(Size));
}

int32_t DetectCodePage(const char* Data, qsizetype Size, bool& WellFormedUtf8)
{
    WellFormedUtf8 = false;
    if (Size <= 0)
        return -1;
    return CodePageDetect::Detect(reinterpret_cast<const uint8_t*>(Data), size_t(Size), &WellFormedUtf8);
}

int32_t DetectCodePage(uint32_t Flags, uint32_t PreferredCodePage, QIODevice& Stream)
{
    const qint64 Pos = Stream.pos();
    QByteArray Bytes = Stream.read(std::max<qint64>(0, Stream.size() - Pos));
    // Sequential devices report no size: read what there is.
    if (Bytes.isEmpty() && !Stream.atEnd())
        Bytes = Stream.readAll();
    Stream.seek(Pos);
    return DetectCodePage(Bytes.constData(), Bytes.size());
}

// ---------------------------------------------------------------------------

TEncoding::TEncoding(uint32_t CodePage, TKind Kind, QByteArray IcuName)
    : FCodePage(CodePage), FKind(Kind), FIcuName(std::move(IcuName))
{
}

TEncoding::~TEncoding() = default;

QByteArray TEncoding::Preamble() const
{
    switch (FKind) {
    case TKind::Utf16LE: return QByteArray("\xFF\xFE", 2);
    case TKind::Utf16BE: return QByteArray("\xFE\xFF", 2);
    case TKind::Utf8: return QByteArray("\xEF\xBB\xBF", 3);
    default: return {};
    }
}

QString TEncoding::GetString(const char* Data, qsizetype Size) const
{
    if (Size <= 0)
        return {};
    TDecodeRunner Runner(*this, reinterpret_cast<const uint8_t*>(Data), size_t(Size));
    TPlainSink Sink;
    return Runner.Run(Sink, false);
}

std::unique_ptr<TEncoding> CodePageToEncoding(uint32_t CodePage)
{
    using TKind = TEncoding::TKind;
    if (!IsSupportedCodePage(CodePage))
        CodePage = AnsiCodePage();
    switch (CodePage) {
    case 932: return std::unique_ptr<TEncoding>(new TEncoding(932, TKind::ShiftJis, {}));
    case 1200: return std::unique_ptr<TEncoding>(new TEncoding(1200, TKind::Utf16LE, {}));
    case 1201: return std::unique_ptr<TEncoding>(new TEncoding(1201, TKind::Utf16BE, {}));
    case 20932:
    case 51932: return std::unique_ptr<TEncoding>(new TEncoding(20932, TKind::EucJp, {}));
    case 65001: return std::unique_ptr<TEncoding>(new TEncoding(65001, TKind::Utf8, {}));
    // ISO-2022-JP that also reads JIS X 0212 (ESC $ ( D).
    case 50220: return std::unique_ptr<TEncoding>(new TEncoding(50220, TKind::Icu, "ISO_2022,locale=ja,version=1"));
    default:
        // Only an ANSI code page of Windows outside our set gets here.
        return std::unique_ptr<TEncoding>(new TEncoding(CodePage, TKind::Icu, IcuNameForCodePage(CodePage)));
    }
}

namespace {

qsizetype PreambleLength(const TEncoding& Encoding, const char* Data, qsizetype Size)
{
    QByteArray Mark = Encoding.Preamble();
    if (!Mark.isEmpty() && Size >= Mark.size() && std::memcmp(Data, Mark.constData(), size_t(Mark.size())) == 0)
        return Mark.size();
    return 0;
}

[[noreturn]] void ThrowDecodeError(const TEncoding& Encoding)
{
    throw EDecodeError(QString::fromUtf8(DecodeErrorText).arg(Encoding.CodePage()));
}

}  // namespace

QString DecodeFileBytes(const TEncoding& Encoding, const char* Data, qsizetype Size)
{
    qsizetype Skip = PreambleLength(Encoding, Data, Size);
    QString Text = Encoding.GetString(Data + Skip, Size - Skip);
    if (Text.isEmpty() && Size > Skip)
        ThrowDecodeError(Encoding);
    return Text;
}

QString DecodeToSearchText(const TEncoding& Encoding, const char* Data, qsizetype Size,
                           QList<qsizetype>* LineStarts)
{
    if (LineStarts)
        LineStarts->clear();
    qsizetype Skip = PreambleLength(Encoding, Data, Size);
    if (Size <= Skip)
        return {};
    TDecodeRunner Runner(Encoding, reinterpret_cast<const uint8_t*>(Data + Skip), size_t(Size - Skip));
    TLineSink Sink;
    QString Text = Runner.Run(Sink, true);
    if (Text.isEmpty())
        ThrowDecodeError(Encoding);
    if (LineStarts) {
        // Every LF of the searched text ends a line.
        const char16_t* T = reinterpret_cast<const char16_t*>(Text.utf16());
        LineStarts->append(0);
        for (qsizetype I = 0; I + 1 < Text.size(); ++I)
            if (T[I] == '\n')
                LineStarts->append(I + 1);
    }
    return Text;
}

void AppendSearchText(const TEncoding& Encoding, const char* Data, qsizetype Size, QString& Text)
{
    qsizetype Skip = PreambleLength(Encoding, Data, Size);
    if (Size <= Skip)
        return;
    TDecodeRunner Runner(Encoding, reinterpret_cast<const uint8_t*>(Data + Skip), size_t(Size - Skip));
    if (Runner.Append(Text) == 0)
        ThrowDecodeError(Encoding);
}

TSearchTextSize CountSearchText(const TEncoding& Encoding, const char* Data, qsizetype Size)
{
    qsizetype Skip = PreambleLength(Encoding, Data, Size);
    if (Size <= Skip)
        return {};
    TDecodeRunner Runner(Encoding, reinterpret_cast<const uint8_t*>(Data + Skip), size_t(Size - Skip));
    TSearchTextSize Count = Runner.Count();
    if (Count.Units == 0)
        ThrowDecodeError(Encoding);
    return Count;
}
