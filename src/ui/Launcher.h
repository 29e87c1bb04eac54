// Handing a result row to the external editor or file manager: the parameter
// template's placeholders, the split into arguments, and the launch itself.
#pragma once

#include "search/NUBO_Search.h"
#include "settings/MainSettings.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

// Path in double quotes, every double quote inside it doubled.
QString QuoteParam(const QString& Path);

// One pass over Template: "%1" becomes the quoted FileName, "%i" the line,
// "%d" the column, "%c" the code page (the letters in either case). Inserted
// text is not looked at again, so a path holding "%d" stays that path.
QString ExpandEditorParams(const QString& Template, const QString& FileName, int32_t Line, int32_t Digit,
                           uint32_t CodePage);
// The file manager's template knows only "%1", the quoted folder.
QString ExpandFilerParams(const QString& Template, const QString& Folder);

// Arguments of a parameter string: white space separates them, double quotes
// group (and may join a quoted part to the text around it), and "" inside
// quotes is one quote. Empty quotes make an empty argument.
QStringList SplitParams(const QString& Params);

// The folder that holds FileName, without its trailing separator except for
// a root ("/a/b.txt" -> "/a", "/b.txt" -> "/", "C:\b.txt" -> "C:\"); a bare
// name has none (empty).
QString FolderOfFile(const QString& FileName);

// One launch: a program with its arguments, never through a shell; or, with
// no program, a file or folder for the desktop to open with its default
// application.
struct TLaunch {
    QString Program;
    QStringList Arguments;
    QString OpenPath;  // used when Program is empty
    bool operator==(const TLaunch&) const = default;
};

TLaunch EditorLaunch(const TExecuteRec& Editor, const TSearchResult& Result);
TLaunch FilerLaunch(const TExecuteRec& Filer, const TSearchResult& Result);

// The file: URL of a path; bytes that are not UTF-8 (see DecodeFileName) are
// percent-encoded as they are.
QUrl FileUrl(const QString& Path);

// Starts the launch; returns the reason it failed, or an empty text. Paths
// that hold bytes that are not UTF-8 reach the program as those bytes.
// LaunchHook, when set, is called instead (tests watch launches through it).
QString Launch(const TLaunch& What);
extern std::function<QString(const TLaunch&)> LaunchHook;
