// Re-read benchmark: a million rows over a thousand Shift_JIS files, listed
// by a search that read them as UTF-8, then re-read in Shift_JIS from the
// Encoding menu of the real window (offscreen); against `nubo --print -C 932`
// over the same files.
//
// Reports every run: the print mode's wall time, the re-read's time from the
// menu item to its last row refreshed, their ratio (goal <= 1.5), and how
// long the main thread was kept from its events meanwhile (goal <= 100 ms):
// "ping" is the longest wait of a call that another thread queues to it
// every 5 ms (as input and paint events queue); "tick gap" the longest gap
// between two ticks of a 10 ms timer (Qt runs timers only when no queued
// call waits, so this also counts the time the main thread was free but
// busy with batches); "busy" the largest main-thread CPU time between two
// ticks. On a loaded machine the waits grow with the load; "busy" does not.
// The runs alternate between Shift_JIS and UTF-8, so each re-read changes
// every row; only the Shift_JIS runs are compared with the print mode.
// --sorted sorts the list by its text column first (the rows of a file then
// stand all over the list). --worker-nice 0,5 runs the re-reads with the
// re-read's threads at each of these nice steps below the main thread in
// turn (default: the window's own setting), to compare them in one run.
//
//   reread_bench [--nubo PATH] [--files N] [--lines N] [--runs N] [--sorted]
//                [--worker-nice N,...]
#include "controls/AfCombo.h"
#include "controls/AfViews.h"
#include "search/WorkerPriority.h"
#include "ui/NUBO_Main.h"

#include "BenchSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

namespace {

double ThreadCpuMs()
{
    timespec Ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Ts);
    return double(Ts.tv_sec) * 1e3 + double(Ts.tv_nsec) / 1e6;
}

struct TRun {
    double Ms = 0;
    double MaxGapMs = 0;
    double MaxBusyMs = 0;
    double MaxPingMs = 0;
};

// Queues a call to the main thread every 5 ms and keeps the longest wait.
class TPinger {
public:
    explicit TPinger(QObject* Main) : FMain(Main)
    {
        FThread = std::thread([this] {
            while (!FStop) {
                const auto Sent = std::chrono::steady_clock::now();
                QMetaObject::invokeMethod(FMain, [this, Sent] {
                    const double Ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Sent).count();
                    FMaxMs = std::max(FMaxMs.load(), Ms);
                }, Qt::QueuedConnection);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~TPinger()
    {
        FStop = true;
        FThread.join();
    }
    double TakeMaxMs() { return FMaxMs.exchange(0); }

private:
    QObject* FMain;
    std::atomic<bool> FStop{false};
    std::atomic<double> FMaxMs{0};
    std::thread FThread;
};
TPinger* Pinger = nullptr;

// Runs Start in the event loop and times until Done, with a 10 ms ticker.
TRun Measure(const std::function<void()>& Start, const std::function<bool()>& Done)
{
    TRun Run;
    QEventLoop Loop;
    QElapsedTimer Clock, Tick;
    double TickCpu = 0;
    QTimer Ticker;
    Ticker.setTimerType(Qt::PreciseTimer);
    Ticker.setInterval(10);
    QObject::connect(&Ticker, &QTimer::timeout, [&] {
        Run.MaxGapMs = std::max(Run.MaxGapMs, double(Tick.nsecsElapsed()) / 1e6);
        Tick.start();
        const double Cpu = ThreadCpuMs();
        Run.MaxBusyMs = std::max(Run.MaxBusyMs, Cpu - TickCpu);
        TickCpu = Cpu;
        if (Done()) {
            Run.Ms = double(Clock.nsecsElapsed()) / 1e6;
            Loop.quit();
        }
    });
    QTimer::singleShot(0, [&] {
        Pinger->TakeMaxMs();
        Clock.start();
        TickCpu = ThreadCpuMs();
        Tick.start();
        Ticker.start();
        Start();
    });
    Loop.exec();
    Run.MaxPingMs = Pinger->TakeMaxMs();
    return Run;
}

QAction* EncodingItem(const TMainForm& Form, uint32_t CodePage)
{
    for (QAction* Item : Form.EncodeCodePageMnus)
        if (Item->data().toUInt() == CodePage)
            return Item;
    std::fprintf(stderr, "no Encoding menu item for %u\n", CodePage);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication App(argc, argv);

    QString Nubo = QStringLiteral(NUBO_BINARY_DIR "/nubo");
    int Files = 1000, Lines = 1000, Runs = 3;
    bool Sorted = false;
    std::vector<int> Nices = {TMainForm::WorkerNice};
    QStringList Args = App.arguments();
    Sorted = Args.removeAll(QStringLiteral("--sorted")) > 0;
    for (qsizetype I = 1; I + 1 < Args.size(); I += 2) {
        if (Args[I] == u"--nubo")
            Nubo = Args[I + 1];
        else if (Args[I] == u"--files")
            Files = Args[I + 1].toInt();
        else if (Args[I] == u"--lines")
            Lines = Args[I + 1].toInt();
        else if (Args[I] == u"--runs")
            Runs = std::max(1, Args[I + 1].toInt());
        else if (Args[I] == u"--worker-nice") {
            Nices.clear();
            for (const QString& Value : Args[I + 1].split(u','))
                Nices.push_back(Value.toInt());
        }
    }

    QTemporaryDir Temp;
    // The window's settings file goes to a scratch folder, not the user's.
    QTemporaryDir Config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(Config.path()));
    // "the 検索 result" in Shift_JIS; read as UTF-8 the kanji turn into
    // replacement characters and the line's columns change.
    MakeTree(Temp.path(), Files, Lines, "the \x8C\x9F\x8D\xF5 result of a search, with more text\n");
    std::printf("tree: %d Shift_JIS files x %d matching lines\n", Files, Lines);
    const QStringList PrintArgs = {QStringLiteral("-C"), QStringLiteral("932"), QStringLiteral("-D"),
                                   QStringLiteral("line"), Temp.path() + QStringLiteral("/*.txt")};
    PrintModeMs(Nubo, PrintArgs);  // fills the page cache

    TMainForm Form;
    TPinger ThePinger(&Form);
    Pinger = &ThePinger;
    Form.LocationEdt->SetText(Temp.path());
    Form.MaskEdt->SetText(QStringLiteral("*.txt"));
    Form.PatternEdt->SetText(QStringLiteral("line"));
    Form.SubfolderTooChk->setChecked(true);
    Form.AutoDetectChk->setChecked(false);
    Form.SetCodePage(65001);
    Form.show();
    QCoreApplication::processEvents();
    const TRun Search = Measure([&] { Form.SearchStartMnu->trigger(); }, [&] { return !Form.SearchThread(); });
    std::printf("search as UTF-8: %.1f ms, %d rows\n", Search.Ms, Form.Results()->Count());
    if (Sorted) {
        Form.FileLst->SortByIndex(2, true);
        std::printf("list sorted by its text column\n");
    }
    // What the search left for later (the list's delayed layout of its new
    // rows, within a second) runs now, not inside the first re-read's figures.
    Measure([] {}, [Since = std::chrono::steady_clock::now()] {
        return std::chrono::steady_clock::now() - Since > std::chrono::milliseconds(1500);
    });
    std::printf("\n");

    std::printf("%-4s %-5s %-10s %10s %10s %8s %9s %9s %9s\n", "run", "nice", "code page", "print ms", "reread ms",
                "ratio", "ping", "tick gap", "busy");
    struct TSummary {
        double BestPrint = 1e300, BestReread = 1e300, WorstGap = 0, WorstBusy = 0, WorstPing = 0, TotalReread = 0;
        int Reread = 0, OverGoal = 0;
    };
    std::vector<TSummary> Summaries(Nices.size());
    for (int R = 0; R < Runs; ++R) {
        for (size_t N = 0; N < Nices.size(); ++N) {
            SetWorkerNice(Nices[N]);
            TSummary& S = Summaries[N];
            for (const uint32_t Page : {932u, 65001u}) {
                const double Print = Page == 932 ? PrintModeMs(Nubo, PrintArgs) : 0;
                const TRun Run = Measure([&] { EncodingItem(Form, Page)->trigger(); }, [&] { return !Form.Rereading(); });
                S.WorstGap = std::max(S.WorstGap, Run.MaxGapMs);
                S.WorstBusy = std::max(S.WorstBusy, Run.MaxBusyMs);
                S.WorstPing = std::max(S.WorstPing, Run.MaxPingMs);
                S.TotalReread += Run.Ms;
                ++S.Reread;
                S.OverGoal += Run.MaxGapMs > 100 ? 1 : 0;
                if (Page == 932) {
                    S.BestPrint = std::min(S.BestPrint, Print);
                    S.BestReread = std::min(S.BestReread, Run.Ms);
                    std::printf("%-4d %-5d %-10u %10.1f %10.1f %8.2f %9.1f %9.1f %9.1f   first row: %s\n", R + 1, Nices[N],
                                Page, Print, Run.Ms, Run.Ms / Print, Run.MaxPingMs, Run.MaxGapMs, Run.MaxBusyMs,
                                qPrintable(Form.Results()->Text(0).left(40).toString()));
                } else {
                    std::printf("%-4d %-5d %-10u %10s %10.1f %8s %9.1f %9.1f %9.1f\n", R + 1, Nices[N], Page, "-", Run.Ms,
                                "-", Run.MaxPingMs, Run.MaxGapMs, Run.MaxBusyMs);
                }
                std::fflush(stdout);
            }
        }
    }
    double Load[3] = {0, 0, 0};
    getloadavg(Load, 3);
    for (size_t N = 0; N < Nices.size(); ++N) {
        const TSummary& S = Summaries[N];
        std::printf("\nworkers nice %d: best re-read / best print (932): %.2f (goal <= 1.50), mean re-read %.1f ms\n"
                    "  longest ping wait: %.1f ms, largest tick gap: %.1f ms (goal <= 100), re-reads over 100 ms: %d of %d;"
                    " largest main-thread CPU time between two ticks: %.1f ms\n",
                    Nices[N], S.BestReread / S.BestPrint, S.TotalReread / std::max(S.Reread, 1), S.WorstPing, S.WorstGap,
                    S.OverGoal, S.Reread, S.WorstBusy);
    }
    std::printf("load average now: %.2f on %u cores\n", Load[0], std::thread::hardware_concurrency());
    return 0;
}
