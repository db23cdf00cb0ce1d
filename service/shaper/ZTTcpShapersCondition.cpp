// Shaper conditions: construction from the configuration element with the
// macros applied, copies, and the condition node pool.

#include "service/shaper/ZTTcpShapersCondition.h"

#include <climits>

#include "foundation/core/QelDList.h"
#include "foundation/core/QelGlobalLocks.h"
#include "foundation/core/QelNodePool.h"

namespace {

using CConditionPool = CQelNodePool<sizeof(CZTTcpShapersCondition)>;
CConditionPool* g_ConditionPool = nullptr;
int64_t g_ConditionCount = 0;

const char* const kKinds[] = {"Jump", "SetConnectionSpeedLimit", "SetShaperConnectionsSpeedLimit",
                              "RecursiveSetConnectionSpeedLimit", "SetParentShaperSpeedLimit"};

// A leading decimal integer; -1 when the text does not begin with a digit.
// (Only the first evaluation's start value: the pass evaluates the texts.)
int32_t LeadingLimit(const CQelString& text) {
    const char* p = text.CStr();
    int32_t n = text.Length(), i = 0;
    if (i >= n || p[i] < '0' || p[i] > '9')
        return -1;
    int64_t v = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i)
        if (v <= INT64_MAX / 10 - 10)
            v = v * 10 + (p[i] - '0');
    return CZTTcpShapersCondition::SaturateLimit(v);
}

} // namespace

int32_t CZTTcpShapersCondition::SaturateLimit(int64_t value) {
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return int32_t(value);
}

void* CZTTcpShapersCondition::operator new(size_t) noexcept {
    try {
        CQelGlobalLockScope lock;
        void* block = CConditionPool::AllocNodeCreate(&g_ConditionPool, false);
        if (block)
            ++g_ConditionCount;
        return block;
    } catch (...) {
        return nullptr;
    }
}

void CZTTcpShapersCondition::operator delete(void* block) noexcept {
    if (!block)
        return;
    CQelGlobalLockScope lock;
    --g_ConditionCount;
    CConditionPool::FreeNode(g_ConditionPool, block, &g_ConditionPool);
}

int64_t CZTTcpShapersCondition::PoolCount() {
    CQelGlobalLockScope lock;
    return g_ConditionCount;
}

CZTTcpShapersCondition::CZTTcpShapersCondition(const CQelXmlNode& element, const CQelString* macroSources,
                                               const CQelString* macroReplacements, int32_t macroCount) {
    m_Condition = element.GetAttribute("Condition");
    CQelString kind = element.GetAttribute("ConditionType");
    m_CSMaxSpeedText = element.GetAttribute("CSMaxSpeed");
    m_CRMaxSpeedText = element.GetAttribute("CRMaxSpeed");
    for (int32_t i = 0; i < macroCount; ++i) {
        m_Condition.Replace(macroSources[i], macroReplacements[i]);
        m_CSMaxSpeedText.Replace(macroSources[i], macroReplacements[i]);
        m_CRMaxSpeedText.Replace(macroSources[i], macroReplacements[i]);
    }
    for (int32_t k = 0; k < int32_t(std::size(kKinds)); ++k) {
        if (kind == kKinds[k]) {
            m_ConditionType = k;
            break;
        }
    }
    if (m_ConditionType >= eSetConnectionSpeedLimit) {
        m_CSMaxSpeed = LeadingLimit(m_CSMaxSpeedText);
        m_CRMaxSpeed = LeadingLimit(m_CRMaxSpeedText);
    }
    if (m_ConditionType >= eJump)
        m_JumpTo = element.GetAttribute("JumpTo");
}

CZTTcpShapersCondition::CZTTcpShapersCondition(const CZTTcpShapersCondition& other)
    : Condition(), m_ConditionType(other.m_ConditionType), m_Condition(other.m_Condition),
      m_JumpTo(other.m_JumpTo), m_CSMaxSpeed(other.m_CSMaxSpeed), m_CRMaxSpeed(other.m_CRMaxSpeed),
      m_CSMaxSpeedText(other.m_CSMaxSpeedText), m_CRMaxSpeedText(other.m_CRMaxSpeedText) {}

CQelTcpShaper::Condition* CZTTcpShapersCondition::Clone() {
    return new CZTTcpShapersCondition(*this);
}

CQelTcpShaper::Condition* ZtCreateShaperCondition(const CQelXmlNode& element, const CQelString* macroSources,
                                                  const CQelString* macroReplacements, int32_t macroCount) {
    return new CZTTcpShapersCondition(element, macroSources, macroReplacements, macroCount);
}

int32_t ZtSetShaperConditions(CQelTcpShaper* shaper, const CQelXmlNode& shaperElement,
                              const CQelString* macroSources, const CQelString* macroReplacements,
                              int32_t macroCount) {
    CQelDListAD<CQelTcpShaper::Condition> list;
    int32_t count = 0;
    for (CQelXmlNode c = shaperElement.GetFirstChild(); !c.IsNull(); c = c.GetNextSibling()) {
        if (c.GetName() != "Shaper" || c.GetAttribute("Type") != "Condition")
            continue;
        if (CQelTcpShaper::Condition* condition =
                ZtCreateShaperCondition(c, macroSources, macroReplacements, macroCount)) {
            list.AddTail(condition);
            ++count;
        }
    }
    shaper->SetConditions(list, true);
    return count;
}
