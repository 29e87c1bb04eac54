// Code-page detection at memory speed: times DetectCodePage over large
// texts in each 8-bit encoding (ASCII-heavy and Japanese-heavy) next to a
// plain pass over the same bytes (memchr for a byte that is not there, the
// speed of memory), and `nubo --print` on a tree of such files with
// detection against the same search with -C. Prints every run's figures and
// the ratios.
//
//   detect_bench [--mb N] [--runs N] [--nubo PATH] [--tree-mb N]
#include "search/MLangUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>

namespace {

// Encodes UTF-16 text; the legacy encodings through the decoder tables'
// inverse, built once from our own decoders so that only mapped codes occur.
QByteArray Encode(const QString& Text, uint32_t CodePage)
{
    if (CodePage == 65001)
        return Text.toUtf8();
    static std::map<uint32_t, std::map<char16_t, QByteArray>> Inverse;
    auto& Map = Inverse[CodePage];
    if (Map.empty()) {
        auto Enc = CodePageToEncoding(CodePage);
        auto Add = [&](const QByteArray& Bytes) {
            const QString U = Enc->GetString(Bytes.constData(), Bytes.size());
            if (U.size() == 1 && U[0] != QChar(0xFFFD) && !Map.count(U[0].unicode()))
                Map[U[0].unicode()] = Bytes;
        };
        for (int A = 0x81; A <= 0xFE; ++A)
            for (int B = 0x40; B <= 0xFE; ++B) {
                const char Pair[2] = {char(A), char(B)};
                Add(QByteArray(Pair, 2));
            }
    }
    QByteArray R;
    for (QChar C : Text)
        R += C.unicode() < 0x80 ? QByteArray(1, char(C.unicode())) : Map.at(C.unicode());
    return R;
}

// Log-like lines; every `JapaneseEvery`-th line carries a Japanese sentence.
QByteArray MakeText(uint32_t CodePage, qsizetype Size, int JapaneseEvery)
{
    const QString Sentence = QStringLiteral("設定ファイルを読み込めませんでした。もう一度確認してください");
    QByteArray Out;
    Out.reserve(Size + 256);
    for (int Line = 0; Out.size() < Size; ++Line) {
        Out += QByteArray("2026-12-15 23:") + QByteArray::number(Line % 60) + " INFO worker-" +
               QByteArray::number(Line % 8) + " request " + QByteArray::number(Line) + " handled in " +
               QByteArray::number(Line * 7 % 900) + " ms";
        if (JapaneseEvery && Line % JapaneseEvery == 0)
            Out += " " + Encode(Sentence, CodePage);
        Out += "\n";
    }
    return Out;
}

double Seconds(const std::function<void()>& Run)
{
    QElapsedTimer T;
    T.start();
    Run();
    return T.nsecsElapsed() / 1e9;
}

// CPU time of this thread: on a loaded machine, steadier than the wall.
double CpuSeconds(const std::function<void()>& Run)
{
    timespec A{}, B{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &A);
    Run();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &B);
    return double(B.tv_sec - A.tv_sec) + (B.tv_nsec - A.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication App(argc, argv);
    const QStringList Args = App.arguments();
    auto Option = [&](const char* Name, const QString& Default) {
        const int I = Args.indexOf(QLatin1String(Name));
        return I >= 0 && I + 1 < Args.size() ? Args[I + 1] : Default;
    };
    const qsizetype Mb = Option("--mb", "64").toLongLong();
    const int Runs = Option("--runs", "5").toInt();
    const QString Nubo = Option("--nubo", QCoreApplication::applicationDirPath() + "/../nubo");
    const int TreeMb = Option("--tree-mb", "400").toInt();

    std::printf("Detection over %lld MB, thread CPU time, best of %d runs (every run in brackets), against a memchr pass.\n\n",
                qlonglong(Mb), Runs);
    std::printf("| text | answer | detect GB/s | memchr GB/s | detect/memchr time |\n|---|---|---|---|---|\n");
    struct TCase {
        const char* Name;
        uint32_t CodePage;
        int JapaneseEvery;
    } Cases[] = {
        {"ASCII", 65001, 0},
        {"UTF-8, Japanese every 10th line", 65001, 10},
        {"Shift_JIS, Japanese every 10th line", 932, 10},
        {"EUC-JP, Japanese every 10th line", 20932, 10},
        {"UTF-8, Japanese every line", 65001, 1},
        {"Shift_JIS, Japanese every line", 932, 1},
        {"EUC-JP, Japanese every line", 20932, 1},
    };
    for (const TCase& C : Cases) {
        const QByteArray Text = MakeText(C.CodePage, Mb << 20, C.JapaneseEvery);
        double BestDetect = 1e9, BestScan = 1e9;
        int32_t Answer = 0;
        QString Each;
        for (int R = 0; R < Runs; ++R) {
            const double D = CpuSeconds([&] { Answer = DetectCodePage(Text); });
            const void* volatile Hit = nullptr;
            const double S = CpuSeconds([&] { Hit = std::memchr(Text.constData(), 0xFF, size_t(Text.size())); });
            (void)Hit;
            BestDetect = std::min(BestDetect, D);
            BestScan = std::min(BestScan, S);
            Each += QString(" %1").arg(Text.size() / D / 1e9, 0, 'f', 2);
        }
        std::printf("| %s | %d | %.2f [%s ] | %.2f | %.2f |\n", C.Name, Answer, Text.size() / BestDetect / 1e9,
                    qPrintable(Each), Text.size() / BestScan / 1e9, BestDetect / BestScan);
    }

    if (!QFile::exists(Nubo)) {
        std::printf("\n(no nubo at %s: search part skipped)\n", qPrintable(Nubo));
        return 0;
    }
    // A tree of ASCII-heavy files in each encoding, searched for a rare
    // literal with detection and with the code page given.
    QTemporaryDir Dir;
    std::printf("\nSearch for a rare literal on %d MB of files (1-8 MB each), `nubo --print --threads=2`,"
                " best of %d runs of each, interleaved; load: ",
                TreeMb, Runs);
    std::fflush(stdout);
    QProcess::execute("uptime", {});
    std::printf("\n| tree | with -C: wall / CPU s | detecting: wall / CPU s | detecting/-C wall | detecting/-C CPU "
                "[each run: wall/CPU] |\n|---|---|---|---|---|\n");
    for (const TCase& C : {Cases[2], Cases[3], Cases[1]}) {
        const QString Sub = Dir.filePath(QString::number(C.CodePage));
        QDir().mkpath(Sub);
        qsizetype Written = 0;
        for (int N = 0; Written < qsizetype(TreeMb) << 20; ++N) {
            const QByteArray Text = MakeText(C.CodePage, qsizetype(1 + N % 8) << 20, C.JapaneseEvery);
            QFile F(QString("%1/%2.txt").arg(Sub).arg(N));
            if (!F.open(QIODevice::WriteOnly) || F.write(Text) != Text.size())
                return 1;
            Written += Text.size();
        }
        // Wall and CPU seconds of one run (CPU: user + system of the child).
        auto Run = [&](const QStringList& Extra) {
            QProcess P;
            P.setStandardOutputFile(QProcess::nullDevice());
            QStringList A = {"--print", "--threads=2", "-D"};
            A += Extra;
            A += {"posix_fadvise", Sub + "/*.txt"};
            rusage Before{}, After{};
            getrusage(RUSAGE_CHILDREN, &Before);
            const double Wall = Seconds([&] {
                P.start(Nubo, A);
                P.waitForFinished(-1);
            });
            getrusage(RUSAGE_CHILDREN, &After);
            auto Cpu = [](const rusage& U) {
                return U.ru_utime.tv_sec + U.ru_stime.tv_sec + (U.ru_utime.tv_usec + U.ru_stime.tv_usec) / 1e6;
            };
            return std::pair{Wall, Cpu(After) - Cpu(Before)};
        };
        Run({});  // fills the page cache
        double BestC = 1e9, BestAuto = 1e9, CpuC = 1e9, CpuAuto = 1e9;
        QString Each;
        for (int R = 0; R < Runs; ++R) {
            const auto [W1, C1] = Run({"-C", QString::number(C.CodePage)});
            const auto [W2, C2] = Run({});
            BestC = std::min(BestC, W1);
            BestAuto = std::min(BestAuto, W2);
            CpuC = std::min(CpuC, C1);
            CpuAuto = std::min(CpuAuto, C2);
            Each += QString(" %1/%2").arg(W2 / W1, 0, 'f', 2).arg(C2 / C1, 0, 'f', 2);
        }
        std::printf("| %s | %.3f / %.3f | %.3f / %.3f | %.2f | %.2f [%s ] |\n", C.Name, BestC, CpuC, BestAuto,
                    CpuAuto, BestAuto / BestC, CpuAuto / CpuC, qPrintable(Each));
    }
    return 0;
}
