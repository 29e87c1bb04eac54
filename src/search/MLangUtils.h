// Code pages: the supported set, detection, and the decoders that turn the
// bytes of a file into UTF-16 text.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

class QIODevice;

struct TCodePageInfo {
    uint32_t CodePage;
    const char* Name;  // as the encoding menu shows it
};

// In menu order: 932, 1200, 1201, 20932, 50220, 51932, 65001.
const QList<TCodePageInfo>& SupportedCodePages();
bool IsSupportedCodePage(uint32_t CodePage);
// The menu name of a supported code page; nullptr for any other number.
const char* CodePageName(uint32_t CodePage);

// Stand-in for the system's ANSI code page: the code page of the locale's
// character set (UTF-8 -> 65001, Shift_JIS/CP932 -> 932, EUC-JP -> 20932,
// anything else -> 65001); GetACP() on Windows.
uint32_t AnsiCodePage();

// Detection is our own and always there.
bool IsMLangAvailable();

// One supported code page, or -1 when nothing was detected (empty input).
// Reads the stream from its current position and puts the position back.
// `Flags` and `PreferredCodePage` are accepted for the callers' sake and not used.
int32_t DetectCodePage(uint32_t Flags, uint32_t PreferredCodePage, QIODevice& Stream);
// The same on bytes in memory.
int32_t DetectCodePage(const char* Data, qsizetype Size);
// The same, and WellFormedUtf8 true when the answer is 65001 and detection
// saw every byte to be well-formed UTF-8 (false: not known).
int32_t DetectCodePage(const char* Data, qsizetype Size, bool& WellFormedUtf8);

// A decoder. Each one belongs to its caller.
class TEncoding {
public:
    enum class TKind { Utf16LE, Utf16BE, Utf8, ShiftJis, EucJp, Icu };

    virtual ~TEncoding();

    // 1200, 1201, the converter's code page (20932 for 51932), or the ANSI stand-in.
    uint32_t CodePage() const { return FCodePage; }
    TKind Kind() const { return FKind; }
    // The byte-order mark: FF FE, FE FF, EF BB BF, or empty.
    QByteArray Preamble() const;
    // Decodes bytes to UTF-16 as they are (a mark is text here). Invalid
    // bytes and an incomplete sequence at the end become U+FFFD; the UTF-16
    // decoders ignore an odd last byte and turn unpaired surrogates into U+FFFD.
    QString GetString(const char* Data, qsizetype Size) const;

private:
    friend std::unique_ptr<TEncoding> CodePageToEncoding(uint32_t CodePage);
    friend class TDecodeRunner;
    TEncoding(uint32_t CodePage, TKind Kind, QByteArray IcuName);

    uint32_t FCodePage;
    TKind FKind;
    QByteArray FIcuName;  // only for TKind::Icu
};

// 932, 1200, 1201, 20932, 50220, 65001 get their own decoders, 51932 the
// one of 20932; any other number (-1 included) the one of AnsiCodePage().
std::unique_ptr<TEncoding> CodePageToEncoding(uint32_t CodePage);

// Decodes a whole file: skips the decoder's own mark (another decoder's mark
// is text) and decodes the rest. Throws EDecodeError when bytes are left but
// no character results (a single byte read as UTF-16, or no converter).
QString DecodeFileBytes(const TEncoding& Encoding, const char* Data, qsizetype Size);

// Decodes a whole file like DecodeFileBytes straight into the searched text:
// the file's lines, each followed by CR LF. CR LF, a lone CR and a lone LF
// each end a line; a break at the very end starts no further line; NUL stays
// in its line; empty input gives empty text. When `LineStarts` is given it
// receives the offset of every line in the returned text (one per line).
QString DecodeToSearchText(const TEncoding& Encoding, const char* Data, qsizetype Size,
                           QList<qsizetype>* LineStarts = nullptr);

// Appends DecodeToSearchText's result for these bytes to Text in place: a
// text decoded piece by piece (each piece ending after a line break) into
// one string reserved once moves no unit. Throws where DecodeToSearchText does.
void AppendSearchText(const TEncoding& Encoding, const char* Data, qsizetype Size, QString& Text);

// The size of DecodeToSearchText's result without building it: its length
// in UTF-16 units and its number of lines. Throws where DecodeToSearchText does.
struct TSearchTextSize {
    qsizetype Units = 0;
    qsizetype Lines = 0;
    friend bool operator==(const TSearchTextSize&, const TSearchTextSize&) = default;
};
TSearchTextSize CountSearchText(const TEncoding& Encoding, const char* Data, qsizetype Size);

inline QString DecodeFileBytes(const TEncoding& Encoding, const QByteArray& Bytes)
{
    return DecodeFileBytes(Encoding, Bytes.constData(), Bytes.size());
}
inline QString DecodeToSearchText(const TEncoding& Encoding, const QByteArray& Bytes,
                                  QList<qsizetype>* LineStarts = nullptr)
{
    return DecodeToSearchText(Encoding, Bytes.constData(), Bytes.size(), LineStarts);
}
inline int32_t DetectCodePage(const QByteArray& Bytes)
{
    return DetectCodePage(Bytes.constData(), Bytes.size());
}
