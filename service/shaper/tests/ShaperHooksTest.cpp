// The shaper's hooks in the configuration store: the store's "Shaper"
// conditions are made by the condition factory of the expression language,
// and the context's rule functions read the store's per-rule counters.

#include "service/shaper/ShaperHooks.h"

#include "foundation/net/QelSocketsLibrary.h"
#include "service/config/ConfigValues.h"
#include "service/config/tests/ConfigTestSupport.h"
#include "service/shaper/ShaperArithmetics.h"
#include "service/shaper/ZTTcpShapersCondition.h"

namespace {

class ShaperHooks : public CConfigTest {};

TEST_F(ShaperHooks, StoreMakesConditionsAndServesRuleCounters) {
    CQelSocketsLibrary library;
    g_pQelSocketsLibrary = &library;
    static const CQelString holder("ShaperHooksTest");
    CZtGlobalHold hold(holder);
    ShaperArithmetics* ctx = ZtInstallShaperHooks(library.ShaperThread());
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ZtInstallShaperHooks(library.ShaperThread()), ctx) << "installing again keeps the context";
    ASSERT_NE(ctx->m_Functions.m_pRuleCounters, nullptr);

    auto config = Apply(R"(<Config><Rules><Rule Name="r" ConnLimit="3"/></Rules>
      <ShapersMacros><Macro Source="LIMIT" ReplaceBy="5000"/></ShapersMacros>
      <ShapersLists><Shaper Type="General" Name="web">
        <Shaper Type="Condition" Condition="time() >= 0" ConditionType="SetConnectionSpeedLimit"
                CSMaxSpeed="LIMIT" CRMaxSpeed="unchanged"/>
      </Shaper></ShapersLists></Config>)");
    g_pConfig = config.get();
    for (CQelTcpShaper* root : {library.ShaperThread().m_pSendRoot, library.ShaperThread().m_pRecvRoot}) {
        CQelTcpShaper* web = root->FindChildByName("web");
        ASSERT_NE(web, nullptr);
        ASSERT_EQ(web->ConditionCount(), 1);
        auto* c = dynamic_cast<CZTTcpShapersCondition*>(web->m_Conditions.GetHead());
        ASSERT_NE(c, nullptr) << "made by the expression language's factory";
        EXPECT_EQ(c->m_CSMaxSpeed, 5000) << "macros substituted";
    }

    RuleMatchInfo m;
    m.UserId = 8;
    m.RuleName = "r";
    EXPECT_EQ(config->CountConnection(m, false), 0);
    int32_t count = 0, limit = 0, users = 0;
    ASSERT_TRUE(ctx->m_Functions.m_pRuleCounters->GetRuleConnCounters("r", &count, &limit, nullptr, &users));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(limit, 3);
    EXPECT_EQ(users, 1);
    EXPECT_FALSE(
        ctx->m_Functions.m_pRuleCounters->GetRuleConnCounters("nosuch", &count, &limit, nullptr, &users));
    config->UncountConnection(m, "closed");
    g_pConfig = nullptr;
    EXPECT_FALSE(ctx->m_Functions.m_pRuleCounters->GetRuleConnCounters("r", &count, &limit, nullptr, &users))
        << "no store, no counters";
    config.reset();
    hold.UnLock();
    g_pQelSocketsLibrary = nullptr;
}

} // namespace
