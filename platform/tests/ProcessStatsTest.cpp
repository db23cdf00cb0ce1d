// The descriptor limit a program raises at its start: the soft limit goes up
// to the hard one, which stays, and descriptors past the old soft limit can
// then be opened.
#include "platform/ProcessStats.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

TEST(ProcessStats, TheDescriptorLimitRisesToTheHardOne) {
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 128)
        GTEST_SKIP() << "a hard limit of " << saved.rlim_max << " descriptors leaves no room";
    // a soft limit below the hard one, as a login or a service manager sets it
    struct rlimit low = {64, saved.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    int64_t before = 0;
    const int64_t now = PlatformRaiseDescriptorLimit(&before);
    EXPECT_EQ(before, 64);
    struct rlimit after;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, saved.rlim_max);
    EXPECT_EQ(after.rlim_max, saved.rlim_max);
    EXPECT_EQ(now, saved.rlim_max == RLIM_INFINITY ? INT64_MAX : int64_t(saved.rlim_max));
    // past the old soft limit
    std::vector<int> fds;
    for (int i = 0; i < 100; i++) {
        int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0) << i;
        if (fd >= 0)
            fds.push_back(fd);
    }
    EXPECT_GE(fds.back(), 64);
    for (int fd : fds)
        ::close(fd);
    // raised already: nothing changes
    EXPECT_EQ(PlatformRaiseDescriptorLimit(&before), now);
    EXPECT_EQ(before, now);
    ::setrlimit(RLIMIT_NOFILE, &saved);
}
