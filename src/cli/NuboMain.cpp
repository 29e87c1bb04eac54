// The program a user starts: the print mode without a window runs here, with
// QtCore alone; the window is its own program beside this one, which gets the
// same arguments. A search without a window thus never loads the libraries
// of the window system.
#include "Program.h"
#include "Texts.h"
#include "PrintConsumer.h"
#include "WindowEnvironment.h"

#include <QString>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <unistd.h>

namespace {

// The window's program: beside this one.
std::string WindowProgram()
{
    char Self[PATH_MAX];
    const ssize_t N = ::readlink("/proc/self/exe", Self, sizeof Self - 1);
    std::string Path = N > 0 ? std::string(Self, size_t(N)) : std::string();
    const size_t Slash = Path.rfind('/');
    Path = Slash == std::string::npos ? std::string(".") : Path.substr(0, Slash);
    return Path + "/nubo-window";
}

}  // namespace

int main(int argc, char** argv)
try {
    return RunProgram(argc, argv, [argv](const QStringList&, int) {
        const std::string Program = WindowProgram();
        PrepareWindowEnvironment();
        ::execv(Program.c_str(), argv);
        const int Error = errno;
        std::string Line = "nubo: ";
        TPrintConsumer::AppendUtf8(Line,
                                   QStringView(TextCannotStartWindow)
                                       .arg(QString::fromLocal8Bit(Program.c_str()), QString::fromLocal8Bit(std::strerror(Error))),
                                   false);
        Line += '\n';
        std::fwrite(Line.data(), 1, Line.size(), stderr);
        return 2;
    });
} catch (const std::bad_alloc&) {
    // Written as it stands: there may be no memory to build a text.
    std::fputs("nubo: メモリが足りません\n", stderr);
    return 2;
}
