// The final report of a search, as the window's status bar and the print
// mode's last line on standard error both show it.
#pragma once

#include "NUBO_Search.h"

#include <QString>

// "検索終了 (files with matches/rows)" or "検索中止 (…)", with the number of
// files that could not be read when there are any; the error's own message
// when the search could not run.
QString FinalReportText(const TSearchEnd& End);
