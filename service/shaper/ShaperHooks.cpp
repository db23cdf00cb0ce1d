#include "service/shaper/ShaperHooks.h"

#include "service/config/Config.h"
#include "service/config/ConfigHooks.h"
#include "service/config/ConfigValues.h"
#include "service/shaper/ShaperArithmetics.h"
#include "service/shaper/ZTTcpShapersCondition.h"
#include "service/shaper/ZtShaperConnection.h"

namespace {

class CConfigShaperConditions : public IZtShaperConditions {
public:
    CQelTcpShaper::Condition* Create(const CQelXmlNode& element, const CQelString* sources,
                                     const CQelString* replacements, int32_t count) override {
        return ZtCreateShaperCondition(element, sources, replacements, count);
    }
};

class CConfigRuleCounters : public IZtShaperRuleCounters {
public:
    bool GetRuleConnCounters(const CQelString& rule, int32_t* connections, int32_t* limit, uint32_t* lastTick,
                             int32_t* users) override {
        static const CQelString name("CConfigRuleCounters::GetRuleConnCounters()");
        CZtGlobalHold hold(name);
        return g_pConfig && g_pConfig->GetRuleConnCounters(rule, connections, limit, lastTick, users);
    }
};

CConfigShaperConditions g_Conditions;
CConfigRuleCounters g_RuleCounters;

} // namespace

ShaperArithmetics* ZtInstallShaperHooks(CQelShaperTrees& trees) {
    CZtGlobalHold hold(CQelString("ZtInstallShaperHooks()"));
    ZtConfigHooks().m_pShaperConditions = &g_Conditions;
    ShaperArithmetics* ctx = ShaperArithmetics::Install(trees);
    if (ctx)
        ctx->m_Functions.m_pRuleCounters = &g_RuleCounters;
    return ctx;
}
