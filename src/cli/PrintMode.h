// The headless print mode: the window's search from the command line, rows
// on standard output, messages and the final report on standard error.
#pragma once

#include "CommandLine.h"
#include "search/NUBO_Search.h"


// Runs the search the command line asks for (its Request: no settings are
// read, so the five options start off and the code page is 0, detect, unless
// C gives one) (with --json and --threads) to its
// end, or until SIGINT / SIGTERM stops it, and returns the exit status: 0 rows
// found, 1 none, 2 something failed.
int RunPrintMode(const TCommandLine& CommandLine);
