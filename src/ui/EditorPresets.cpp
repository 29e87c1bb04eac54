#include "ui/EditorPresets.h"

#include <QDir>
#include <QStandardPaths>

namespace {

struct TKnownEditor {
    const char* Name;
    const char* Program;
    const char* Params;  // after the program (or after the terminal's "-e program")
    bool Terminal;
};

// Each template follows the editor's own command line: the line, and the
// column where the editor counts it as the list does (UTF-16 units, from 1).
// Editors that count columns otherwise (bytes, display cells) get the line only.
const TKnownEditor KnownEditors[] = {
    {"Visual Studio Code", "code", "-g %1:%i:%d", false},  // --goto file:line[:character]
    {"VSCodium", "codium", "-g %1:%i:%d", false},
    {"Kate", "kate", "-l %i -c %d %1", false},              // --line, --column
    {"gedit", "gedit", "+%i %1", false},                    // +LINE
    {"Mousepad", "mousepad", "--line %i %1", false},
    {"Emacs", "emacs", "+%i %1", false},                    // +LINE (its columns are display cells)
    {"Vim", "vim", "+%i %1", true},                         // +<lnum> (its columns are bytes)
    {"nano", "nano", "+%i %1", true},                       // +LINE
};

// Terminal emulators that run "-e program arguments..." without a shell.
const char* const Terminals[] = {"x-terminal-emulator", "xterm"};

QString Find(const char* Program, const QStringList& Folders)
{
    return QStandardPaths::findExecutable(QString::fromLatin1(Program), Folders);
}

}  // namespace

QList<TEditorPreset> InstalledEditorPresets(const QStringList& Folders)
{
    QString Terminal;
    for (const char* Name : Terminals) {
        Terminal = Find(Name, Folders);
        if (!Terminal.isEmpty())
            break;
    }
    QList<TEditorPreset> Presets;
    for (const TKnownEditor& Editor : KnownEditors) {
        const QString Program = Find(Editor.Program, Folders);
        if (Program.isEmpty())
            continue;
        const QString Params = QString::fromLatin1(Editor.Params);
        if (!Editor.Terminal)
            Presets.append({QString::fromLatin1(Editor.Name), Program, Params});
        else if (!Terminal.isEmpty())
            Presets.append({QString::fromLatin1(Editor.Name), Terminal, QStringLiteral("-e %1 %2").arg(QString::fromLatin1(Editor.Program), Params)});
    }
    return Presets;
}
