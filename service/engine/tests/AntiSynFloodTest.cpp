// The anti-SYN-flood table as one table of scripted cases on an injected
// tick clock: the per-address limit, the address and connection totals, the
// gateway-wide block (its start, refusals while it lasts, its end only when
// both totals are below their limits), tick 0, the wrap of the tick count and
// the release of counts.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "platform/Clock.h"
#include "service/config/EngineSwitches.h"
#include "service/engine/tcp/AntiSynFlood.h"
#include "service/engine/tests/FakeDevice.h"

namespace {

constexpr uint32_t kA = 0x0A000001, kB = 0x0A000002, kC = 0x0A000003;
constexpr uint32_t kMany = 0xC0A80000; // first of a run of addresses
constexpr const char* kReleased = "First connection is released from anti-syn blocking for IP=";

enum EOp {
    eAdd,       // n Adds of one address, each answering ok
    eAddEach,   // one Add to each of n addresses from ip on, each answering ok
    eRem,       // n Rems of one address, each answering ok
    eWait,      // the clock moves n ms
    eAt,        // the tick count reads ip
    eState,     // n addresses, total ip, block left left ms (-1: IsBlocked false)
    eCount,     // CountOf(ip) is n
    eBlockTick, // the stored block start is ip
    eLogged,    // whether a release line was logged since the last check (ok)
};

struct Step {
    EOp op;
    uint32_t ip = 0;
    int32_t n = 1;
    bool ok = true;
    int32_t left = -1;
};

Step Add(uint32_t ip, int32_t n, bool ok) {
    return {eAdd, ip, n, ok};
}
Step AddEach(uint32_t first, int32_t n, bool ok) {
    return {eAddEach, first, n, ok};
}
Step Rem(uint32_t ip, int32_t n, bool ok) {
    return {eRem, ip, n, ok};
}
Step Wait(int32_t ms) {
    return {eWait, 0, ms};
}
Step At(uint32_t tick) {
    return {eAt, tick};
}
Step State(int32_t ips, uint32_t total, int32_t left) {
    return {eState, total, ips, true, left};
}
Step Count(uint32_t ip, int32_t n) {
    return {eCount, ip, n};
}
Step BlockTick(uint32_t tick) {
    return {eBlockTick, tick};
}
Step Logged(bool yes) {
    return {eLogged, 0, 0, yes};
}

struct Limits {
    int32_t perIp, ips, total, blockMs;
};
constexpr Limits kSmall{3, 4, 6, 1000};

struct Case {
    const char* name;
    Limits limits;
    std::vector<Step> steps;
};

const ZtSettings kDefaults;

const Case kCases[] = {
    {"per-address limit refuses without a block",
     kSmall,
     {Add(kA, 3, true), Add(kA, 1, false), State(1, 3, -1), Add(kB, 1, true), State(2, 4, -1),
      Rem(kA, 1, true), Logged(true), Add(kA, 1, true), Count(kA, 3), Rem(kB, 1, true), Logged(false)}},
    {"address limit: a new address starts the block, refused for its time",
     kSmall,
     {AddEach(kMany, 4, true), Add(kA, 1, false), State(4, 4, 1000), Count(kA, -1),
      Add(kMany, 1, false), // also an address already counted
      Wait(999), State(4, 4, 1), Add(kMany, 1, false), Wait(1), State(4, 4, -1),
      Add(kMany, 1, false),                         // time is up, but 4 addresses are still counted
      Rem(kMany, 1, true), Add(kMany + 1, 1, true), // an address fewer: the block ends
      State(3, 4, -1), BlockTick(0)}},
    {"total limit: every further Add starts or keeps a block",
     {10, 10, 6, 1000},
     {Add(kA, 5, true), Add(kB, 1, true), Add(kB, 1, false), State(2, 6, 1000), Add(kC, 1, false), Wait(1000),
      Add(kA, 1, false), State(2, 6, -1), // still 6 in total
      Rem(kA, 1, true), Add(kB, 1, true), State(2, 6, -1), Add(kB, 1, false), State(2, 6, 1000)}},
    {"a block that begins at tick 0 is stored as 0xFFFFFFFF",
     kSmall,
     {At(0), AddEach(kMany, 4, true), Add(kA, 1, false), BlockTick(0xFFFFFFFF), State(4, 4, 999), Wait(999),
      State(4, 4, -1)}},
    {"the block time counts across the wrap of the tick count",
     kSmall,
     {At(0xFFFFFF00), AddEach(kMany, 4, true), Add(kA, 1, false), BlockTick(0xFFFFFF00), Wait(0x200),
      State(4, 4, 1000 - 0x200), Add(kMany, 1, false), Wait(1000 - 0x200), Rem(kMany, 1, true),
      Add(kMany, 1, true), State(4, 4, -1)}},
    {"release: unknown addresses answer false, entries leave at zero",
     kSmall,
     {Rem(kA, 1, false), State(0, 0, -1), Add(kA, 2, true), Add(kB, 1, true), Rem(kA, 2, true), Count(kA, -1),
      Rem(kA, 1, false), State(1, 1, -1), Rem(kB, 1, true), State(0, 0, -1), Logged(false)}},
    {"a negative block time gives no block time, not one of 49 days",
     {3, 4, 6, -1000},
     {AddEach(kMany, 4, true), Add(kA, 1, false), State(4, 4, -1), Rem(kMany, 1, true), Add(kA, 1, true),
      BlockTick(0)}},
    {"defaults: 50 per address, 300 addresses, 500 in total, 180 s",
     {kDefaults.m_MaxSynPerIp, kDefaults.m_MaxSynIps, kDefaults.m_MaxSyns, kDefaults.m_SynBlockTimeMs},
     {Add(kA, 50, true), Add(kA, 1, false), State(1, 50, -1), Rem(kA, 1, true), Logged(true),
      Add(kA, 1, true), AddEach(kMany, 299, true), State(300, 349, -1), Add(kB, 1, false),
      State(300, 349, 180000), Add(kA, 1, false), Wait(179999), State(300, 349, 1), Wait(1),
      State(300, 349, -1), Add(kMany, 1, false), Rem(kMany, 1, true), Add(kMany, 1, true),
      State(300, 349, -1)}},
    {"defaults: 500 connections block an address with a small count",
     {kDefaults.m_MaxSynPerIp, kDefaults.m_MaxSynIps, kDefaults.m_MaxSyns, kDefaults.m_SynBlockTimeMs},
     {AddEach(kMany, 250, true), AddEach(kMany, 250, true), State(250, 500, -1), Add(kMany, 1, false),
      State(250, 500, 180000)}},
};

class AntiSynFloodTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Saved = Settings;
        PlatformSetClock(&m_Clock);
    }
    void TearDown() override {
        PlatformSetClock(nullptr);
        Settings = m_Saved;
    }
    void Run(const Case& c);

    ZtSettings m_Saved;
    CPlatformFakeClock m_Clock;
};

void AntiSynFloodTest::Run(const Case& c) {
    Settings.m_MaxSynPerIp = c.limits.perIp;
    Settings.m_MaxSynIps = c.limits.ips;
    Settings.m_MaxSyns = c.limits.total;
    Settings.m_SynBlockTimeMs = c.limits.blockMs;
    m_Clock.m_Micro = 5'000'000;
    CAntiSynFlood table;
    CLogCapture log;
    int index = 0;
    for (const Step& s : c.steps) {
        SCOPED_TRACE(testing::Message() << "step " << index++);
        switch (s.op) {
        case eAdd:
            for (int32_t i = 0; i < s.n; ++i)
                ASSERT_EQ(table.Add(s.ip), s.ok) << "Add number " << i;
            break;
        case eAddEach:
            for (int32_t i = 0; i < s.n; ++i)
                ASSERT_EQ(table.Add(s.ip + uint32_t(i)), s.ok) << "address " << i;
            break;
        case eRem:
            for (int32_t i = 0; i < s.n; ++i)
                ASSERT_EQ(table.Rem(s.ip), s.ok) << "Rem number " << i;
            break;
        case eWait:
            m_Clock.AdvanceMs(s.n);
            break;
        case eAt:
            m_Clock.m_Micro = int64_t(s.ip) * 1000;
            ASSERT_EQ(PlatformTickCount(), s.ip);
            break;
        case eState: {
            EXPECT_EQ(table.m_nIps, s.n);
            EXPECT_EQ(table.GetCount(), uint64_t(s.n));
            EXPECT_EQ(table.m_nTotal, int32_t(s.ip));
            int32_t left = -7;
            EXPECT_EQ(table.IsBlocked(&left), s.left >= 0);
            EXPECT_EQ(left, s.left >= 0 ? s.left : -7) << "the place is left untouched without a block";
            EXPECT_EQ(table.IsBlocked(), s.left >= 0);
            break;
        }
        case eCount:
            EXPECT_EQ(table.CountOf(s.ip), s.n);
            break;
        case eBlockTick:
            EXPECT_EQ(table.m_BlockTick, s.ip);
            break;
        case eLogged:
            EXPECT_EQ(log.Has(kReleased), s.ok);
            log.Clear();
            break;
        }
        if (testing::Test::HasFatalFailure())
            return;
    }
}

TEST_F(AntiSynFloodTest, Cases) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Run(c);
    }
}

TEST_F(AntiSynFloodTest, ReleaseLineNamesTheAddress) {
    Settings.m_MaxSynPerIp = 1;
    CLogCapture log;
    CAntiSynFlood table;
    ASSERT_TRUE(table.Add(0x0A000105));
    ASSERT_TRUE(table.Rem(0x0A000105));
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0], std::string(kReleased) + "10.0.1.5\n");
}

TEST(AntiSynFloodGlobal, StartsEmpty) {
    EXPECT_EQ(g_AntiSynFlood1.m_nIps, 0);
    EXPECT_EQ(g_AntiSynFlood1.m_nTotal, 0);
    EXPECT_EQ(g_AntiSynFlood1.m_BlockTick, 0u);
    EXPECT_FALSE(g_AntiSynFlood1.IsBlocked());
}

} // namespace
