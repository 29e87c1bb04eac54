// The window's program (nubo-window), which nubo runs for the window: the
// same command line as nubo's, with the window for what is not the print mode.
#include "DesktopIdentity.h"
#include "NUBO_Main.h"
#include "QtTranslation.h"
#include "Texts.h"
#include "cli/Program.h"

#include <QString>
#include <QStringList>

namespace {

// The window reads Args once it stands, with the ANSI code page and the
// current folder of its own, and may start a search.
int RunWindow(int argc, char** argv, const QStringList& Args, int Threads)
{
    TApplication App(argc, argv);
    App.setApplicationName(QStringLiteral("Nubo"));
    App.setApplicationDisplayName(QString::fromUtf16(TextAppName));
    SetDesktopIdentity(App);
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
    return RunProgram(argc, argv,
                      [&](const QStringList& Args, int Threads) { return RunWindow(argc, argv, Args, Threads); });
}
