/*
 * Turns an editor or file manager record and a search result into a TLaunch, then starts it.
 * EditorLaunch and FilerLaunch expand the template's placeholders through Expand, and SplitParams
 * cuts the result into arguments; QuoteParam's doubled quotes are exactly what SplitParams reads
 * back as one quote. Launch hands a program-less launch to the desktop as a file: URL. It spawns
 * by raw bytes when any path holds undecodable bytes, and otherwise uses a detached QProcess.
 */
#include "ui/Launcher.h"

#include "search/FileUtils.h"
#include "ui/Texts.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Empty unless set; when set, Launch does nothing but call it.
std::function<QString(const TLaunch&)> LaunchHook;

QString QuoteParam(const QString& Path)
{
    QString Quoted = Path;
    // a"b becomes "a""b", which SplitParams turns back into a"b.
    Quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + Quoted + u'"';
}

namespace {

// Replaces each "%" + letter of Values (either case) in one pass.
QString Expand(const QString& Template, const std::function<bool(QChar Letter, QString& Value)>& ValueOf)
{
    QString Result;
    Result.reserve(Template.size());
    for (qsizetype I = 0; I < Template.size(); ++I) {
        QString Value;
        if (Template[I] == u'%' && I + 1 < Template.size() && ValueOf(Template[I + 1].toLower(), Value)) {
            Result += Value;
            // Skips the letter; the inserted value is never scanned again.
            ++I;
        } else {
            Result += Template[I];
        }
    }
    return Result;
}

}  // namespace

QString ExpandEditorParams(const QString& Template, const QString& FileName, int32_t Line, int32_t Digit,
                           uint32_t CodePage)
{
    return Expand(Template, [&](QChar Letter, QString& Value) {
        switch (Letter.unicode()) {
        case u'1': Value = QuoteParam(FileName); return true;
        case u'i': Value = QString::number(Line); return true;
        case u'd': Value = QString::number(Digit); return true;
        case u'c': Value = QString::number(CodePage); return true;
        default: return false;
        }
    });
}

QString ExpandFilerParams(const QString& Template, const QString& Folder)
{
    return Expand(Template, [&](QChar Letter, QString& Value) {
        if (Letter != u'1')
            return false;
        Value = QuoteParam(Folder);
        return true;
    });
}

QStringList SplitParams(const QString& Params)
{
    QStringList Arguments;
    QString Current;
    bool InArgument = false;
    bool Quoted = false;
    for (qsizetype I = 0; I < Params.size(); ++I) {
        const QChar Ch = Params[I];
        // Inside quotes, white space is kept, "" adds one quote, and a lone quote only closes the
        // quoting: the argument goes on until white space.
        if (Quoted) {
            if (Ch != u'"') {
                Current += Ch;
            } else if (I + 1 < Params.size() && Params[I + 1] == u'"') {
                Current += u'"';
                ++I;
            } else {
                Quoted = false;
            }
        } else if (Ch == u'"') {
            // The opening quote already counts as an argument, so "" alone yields an empty one.
            Quoted = InArgument = true;
        } else if (Ch.isSpace()) {
            // A run of white space adds nothing more, since InArgument is false after the first
            // blank.
            if (InArgument)
                Arguments << Current;
            Current.clear();
            InArgument = false;
        } else {
            Current += Ch;
            InArgument = true;
        }
    }
    if (InArgument)
        Arguments << Current;
    return Arguments;
}

QString FolderOfFile(const QString& FileName)
{
    // Cut ends just after the last separator, or at 0 when there is none.
    qsizetype Cut = FileName.size();
    while (Cut > 0 && !IsPathSeparator(FileName[Cut - 1]))
        --Cut;
#ifdef Q_OS_WIN
    // "C:b.txt": the drive with its colon.
    if (Cut == 0 && FileName.size() >= 2 && FileName[1] == u':')
        return FileName.left(2);
#endif
    if (Cut == 0)
        return QString();
    // The separator goes, unless it is the root's.
    qsizetype RootEnd = 1;
#ifdef Q_OS_WIN
    if (FileName.size() >= 3 && FileName[1] == u':' && IsPathSeparator(FileName[2]))
        RootEnd = 3;
#endif
    // The separator stays only when it lies within the root: "/b.txt" has Cut 1, and 0 < 1 keeps
    // "/". "/a/b.txt" has Cut 3 and gives "/a". On Windows, "C:\b.txt" has Cut 3 and RootEnd 3,
    // giving "C:\".
    return FileName.left(Cut - 1 < RootEnd ? Cut : Cut - 1);
}

TLaunch EditorLaunch(const TExecuteRec& Editor, const TSearchResult& Result)
{
    // No program: the desktop opens the file itself.
    if (Editor.FileName.isEmpty())
        return TLaunch{QString(), {}, Result.FileName};
    return TLaunch{Editor.FileName,
                   SplitParams(ExpandEditorParams(Editor.Params, Result.FileName, Result.Line, Result.Digit, Result.CodePage)),
                   QString()};
}

TLaunch FilerLaunch(const TExecuteRec& Filer, const TSearchResult& Result)
{
    // A bare name gives an empty folder: the desktop gets an empty path, or "%1" becomes "" and so
    // an empty argument.
    const QString Folder = FolderOfFile(Result.FileName);
    if (Filer.FileName.isEmpty())
        return TLaunch{QString(), {}, Folder};
    return TLaunch{Filer.FileName, SplitParams(ExpandFilerParams(Filer.Params, Folder)), QString()};
}

QUrl FileUrl(const QString& Path)
{
    // "/" is left unencoded so the path keeps its structure while every other byte is escaped.
    if (!HasUndecodableBytes(Path))
        return QUrl::fromLocalFile(Path);
    // The bytes percent-encoded: QUrl keeps what is no UTF-8 as it is given.
    QUrl Url;
    Url.setScheme(QStringLiteral("file"));
    Url.setPath(QString::fromLatin1(EncodeFileName(Path).toPercentEncoding("/")), QUrl::TolerantMode);
    return Url;
}

namespace {

// Starts Program detached, in a session of its own, with the arguments'
// bytes (see EncodeFileName); QProcess would pass them through the system's
// encoding, which has no form for a name that is not UTF-8. Returns the
// reason it failed, or an empty text.
QString StartDetachedByBytes(const QString& Program, const QStringList& Arguments)
{
    // Argv points into Bytes' elements, so Bytes is filled completely before Argv is built and
    // must live until the spawn returns.
    std::vector<QByteArray> Bytes{EncodeFileName(Program)};
    for (const QString& Argument : Arguments)
        Bytes.push_back(EncodeFileName(Argument));
    std::vector<char*> Argv;
    for (QByteArray& Argument : Bytes)
        Argv.push_back(Argument.data());
    Argv.push_back(nullptr);
    posix_spawnattr_t Attributes;
    posix_spawnattr_init(&Attributes);
    posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSID);
    pid_t Pid = -1;
    // posix_spawnp searches the PATH for Argv[0] and returns an error number rather than setting
    // errno.
    const int Error = posix_spawnp(&Pid, Argv[0], nullptr, &Attributes, Argv.data(), environ);
    posix_spawnattr_destroy(&Attributes);
    if (Error != 0)
        return qt_error_string(Error);
    // Reaped when it ends, as a detached QProcess is; the wait holds nothing else.
    std::thread([Pid] {
        // Retries when a signal interrupts the wait; the loop ends when the child is reaped or
        // waitpid fails otherwise.
        while (waitpid(Pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return QString();
}

}  // namespace

QString Launch(const TLaunch& What)
{
    // Checked before anything else, so the hook sees every launch, those without a program too.
    if (LaunchHook)
        return LaunchHook(What);
    if (What.Program.isEmpty()) {
        if (QDesktopServices::openUrl(FileUrl(What.OpenPath)))
            return QString();
        return QString::fromUtf16(TextCannotOpenPath).arg(ReadableFileName(What.OpenPath));
    }
    // The byte path is taken only when some text cannot pass through QProcess unchanged.
    if (HasUndecodableBytes(What.Program) ||
        std::any_of(What.Arguments.cbegin(), What.Arguments.cend(), [](const QString& A) { return HasUndecodableBytes(A); })) {
        const QString Reason = StartDetachedByBytes(What.Program, What.Arguments);
        if (Reason.isEmpty())
            return QString();
        return QString::fromUtf16(TextCannotStartProgram).arg(ReadableFileName(What.Program), Reason);
    }
    QProcess Process;
    Process.setProgram(What.Program);
    Process.setArguments(What.Arguments);
    if (Process.startDetached())
        return QString();
    return QString::fromUtf16(TextCannotStartProgram).arg(What.Program, Process.errorString());
}
