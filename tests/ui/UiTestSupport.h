// What the window's tests share: waiting with the event loop running, and a
// scratch folder of files.
#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

// Runs the event loop until Done answers true; false after TimeoutMs.
inline bool WaitUntil(const std::function<bool()>& Done, int TimeoutMs = 30000)
{
    QElapsedTimer Clock;
    Clock.start();
    while (!Done()) {
        if (Clock.elapsed() > TimeoutMs)
            return false;
        QTest::qWait(5);
    }
    return true;
}

// A temporary folder that files are written into, subfolders made as needed.
class TTree {
public:
    TTree() { EXPECT_TRUE(FDir.isValid()); }
    QString Root() const { return FDir.path(); }
    // Writes Bytes to Name (relative to the root); the file's path.
    QString Write(const QString& Name, const QByteArray& Bytes) const
    {
        const QString Path = FDir.filePath(Name);
        QDir().mkpath(QFileInfo(Path).path());
        QFile File(Path);
        if (!File.open(QIODevice::WriteOnly)) {
            ADD_FAILURE() << "cannot write " << Path.toStdString();
            return Path;
        }
        File.write(Bytes);
        return Path;
    }

private:
    QTemporaryDir FDir;
};
