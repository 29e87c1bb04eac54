#include "PrintConsumer.h"

#include "Texts.h"
#include "search/FileUtils.h"
#include "search/SearchReport.h"

#include <QChar>

#include <charconv>
#include <cerrno>
#include <cstring>

#include <emmintrin.h>

namespace {

// Large writes: one fwrite per batch, or when this much has gathered.
constexpr size_t FlushSize = 1 << 20;

void AppendNumber(std::string& Buffer, int64_t Value)
{
    char Digits[24];
    const auto End = std::to_chars(Digits, Digits + sizeof Digits, Value).ptr;
    Buffer.append(Digits, size_t(End - Digits));
}

char* PutEscape(char* P, char16_t C)
{
    static const char Hex[] = "0123456789abcdef";
    *P++ = '\\';
    *P++ = 'u';
    *P++ = Hex[(C >> 12) & 15];
    *P++ = Hex[(C >> 8) & 15];
    *P++ = Hex[(C >> 4) & 15];
    *P++ = Hex[C & 15];
    return P;
}

// Writes the UTF-8 of N units at S to P, which has room for the worst case
// (a JSON escape of 6 bytes per unit); returns the end of what it wrote.
char* PutUtf8(char* P, const char16_t* S, qsizetype N, bool Json)
{
    for (qsizetype I = 0; I < N; ++I) {
        if (!Json) {
            // Plain ASCII, eight code units at a time, then four.
            const __m128i High = _mm_set1_epi16(int16_t(0xFF80));
            while (I + 8 <= N) {
                const __m128i Units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S + I));
                if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(Units, High), _mm_setzero_si128())) != 0xFFFF)
                    break;
                _mm_storel_epi64(reinterpret_cast<__m128i*>(P), _mm_packus_epi16(Units, Units));
                P += 8;
                I += 8;
            }
            uint64_t Four;
            while (I + 4 <= N && (std::memcpy(&Four, S + I, 8), (Four & 0xFF80FF80FF80FF80ull) == 0)) {
                P[0] = char(S[I]);
                P[1] = char(S[I + 1]);
                P[2] = char(S[I + 2]);
                P[3] = char(S[I + 3]);
                P += 4;
                I += 4;
            }
            if (I == N)
                break;
        }
        const char16_t C = S[I];
        if (C < 0x80) {
            if (Json && (C < 0x20 || C == u'"' || C == u'\\')) {
                *P++ = '\\';
                switch (C) {
                case u'"': *P++ = '"'; break;
                case u'\\': *P++ = '\\'; break;
                case u'\n': *P++ = 'n'; break;
                case u'\r': *P++ = 'r'; break;
                case u'\t': *P++ = 't'; break;
                case u'\b': *P++ = 'b'; break;
                case u'\f': *P++ = 'f'; break;
                default: P = PutEscape(P - 1, C); break;
                }
            } else {
                *P++ = char(C);
            }
        } else if (C < 0x800) {
            *P++ = char(0xC0 | (C >> 6));
            *P++ = char(0x80 | (C & 0x3F));
        } else if (QChar::isSurrogate(C)) {
            if (QChar::isHighSurrogate(C) && I + 1 < N && QChar::isLowSurrogate(S[I + 1])) {
                const char32_t U = QChar::surrogateToUcs4(C, S[++I]);
                *P++ = char(0xF0 | (U >> 18));
                *P++ = char(0x80 | ((U >> 12) & 0x3F));
                *P++ = char(0x80 | ((U >> 6) & 0x3F));
                *P++ = char(0x80 | (U & 0x3F));
            } else if (Json) {
                P = PutEscape(P, C);  // a lone surrogate has no UTF-8 form
            } else {
                *P++ = char(0xEF);  // U+FFFD
                *P++ = char(0xBF);
                *P++ = char(0xBD);
            }
        } else {
            *P++ = char(0xE0 | (C >> 12));
            *P++ = char(0x80 | ((C >> 6) & 0x3F));
            *P++ = char(0x80 | (C & 0x3F));
        }
    }
    return P;
}

}  // namespace

TPrintConsumer::TPrintConsumer(FILE* Out, FILE* Err, bool Json, std::function<void()> OnStop)
    : FOut(Out), FErr(Err), FJson(Json), FOnStop(std::move(OnStop))
{
    FBuffer.reserve(FlushSize + 64 * 1024);
}

void TPrintConsumer::AppendUtf8(std::string& Buffer, QStringView Text, bool Json)
{
    const char16_t* S = Text.utf16();
    const qsizetype N = Text.size();
    // A line of the usual length is written on the stack and appended as it
    // is: making room in Buffer for the worst case would first fill that
    // room with zeros.
    constexpr qsizetype ShortUnits = 1024;
    if (N <= ShortUnits) {
        char Local[ShortUnits * 6];
        Buffer.append(Local, size_t(PutUtf8(Local, S, N, Json) - Local));
        return;
    }
    const size_t Old = Buffer.size();
    Buffer.resize(Old + size_t(N) * (Json ? 6 : 3));
    char* P = Buffer.data() + Old;
    Buffer.resize(size_t(PutUtf8(P, S, N, Json) - Buffer.data()));
}

void TPrintConsumer::AppendRow(const TSearchRow& Row)
{
    const TSearchResult& R = Row.Result;
    // Rows of one file share their path: encode it once per file.
    const bool SamePath = (R.FileName.constData() == FLastPath.constData() && R.FileName.size() == FLastPath.size())
                          || R.FileName == FLastPath;
    if (!SamePath) {
        FLastPathOut.clear();
        if (!HasUndecodableBytes(R.FileName)) {
            if (FJson)
                FLastPathOut += '"';
            AppendUtf8(FLastPathOut, R.FileName, FJson);
            if (FJson)
                FLastPathOut += '"';
        } else if (FJson) {
            // Bytes that are no UTF-8 have no JSON string: the path's bytes
            // in base64, so that a script can open the file.
            FLastPathOut += "{\"bytes\":\"";
            FLastPathOut += EncodeFileName(R.FileName).toBase64().toStdString();
            FLastPathOut += "\"}";
        } else {
            AppendUtf8(FLastPathOut, ReadableFileName(R.FileName), false);
        }
        FLastPath = R.FileName;
    }
    if (FJson) {
        FBuffer += "{\"path\":";
        FBuffer += FLastPathOut;
        FBuffer += ",\"line\":";
        AppendNumber(FBuffer, R.Line);
        FBuffer += ",\"column\":";
        AppendNumber(FBuffer, R.Digit);
        FBuffer += ",\"index\":";
        AppendNumber(FBuffer, R.Index);
        FBuffer += ",\"length\":";
        AppendNumber(FBuffer, R.Length);
        FBuffer += ",\"codepage\":";
        AppendNumber(FBuffer, R.CodePage);
        FBuffer += ",\"text\":\"";
        AppendText(Row.Text);
        FBuffer += "\",\"match\":\"";
        AppendText(Row.Match);
        FBuffer += "\"}\n";
    } else {
        FBuffer += FLastPathOut;
        FBuffer += ':';
        AppendNumber(FBuffer, R.Line);
        FBuffer += ':';
        AppendNumber(FBuffer, R.Digit);
        FBuffer += ':';
        AppendText(Row.Text);
        FBuffer += '\n';
    }
}

void TPrintConsumer::AppendText(QStringView Text)
{
    // A long line goes out in parts as it is converted: a line of hundreds
    // of millions of characters needs no buffer of its size.
    constexpr qsizetype Part = qsizetype(FlushSize) / 4;
    while (Text.size() > Part) {
        qsizetype N = Part;
        if (QChar::isHighSurrogate(Text[N - 1].unicode()))
            --N;  // a pair is converted whole
        AppendUtf8(FBuffer, Text.first(N), FJson);
        Text = Text.sliced(N);
        Flush();
        if (FOutputBroken)
            return;
    }
    AppendUtf8(FBuffer, Text, FJson);
}

void TPrintConsumer::Flush()
{
    if (FBuffer.empty())
        return;
    if (!FOutputBroken) {
        int Error = 0;
        if (std::fwrite(FBuffer.data(), 1, FBuffer.size(), FOut) != FBuffer.size() || std::fflush(FOut) != 0)
            Error = errno ? errno : EIO;
        if (Error != 0) {
            FOutputBroken = true;
            // A closed pipe (the reader has had enough) ends the search quietly.
            if (Error != EPIPE) {
                FFailed = true;
                WriteError(QStringView(TextCannotWriteOutput).arg(QString::fromLocal8Bit(std::strerror(Error))));
            }
            if (FOnStop)
                FOnStop();
        }
    }
    FBuffer.clear();
}

void TPrintConsumer::WriteError(const QString& Text)
{
    std::string Line = "nubo: ";
    AppendUtf8(Line, Text, false);
    Line += '\n';
    std::fwrite(Line.data(), 1, Line.size(), FErr);
    std::fflush(FErr);
}

void TPrintConsumer::SearchBatch(uint64_t, const TSearchBatch& Batch)
{
    std::lock_guard Lock(FMutex);
    for (const TSearchRow& Row : Batch.Rows) {
        ++FRows;
        if (FOutputBroken)
            continue;
        AppendRow(Row);
        if (FBuffer.size() >= FlushSize)
            Flush();
    }
    // Rows first, so a terminal shows them before the messages about this batch.
    Flush();
    for (const TSearchFileError& E : Batch.Errors) {
        FFailed = true;
        WriteError(ReadableFileName(E.FileName) + QStringLiteral(": ") + E.Reason);
    }
}

void TPrintConsumer::SearchEnded(uint64_t, const TSearchEnd& End)
{
    std::lock_guard Lock(FMutex);
    Flush();
    FEnded = true;
    if (!End.Error.isEmpty()) {
        FFailed = true;
        WriteError(End.Error);
        return;
    }
    if (End.Unreadable > 0 || End.UnlistedFolders > 0)
        FFailed = true;
    const QString Report = FinalReportText(End);
    std::string Line;
    AppendUtf8(Line, Report, false);
    Line += '\n';
    std::fwrite(Line.data(), 1, Line.size(), FErr);
    std::fflush(FErr);
}

int TPrintConsumer::ExitCode() const
{
    std::lock_guard Lock(FMutex);
    if (FFailed)
        return 2;
    return FRows > 0 ? 0 : 1;
}

bool TPrintConsumer::Ended() const
{
    std::lock_guard Lock(FMutex);
    return FEnded;
}
