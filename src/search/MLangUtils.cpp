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
// line sink writes the searched text (every line followed by CR LF).

struct TPlainSink {
    char16_t* P = nullptr;

    void Put(char16_t C) { *P++ = C; }
    void PutAscii(const uint8_t* S, size_t N)
    {
        Widen(S, N, P);
        P += N;
    }
    void PutUnits(const char16_t* U, size_t N)
    {
        std::memcpy(P, U, N * sizeof(char16_t));
        P += N;
    }
    void Finish() {}
};

struct TLineSink {
    char16_t* P = nullptr;
    char16_t* Base = nullptr;
    QList<qsizetype>* Starts = nullptr;
    bool LineOpen = false;
    bool AfterCr = false;

    void Open()
    {
        if (!LineOpen) {
            LineOpen = true;
            if (Starts)
                Starts->append(P - Base);
        }
    }
    void Break()
    {
        Open();
        P[0] = '\r';
        P[1] = '\n';
        P += 2;
        LineOpen = false;
    }
    void Put(char16_t C)
    {
        if (C == '\n') {
            if (!AfterCr)
                Break();
            AfterCr = false;
        } else if (C == '\r') {
            Break();
            AfterCr = true;
        } else {
            AfterCr = false;
            Open();
            *P++ = C;
        }
    }
    void PutAscii(const uint8_t* S, size_t N)
    {
        while (N) {
            size_t K = FindBreak(S, N);
            if (K) {
                AfterCr = false;
                Open();
                Widen(S, K, P);
                P += K;
            }
            if (K == N)
                return;
            Put(S[K]);
            S += K + 1;
            N -= K + 1;
        }
    }
    void PutUnits(const char16_t* U, size_t N)
    {
        for (size_t I = 0; I < N; ++I)
            Put(U[I]);
    }
    void Finish()
    {
        if (LineOpen)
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
// Runs one decoder over all the bytes into a QString that is sized from a
// cheap count of the input and grows only when that estimate was short.

class TDecodeRunner {
public:
    TDecodeRunner(const TEncoding& Encoding, const uint8_t* Data, size_t Size)
        : FEncoding(Encoding), FData(Data), FSize(Size)
    {
    }

    template <class TSink>
    QString Run(TSink& Sink, bool Lines)
    {
        // Output bound for one block: every byte one unit at most, doubled
        // when lone breaks become CR LF.
        FLineFactor = Lines ? 2 : 1;
        // Exactly the estimate: resize() would round the allocation up.
        FText = QString(qsizetype(Estimate(Lines)), Qt::Uninitialized);
        Sink.P = Data();
        SetBase(Sink);
        if (FEncoding.FKind == TEncoding::TKind::Icu)
            RunIcu(Sink);
        else
            RunOwn(Sink);
        Ensure(Sink, 4);
        Sink.Finish();
        FText.resize(Sink.P - Data());
        return std::move(FText);
    }

private:
    static constexpr size_t BlockSize = 64 * 1024;

    char16_t* Data() { return reinterpret_cast<char16_t*>(FText.data()); }

    static void SetBase(TPlainSink&) {}
    void SetBase(TLineSink& Sink) { Sink.Base = Data(); }

    size_t Estimate(bool Lines) const
    {
        TEncoding::TKind Kind = FEncoding.FKind;
        bool Utf16 = Kind == TEncoding::TKind::Utf16LE || Kind == TEncoding::TKind::Utf16BE;
        size_t Units = FSize;
        size_t Extra = 0;
        if (Utf16) {
            Units = FSize / 2;
            if (Lines)
                Extra = CountLoneBreaks16(FData, FSize, Kind == TEncoding::TKind::Utf16BE);
        } else if (Lines || Kind == TEncoding::TKind::Utf8) {
            TByteCounts Counts = CountBytes(FData, FSize, Kind == TEncoding::TKind::Utf8);
            if (Kind == TEncoding::TKind::Utf8)
                Units = Counts.Utf8Units;
            if (Lines)
                Extra = Counts.LoneBreaks;
        }
        // Room for one whole block beyond the estimate, so that the bound
        // checked before each block does not force a copy near the end.
        return Units + Extra + FLineFactor * BlockSize + 16;
    }

    template <class TSink>
    void Ensure(TSink& Sink, size_t Units)
    {
        size_t Used = size_t(Sink.P - Data());
        if (Used + Units <= size_t(FText.size()))
            return;
        size_t NewSize = std::max(Used + Units, size_t(FText.size()) + size_t(FText.size()) / 2);
        FText.resize(qsizetype(NewSize));
        Sink.P = Data() + Used;
        SetBase(Sink);
    }

    template <class TSink>
    void RunOwn(TSink& Sink)
    {
        size_t Pos = 0;
        do {
            size_t Block = std::min(BlockSize, FSize - Pos);
            bool Final = Pos + Block == FSize;
            // Leftover bytes of an incomplete sequence make a block at most a
            // few bytes longer than BlockSize.
            if (!Final && FSize - Pos - Block < 8) {
                Block = FSize - Pos;
                Final = true;
            }
            Ensure(Sink, FLineFactor * (Block + 8) + 4);
            size_t Used = DecodeBlock(FData + Pos, Block, Final, Sink);
            if (!Final && Used == 0) {
                // A sequence longer than the remaining block: take more bytes.
                Block = std::min(FSize - Pos, Block + 8);
                Final = Pos + Block == FSize;
                Ensure(Sink, FLineFactor * (Block + 8) + 4);
                Used = DecodeBlock(FData + Pos, Block, Final, Sink);
            }
            Pos += Used;
            if (Final)
                break;
        } while (Pos < FSize);
    }

    template <class TSink>
    size_t DecodeBlock(const uint8_t* S, size_t N, bool Final, TSink& Sink)
    {
        switch (FEncoding.FKind) {
        case TEncoding::TKind::Utf8: return DecodeUtf8(S, N, Final, Sink);
        case TEncoding::TKind::Utf16LE: return DecodeUtf16(S, N, Final, false, Sink);
        case TEncoding::TKind::Utf16BE: return DecodeUtf16(S, N, Final, true, Sink);
        case TEncoding::TKind::ShiftJis: return DecodeShiftJis(S, N, Final, Sink);
        case TEncoding::TKind::EucJp: return DecodeEucJp(S, N, Final, Sink);
        case TEncoding::TKind::Icu: break;
        }
        return N;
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
            size_t Got = size_t(Target - Buffer);
            Ensure(Sink, FLineFactor * Got + 4);
            Sink.PutUnits(reinterpret_cast<const char16_t*>(Buffer), Got);
            if (Err != U_BUFFER_OVERFLOW_ERROR)
                break;
        }
        ucnv_close(C);
    }

    const TEncoding& FEncoding;
    const uint8_t* FData;
    size_t FSize;
    size_t FLineFactor = 1;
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
    case 50220: return std::unique_ptr<TEncoding>(new TEncoding(50220, TKind::Icu, "ISO-2022-JP"));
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
    Sink.Starts = LineStarts;
    QString Text = Runner.Run(Sink, true);
    if (Text.isEmpty())
        ThrowDecodeError(Encoding);
    return Text;
}
