// Result-list benchmark: appends a million rows in batches to a shown
// TListViewAf (offscreen), sorts them by each column both ways, empties it.
// Rows look like search results: a path shared by the rows of one file, a
// line number, a line of text.
//
//   listview_bench [rows] [batch]      (defaults 1000000, 5000)
#include "controls/AfViews.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

namespace {

// Row text is built from 2 to 12 of these words picked at random, so rows mix ASCII and Japanese
// strings of varying length.
const char* const Words[] = {"value", "count", "検索", "result", "Index", "文字列", "buffer", "line",
                             "if", "return", "ファイル", "for", "while", "TSearch", "data", "end"};

// Builds count rows whose global indices start at first; path and fileRow carry across calls, so a
// file's 20 rows can span two batches. fileRow reaches 0 at rows 0, 20, 40 and so on, so (first +
// i) / 20 is the file index; for example, row 40 gives file 2 and the path
// module2/part2/file2.cpp.
std::vector<TListItem> MakeRows(int count, int first, std::mt19937& rng, QString& path, int& fileRow)
{
    std::vector<TListItem> rows;
    rows.reserve(size_t(count));
    std::uniform_int_distribution<int> word(0, int(std::size(Words)) - 1);
    std::uniform_int_distribution<int> words(2, 12);
    std::uniform_int_distribution<int> line(1, 5000);
    for (int i = 0; i < count; ++i) {
        if (fileRow == 0) {
            const int file = (first + i) / 20;
            path = QStringLiteral("/home/user/projects/nubo/src/module%1/part%2/file%3.cpp")
                       .arg(file % 97).arg(file % 13).arg(file);
            fileRow = 20;
        }
        --fileRow;
        QString text = QStringLiteral("    ");
        for (int w = words(rng); w > 0; --w)
            text += QString::fromUtf8(Words[word(rng)]) + QLatin1Char(' ');
        // Every row of one file gets the same QString, so Qt's implicit sharing keeps one copy of
        // the path per file.
        rows.push_back(TListItem{path, {QString::number(line(rng)), text}, nullptr});
    }
    return rows;
}

// Wall time and the main thread's CPU time: on a shared machine the CPU
// time is the steadier of the two.
struct TClock {
    QElapsedTimer Wall;
    // Thread CPU milliseconds at start(); Report subtracts this from the current reading.
    double Cpu0 = 0;
    static double CpuMs()
    {
        timespec ts;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
    }
    void start()
    {
        Wall.start();
        Cpu0 = CpuMs();
    }
};

// With a goal, the CPU time is also printed as a fraction of it; for example, 850 ms against 1000
// ms prints 0.85.
void Report(const char* what, TClock& t, double goalMs = 0)
{
    const double wall = double(t.Wall.nsecsElapsed()) / 1e6, cpu = TClock::CpuMs() - t.Cpu0;
    std::printf("%-40s %8.1f ms wall %8.1f ms cpu", what, wall, cpu);
    if (goalMs > 0)
        std::printf("   (cpu %.2f of the %.0f ms goal)", cpu / goalMs, goalMs);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    // Offscreen is set only when the variable is empty, so a caller can still choose another
    // platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int total = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int batch = argc > 2 ? std::atoi(argv[2]) : 5000;
    std::printf("rows %d, batch %d\n", total, batch);

    // The fixed seed makes every run build the same rows.
    std::mt19937 rng(12345);
    QString path;
    int fileRow = 0;
    TClock t;

    // The rows as the owner would hand them over, built up front.
    t.start();
    std::vector<std::vector<TListItem>> batches;
    // The last batch holds only the remainder; for example, 12000 rows in batches of 5000 gives
    // 5000, 5000 and 2000.
    for (int first = 0; first < total; first += batch)
        batches.push_back(MakeRows(std::min(batch, total - first), first, rng, path, fileRow));
    Report("building the rows (owner's side)", t);

    // Pass 0 appends everything, runs one event loop pass and then times the six sorts. Pass 1
    // runs the event loop after every batch and skips the sorts. Both passes time the clear and
    // check the deletion count.
    for (int pass = 0; pass < 2; ++pass) {
        const bool loop = pass == 1;
        TListViewAf list;
        list.resize(1000, 600);
        list.AddColumn(QStringLiteral("ファイル名"), 250);
        list.AddColumn(QStringLiteral("行番号"), 50);
        list.AddColumn(QStringLiteral("文字列"), 500);
        list.SetOwnerDraw(true);
        // Paints each column's text left-aligned and inset by 5 px, stepping x by each column's
        // width so the text lines up with the header.
        list.OnDrawItem = [&list](QPainter* p, int row, const QRect& r, const TOwnerDrawState& s) {
            int x = r.left();
            for (int c = 0; c < list.ColumnCount(); ++c) {
                const int w = list.columnWidth(c);
                p->drawText(QRect(x + 5, r.top(), w - 5, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                            list.Items()->Text(row, c));
                x += w;
            }
        };
        long deleted = 0;
        // Counts one notice per deleted row; the total is checked after Clear.
        list.Items()->OnDeletion = [&deleted](TListItem&) { ++deleted; };
        list.show();
        QApplication::processEvents();

        // Each pass moves batches out of its own copy, so the prebuilt batches stay whole for the
        // second pass.
        std::vector<std::vector<TListItem>> copy = batches;  // shares the strings
        t.start();
        for (auto& b : copy) {
            list.Items()->AddItems(std::move(b));
            if (loop)
                QApplication::processEvents();  // layout and paint between batches
        }
        list.FlushLayout();  // the last rows laid out and painted too
        QApplication::processEvents();
        Report(loop ? "append, event loop after every batch" : "append, then one event loop pass", t, 1000);

        if (!loop) {
            for (int column = 0; column < 3; ++column)
                for (bool ascend : {true, false}) {
                    t.start();
                    list.SortByIndex(column, ascend);
                    QApplication::processEvents();
                    char what[64];
                    std::snprintf(what, sizeof what, "sort column %d %s", column, ascend ? "ascending" : "descending");
                    Report(what, t, 1000);
                }
        }
        // A selected row in the middle means the clear runs with a selection present.
        list.SetSelected(list.Items()->Count() / 2);
        t.start();
        list.Items()->Clear();
        QApplication::processEvents();
        Report("clear (one deletion notice per row)", t);
        // Anything other than exactly one deletion notice per appended row ends the benchmark with
        // exit code 1.
        if (deleted != total) {
            std::printf("deletion notices: %ld, expected %d\n", deleted, total);
            return 1;
        }
    }
    return 0;
}
