#include "platform/LastError.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <netdb.h>
#include <thread>

TEST(LastErrorTest, WinsockLastErrorBelongsToItsThread) {
    PlatformWsaSetLastError(10061);
    int32_t seen = -2;
    std::thread([&] { seen = PlatformWsaGetLastError(); }).join();
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(PlatformWsaGetLastError(), 10061);
    PlatformSetLastError(ENOENT);
    EXPECT_EQ(PlatformGetLastError(), ENOENT);
}

TEST(LastErrorTest, TextsComeFromTheSystem) {
    EXPECT_EQ(PlatformErrnoText(ENOENT), "No such file or directory");
    EXPECT_EQ(PlatformErrnoText(987654), "");
    EXPECT_EQ(PlatformResolverErrorToWsa(EAI_NONAME), 11001);
    EXPECT_EQ(PlatformResolverErrorText(11001), gai_strerror(EAI_NONAME));
    EXPECT_EQ(PlatformResolverErrorText(10061), "");
}
