// The adapter over the filter base's members, with a stand-in that has them:
// order, links, history, the wide texts (with their closing zero unit, as the
// filter base makes them) and the rule's user id; the pass run through it.

#include "service/shaper/ZtFilterShaperConnection.h"

#include <gtest/gtest.h>

#include <tuple>

#include "foundation/net/QelShaperTrees.h"
#include "service/shaper/ShaperArithmetics.h"
#include "service/shaper/ShaperConditions.h"
#include "service/shaper/ZTTcpShapersCondition.h"
#include "service/shaper/tests/FakeShaperConnection.h"

namespace {

struct SRule {
    int32_t UserId = 0;
};
struct SInfo {
    SRule m_Rule;
};

// The members of the filter base that the adapter reads, by the same names.
struct SFilterStandIn : CQelShaperClient {
    SFilterStandIn() {
        const int32_t sizes[4] = {120, 120, 120, 183};
        m_History.Create(sizes, 0, 0);
    }
    void RestartRateHistory(bool secondPairOnly) {
        ++m_Restarts;
        m_History.Restart(secondPairOnly, 0, 0);
    }
    int32_t SetConnectionSpeed(int32_t first, int32_t second, int32_t fixed) {
        ++m_SpeedCalls;
        m_SendShaper.SetMaxSpeedLimit(m_ShaperOrder != 0 ? first : second, fixed);
        m_RecvShaper.SetMaxSpeedLimit(m_ShaperOrder != 0 ? second : first, fixed);
        return 2;
    }
    void SetUrl(const char* url) {
        m_WideUrl = CQelString::Utf8ToUnicode(url, true);
        m_LowerWideUrl = CQelString::Utf8ToUnicode(CQelString(url).ToLower(65001), true);
    }

    int32_t m_ShaperOrder = 1;
    CQelTcpLLShaper m_SendShaper{this};
    CQelTcpLLShaper m_RecvShaper{this};
    CQelSocketRateHistory m_History;
    CQelString m_WideUrl, m_LowerWideUrl, m_WideHost, m_LowerWideHost;
    SInfo m_Info;
    SInfo* m_pInfo = &m_Info;
    int m_Restarts = 0, m_SpeedCalls = 0;
};

TEST(ZtFilterShaperConnection, ReadsTheFilterMembersAndRunsThePass) {
    CLogCapture log;
    CQelShaperTrees trees;
    ShaperArithmetics* ctx = ShaperArithmetics::Install(trees);
    ctx->m_Functions.m_pTickSource = FakeTicks;
    CLogCapture::Lines().clear(); // the start-up listing
    for (CQelTcpShaper* root : {trees.m_pSendRoot, trees.m_pRecvRoot}) {
        root->AddChild(new CQelTcpShaper(CQelString("p"), 1.0, -1));
        root->AddChild(new CQelTcpShaper(CQelString("q"), 1.0, -1));
    }
    CQelTcpShaper* p = trees.m_pSendRoot->FindChildByName("p");
    SFilterStandIn filter;
    filter.m_Info.m_Rule.UserId = 9;
    filter.SetUrl("http://Example.com/A.ISO");
    CZtFilterShaperConnection<SFilterStandIn> conn(&filter);
    p->AddConnection(&filter.m_SendShaper);
    trees.m_pRecvRoot->FindChildByName("p")->AddConnection(&filter.m_RecvShaper);
    EXPECT_EQ(conn.GetUserId(), 9);
    EXPECT_EQ(conn.GetUrlWide(false).Length(), filter.m_WideUrl.Length() - 2) << "without the zero unit";

    CQelDListAD<CQelTcpShaper::Condition> list;
    for (auto [text, type, jump] : {std::tuple{"url(\"*.ISO\") && url(incasesensitive, \"*.iso\")",
                                               "SetConnectionSpeedLimit", (const char*)nullptr},
                                    std::tuple{"true", "Jump", "q"}}) {
        CQelXmlNode e(CQelXmlNode::eKindElement, "Shaper");
        e.SetAttribute("Condition", text);
        e.SetAttribute("ConditionType", type);
        e.SetAttribute("CSMaxSpeed", "5000");
        e.SetAttribute("CRMaxSpeed", "unchanged");
        if (jump)
            e.SetAttribute("JumpTo", jump);
        list.AddTail(new CZTTcpShapersCondition(e, nullptr, nullptr, 0));
    }
    p->SetConditions(list, true);
    ApplyShaperConditions(conn, p, trees);
    EXPECT_EQ(filter.m_SpeedCalls, 1) << "own limits go through the filter's SetConnectionSpeed";
    EXPECT_EQ(filter.m_SendShaper.m_MaxSpeedLimit, 1000);
    EXPECT_EQ(filter.m_SendShaper.m_Shaper, trees.m_pSendRoot->FindChildByName("q"));
    EXPECT_EQ(filter.m_Restarts, 1);
    EXPECT_TRUE(CLogCapture::Lines().empty());
}

} // namespace
