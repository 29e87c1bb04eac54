/*
 * Checks that PrepareWindowEnvironment adds a large-page malloc tunable to GLIBC_TUNABLES for the
 * window's program, and that RestoreUserEnvironment then gives the programs it starts the user's
 * own value back. Both calls act on the live process environment, in that order. The test saves
 * the variable first and puts it back at the end.
 */
#include "cli/WindowEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Returns nullopt when the variable is unset, so unset and set-to-empty stay distinct.
std::optional<std::string> Get(const char* Name)
{
    const char* Value = std::getenv(Name);
    return Value ? std::optional<std::string>(Value) : std::nullopt;
}

// The third argument of setenv, 1, overwrites an existing value; nullopt unsets the variable.
void Set(const char* Name, const std::optional<std::string>& Value)
{
    if (Value)
        ::setenv(Name, Value->c_str(), 1);
    else
        ::unsetenv(Name);
}

struct TCase {
    std::optional<std::string> User;       // the user's GLIBC_TUNABLES
    std::optional<std::string> ForWindow;  // what the window's program is started with
    std::optional<std::string> Restored;   // what the programs it starts get
};

}  // namespace

TEST(WindowEnvironment, WindowAsksForLargePagesAndItsChildrenGetTheUsersTunables)
{
    const std::optional<std::string> Saved = Get("GLIBC_TUNABLES");
    // An empty user value is treated like an unset one: the window gets only the hugetlb tunable,
    // and restoring unsets the variable again. A user value that already names
    // glibc.malloc.hugetlb, in any position, is left as it is.
    const TCase Cases[] = {
        {std::nullopt, "glibc.malloc.hugetlb=1", std::nullopt},
        {"", "glibc.malloc.hugetlb=1", std::nullopt},
        {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1", "glibc.malloc.arena_max=2"},
        // The user's own choice of page size stands.
        {"glibc.malloc.hugetlb=0", "glibc.malloc.hugetlb=0", "glibc.malloc.hugetlb=0"},
        {"glibc.malloc.arena_max=1:glibc.malloc.hugetlb=2", "glibc.malloc.arena_max=1:glibc.malloc.hugetlb=2",
         "glibc.malloc.arena_max=1:glibc.malloc.hugetlb=2"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.User.value_or("(unset)"));
        Set("GLIBC_TUNABLES", Case.User);
        PrepareWindowEnvironment();
        EXPECT_EQ(Get("GLIBC_TUNABLES"), Case.ForWindow);
        // The first restore returns true because a saved value was there to put back; the second
        // call below returns false and changes nothing.
        EXPECT_TRUE(RestoreUserEnvironment());
        EXPECT_EQ(Get("GLIBC_TUNABLES"), Case.Restored);
        // Once restored, the program is like one started without nubo.
        EXPECT_EQ(Get("NUBO_USER_GLIBC_TUNABLES"), std::nullopt);
        EXPECT_FALSE(RestoreUserEnvironment());
        EXPECT_EQ(Get("GLIBC_TUNABLES"), Case.Restored);
    }
    Set("GLIBC_TUNABLES", Saved);
}
