// The window told to end by a signal (SIGTERM at a session's logout, SIGINT,
// SIGHUP) closes the normal way: it exits with 128 + the signal's number
// after writing its settings file, as closing it by hand does.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

#include <signal.h>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString Window = QStringLiteral(NUBO_BINARY_DIR "/nubo-window");

}  // namespace

TEST(WindowSignals, EndTheWindowWithItsSettingsWritten)
{
    QTemporaryDir Tree;
    ASSERT_TRUE(Tree.isValid());
    {
        QFile File(Tree.filePath(u"a.txt"_s));
        ASSERT_TRUE(File.open(QIODevice::WriteOnly));
        File.write("needle\n");
    }
    for (const int Signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(Signal);
        QTemporaryDir Config, Out;
        ASSERT_TRUE(Config.isValid() && Out.isValid());
        const QString Dump = Out.filePath(u"dump.txt"_s);
        QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
        Environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        Environment.insert(u"XDG_CONFIG_HOME"_s, Config.path());
        // Written when the search has ended: the window is up and stays.
        Environment.insert(u"NUBO_DUMP_ON_END"_s, Dump);
        Environment.remove(u"NUBO_QUIT_ON_END"_s);
        QProcess Process;
        Process.setProcessEnvironment(Environment);
        // The search puts its pattern into the history: the settings changed.
        Process.start(Window, {u"-D"_s, u"needle"_s, Tree.filePath(u"*.txt"_s)});
        ASSERT_TRUE(Process.waitForStarted());
        for (int Waited = 0; !QFile::exists(Dump) && Waited < 60000; Waited += 20)
            QThread::msleep(20);
        ASSERT_TRUE(QFile::exists(Dump)) << Process.readAllStandardError().toStdString();
        const QString Settings = Config.filePath(u"Quillmoor/Nubo/Nubo.ini"_s);
        ASSERT_FALSE(QFile::exists(Settings)) << "written before the end";

        ASSERT_EQ(::kill(pid_t(Process.processId()), Signal), 0);
        ASSERT_TRUE(Process.waitForFinished(30000)) << "the window did not end";
        EXPECT_EQ(Process.exitStatus(), QProcess::NormalExit) << "killed by the signal";
        EXPECT_EQ(Process.exitCode(), 128 + Signal);
        QFile File(Settings);
        ASSERT_TRUE(File.open(QIODevice::ReadOnly)) << "no settings file";
        const QByteArray Text = File.readAll();
        EXPECT_TRUE(Text.contains("needle")) << Text.toStdString();
    }
}
