// Measures code-page detection on the labelled corpus that make-corpus.sh
// builds, and prints the per cent of files detected right per encoding and
// size class. An answer is right when decoding the file with it gives the same
// text as decoding it with its true encoding (so ASCII-only text is right with
// any ASCII-compatible answer, and 20932 and 51932 are the same).
//
//   detect_accuracy CORPUS_DIR [--wrong]     (--wrong lists every miss)
//
// Under CORPUS_DIR/hard (made by hard-cases.pl) it measures the hard cases
// per class in a table of their own; there a file with a <n>.ref beside it is
// right only when it decodes to exactly that text.
#include "search/Errors.h"
#include "search/MLangUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <map>
#include <vector>

namespace {

// Pairs a corpus folder name with the code page its files are truly in; several folders share one
// code page, such as the three sjis folders all giving 932.
struct TEncodingDir {
    const char* Name;
    uint32_t CodePage;
};

// This order sets both the scan order in main and the row order of the printed table;
// CodePageOfDir returns the first matching name.
const TEncodingDir Encodings[] = {
    {"sjis", 932},           {"sjis-halfwidth", 932}, {"sjis-necibm", 932},  {"eucjp", 20932},
    {"iso2022jp", 50220},    {"utf8", 65001},         {"utf8bom", 65001},    {"utf16le", 1200},
    {"utf16lebom", 1200},    {"utf16be", 1201},       {"utf16bebom", 1201},   {"ascii", 65001},
};

// Each size class is a subfolder under every encoding folder and a column of the table, in this
// order.
const char* const Classes[] = {"word", "line", "lines", "2-20KB", "large", "mostly-ASCII"};

// One tally of files detected right out of files read, kept per cell, per class and overall.
struct TCount {
    int Right = 0;
    int Total = 0;
};

// A decode error becomes a marker starting with U+FFFF, so a failing answer differs from any
// decoded text; when both sides fail, the two markers match and the file counts as right.
QString DecodeOrMark(uint32_t CodePage, const QByteArray& Bytes)
{
    try {
        return DecodeFileBytes(*CodePageToEncoding(CodePage), Bytes);
    } catch (const EDecodeError&) {
        return QStringLiteral("\uFFFF<decode error>");
    }
}

// The .ref text is read as UTF-8; an unreadable file gives an empty string, which only an empty
// decoding then matches.
QString ReadText(const QString& Path)
{
    QFile F(Path);
    if (!F.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(F.readAll());
}

// Returns 0 for a folder name not in Encodings, which MeasureHard takes as a folder to skip.
uint32_t CodePageOfDir(const QString& Name)
{
    for (const TEncodingDir& E : Encodings)
        if (Name == QLatin1String(E.Name))
            return E.CodePage;
    return 0;
}

// Prints "-" when there are no files, a whole number when all or none are right, else one decimal:
// 2 of 3 gives "66.7", 3 of 3 gives "100".
QString Percent(const TCount& C)
{
    if (C.Total == 0)
        return QStringLiteral("-");
    return QString::number(100.0 * C.Right / C.Total, 'f', C.Right == C.Total || C.Right == 0 ? 0 : 1);
}

}  // namespace

// The hard cases: HARD_DIR/<class>/<encoding>/<n>.txt, each class a row.
void MeasureHard(const QDir& Hard, bool ListWrong)
{
    // Classes come from the folder itself, sorted by name, not from the Classes list; with none
    // there, nothing is printed.
    const QStringList ClassNames = Hard.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    if (ClassNames.isEmpty())
        return;
    std::printf("\nHard cases, per cent right (files):\n\n| class | encodings | right |\n|---|---|---|\n");
    TCount All;
    for (const QString& Class : ClassNames) {
        QDir ClassDir(Hard.filePath(Class));
        TCount C;
        QStringList Names;
        for (const QString& Enc : ClassDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const uint32_t CodePage = CodePageOfDir(Enc);
            // Unknown encoding folders are skipped and left out of the row's encodings column.
            if (CodePage == 0)
                continue;
            Names << Enc;
            QDir Dir(ClassDir.filePath(Enc));
            for (const QString& Name : Dir.entryList({"*.txt"}, QDir::Files, QDir::Name)) {
                QFile F(Dir.filePath(Name));
                if (!F.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray Data = F.readAll();
                const int32_t Detected = DetectCodePage(Data);
                // completeBaseName drops only the last suffix, so "7.txt" looks for "7.ref" in the
                // same folder.
                const QString RefPath = Dir.filePath(QFileInfo(Name).completeBaseName() + ".ref");
                const QString Expected =
                    QFile::exists(RefPath) ? ReadText(RefPath) : DecodeOrMark(CodePage, Data);
                const QString Got = DecodeOrMark(uint32_t(Detected), Data);
                const bool Right = Got == Expected;
                // Each file counts in its class's row and in the closing all row.
                for (TCount* T : {&C, &All}) {
                    T->Total += 1;
                    T->Right += Right;
                }
                if (!Right && ListWrong) {
                    // At ends at the first UTF-16 unit where the texts differ; if one text is a
                    // prefix of the other, At is the shorter length and the missing side prints as
                    // U+0000.
                    qsizetype At = 0;
                    while (At < Got.size() && At < Expected.size() && Got[At] == Expected[At])
                        ++At;
                    std::printf("wrong: %s -> %d (at %lld: U+%04X, not U+%04X)\n", qPrintable(F.fileName()), Detected,
                                qlonglong(At), At < Got.size() ? Got[At].unicode() : 0,
                                At < Expected.size() ? Expected[At].unicode() : 0);
                }
            }
        }
        std::printf("| %s | %s | %s (%d of %d) |\n", qPrintable(Class), qPrintable(Names.join(' ')),
                    qPrintable(Percent(C)), C.Right, C.Total);
    }
    std::printf("| all | | %s (%d of %d) |\n", qPrintable(Percent(All)), All.Right, All.Total);
}

int main(int argc, char** argv)
{
    QCoreApplication App(argc, argv);
    const QStringList Args = App.arguments();
    if (Args.size() < 2) {
        std::fprintf(stderr, "usage: detect_accuracy CORPUS_DIR [--wrong]\n");
        return 2;
    }
    const QDir Root(Args[1]);
    // --wrong is found anywhere among the arguments; other extra arguments are ignored.
    const bool ListWrong = Args.contains(QStringLiteral("--wrong"));

    std::map<QString, std::map<QString, TCount>> Table;  // encoding -> class -> count
    std::map<QString, TCount> PerClass;
    TCount All;
    qint64 Bytes = 0;
    qint64 Nanoseconds = 0;
    // Tallies each detected code page; std::map prints them in ascending code-page order.
    std::map<int32_t, int> Answers;

    for (const TEncodingDir& E : Encodings) {
        for (const char* Class : Classes) {
            // A missing CORPUS_DIR/<encoding>/<class> folder lists no files and adds nothing.
            QDir Dir(Root.filePath(QString("%1/%2").arg(E.Name, Class)));
            const QStringList Files = Dir.entryList({"*.txt"}, QDir::Files, QDir::Name);
            for (const QString& Name : Files) {
                QFile F(Dir.filePath(Name));
                if (!F.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray Data = F.readAll();
                // Only the DetectCodePage call is timed, not the file read or the decoding.
                QElapsedTimer Timer;
                Timer.start();
                const int32_t Detected = DetectCodePage(Data);
                Nanoseconds += Timer.nsecsElapsed();
                Bytes += Data.size();
                ++Answers[Detected];
                const bool Right = DecodeOrMark(uint32_t(Detected), Data) == DecodeOrMark(E.CodePage, Data);
                // operator[] creates a zero cell on first use.
                TCount& C = Table[E.Name][Class];
                for (TCount* T : {&C, &PerClass[Class], &All}) {
                    T->Total += 1;
                    T->Right += Right;
                }
                if (!Right && ListWrong)
                    std::printf("wrong: %s -> %d\n", qPrintable(F.fileName()), Detected);
            }
        }
    }
    const QDir Hard(Root.filePath("hard"));
    // With an empty main corpus but a hard folder present, only the hard table is printed, and the
    // exit code is 0.
    if (All.Total == 0 && Hard.exists()) {
        MeasureHard(Hard, ListWrong);
        return 0;
    }
    // Neither corpus is present: exit code 1, as against 2 for a usage error.
    if (All.Total == 0) {
        std::fprintf(stderr, "no corpus files under %s (run tools/detect-corpus/make-corpus.sh)\n",
                     qPrintable(Root.path()));
        return 1;
    }

    std::printf("Per cent detected right (files):\n\n| encoding |");
    for (const char* Class : Classes)
        std::printf(" %s |", Class);
    std::printf("\n|---|");
    for (size_t I = 0; I < std::size(Classes); ++I)
        std::printf("---|");
    std::printf("\n");
    for (const TEncodingDir& E : Encodings) {
        std::printf("| %s |", E.Name);
        for (const char* Class : Classes) {
            // Combinations with no files get a zero cell here, printed as "- (0)".
            const TCount& C = Table[E.Name][Class];
            std::printf(" %s (%d) |", qPrintable(Percent(C)), C.Total);
        }
        std::printf("\n");
    }
    std::printf("| all |");
    for (const char* Class : Classes)
        std::printf(" %s (%d) |", qPrintable(Percent(PerClass[Class])), PerClass[Class].Total);
    std::printf("\n\nOverall: %d of %d right (%s %%). Answers:", All.Right, All.Total, qPrintable(Percent(All)));
    for (const auto& [CodePage, Count] : Answers)
        std::printf(" %d x%d", CodePage, Count);
    std::printf("\nDetection time: %.1f ms for %.1f MB (%.1f us per file)\n", Nanoseconds / 1e6, Bytes / 1e6,
                Nanoseconds / 1e3 / All.Total);
    // The hard table follows the main one; a missing hard folder lists no classes, so MeasureHard
    // prints nothing.
    MeasureHard(Hard, ListWrong);
    return 0;
}
