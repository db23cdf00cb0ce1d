#include "foundation/net/QelHostName.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

TEST(QelHostNameTest, NamesTheHostInEachThreadsOwnBuffer) {
    char expected[1024] = {};
    ASSERT_EQ(gethostname(expected, sizeof expected - 1), 0);
    const char* mine = QelGetHostName();
    EXPECT_STREQ(mine, expected[0] ? expected : "<unknown>");
    std::vector<const char*> others(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < others.size(); ++i)
        threads.emplace_back([&, i] { others[i] = QelGetHostName(); });
    for (auto& t : threads)
        t.join();
    for (const char* other : others)
        EXPECT_NE(other, mine);
}
