#include "Program.h"

#include "CommandLine.h"
#include "PrintConsumer.h"
#include "PrintMode.h"
#include "Texts.h"
#include "search/MLangUtils.h"

#include <QDir>
#include <QString>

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

}  // namespace

int RunProgram(int argc, char** argv, const std::function<int(const QStringList& Args, int Threads)>& Window)
{
    QStringList Args;
    for (int I = 1; I < argc; ++I)
        Args << QString::fromLocal8Bit(argv[I]);

    const TCommandLine Line = ReadCommandLine(Args, QDir::currentPath(), AnsiCodePage());
    if (!Line.Error.isEmpty()) {
        Write(stderr, QStringLiteral("nubo: ") + Line.Error + QStringLiteral("\nnubo: ") + QString::fromUtf16(TextSeeHelp) + u'\n');
        return 2;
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
