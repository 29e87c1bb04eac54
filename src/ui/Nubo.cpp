// The program's entry: Nubo's own "--" options, then the print mode or the window.
#include "NUBO_Main.h"
#include "QtTranslation.h"
#include "Texts.h"
#include "cli/CommandLine.h"
#include "cli/PrintConsumer.h"
#include "cli/PrintMode.h"
#include "cli/Texts.h"
#include "search/MLangUtils.h"

#include <QDir>
#include <QString>
#include <QStringList>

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

// The window reads Args once it stands, with the ANSI code page and the
// current folder of its own, and may start a search.
int RunWindow(int argc, char** argv, const QStringList& Args, int Threads)
{
    TApplication App(argc, argv);
    App.setApplicationName(QStringLiteral("Nubo"));
    App.setApplicationDisplayName(QString::fromUtf16(TextAppName));
    LoadQtTranslation(App);
    TMainFormOptions Options;
    Options.Args = Args;
    Options.SearchThreads = Threads;
    TMainForm MainForm(Options);
    MainForm.show();
    return App.exec();
}

}  // namespace

int main(int argc, char** argv)
{
    QStringList Args;
    for (int I = 1; I < argc; ++I)
        Args << QString::fromLocal8Bit(argv[I]);

    const TCommandLine Line = ReadCommandLine(Args, QDir::currentPath(), AnsiCodePage());
    const TLongOptions& Options = Line.Options;
    if (!Line.Error.isEmpty()) {
        Write(stderr, QStringLiteral("nubo: ") + Line.Error + QStringLiteral("\nnubo: ") + QString::fromUtf16(TextSeeHelp) + u'\n');
        return 2;
    }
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
    return RunWindow(argc, argv, Args, Options.Threads);
}
