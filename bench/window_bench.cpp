// Main-window benchmark: a search that yields about a million rows, run in
// the real window (offscreen) and by `nubo --print` on the same tree.
//
// Reports, for each pair of runs (print mode, then the window), the wall and
// CPU times, the time from Start to the final report, its ratio to the print
// mode's time (goal <= 1.3), the largest gap between two ticks of a 10 ms
// timer on the main thread meanwhile (goal <= 100 ms) with the number of rows
// listed when it ended, the largest main-thread CPU time between two ticks
// (the gap without waits for a core on a busy machine), the page faults of
// the process and of its main thread, and the memory per listed row (RSS
// growth / rows, first run). The rows go into one window; from the second
// run on, Start empties a list of a million rows first. The first run is the
// one a user meets after opening the window: all its memory is fresh, while
// later runs reuse what the rows before them gave back. The load average is
// printed at the start and the end.
//
//   window_bench [--nubo PATH] [--tree DIR] [--files N] [--lines N] [--runs N] [--plain-start]
//
// Without --tree a tree of N files x N matching lines (1000 x 1000) is
// written to a temporary folder first. The bench starts itself again with
// the environment nubo gives the window's program (see
// cli/WindowEnvironment.h), unless --plain-start is given: then it runs as
// nubo-window started by hand would.
#include "controls/AfViews.h"
#include "ui/NUBO_Main.h"
#include "ui/NUBO_MainStatus.h"

#include "BenchSupport.h"

#include "cli/WindowEnvironment.h"
#include "controls/AfCombo.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include <sys/resource.h>
#include <unistd.h>

namespace {

double RssMb()
{
    QFile Statm(QStringLiteral("/proc/self/statm"));
    if (!Statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> Fields = Statm.readAll().split(' ');
    return Fields.size() > 1 ? Fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

double CpuMs(int Who)
{
    rusage Usage;
    getrusage(Who, &Usage);
    return double(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) * 1e3 +
           double(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e3;
}

struct TPrintRun {
    double Ms = 0;
    double CpuMs = 0;  // of the process, all its threads
};

TPrintRun PrintMode(const QString& Nubo, const QStringList& Args)
{
    const double Cpu0 = CpuMs(RUSAGE_CHILDREN);
    TPrintRun Run;
    Run.Ms = PrintModeMs(Nubo, Args);
    Run.CpuMs = CpuMs(RUSAGE_CHILDREN) - Cpu0;
    return Run;
}

long Faults(int Who)
{
    rusage Usage;
    getrusage(Who, &Usage);
    return Usage.ru_minflt + Usage.ru_majflt;
}

QString LoadAverage()
{
    QFile Loadavg(QStringLiteral("/proc/loadavg"));
    if (!Loadavg.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(Loadavg.readAll()).section(u' ', 0, 2);
}

double ThreadCpuMs()
{
    timespec Ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Ts);
    return double(Ts.tv_sec) * 1e3 + double(Ts.tv_nsec) / 1e6;
}

struct TWindowRun {
    double Ms = 0;
    double MainCpuMs = 0;  // CPU time of the main thread meanwhile
    double CpuMs = 0;      // of the whole process meanwhile
    long Faults = 0;       // page faults of the whole process meanwhile
    long MainFaults = 0;   // those of the main thread
    double MaxGapMs = 0;     // wall time between two ticks
    int MaxGapRows = 0;      // rows listed when the largest gap ended
    double MaxBusyMs = 0;    // main-thread CPU time between two ticks: the gap less any wait for a core
    int Rows = 0;
    double RssGrowthMb = 0;
    QString Report;
};

// Starts the window's search and runs the event loop until the final report
// shows, timing the gaps between ticks of a 10 ms timer meanwhile.
TWindowRun RunWindowSearch(TMainForm& Form)
{
    TWindowRun Run;
    const double RssBefore = RssMb();
    QEventLoop Loop;
    QElapsedTimer Clock, Tick;
    double Cpu0 = 0, ProcessCpu0 = 0, TickCpu = 0;
    long Faults0 = 0, MainFaults0 = 0;
    QTimer Ticker;
    Ticker.setTimerType(Qt::PreciseTimer);
    Ticker.setInterval(10);
    QObject::connect(&Ticker, &QTimer::timeout, [&] {
        const double Gap = double(Tick.nsecsElapsed()) / 1e6;
        if (Gap > Run.MaxGapMs) {
            Run.MaxGapMs = Gap;
            Run.MaxGapRows = Form.Results()->Count();
        }
        Tick.start();
        const double Cpu = ThreadCpuMs();
        Run.MaxBusyMs = std::max(Run.MaxBusyMs, Cpu - TickCpu);
        TickCpu = Cpu;
        if (!Form.SearchThread()) {
            Run.Ms = double(Clock.nsecsElapsed()) / 1e6;
            Run.MainCpuMs = ThreadCpuMs() - Cpu0;
            Run.CpuMs = CpuMs(RUSAGE_SELF) - ProcessCpu0;
            Run.Faults = Faults(RUSAGE_SELF) - Faults0;
            Run.MainFaults = Faults(RUSAGE_THREAD) - MainFaults0;
            Loop.quit();
        }
    });
    QTimer::singleShot(0, [&] {
        Clock.start();
        Cpu0 = TickCpu = ThreadCpuMs();
        ProcessCpu0 = CpuMs(RUSAGE_SELF);
        Faults0 = Faults(RUSAGE_SELF);
        MainFaults0 = Faults(RUSAGE_THREAD);
        Tick.start();
        Ticker.start();
        Form.SearchStartMnu->trigger();
    });
    Loop.exec();
    Ticker.stop();
    Form.FileLst->FlushLayout();
    Run.Rows = Form.Results()->Count();
    Run.RssGrowthMb = RssMb() - RssBefore;
    Run.Report = Form.StatusBar->PanelText(2);
    return Run;
}

}  // namespace

int main(int argc, char** argv)
{
    bool PlainStart = false;
    for (int I = 1; I < argc; ++I)
        PlainStart = PlainStart || std::strcmp(argv[I], "--plain-start") == 0;
    if (!RestoreUserEnvironment() && !PlainStart) {
        PrepareWindowEnvironment();
        ::execv("/proc/self/exe", argv);
        std::perror("window_bench: cannot start itself again");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication App(argc, argv);

    QString Nubo = QStringLiteral(NUBO_BINARY_DIR "/nubo");
    QString TreeDir;
    int Files = 1000, Lines = 1000, Runs = 3;
    const QStringList Args = App.arguments();
    for (qsizetype I = 1; I + 1 < Args.size(); I += 2) {
        if (Args[I] == u"--plain-start")
            --I;  // no value
        else if (Args[I] == u"--nubo")
            Nubo = Args[I + 1];
        else if (Args[I] == u"--tree")
            TreeDir = Args[I + 1];
        else if (Args[I] == u"--files")
            Files = Args[I + 1].toInt();
        else if (Args[I] == u"--lines")
            Lines = Args[I + 1].toInt();
        else if (Args[I] == u"--runs")
            Runs = std::max(1, Args[I + 1].toInt());
    }

    std::unique_ptr<QTemporaryDir> Temp;
    if (TreeDir.isEmpty()) {
        Temp = std::make_unique<QTemporaryDir>();
        TreeDir = Temp->path();
        QElapsedTimer Clock;
        Clock.start();
        MakeTree(TreeDir, Files, Lines, "the 検索 result of a search, with some more text after it\n");
        std::printf("tree: %d files x %d matching lines in %s (written in %.2f s)\n", Files, Lines, qPrintable(TreeDir),
                    double(Clock.elapsed()) / 1000.0);
    } else {
        std::printf("tree: %s\n", qPrintable(TreeDir));
    }
    const QStringList SearchArgs = {QStringLiteral("-D"), QStringLiteral("検索"), TreeDir + QStringLiteral("/*.txt")};

    PrintModeMs(Nubo, SearchArgs);  // fills the page cache

    TMainForm Form;
    Form.LocationEdt->SetText(TreeDir);
    Form.MaskEdt->SetText(QStringLiteral("*.txt"));
    Form.PatternEdt->SetText(QStringLiteral("検索"));
    Form.SubfolderTooChk->setChecked(true);
    Form.show();
    QCoreApplication::processEvents();

    // The two take turns, so that a change in the machine's load hits both.
    double BestPrint = 1e300, BestWindow = 1e300, WorstGap = 0, WorstBusy = 0;
    double FirstRatio = 0, FirstGap = 0;
    std::printf("load average: %s\n", qPrintable(LoadAverage()));
    std::printf("started %s\n", PlainStart ? "plainly (--plain-start)" : "as nubo starts the window");
    std::printf("%-6s %10s %10s %10s %12s %8s %9s %9s %8s %9s %9s %8s\n", "run", "print ms", "print cpu",
                "window ms", "window cpu", "(main)", "ratio", "tick gap", "at rows", "busy", "faults", "(main)");
    for (int R = 0; R < Runs; ++R) {
        const TPrintRun Print = PrintMode(Nubo, SearchArgs);
        const TWindowRun Run = RunWindowSearch(Form);
        BestPrint = std::min(BestPrint, Print.Ms);
        BestWindow = std::min(BestWindow, Run.Ms);
        WorstGap = std::max(WorstGap, Run.MaxGapMs);
        WorstBusy = std::max(WorstBusy, Run.MaxBusyMs);
        if (R == 0) {
            FirstRatio = Run.Ms / Print.Ms;
            FirstGap = Run.MaxGapMs;
        }
        std::printf("%-6d %10.1f %10.1f %10.1f %12.1f %8.1f %9.2f %9.1f %8d %9.1f %9ld %8ld   %d rows, \"%s\"",
                    R + 1, Print.Ms, Print.CpuMs, Run.Ms, Run.CpuMs, Run.MainCpuMs, Run.Ms / Print.Ms, Run.MaxGapMs,
                    Run.MaxGapRows, Run.MaxBusyMs, Run.Faults, Run.MainFaults, Run.Rows, qPrintable(Run.Report));
        if (R == 0)
            std::printf(", RSS +%.1f MB = %.0f bytes/row", Run.RssGrowthMb,
                        Run.Rows ? Run.RssGrowthMb * 1024 * 1024 / Run.Rows : 0.0);
        std::printf("\n");
    }
    std::printf("\nbest window / best print: %.2f (goal <= 1.30); first run: %.2f, tick gap %.1f ms\n"
                "largest tick gap: %.1f ms (goal <= 100); largest main-thread CPU time between two ticks: %.1f ms\n"
                "load average: %s\n",
                BestWindow / BestPrint, FirstRatio, FirstGap, WorstGap, WorstBusy, qPrintable(LoadAverage()));
    return 0;
}
