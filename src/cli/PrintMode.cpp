#include "PrintMode.h"

#include "PrintConsumer.h"
#include "Texts.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <unistd.h>

namespace {

// The self-pipe: the signal handler, a broken output and the end of the
// search each write one byte; the main thread waits on the read end.
int StopPipe[2] = {-1, -1};

constexpr char ByteInterrupt = 'i';
constexpr char ByteTerminate = 't';
constexpr char ByteOutputGone = 'o';
constexpr char ByteEnded = 'e';

// After a signal, the time the search has to deliver what it found and end;
// beyond it (its output blocked by a reader that reads no more) the process
// ends without it.
constexpr int StopGraceMs = 1000;

// One search, then the process ends: memory freed during it is kept for
// reuse rather than given back to the system and faulted in again. Rows come
// and go by the hundred thousand, and a pattern that may cross lines takes
// and frees whole texts; a page faulted in costs more than the rows on it.
void KeepFreedMemory()
{
#ifdef M_TRIM_THRESHOLD
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest the library takes
#endif
}

void Notify(char Byte)
{
    const int Saved = errno;
    [[maybe_unused]] const ssize_t N = ::write(StopPipe[1], &Byte, 1);
    errno = Saved;
}

extern "C" void OnStopSignal(int Signal)
{
    Notify(Signal == SIGINT ? ByteInterrupt : ByteTerminate);  // write() is async-signal-safe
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

    KeepFreedMemory();
    TSignalGuard Signals;
    TPrintModeConsumer Consumer(stdout, stderr, Options.Json, [] { Notify(ByteOutputGone); });
    TSearchOptions SearchOptions;
    SearchOptions.WantMatchText = Options.Json;
    SearchOptions.Threads = Options.Threads;
    // Rows are written as they come and never kept.
    SearchOptions.TransientTexts = true;
    TSearchThread Thread(Request, &Consumer, nullptr, SearchOptions);

    // A signal stops the search inside the files being read, and the process
    // then ends with the conventional status of a program ended by it.
    int Signal = 0;
    std::chrono::steady_clock::time_point Deadline;
    bool Ended = false;
    while (!Ended) {
        pollfd Fd = {StopPipe[0], POLLIN, 0};
        // The timeout only guards against a lost wake-up; the pipe normally ends the wait.
        int Timeout = 500;
        if (Signal != 0) {
            const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
            Timeout = int(std::max<int64_t>(0, std::min<int64_t>(Timeout, Left.count())));
        }
        const int Ready = ::poll(&Fd, 1, Timeout);
        if (Ready > 0) {
            char Bytes[64];
            const ssize_t N = ::read(StopPipe[0], Bytes, sizeof Bytes);
            for (ssize_t I = 0; I < N; ++I) {
                switch (Bytes[I]) {
                case ByteEnded:
                    Ended = true;
                    break;
                case ByteInterrupt:
                case ByteTerminate:
                    if (Signal == 0) {
                        Signal = Bytes[I] == ByteInterrupt ? SIGINT : SIGTERM;
                        Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(StopGraceMs);
                    }
                    Thread.Abort();
                    break;
                default:
                    Thread.Abort();  // nobody reads the rows any more
                    break;
                }
            }
        }
        if (Thread.Finished())
            Ended = true;
        if (!Ended && Signal != 0 && std::chrono::steady_clock::now() >= Deadline) {
            // The search is held by its output (a full pipe nobody reads):
            // what it holds cannot be written anyway.
            std::_Exit(128 + Signal);
        }
    }
    Thread.WaitFor();
    return Signal != 0 ? 128 + Signal : Consumer.ExitCode();
}
