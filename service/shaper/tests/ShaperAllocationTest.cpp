// Evaluating a cached expression, and a whole condition pass over a warm
// connection, allocate nothing from the heap: the program counts every
// operator new and malloc while a check runs.

#include <gtest/gtest.h>

#include <string>

#include "foundation/net/QelShaperTrees.h"
#include "service/shaper/ShaperArithmetics.h"
#include "service/shaper/ShaperConditions.h"
#include "service/shaper/tests/FakeShaperConnection.h"
#include "service/shaper/tests/TypicalConditions.h"
#include "service/shaper/tests/CountingAllocator.h"

namespace {

TEST(ShaperAllocation, CachedEvaluationAllocatesNothing) {
    ShaperArithmetics ctx;
    const char* const texts[] = {
        "1 + 2 * 3 - (4 << 2) / 7 % 3", "true && (5 > 3 ? 10 kb : 2 mb) == 10240 || false",
        "1h30m + 1 12:00:00 > 2 ? unlimited : unchanged", "getvar(a) == 0 - 1 ? 7 : 1 / 0"};
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        CQelString text(t);
        int64_t v = 0;
        bool b = false;
        int32_t first = ctx.m_Expression.Calculate(text, &v, &b, 100);
        ASSERT_GE(first, 0);
        int32_t again = -5;
        EXPECT_EQ(AllocationsOf([&] {
                      for (int i = 0; i < 100; ++i)
                          again = ctx.m_Expression.Calculate(text, &v, &b, 100);
                  }),
                  0);
        EXPECT_EQ(again, first);
    }
}

TEST(ShaperAllocation, WarmConditionPassAllocatesNothing) {
    CLogCapture log;
    CQelShaperTrees trees;
    ShaperArithmetics* ctx = ShaperArithmetics::Install(trees);
    ctx->m_Functions.m_pTickSource = FakeTicks;
    CLogCapture::Lines().clear(); // the start-up listing
    CFakeRuleCounters counters;
    counters.m_Rules["web"] = {150, 3};
    ctx->m_Functions.m_pRuleCounters = &counters;
    auto* send = new CQelTcpShaper(CQelString("p"), 1.0, -1);
    auto* recv = new CQelTcpShaper(CQelString("p"), 1.0, -1);
    trees.m_pSendRoot->AddChild(send);
    trees.m_pRecvRoot->AddChild(recv);
    SetTypicalConditions(send);
    CFakeShaperConnection conn;
    conn.m_Url = "http://download.example.com/big.iso";
    conn.m_Host = "download.Example.com";
    send->AddConnection(&conn.m_Send);
    recv->AddConnection(&conn.m_Recv);
    for (int i = 0; i < 20; ++i)
        conn.Second(100000, 5000);
    for (int i = 0; i < 3; ++i)
        ApplyShaperConditions(conn, send, trees); // compile, fill the tables and pools
    for (const std::string& line : CLogCapture::Lines())
        ADD_FAILURE() << "a typical condition failed: " << line;
    EXPECT_EQ(AllocationsOf([&] {
                  for (int i = 0; i < 100; ++i)
                      ApplyShaperConditions(conn, send, trees);
              }),
              0);
    EXPECT_EQ(conn.m_Send.m_MaxSpeedLimit, 1048576 / 5) << "the url condition applied";
}

} // namespace
