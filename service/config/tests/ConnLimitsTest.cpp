// Connection counting per user, per rule and per user and rule, with the
// limits of the configuration, also under threads that open and close at once.
#include "service/config/Config.h"

#include <atomic>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "service/config/ConfigValues.h"
#include "service/config/tests/ConfigTestSupport.h"

namespace {

class ConnLimitsTest : public CConfigTest {
protected:
    void SetUp() override {
        CConfigTest::SetUp();
        m_Config = Apply(R"(<Config><UsersLists><User Login="u" Id="7" ConnLimit="2"/><User Login="v" Id="8"/>
            </UsersLists><Rules><Rule Name="r" ConnLimit="3"/><Rule Name="free"/></Rules></Config>)");
    }
    static RuleMatchInfo Conn(int32_t user, const char* rule) {
        RuleMatchInfo m;
        m.UserId = user;
        m.RuleName = rule;
        return m;
    }
    std::unique_ptr<CConfig> m_Config;
};

TEST_F(ConnLimitsTest, UserAndRuleLimits) {
    int32_t max = 0;
    ASSERT_TRUE(m_Config->GetConnLimit(8, nullptr, &max));
    EXPECT_EQ(max, 2147483647); // no "ConnLimit"
    RuleMatchInfo a = Conn(7, "free"), b = Conn(7, "free"), c = Conn(7, "free"), d = Conn(7, "free");
    EXPECT_EQ(m_Config->CountConnection(a, false), 0);
    EXPECT_EQ(m_Config->CountConnection(b, false), 0);
    EXPECT_EQ(m_Config->CountConnection(c, false), 1);
    EXPECT_EQ(c.Counted, 0);
    EXPECT_EQ(m_Config->CountConnection(a, false), 4); // counted already
    m_Config->UncountConnection(a, "closed");
    EXPECT_EQ(a.UncountReason, "closed");
    EXPECT_EQ(m_Config->CountConnection(d, false), 0);

    // The rule's limit; forcing counts past it.
    RuleMatchInfo r[5] = {Conn(8, "r"), Conn(8, "r"), Conn(8, "r"), Conn(8, "r"), Conn(7, "r")};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m_Config->CountConnection(r[i], false), 0);
    EXPECT_EQ(m_Config->CountConnection(r[3], false), 2);
    EXPECT_EQ(m_Config->CountConnection(r[3], true), 2);
    EXPECT_EQ(r[3].Counted, 1);
    EXPECT_EQ(m_Config->CountConnection(r[4], false), 3); // user 7 is full too
    int32_t count = 0, users = 0;
    ASSERT_TRUE(m_Config->GetRuleConnCounters("r", &count, &max, nullptr, &users));
    EXPECT_EQ(count, 4);
    EXPECT_EQ(max, 3);
    EXPECT_EQ(users, 1);
    EXPECT_FALSE(m_Config->GetRuleConnCounters("nosuch"));
}

TEST_F(ConnLimitsTest, UncountedFromWhatWasCountedAndOnlyOnce) {
    RuleMatchInfo a = Conn(7, "free"), b = Conn(7, "free");
    m_Config->CountConnection(a, false);
    m_Config->CountConnection(b, false);
    int32_t users = 0, count = 0;
    m_Config->GetRuleConnCounters("free", nullptr, nullptr, nullptr, &users);
    EXPECT_EQ(users, 1);
    a.UserId = 8; // changed after counting
    a.RuleName = "r";
    m_Config->UncountConnection(a, "x");
    m_Config->UncountConnection(a, "again");
    EXPECT_EQ(a.UncountReason, "x");
    m_Config->GetConnLimit(7, &count);
    EXPECT_EQ(count, 1);
    m_Config->GetConnLimit(8, &count);
    EXPECT_EQ(count, 0);
    m_Config->UncountConnection(b, "y");
    m_Config->GetRuleConnCounters("free", &count, nullptr, nullptr, &users);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(users, 0);
    // Counts survive a new configuration; limits follow it.
    m_Config->CountConnection(b, false);
    ASSERT_TRUE(
        m_Config->SetConfig("<Config><UsersLists><User Login=\"u\" Id=\"7\" ConnLimit=\"9\"/></UsersLists>"
                            "</Config>",
                            nullptr, true));
    int32_t max = 0;
    m_Config->GetConnLimit(7, &count, &max);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(max, 9);
}

// A user and a rule that have no entry yet get one with their first count,
// and a connection counted under a configuration replaced since is uncounted
// into fresh entries of the new one, as if their last connection came now.
TEST_F(ConnLimitsTest, EntriesNotThereYetAreMadeFresh) {
    const uint32_t before = PlatformTickCount();
    RuleMatchInfo a = Conn(99, "unnamed");
    EXPECT_EQ(m_Config->CountConnection(a, false), 0);
    int32_t count = 0, max = 0, users = 0;
    uint32_t last = 0;
    ASSERT_TRUE(m_Config->GetConnLimit(99, &count, &max, &last));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(max, 2147483647);
    EXPECT_LE(PlatformTickCount() - last, PlatformTickCount() - before);
    ASSERT_TRUE(m_Config->GetRuleConnCounters("unnamed", &count, &max, &last, &users));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(max, 2147483647);
    EXPECT_EQ(users, 1);

    std::unique_ptr<CConfig> renewed = Apply("<Config/>");
    const uint32_t beforeUncount = PlatformTickCount();
    renewed->UncountConnection(a, "closed");
    ASSERT_TRUE(renewed->GetConnLimit(99, &count, &max, &last));
    EXPECT_EQ(count, -1);
    EXPECT_EQ(max, 2147483647);
    EXPECT_LE(PlatformTickCount() - last, PlatformTickCount() - beforeUncount);
    ASSERT_TRUE(renewed->GetRuleConnCounters("unnamed", &count, &max, &last, &users));
    EXPECT_EQ(count, -1);
    EXPECT_EQ(users, -1);
    EXPECT_LE(PlatformTickCount() - last, PlatformTickCount() - beforeUncount);
}

// Threads open and close connections of a few users and rules at once, each
// step under the global lock as the engine takes it: nothing is lost and no
// count goes below zero.
TEST_F(ConnLimitsTest, ThreadsLoseNoCount) {
    constexpr int kThreads = 8, kRounds = 2000;
    static const CQelString holder("ConnLimitsTest");
    std::atomic<bool> negative{false};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<RuleMatchInfo> open;
            for (int i = 0; i < kRounds; ++i) {
                CZtGlobalHold hold(holder);
                if (open.size() < 3 || (i % 3) != 0) {
                    open.push_back(Conn(t % 2 ? 8 : 9, (i % 2) ? "free" : "other"));
                    if (m_Config->CountConnection(open.back(), false) != 0) {
                        open.pop_back();
                        ++refused;
                    }
                } else {
                    m_Config->UncountConnection(open.front(), "done");
                    open.erase(open.begin());
                }
                int32_t count = 0, users = 0;
                m_Config->GetRuleConnCounters("free", &count, nullptr, nullptr, &users);
                if (count < 0 || users < 0)
                    negative = true;
            }
            CZtGlobalHold hold(holder);
            for (RuleMatchInfo& m : open)
                m_Config->UncountConnection(m, "end");
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_FALSE(negative);
    EXPECT_EQ(refused, 0);
    for (const char* rule : {"free", "other"}) {
        int32_t count = -1, users = -1;
        ASSERT_TRUE(m_Config->GetRuleConnCounters(rule, &count, nullptr, nullptr, &users)) << rule;
        EXPECT_EQ(count, 0) << rule;
        EXPECT_EQ(users, 0) << rule;
    }
    for (int32_t user : {8, 9}) {
        int32_t count = -1;
        ASSERT_TRUE(m_Config->GetConnLimit(user, &count));
        EXPECT_EQ(count, 0) << user;
    }
}

} // namespace
