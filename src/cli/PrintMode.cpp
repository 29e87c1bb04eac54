#include "PrintMode.h"

#include "PrintConsumer.h"
#include "Texts.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// The self-pipe: the signal handler, a broken output and the end of the
// search each write one byte; the main thread waits on the read end.
int StopPipe[2] = {-1, -1};

constexpr char ByteSignal = 's';
constexpr char ByteOutputGone = 'o';
constexpr char ByteEnded = 'e';

void Notify(char Byte)
{
    const int Saved = errno;
    [[maybe_unused]] const ssize_t N = ::write(StopPipe[1], &Byte, 1);
    errno = Saved;
}

extern "C" void OnStopSignal(int)
{
    Notify(ByteSignal);  // write() is async-signal-safe
}

// Installs the handlers for the life of one search: SIGINT and SIGTERM stop
// the search (a second SIGINT kills, since the handler resets itself), and a
// closed output pipe shows as EPIPE instead of killing the process.
class TSignalGuard {
public:
    TSignalGuard()
    {
        if (::pipe2(StopPipe, O_CLOEXEC) == 0)
            ::fcntl(StopPipe[1], F_SETFL, O_NONBLOCK);  // the handler must never block
        struct sigaction Action = {};
        Action.sa_handler = OnStopSignal;
        sigemptyset(&Action.sa_mask);
        Action.sa_flags = SA_RESETHAND;
        ::sigaction(SIGINT, &Action, &FOldInt);
        ::sigaction(SIGTERM, &Action, &FOldTerm);
        struct sigaction Ignore = {};
        Ignore.sa_handler = SIG_IGN;
        sigemptyset(&Ignore.sa_mask);
        ::sigaction(SIGPIPE, &Ignore, &FOldPipe);
    }
    ~TSignalGuard()
    {
        ::sigaction(SIGINT, &FOldInt, nullptr);
        ::sigaction(SIGTERM, &FOldTerm, nullptr);
        ::sigaction(SIGPIPE, &FOldPipe, nullptr);
        for (int& Fd : StopPipe) {
            if (Fd >= 0)
                ::close(Fd);
            Fd = -1;
        }
    }
    TSignalGuard(const TSignalGuard&) = delete;
    TSignalGuard& operator=(const TSignalGuard&) = delete;

private:
    struct sigaction FOldInt, FOldTerm, FOldPipe;
};

// Wakes the main thread once the last delivery has been written.
class TPrintModeConsumer : public TPrintConsumer {
public:
    using TPrintConsumer::TPrintConsumer;
    void SearchEnded(uint64_t Generation, const TSearchEnd& End) override
    {
        TPrintConsumer::SearchEnded(Generation, End);
        Notify(ByteEnded);
    }
};

void WriteStderr(const QString& Text)
{
    std::string Line = "nubo: ";
    TPrintConsumer::AppendUtf8(Line, Text, false);
    Line += '\n';
    std::fwrite(Line.data(), 1, Line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

int RunPrintMode(const TCommandLine& CommandLine)
{
    const TLongOptions& Options = CommandLine.Options;
    const TSearchInfo& Request = CommandLine.Request;
    if (!CommandLine.Start) {
        if (Request.Path.isEmpty())
            WriteStderr(QString::fromUtf16(TextMissingFolder));
        if (Request.FileMask.isEmpty())
            WriteStderr(QString::fromUtf16(TextMissingMask));
        if (Request.Pattern.isEmpty())
            WriteStderr(QString::fromUtf16(TextMissingPattern));
        WriteStderr(QString::fromUtf16(TextSeeHelp));
        return 2;
    }

    TSignalGuard Signals;
    TPrintModeConsumer Consumer(stdout, stderr, Options.Json, [] { Notify(ByteOutputGone); });
    TSearchOptions SearchOptions;
    SearchOptions.WantMatchText = Options.Json;
    SearchOptions.Threads = Options.Threads;
    TSearchThread Thread(Request, &Consumer, nullptr, SearchOptions);

    bool Ended = false;
    while (!Ended) {
        pollfd Fd = {StopPipe[0], POLLIN, 0};
        // The timeout only guards against a lost wake-up; the pipe normally ends the wait.
        const int Ready = ::poll(&Fd, 1, 500);
        if (Ready > 0) {
            char Bytes[64];
            const ssize_t N = ::read(StopPipe[0], Bytes, sizeof Bytes);
            for (ssize_t I = 0; I < N; ++I) {
                if (Bytes[I] == ByteEnded)
                    Ended = true;
                else
                    Thread.Terminate();
            }
        }
        if (Thread.Finished())
            Ended = true;
    }
    Thread.WaitFor();
    return Consumer.ExitCode();
}
