// nubo starts the window's program asking the C library for large pages,
// after the user's own tunables.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

#include <signal.h>

using namespace Qt::Literals::StringLiterals;

TEST(WindowEnvironment, NuboStartsTheWindowWithLargePagesAfterTheUsersTunables)
{
    QTemporaryDir Tree, Config, Out;
    ASSERT_TRUE(Tree.isValid() && Config.isValid() && Out.isValid());
    {
        QFile File(Tree.filePath(u"a.txt"_s));
        ASSERT_TRUE(File.open(QIODevice::WriteOnly));
        File.write("needle\n");
    }
    const QString Dump = Out.filePath(u"dump.txt"_s);
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    Environment.insert(u"XDG_CONFIG_HOME"_s, Config.path());
    Environment.insert(u"NUBO_DUMP_ON_END"_s, Dump);
    Environment.remove(u"NUBO_QUIT_ON_END"_s);
    Environment.insert(u"GLIBC_TUNABLES"_s, u"glibc.malloc.arena_max=2"_s);
    QProcess Process;
    Process.setProcessEnvironment(Environment);
    Process.start(QStringLiteral(NUBO_BINARY_DIR "/nubo"), {u"-D"_s, u"needle"_s, Tree.filePath(u"*.txt"_s)});
    ASSERT_TRUE(Process.waitForStarted());
    for (int Waited = 0; !QFile::exists(Dump) && Waited < 60000; Waited += 20)
        QThread::msleep(20);
    ASSERT_TRUE(QFile::exists(Dump)) << Process.readAllStandardError().toStdString();

    // nubo ran the window's program in its own place: the same process,
    // whose environment as started is there to read. (The C library splits
    // the tunables where they stand when it reads them: ':' may read '\0'.)
    QFile Environ(u"/proc/%1/environ"_s.arg(Process.processId()));
    ASSERT_TRUE(Environ.open(QIODevice::ReadOnly));
    const QByteArray Started = '\n' + Environ.readAll().replace('\0', '\n');
    EXPECT_TRUE(Started.contains("\nNUBO_USER_GLIBC_TUNABLES=glibc.malloc.arena_max=2\n")) << Started.toStdString();
    EXPECT_TRUE(Started.contains("\nGLIBC_TUNABLES=glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1\n") ||
                Started.contains("\nGLIBC_TUNABLES=glibc.malloc.arena_max=2\nglibc.malloc.hugetlb=1\n"))
        << Started.toStdString();

    ASSERT_EQ(::kill(pid_t(Process.processId()), SIGTERM), 0);
    ASSERT_TRUE(Process.waitForFinished(30000)) << "the window did not end";
    EXPECT_EQ(Process.exitCode(), 128 + SIGTERM);
}
