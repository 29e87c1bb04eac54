// The window's program (nubo-window), which nubo runs for the window: the
// same command line as nubo's, with the window for what is not the print mode.
#include "DesktopIdentity.h"
#include "NUBO_Main.h"
#include "QtTranslation.h"
#include "Texts.h"
#include "cli/Program.h"
#include "cli/WindowEnvironment.h"

#include <QSocketNotifier>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <functional>
#include <iterator>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The signals that ask a program to end: SIGTERM (a session's logout),
// SIGINT and SIGHUP. The handler only writes the signal's number to a pipe;
// the main thread reads it from its event loop.
constexpr int EndSignals[] = {SIGTERM, SIGINT, SIGHUP};
int EndPipe[2] = {-1, -1};

extern "C" void OnEndSignal(int Signal)
{
    const int Saved = errno;
    const unsigned char Byte = static_cast<unsigned char>(Signal);
    [[maybe_unused]] const ssize_t N = ::write(EndPipe[1], &Byte, 1);  // async-signal-safe
    errno = Saved;
}

// While it exists, an end signal calls OnSignal on the main thread. Each
// handler resets itself: the same signal again ends the program at once,
// should the first one's way out hang.
class TEndSignals {
public:
    explicit TEndSignals(std::function<void(int Signal)> OnSignal)
    {
        if (::pipe2(EndPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;  // the signals keep their default action
        FNotifier = std::make_unique<QSocketNotifier>(EndPipe[0], QSocketNotifier::Read);
        QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [OnSignal = std::move(OnSignal)] {
            unsigned char Byte = 0;
            while (::read(EndPipe[0], &Byte, 1) == 1)
                OnSignal(int(Byte));
        });
        struct sigaction Action = {};
        Action.sa_handler = OnEndSignal;
        sigemptyset(&Action.sa_mask);
        Action.sa_flags = SA_RESETHAND | SA_RESTART;
        for (size_t I = 0; I < std::size(EndSignals); ++I)
            ::sigaction(EndSignals[I], &Action, &FOld[I]);
    }
    ~TEndSignals()
    {
        if (!FNotifier)
            return;
        for (size_t I = 0; I < std::size(EndSignals); ++I)
            ::sigaction(EndSignals[I], &FOld[I], nullptr);
        FNotifier.reset();
        for (int& Fd : EndPipe) {
            ::close(Fd);
            Fd = -1;
        }
    }
    TEndSignals(const TEndSignals&) = delete;
    TEndSignals& operator=(const TEndSignals&) = delete;

private:
    std::unique_ptr<QSocketNotifier> FNotifier;
    struct sigaction FOld[std::size(EndSignals)];
};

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
    // Told to end, the window closes as its close box closes it: at the
    // form's end the search is stopped and the settings are written. The exit
    // code tells the signal, as the shell's 128 + its number.
    TEndSignals Signals([&](int Signal) {
        MainForm.close();
        QCoreApplication::exit(128 + Signal);
    });
    MainForm.show();
    return App.exec();
}

}  // namespace

int main(int argc, char** argv)
{
    // Before any thread starts: changing the environment is not thread-safe.
    RestoreUserEnvironment();
    return RunProgram(argc, argv,
                      [&](const QStringList& Args, int Threads) { return RunWindow(argc, argv, Args, Threads); });
}
