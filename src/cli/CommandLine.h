// Reading the program's command line into a search request, without a window:
// the main window and the print mode apply the result each in their own way.
#pragma once

#include <QChar>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <cstdint>

// Nubo's own options, which begin with "--".
struct TLongOptions {
    bool Print = false;    // --print: search without a window
    bool Json = false;     // --json: JSON lines (implies --print)
    bool Help = false;     // --help
    bool Version = false;  // --version
    int Threads = 0;       // --threads=N
};

struct TCommandLine {
    // In order of appearance: 'D', 'E', 'W', 'I' or 'L' (upper case) and whether
    // the switch checks (true) or clears (false) that option.
    QList<QPair<QChar, bool>> Flags;
    bool HasCodePage = false;  // a C switch was seen (the last one wins)
    uint32_t CodePage = 0;     // 0 = detect each file's code page
    QString FileSpec;          // from F (expanded) or the last positional argument (as given)
    QString Pattern;
    QString Folder;            // folder part of FileSpec without its trailing separator ("/" stays "/")
    QString Mask;              // name part of FileSpec; may hold several masks separated by ";"
    bool Start = false;        // Folder, Mask and Pattern are all three non-empty
    TLongOptions Options;
    QString Error;             // an unknown "--" option or a bad value: nothing else is read
};

// The characters that begin a switch: "-" here, "-" and "/" on Windows. A
// leading "/" would make every absolute path a switch where paths begin with it.
QString DefaultSwitchChars();

// Args without the program name, read from the first to the last in one pass.
// An argument that begins with "--" is one of Nubo's own options, unless it is
// the value of a switch; "--" alone ends the options (what follows is read as
// switches and positional arguments). Switches begin with one of SwitchChars;
// flag letters D, E, W, I, L in either case (a directly following "-" clears
// the option), and, when the switch is exactly two characters long, C (code
// page: decimal, "$hex" or "0xhex"; no value or a switch next, an option
// included, gives 0; a value that is no integer gives AnsiCodePage), F (file
// specification, expanded against CurrentDir) and P (pattern) taking the next
// argument whatever it begins with. Of the positional arguments the last is
// the file specification unless F gave one, and the last one left is the
// pattern.
TCommandLine ReadCommandLine(const QStringList& Args, const QString& CurrentDir, uint32_t AnsiCodePage,
                             const QString& SwitchChars = DefaultSwitchChars());
