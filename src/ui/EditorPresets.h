// Editors that the options dialog offers ready-made: a program and a
// parameter template for each editor found on the PATH.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

struct TEditorPreset {
    QString Name;      // as the list shows it
    QString FileName;  // the program, full path
    QString Params;    // its template
    bool operator==(const TEditorPreset&) const = default;
};

// The known editors whose program is in one of Folders (the PATH's folders
// when empty), in the order of the known list. Terminal editors come with a
// terminal emulator that runs them, and only when one is found too.
QList<TEditorPreset> InstalledEditorPresets(const QStringList& Folders = {});
