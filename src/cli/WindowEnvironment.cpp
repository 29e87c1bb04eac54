#include "cli/WindowEnvironment.h"

#include <cstdlib>
#include <string>

namespace {

constexpr char Tunables[] = "GLIBC_TUNABLES";
// The user's GLIBC_TUNABLES while the window's program starts; empty when
// the user had none.
constexpr char UserTunables[] = "NUBO_USER_GLIBC_TUNABLES";
// Large pages where the system offers them for a program that asks
// (transparent huge pages in "madvise" mode); nothing changes elsewhere.
constexpr char HugePages[] = "glibc.malloc.hugetlb=1";

}  // namespace

void PrepareWindowEnvironment()
{
    const char* User = std::getenv(Tunables);
    std::string Value = User ? User : "";
    ::setenv(UserTunables, Value.c_str(), 1);
    if (Value.find("glibc.malloc.hugetlb=") != std::string::npos)
        return;
    if (!Value.empty())
        Value += ':';
    Value += HugePages;
    ::setenv(Tunables, Value.c_str(), 1);
}

bool RestoreUserEnvironment()
{
    const char* User = std::getenv(UserTunables);
    if (!User)
        return false;
    if (*User)
        ::setenv(Tunables, User, 1);
    else
        ::unsetenv(Tunables);
    ::unsetenv(UserTunables);
    return true;
}
