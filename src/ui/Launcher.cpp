#include "ui/Launcher.h"

#include "search/FileUtils.h"
#include "ui/Texts.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

std::function<QString(const TLaunch&)> LaunchHook;

QString QuoteParam(const QString& Path)
{
    QString Quoted = Path;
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
            Quoted = InArgument = true;
        } else if (Ch.isSpace()) {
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
    return FileName.left(Cut - 1 < RootEnd ? Cut : Cut - 1);
}

TLaunch EditorLaunch(const TExecuteRec& Editor, const TSearchResult& Result)
{
    if (Editor.FileName.isEmpty())
        return TLaunch{QString(), {}, Result.FileName};
    return TLaunch{Editor.FileName,
                   SplitParams(ExpandEditorParams(Editor.Params, Result.FileName, Result.Line, Result.Digit, Result.CodePage)),
                   QString()};
}

TLaunch FilerLaunch(const TExecuteRec& Filer, const TSearchResult& Result)
{
    const QString Folder = FolderOfFile(Result.FileName);
    if (Filer.FileName.isEmpty())
        return TLaunch{QString(), {}, Folder};
    return TLaunch{Filer.FileName, SplitParams(ExpandFilerParams(Filer.Params, Folder)), QString()};
}

QString Launch(const TLaunch& What)
{
    if (LaunchHook)
        return LaunchHook(What);
    if (What.Program.isEmpty()) {
        if (QDesktopServices::openUrl(QUrl::fromLocalFile(What.OpenPath)))
            return QString();
        return QString::fromUtf16(TextCannotOpenPath).arg(What.OpenPath);
    }
    QProcess Process;
    Process.setProgram(What.Program);
    Process.setArguments(What.Arguments);
    if (Process.startDetached())
        return QString();
    return QString::fromUtf16(TextCannotStartProgram).arg(What.Program, Process.errorString());
}
