#include "platform/Paths.h"

#include <cstdlib>
#include <gtest/gtest.h>

TEST(PathsTest, EnvironmentNamesTheFolders) {
    setenv("ZELTRANE_HOME", "/tmp/zt-home/", 1);
    setenv("ZELTRANE_RUN", "/tmp/zt-run", 1);
    EXPECT_EQ(PlatformProgramFolder(), "/tmp/zt-home");
    EXPECT_EQ(PlatformRunFolder(), "/tmp/zt-run");
    unsetenv("ZELTRANE_HOME");
    unsetenv("ZELTRANE_RUN");
    std::string exe = PlatformExecutablePath();
    EXPECT_EQ(PlatformProgramFolder(), exe.substr(0, exe.rfind('/')));
    EXPECT_EQ(PlatformRunFolder(), "/run/zeltrane");
}
