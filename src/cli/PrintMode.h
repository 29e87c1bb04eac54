// The headless print mode: the window's search from the command line, rows
// on standard output, messages and the final report on standard error.
#pragma once

#include "CommandLine.h"
#include "search/NUBO_Search.h"

#include <QStringList>

#include <cstdint>

struct TPrintOptions {
    bool Json = false;  // one JSON object per row instead of PATH:LINE:COLUMN:TEXT
    int Threads = 0;    // files searched in parallel; 0 = the worker chooses
};

// The request the print mode searches with: no settings are read, so the five
// options start off and the code page is 0 (detect) unless C gives one.
TSearchInfo PrintSearchInfo(const TCommandLine& CommandLine);

// Args: the window's switches and positional arguments (long options already
// taken out). Runs the search to its end, or until SIGINT / SIGTERM stops it,
// and returns the exit status: 0 rows found, 1 none, 2 something failed.
int RunPrintMode(const QStringList& Args, const TPrintOptions& Options, uint32_t AnsiCodePage);
