// Preview benchmark: a row of a 200 MB UTF-8 file, of a 50 MB Shift_JIS file,
// of a 20 MB file of 100,000-character lines and of a 300 MB file of one
// line selected in the real window
// (offscreen), against loading text into a plain QPlainTextEdit, the naive
// way to show a file, on the same machine in the same run.
//
// Reports, per file: the time from ShowPreview to the match shown and painted
// (goal < 1 s for the 200 MB file), the longest the main thread was busy at
// once meanwhile (goal about 100 ms), the time until the whole file is read
// (find works over all of it), the peak memory it took over the window's own
// (goal <= 3 x the file's size), the time to move to rows far away while
// the file is still read (goal < 100 ms), the time to move to another row of the file once
// read, far away (outside the shown lines) and nearby (goal < 50 ms both),
// the first find next over the whole file, and, as the peer,
// QPlainTextEdit::setPlainText on 10 MB of the same text.
//
//   preview_bench [--dir DIR] [--utf8-mb N] [--sjis-mb N] [--long-mb N]
//                 [--one-line-mb N] [--only utf8,sjis,long,one-line]
//
// The files are written to DIR (default: a temporary folder) and kept there
// when DIR is given, so a second run does not write them again.
#include "controls/AfCombo.h"
#include "search/SearchFile.h"
#include "search/VBRegexp.h"
#include "ui/NUBO_Main.h"
#include "ui/NUBO_MainStatus.h"
#include "ui/PreviewFinder.h"
#include "ui/PreviewText.h"
#include "ui/PreviewView.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <iconv.h>
#include <time.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Peak and current resident memory in MB; writing 5 to clear_refs resets the peak.
double StatusMb(const char* Key)
{
    QFile Status(QStringLiteral("/proc/self/status"));
    if (!Status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& Line : Status.readAll().split('\n'))
        if (Line.startsWith(Key))
            return Line.mid(int(strlen(Key))).trimmed().split(' ')[0].toDouble() / 1024.0;
    return 0;
}
void ResetPeak()
{
    QFile Clear(QStringLiteral("/proc/self/clear_refs"));
    if (Clear.open(QIODevice::WriteOnly))
        Clear.write("5");
}

// Log lines with some Japanese text; NEEDLE at the lines asked for.
QByteArray Line(int N, bool Needle)
{
    QByteArray L = "2026-12-15 12:00:" + QByteArray::number(N % 60).rightJustified(2, '0') + " INFO [worker-" +
                   QByteArray::number(N % 16) + "] ";
    L += "検索結果を読み直しています: ファイル " + QByteArray::number(N) + " 行目";
    if (Needle)
        L += " NEEDLE";
    L += " status=ok elapsed=" + QByteArray::number(N % 997) + "ms\n";
    return L;
}

QByteArray ToSjis(QByteArray Utf8)
{
    static iconv_t Cd = iconv_open("CP932", "UTF-8");
    QByteArray Out(Utf8.size() * 2, '\0');
    char* In = Utf8.data();
    size_t InLeft = size_t(Utf8.size());
    char* To = Out.data();
    size_t OutLeft = size_t(Out.size());
    if (iconv(Cd, &In, &InLeft, &To, &OutLeft) == size_t(-1))
        qFatal("iconv failed");
    Out.truncate(Out.size() - qsizetype(OutLeft));
    return Out;
}

// Writes about Mb megabytes; NEEDLE on the lines at 10 %, 50 % and 90 %, and
// Near lines after the one at 50 %. Lines of LineBytes bytes or so when it is
// given, log lines otherwise.
void WriteFile(const QString& Path, qsizetype Mb, bool Sjis, qsizetype LineBytes = 0, qsizetype Near = 40)
{
    if (QFileInfo(Path).size() > 0)
        return;
    QFile File(Path);
    if (!File.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(Path));
    const qsizetype Target = Mb << 20;
    auto Make = [&](qsizetype N, bool Needle) {
        if (LineBytes == 0)
            return Line(int(N), Needle);
        // A long line of log lines run together, NEEDLE in its middle.
        QByteArray L;
        for (qsizetype K = 0; L.size() < LineBytes; ++K) {
            QByteArray Part = Line(int(N * 1000 + K), Needle && L.size() >= LineBytes / 2 && !L.contains("NEEDLE"));
            Part.chop(1);
            L += Part + ' ';
        }
        return L + '\n';
    };
    const qsizetype Lines = Target / Make(123456, false).size();
    qsizetype Written = 0;
    QByteArray Chunk;
    for (qsizetype N = 0; Written < Target; ++N) {
        const bool Needle = N == Lines / 10 || N == Lines / 2 || N == Lines / 2 + Near || N == Lines * 9 / 10;
        QByteArray L = Make(N, Needle);
        if (Sjis)
            L = ToSjis(L);
        Chunk += L;
        Written += L.size();
        if (Chunk.size() > (4 << 20)) {
            File.write(Chunk);
            Chunk.clear();
        }
    }
    File.write(Chunk);
}

// A find with no literal to start from and backtracking at every place.
constexpr const char* SlowPattern = "(\\S+\\s){2}NEEDLE";

// One line of about Mb megabytes (log lines run together), NEEDLE at 10 %,
// 50 %, 50 % + 3,000 bytes and 90 %.
void WriteOneLine(const QString& Path, qsizetype Mb)
{
    if (QFileInfo(Path).size() > 0)
        return;
    QFile File(Path);
    if (!File.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(Path));
    const qsizetype Target = Mb << 20;
    const qsizetype Needles[] = {Target / 10, Target / 2, Target / 2 + 3000, Target * 9 / 10};
    size_t Next = 0;
    qsizetype Written = 0;
    QByteArray Chunk;
    for (qsizetype N = 0; Written < Target; ++N) {
        const bool Needle = Next < std::size(Needles) && Written >= Needles[Next];
        if (Needle)
            ++Next;
        QByteArray L = Line(int(N), Needle);
        L.back() = ' ';
        Chunk += L;
        Written += L.size();
        if (Chunk.size() > (4 << 20)) {
            File.write(Chunk);
            Chunk.clear();
        }
    }
    File.write(Chunk + '\n');
}

// CPU time of the calling thread, in ms: wall times on a loaded machine
// include the waits for a core, CPU times do not.
double ThreadCpuMs()
{
    timespec T{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
    return double(T.tv_sec) * 1e3 + double(T.tv_nsec) / 1e6;
}

// The most CPU time the main thread spent in one round of WaitFor.
double RoundCpuMs = 0;

struct TFigures {
    double ShowMs, WholeMs, GapMs, PeakMb, MoveLoadingMs, FarMs, NearMs, FindMs, FileMb;
    double GapCpuMs, FarCpuMs;
    double SlowFindMs, SlowFindGapMs;
    int MovesLoading;
};

// Runs the event loop until Done; the longest the main thread was busy at once
// (one round of the loop, with a repaint of the view) goes into Gap. A round
// that found no event sleeps a millisecond instead of repainting: polling
// would take a core from the threads it waits for.
template <typename TDone>
void WaitFor(TMainForm& Form, TDone Done, double& Gap)
{
    QElapsedTimer Deadline;
    Deadline.start();
    QAbstractEventDispatcher* Events = QAbstractEventDispatcher::instance();
    while (!Done()) {
        QElapsedTimer Round;
        Round.start();
        const double Cpu = ThreadCpuMs();
        if (Events->processEvents(QEventLoop::AllEvents)) {
            Form.Preview->viewport()->repaint();
            Gap = std::max(Gap, double(Round.nsecsElapsed()) / 1e6);
            RoundCpuMs = std::max(RoundCpuMs, ThreadCpuMs() - Cpu);
        } else {
            QThread::usleep(1000);
        }
        if (Deadline.elapsed() > 120000)
            qFatal("the preview did not show the match");
    }
}

TFigures Measure(TMainForm& Form, const QString& Path, uint32_t CodePage)
{
    // Where the rows' matches are, as a search finds them (this also reads
    // the file into the page cache, as the search before a click would).
    std::vector<TSearchResult> Rows;
    {
        const TFileText File = TFileSearcher::ReadFileText(Path, CodePage);
        const QStringView Text(File.Text);
        qsizetype LineStart = 0;
        int Line = 1;
        for (qsizetype At = Text.indexOf(u"NEEDLE"); At >= 0; At = Text.indexOf(u"NEEDLE", At + 1)) {
            for (qsizetype Lf = Text.indexOf(u'\n', LineStart); Lf >= 0 && Lf < At; Lf = Text.indexOf(u'\n', Lf + 1)) {
                ++Line;
                LineStart = Lf + 1;
            }
            TSearchResult R;
            R.FileName = Path;
            R.CodePage = CodePage;
            R.Index = int32_t(At);
            R.Length = 6;
            R.Line = Line;
            R.Digit = int32_t(At - LineStart + 1);
            Rows.push_back(R);
        }
    }
    if (Rows.size() < 4)
        qFatal("needles missing in %s", qPrintable(Path));
    double Ignored = 0;
    auto Shown = [&](const TSearchResult& R) {
        return [&Form, R] {
            return Form.Preview->SelectedText() == u"NEEDLE" && Form.StatusBar->PanelText(1) ==
                   QString::asprintf("%5d : %4d", R.Line, R.Digit + 6);
        };
    };
    auto Loaded = [&Form] { return !Form.PreviewLoading(); };
    Form.ForgetPreviewFile();
    Form.ShowPreview(Rows[0]);  // the preview holds the file...
    WaitFor(Form, Loaded, Ignored);
    Form.ForgetPreviewFile();
    Form.Preview->SetPreviewText(nullptr);  // ...and lets it go again
    QApplication::processEvents();

    TFigures F{};
    F.FileMb = double(QFileInfo(Path).size()) / (1 << 20);
    const double Base = StatusMb("VmRSS:");
    ResetPeak();
    QElapsedTimer Clock;
    Clock.start();
    const double ShowCpu = ThreadCpuMs();
    Form.ShowPreview(Rows[1]);
    F.GapMs = double(Clock.nsecsElapsed()) / 1e6;
    RoundCpuMs = ThreadCpuMs() - ShowCpu;
    WaitFor(Form, Shown(Rows[1]), F.GapMs);
    F.ShowMs = double(Clock.nsecsElapsed()) / 1e6;
    // Other rows far away while the file is still read: 90 %, then back to 10 %.
    for (const TSearchResult& Far : {Rows[3], Rows[0]}) {
        if (!Form.PreviewLoading())
            break;
        QElapsedTimer Move;
        Move.start();
        Form.ShowPreview(Far);
        WaitFor(Form, Shown(Far), F.GapMs);
        F.MoveLoadingMs = std::max(F.MoveLoadingMs, double(Move.nsecsElapsed()) / 1e6);
        if (qEnvironmentVariableIsSet("PREVIEW_BENCH_MOVES"))
            std::fprintf(stderr, "move to line %d while loading: %.1f ms\n", Far.Line, double(Move.nsecsElapsed()) / 1e6);
        ++F.MovesLoading;
    }
    WaitFor(Form, Loaded, F.GapMs);
    F.WholeMs = double(Clock.nsecsElapsed()) / 1e6;
    F.GapCpuMs = RoundCpuMs;
    F.PeakMb = StatusMb("VmHWM:") - Base;

    Form.ShowPreview(Rows[1]);
    Form.Preview->viewport()->repaint();
    Clock.restart();
    const double FarCpu = ThreadCpuMs();
    Form.ShowPreview(Rows[3]);
    Form.Preview->viewport()->repaint();
    F.FarMs = double(Clock.nsecsElapsed()) / 1e6;
    F.FarCpuMs = ThreadCpuMs() - FarCpu;
    if (!Shown(Rows[3])())
        qFatal("the far row is not shown");
    Form.ShowPreview(Rows[2]);  // from 90 % to 50 % + 40 lines: another window
    Form.Preview->viewport()->repaint();
    Clock.restart();
    Form.ShowPreview(Rows[1]);  // 40 lines back: within the shown lines
    Form.Preview->viewport()->repaint();
    F.NearMs = double(Clock.nsecsElapsed()) / 1e6;
    if (!Shown(Rows[1])())
        qFatal("the near row is not shown");
    // The first find over the whole file runs the matcher over all of it.
    Form.FindEdt->SetText(QStringLiteral("NEEDLE"));
    double Ignore = 0;
    Clock.restart();
    Form.EditFindNextMnu->trigger();
    WaitFor(Form, Shown(Rows[2]), Ignore);
    F.FindMs = double(Clock.nsecsElapsed()) / 1e6;
    // An expensive pattern (no literal to start from, backtracking at every
    // place): the time to its match, and the longest the main thread was
    // busy at once meanwhile.
    Form.ShowPreview(Rows[0]);
    Form.FindEdt->SetText(QString::fromLatin1(SlowPattern));
    Clock.restart();
    Form.EditFindNextMnu->trigger();
    F.SlowFindGapMs = double(Clock.nsecsElapsed()) / 1e6;
    WaitFor(Form, [&Form] { return !Form.PreviewFinding(); }, F.SlowFindGapMs);
    F.SlowFindMs = double(Clock.nsecsElapsed()) / 1e6;
    if (Form.StatusBar->PanelText(1) != QString::asprintf("%5d : %4d", Rows[1].Line, Rows[1].Digit + 6))
        qFatal("the expensive find did not go to the next row's match");
    return F;
}

// The peer of the expensive find: QRegularExpression over the whole text on
// the main thread, the naive way, which holds the window for all of it.
// Unicode reads \s and \S as Nubo does (an ideographic space is a space),
// which costs the engine about half as much again as the default, where only
// ASCII spaces are; both are timed.
double PeerFindMs(const QString& Path, uint32_t CodePage, bool Unicode)
{
    const TFileText File = TFileSearcher::ReadFileText(Path, CodePage);
    const QRegularExpression Pattern(QString::fromLatin1(SlowPattern),
                                     Unicode ? QRegularExpression::UseUnicodePropertiesOption
                                             : QRegularExpression::NoPatternOption);
    QElapsedTimer Clock;
    Clock.start();
    qsizetype Count = 0;
    for (auto It = Pattern.globalMatch(File.Text); It.hasNext(); It.next())
        ++Count;
    if (Count < 4)
        qFatal("the peer found %lld matches", static_cast<long long>(Count));
    return double(Clock.nsecsElapsed()) / 1e6;
}

// How long the expensive find takes to stop once cancelled: after Delays ms
// of running, the longest time from the cancel to its thread's return.
// InSteps: as the preview's find runs it; otherwise one scan of the whole
// text asked to stop only between matches (as it was before).
double StopMs(const QString& Path, uint32_t CodePage, bool InSteps)
{
    const TFileText File = TFileSearcher::ReadFileText(Path, CodePage);
    const TPreviewText Text{File.Text};
    TVBRegexp Regexp;
    Regexp.SetPattern(QString::fromLatin1(SlowPattern));
    const auto Pattern = Regexp.Compile();
    double Longest = 0;
    for (const int Delay : {150, 400, 900}) {
        std::atomic<bool> Cancel{false};
        std::thread Find([&] {
            if (InSteps) {
                TPreviewFinder::FindAll(Pattern, Text, [&Cancel] { return Cancel.load(); });
            } else {
                TPatternScanner Scanner(Pattern);
                Scanner.Scan(reinterpret_cast<const char16_t*>(Text.Text().utf16()), Text.Size(),
                             [&Cancel](qsizetype, qsizetype) { return !Cancel.load(); });
            }
        });
        QThread::msleep(Delay);
        QElapsedTimer Clock;
        Clock.start();
        Cancel = true;
        Find.join();
        Longest = std::max(Longest, double(Clock.nsecsElapsed()) / 1e6);
    }
    return Longest;
}

double PeerMs(const QString& Path, uint32_t CodePage, qsizetype Units)
{
    const TFileText File = TFileSearcher::ReadFileText(Path, CodePage);
    QString Text = File.Text.left(Units);
    Text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QPlainTextEdit Edit;
    Edit.resize(600, 300);
    Edit.show();
    QElapsedTimer Clock;
    Clock.start();
    Edit.setPlainText(Text);
    Edit.viewport()->repaint();
    return double(Clock.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication App(argc, argv);
    QString Dir;
    qsizetype Utf8Mb = 200;
    qsizetype SjisMb = 50;
    qsizetype LongMb = 20;
    qsizetype OneLineMb = 300;
    QStringList Only = {u"utf8"_s, u"sjis"_s, u"long"_s, u"one-line"_s};
    const QStringList Args = App.arguments();
    for (qsizetype I = 1; I + 1 < Args.size(); I += 2) {
        if (Args[I] == u"--dir")
            Dir = Args[I + 1];
        else if (Args[I] == u"--utf8-mb")
            Utf8Mb = Args[I + 1].toLongLong();
        else if (Args[I] == u"--sjis-mb")
            SjisMb = Args[I + 1].toLongLong();
        else if (Args[I] == u"--long-mb")
            LongMb = Args[I + 1].toLongLong();
        else if (Args[I] == u"--one-line-mb")
            OneLineMb = Args[I + 1].toLongLong();
        else if (Args[I] == u"--only")
            Only = Args[I + 1].split(u',');
    }
    QTemporaryDir Temp;
    if (Dir.isEmpty())
        Dir = Temp.path();
    QDir().mkpath(Dir);
    struct TCase {
        QString Key, Path;
        uint32_t CodePage;
        const char* Name;
    };
    const QDir Files(Dir);
    std::vector<TCase> Cases;
    if (Only.contains(u"utf8"_s)) {
        Cases.push_back({u"utf8"_s, Files.filePath(u"preview-%1mb-utf8.log"_s.arg(Utf8Mb)), 65001, "UTF-8"});
        WriteFile(Cases.back().Path, Utf8Mb, false);
    }
    if (Only.contains(u"sjis"_s)) {
        Cases.push_back({u"sjis"_s, Files.filePath(u"preview-%1mb-sjis.log"_s.arg(SjisMb)), 932, "Shift_JIS"});
        WriteFile(Cases.back().Path, SjisMb, true);
    }
    if (Only.contains(u"long"_s)) {
        Cases.push_back(
            {u"long"_s, Files.filePath(u"preview-%1mb-long-lines.log"_s.arg(LongMb)), 65001, "100k-char lines"});
        WriteFile(Cases.back().Path, LongMb, false, 100000, 2);
    }
    if (Only.contains(u"one-line"_s)) {
        Cases.push_back({u"one-line"_s, Files.filePath(u"preview-%1mb-one-line.log"_s.arg(OneLineMb)), 65001, "one line"});
        WriteOneLine(Cases.back().Path, OneLineMb);
    }

    qputenv("XDG_CONFIG_HOME", Temp.path().toLocal8Bit());  // no settings of the user's
    TMainForm Form;
    Form.resize(1000, 700);
    Form.show();
    QApplication::processEvents();

    // show: from ShowPreview to the match selected and painted; gap: the
    // longest the main thread was busy at once until the whole file was read;
    // whole: until find works over all of it; mv-ld: the slowest of the rows
    // far away chosen while the file is still read (how many of them were);
    // far/near: another row of the file once read, outside / inside the shown
    // lines; find: the first find next over the whole file; gap cpu and far
    // cpu: the main thread's own CPU time in the longest round and in the
    // far move (the rest of a wall time is waiting for a core).
    std::printf("%-26s %8s %8s %8s %8s %10s %13s %8s %8s %8s %13s %8s %8s\n", "file", "show ms", "gap ms", "whole ms",
                "peak MB", "peak/file", "mv-ld ms (n)", "far ms", "near ms", "find ms", "peer 10MB ms", "gap cpu",
                "far cpu");
    std::vector<std::pair<QString, TFigures>> Slow;
    for (const auto& [Key, Path, CodePage, Name] : Cases) {
        const TFigures F = Measure(Form, Path, CodePage);
        const double Peer = PeerMs(Path, CodePage, qsizetype(10) << 20);
        std::printf("%-26s %8.0f %8.0f %8.0f %8.0f %10.2f %9.1f (%d) %8.1f %8.1f %8.0f %13.0f %8.1f %8.1f\n",
                    qPrintable(QStringLiteral("%1 %2 MB").arg(QLatin1StringView(Name)).arg(F.FileMb, 0, 'f', 0)),
                    F.ShowMs, F.GapMs, F.WholeMs, F.PeakMb, F.PeakMb / F.FileMb, F.MoveLoadingMs, F.MovesLoading, F.FarMs, F.NearMs,
                    F.FindMs, Peer, F.GapCpuMs, F.FarCpuMs);
        std::fflush(stdout);
        Slow.push_back({Path, F});
    }
    // The expensive find against the naive way, side by side.
    std::printf("\nfind %s: nubo ms, longest main-thread pause ms; QRegularExpression on the main thread ms, "
                "Unicode \\s (as nubo) and ASCII \\s; nubo/peer (Unicode); pause ratio peer/nubo; longest stop after "
                "a cancel ms: in steps (nubo), one whole scan stopped between matches; their ratio\n",
                SlowPattern);
    for (const auto& [Path, F] : Slow) {
        const uint32_t CodePage = Path.contains(u"sjis") ? 932 : 65001;
        const double Peer = PeerFindMs(Path, CodePage, true);
        const double AsciiPeer = PeerFindMs(Path, CodePage, false);
        const double Stop = StopMs(Path, CodePage, true);
        const double WholeStop = StopMs(Path, CodePage, false);
        std::printf("%-26s %8.0f %8.1f %8.0f %8.0f %8.2f %8.1f %8.1f %8.1f %8.3f\n", qPrintable(QFileInfo(Path).fileName()),
                    F.SlowFindMs, F.SlowFindGapMs, Peer, AsciiPeer, F.SlowFindMs / std::max(Peer, 0.1),
                    Peer / std::max(F.SlowFindGapMs, 0.1), Stop, WholeStop, Stop / std::max(WholeStop, 0.1));
    }
    std::printf("goals: show < 1000 ms (200 MB file), gap <= 100 ms, peak/file <= 3, mv-ld < 100 ms, far and near < 50 ms\n");
    return 0;
}
