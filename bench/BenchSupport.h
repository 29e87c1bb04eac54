// What the window's benchmarks share: a tree of equal files and a timed run
// of the print mode.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

// Files files of Lines lines "line N: " + Rest each, in 20 subfolders of Root.
inline void MakeTree(const QString& Root, int Files, int Lines, const QByteArray& Rest)
{
    QByteArray Text;
    for (int L = 0; L < Lines; ++L)
        Text += "line " + QByteArray::number(L) + ": " + Rest;
    for (int F = 0; F < Files; ++F) {
        const QString Dir = QStringLiteral("%1/d%2").arg(Root).arg(F % 20);
        QDir().mkpath(Dir);
        QFile File(QStringLiteral("%1/file%2.txt").arg(Dir).arg(F));
        if (!File.open(QIODevice::WriteOnly) || File.write(Text) != Text.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(File.fileName()));
            std::exit(2);
        }
    }
}

// Wall time of `nubo --print Args` in milliseconds, its rows thrown away;
// ends the benchmark when the search fails.
inline double PrintModeMs(const QString& Nubo, const QStringList& Args)
{
    QProcess Print;
    Print.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer Clock;
    Clock.start();
    Print.start(Nubo, QStringList{QStringLiteral("--print")} + Args);
    if (!Print.waitForFinished(-1) || Print.exitCode() != 0) {
        std::fprintf(stderr, "nubo --print failed: %s\n", Print.readAllStandardError().constData());
        std::exit(2);
    }
    return double(Clock.nsecsElapsed()) / 1e6;
}
