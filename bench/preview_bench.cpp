// Preview benchmark: a row of a 200 MB UTF-8 file and of a 50 MB Shift_JIS
// file selected in the real window (offscreen), against loading text into a
// plain QPlainTextEdit, the naive way to show a file, on the same machine in
// the same run.
//
// Reports, per file: the time from ShowPreview to the match shown and painted
// (goal < 1 s for the 200 MB file), the peak memory it took over the window's
// own (goal <= 3 x the file's size), the time to move to another row of the
// same file far away (outside the shown lines) and nearby (goal < 50 ms both),
// and, as the peer, QPlainTextEdit::setPlainText on 10 MB of the same text.
//
//   preview_bench [--dir DIR] [--utf8-mb N] [--sjis-mb N]
//
// The files are written to DIR (default: a temporary folder) and kept there
// when DIR is given, so a second run does not write them again.
#include "search/SearchFile.h"
#include "ui/NUBO_Main.h"
#include "ui/PreviewView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <memory>
#include <tuple>

#include <iconv.h>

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

// Writes about Mb megabytes; NEEDLE on the lines at 10 %, 50 % and 90 %.
void WriteFile(const QString& Path, qsizetype Mb, bool Sjis)
{
    if (QFileInfo(Path).size() > 0)
        return;
    QFile File(Path);
    if (!File.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(Path));
    const qsizetype Target = Mb << 20;
    const qsizetype Lines = Target / Line(123456, false).size();
    qsizetype Written = 0;
    QByteArray Chunk;
    for (qsizetype N = 0; Written < Target; ++N) {
        const bool Needle = N == Lines / 10 || N == Lines / 2 || N == Lines / 2 + 40 || N == Lines * 9 / 10;
        QByteArray L = Line(int(N), Needle);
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

struct TFigures {
    double ShowMs, PeakMb, FarMs, NearMs, FileMb;
};

TFigures Measure(TMainForm& Form, const QString& Path, uint32_t CodePage)
{
    // Where the rows' matches are, as a search finds them (this also reads
    // the file into the page cache, as the search before a click would).
    std::vector<qsizetype> Needles;
    {
        const TFileText File = TFileSearcher::ReadFileText(Path, CodePage);
        for (qsizetype At = File.Text.indexOf(u"NEEDLE"); At >= 0; At = File.Text.indexOf(u"NEEDLE", At + 1))
            Needles.push_back(At);
    }
    if (Needles.size() < 4)
        qFatal("needles missing in %s", qPrintable(Path));
    auto Row = [&](qsizetype At) {
        TSearchResult R;
        R.FileName = Path;
        R.CodePage = CodePage;
        R.Index = int32_t(At);
        R.Length = 6;
        return R;
    };
    Form.ForgetPreviewFile();
    Form.ShowPreview(Row(0));  // the preview holds the file...
    Form.ForgetPreviewFile();
    Form.Preview->SetPreviewText(nullptr);  // ...and lets it go again
    QApplication::processEvents();

    TFigures F{};
    F.FileMb = double(QFileInfo(Path).size()) / (1 << 20);
    const double Base = StatusMb("VmRSS:");
    ResetPeak();
    QElapsedTimer Clock;
    Clock.start();
    Form.ShowPreview(Row(Needles[1]));
    Form.Preview->viewport()->repaint();
    F.ShowMs = double(Clock.nsecsElapsed()) / 1e6;
    F.PeakMb = StatusMb("VmHWM:") - Base;
    if (Form.Preview->SelectedText() != u"NEEDLE")
        qFatal("the match is not selected");

    Clock.restart();
    Form.ShowPreview(Row(Needles[3]));
    Form.Preview->viewport()->repaint();
    F.FarMs = double(Clock.nsecsElapsed()) / 1e6;
    Form.ShowPreview(Row(Needles[2]));  // from 90 % to 50 % + 40 lines: another window
    Form.Preview->viewport()->repaint();
    Clock.restart();
    Form.ShowPreview(Row(Needles[1]));  // 40 lines back: within the shown lines
    Form.Preview->viewport()->repaint();
    F.NearMs = double(Clock.nsecsElapsed()) / 1e6;
    return F;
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
    const QStringList Args = App.arguments();
    for (qsizetype I = 1; I + 1 < Args.size(); I += 2) {
        if (Args[I] == u"--dir")
            Dir = Args[I + 1];
        else if (Args[I] == u"--utf8-mb")
            Utf8Mb = Args[I + 1].toLongLong();
        else if (Args[I] == u"--sjis-mb")
            SjisMb = Args[I + 1].toLongLong();
    }
    QTemporaryDir Temp;
    if (Dir.isEmpty())
        Dir = Temp.path();
    QDir().mkpath(Dir);
    const QString Utf8 = QDir(Dir).filePath(QStringLiteral("preview-%1mb-utf8.log").arg(Utf8Mb));
    const QString Sjis = QDir(Dir).filePath(QStringLiteral("preview-%1mb-sjis.log").arg(SjisMb));
    WriteFile(Utf8, Utf8Mb, false);
    WriteFile(Sjis, SjisMb, true);

    qputenv("XDG_CONFIG_HOME", Temp.path().toLocal8Bit());  // no settings of the user's
    TMainForm Form;
    Form.resize(1000, 700);
    Form.show();
    QApplication::processEvents();

    std::printf("%-24s %10s %10s %12s %10s %10s %14s\n", "file", "show ms", "peak MB", "peak/file", "far ms",
                "near ms", "peer 10MB ms");
    for (const auto& [Path, CodePage, Name] :
         {std::tuple{Utf8, 65001u, "UTF-8"}, std::tuple{Sjis, 932u, "Shift_JIS"}}) {
        const TFigures F = Measure(Form, Path, CodePage);
        const double Peer = PeerMs(Path, CodePage, qsizetype(10) << 20);
        std::printf("%-24s %10.0f %10.0f %12.2f %10.1f %10.1f %14.0f\n",
                    qPrintable(QStringLiteral("%1 %2 MB").arg(QLatin1StringView(Name)).arg(F.FileMb, 0, 'f', 0)),
                    F.ShowMs, F.PeakMb, F.PeakMb / F.FileMb, F.FarMs, F.NearMs, Peer);
    }
    std::printf("goals: show < 1000 ms (200 MB file), peak/file <= 3, far and near < 50 ms\n");
    return 0;
}
