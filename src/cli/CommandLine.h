// Reading the program's command line into a search request, without a window:
// the main window and the print mode apply the result each in their own way.
#pragma once

#include "search/NUBO_Search.h"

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

// The five option switches: the letter and the field of the request it sets.
struct TFlagSwitch {
    char16_t Letter;
    bool TSearchInfo::*Field;
};
inline constexpr TFlagSwitch FlagSwitches[] = {
    {u'D', &TSearchInfo::SubfolderToo}, {u'E', &TSearchInfo::ExcludeHidden}, {u'W', &TSearchInfo::WholeWord},
    {u'I', &TSearchInfo::IgnoreCase},   {u'L', &TSearchInfo::MultiLine},
};

struct TCommandLine {
    // The search the line asks for: Path and FileMask are the folder and name
    // parts of the file specification ("/" stays "/"; several masks are
    // separated by ";"), then Pattern, CodePage (0 = detect) and the five
    // options. What the line does not give keeps TSearchInfo's default.
    TSearchInfo Request;
    // Which of the five options the line gave (bit n: FlagSwitches[n]; the
    // last switch for a letter wins) and whether it gave a C switch, so that
    // the window changes only those. Texts are given when not empty.
    uint32_t FlagsGiven = 0;
    bool HasCodePage = false;
    QString FileSpec;          // from F (expanded) or the last positional argument (as given)
    qsizetype PatternArg = -1; // the index in Args of the pattern's argument; -1 when there is none
    bool Start = false;        // Path, FileMask and Pattern are all three non-empty
    TLongOptions Options;
    QString Error;             // an unknown "--" option or a bad value: nothing else is read

    bool Given(bool TSearchInfo::*Field) const;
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
