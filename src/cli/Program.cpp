#include "Program.h"

#include "CommandLine.h"
#include "PrintConsumer.h"
#include "PrintMode.h"
#include "Texts.h"
#include "search/FileUtils.h"
#include "search/MLangUtils.h"

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

#include <cstdio>
#include <string>

namespace {

void Write(FILE* Stream, const QString& Text)
{
    std::string Bytes;
    TPrintConsumer::AppendUtf8(Bytes, Text, false);
    std::fwrite(Bytes.data(), 1, Bytes.size(), Stream);
    std::fflush(Stream);
}

// Bytes as text of the code page; false when some of them are not.
bool DecodeStrictly(uint32_t CodePage, const TEncoding& Decoder, QByteArrayView Bytes, QString& Text)
{
    if (CodePage == 65001) {
        // Qt's decoder tells an invalid byte from an encoded U+FFFD.
        QStringDecoder Utf8(QStringConverter::Utf8,
                            QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        Text = Utf8(Bytes);
        return !Utf8.hasError();
    }
    Text = Decoder.GetString(Bytes.data(), Bytes.size());
    return !Text.contains(QChar::ReplacementCharacter);
}

// The bytes with each one that is not text of the code page shown as \xNN.
QString Readable(uint32_t CodePage, const TEncoding& Decoder, QByteArrayView Bytes)
{
    QString Result;
    QString Piece;
    for (qsizetype I = 0; I < Bytes.size();) {
        qsizetype Length = 1;
        for (; Length <= 4 && I + Length <= Bytes.size(); ++Length)
            if (DecodeStrictly(CodePage, Decoder, Bytes.sliced(I, Length), Piece) && !Piece.isEmpty())
                break;
        if (Length <= 4 && I + Length <= Bytes.size()) {
            Result += Piece;
            I += Length;
        } else {
            Result += QString::asprintf("\\x%02X", unsigned(uchar(Bytes[I])));
            ++I;
        }
    }
    return Result;
}

}  // namespace

int RunProgram(int argc, char** argv, const std::function<int(const QStringList& Args, int Threads)>& Window)
{
    // Read as file names are: a folder or mask whose bytes are not UTF-8
    // keeps them (the pattern is read again below, in the locale's charset).
    QStringList Args;
    for (int I = 1; I < argc; ++I)
        Args << DecodeFileName(argv[I]);

    const QString CurrentDir = CurrentFolder();
    TCommandLine Line = ReadCommandLine(Args, CurrentDir, AnsiCodePage());
    if (!Line.Error.isEmpty()) {
        Write(stderr, QStringLiteral("nubo: ") + Line.Error + QStringLiteral("\nnubo: ") + QString::fromUtf16(TextSeeHelp) + u'\n');
        return 2;
    }
    if (Line.PatternArg >= 0) {
        // A byte that is no text in the locale's character set would become
        // U+FFFD, which matches every undecodable byte of every file.
        const uint32_t CodePage = AnsiCodePage();
        const auto Decoder = CodePageToEncoding(CodePage);
        const QByteArrayView Bytes(argv[Line.PatternArg + 1]);
        QString Pattern;
        if (!DecodeStrictly(CodePage, *Decoder, Bytes, Pattern)) {
            const char* Name = CodePageName(CodePage);
            Write(stderr, QStringLiteral("nubo: ") +
                              QStringView(TextUndecodablePattern)
                                  .arg(Name ? QString::fromLatin1(Name) : QString::number(CodePage),
                                       Readable(CodePage, *Decoder, Bytes)) +
                              u'\n');
            return 2;
        }
        if (Pattern != Args[Line.PatternArg]) {
            Args[Line.PatternArg] = Pattern;
            Line = ReadCommandLine(Args, CurrentDir, AnsiCodePage());
        }
    }
    const TLongOptions& Options = Line.Options;
    if (Options.Help) {
        Write(stdout, QString::fromUtf16(TextUsage));
        return 0;
    }
    if (Options.Version) {
        Write(stdout, QStringLiteral("nubo " NUBO_VERSION "\n"));
        return 0;
    }
    if (Options.Print || Options.Json)
        return RunPrintMode(Line);
    return Window(Args, Options.Threads);
}
