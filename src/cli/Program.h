// What every start of Nubo does first: read the command line, answer
// --help, --version and a bad option, run the print mode, and hand anything
// else to the window.
#pragma once

#include <QStringList>

#include <functional>

// Window(Args, Threads) opens the window with the arguments as given (the
// window reads them again, with its own settings) and returns the exit status.
int RunProgram(int argc, char** argv, const std::function<int(const QStringList& Args, int Threads)>& Window);
