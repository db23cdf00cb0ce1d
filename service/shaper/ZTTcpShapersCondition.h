#pragma once
// CZTTcpShapersCondition: one condition of a shaper, built from a "Shaper"
// element of type "Condition" of the configuration with the shaper macros
// applied. Once a second every connection of the shaper evaluates the list
// (ShaperConditions.h); a true condition may set speed limits, move the
// connection to another shaper pair, or stop the list. Conditions carry no
// per-connection state; only the two limits change, overwritten by every
// evaluation. Objects live in the condition node pool.

#include <cstddef>
#include <cstdint>

#include "foundation/core/QelString.h"
#include "foundation/core/QelXmlNode.h"
#include "foundation/net/QelTcpShaper.h"

class CZTTcpShapersCondition : public CQelTcpShaper::Condition {
public:
    enum : int32_t {
        eNone = -1,
        eJump = 0,
        eSetConnectionSpeedLimit = 1,
        eSetShaperConnectionsSpeedLimit = 2,
        eRecursiveSetConnectionSpeedLimit = 3,
        eSetParentShaperSpeedLimit = 4,
    };

    // From the configuration element, with macroCount macros (every
    // occurrence of macroSources[i] becomes macroReplacements[i], in order)
    // applied to the condition and the two limit texts.
    CZTTcpShapersCondition(const CQelXmlNode& element, const CQelString* macroSources,
                           const CQelString* macroReplacements, int32_t macroCount);
    // Kind, texts, target and limits; the copy is in no list.
    CZTTcpShapersCondition(const CZTTcpShapersCondition& other);
    CZTTcpShapersCondition& operator=(const CZTTcpShapersCondition&) = delete;
    ~CZTTcpShapersCondition() override = default;

    // A copy from the condition pool, null when the pool gives no memory.
    Condition* Clone() override;

    // The condition pool; null when no memory is had.
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block) noexcept;
    // Conditions alive in the pool, for tests.
    static int64_t PoolCount();

    // A limit as the 32-bit field holds it: values beyond its range saturate.
    static int32_t SaturateLimit(int64_t value);

    int32_t m_ConditionType = eNone;
    CQelString m_Condition;
    CQelString m_JumpTo;
    int32_t m_CSMaxSpeed = -1; // bytes per second for the link under the send root; -1 none, -2 unchanged
    int32_t m_CRMaxSpeed = -1; // the same under the receive root
    CQelString m_CSMaxSpeedText;
    CQelString m_CRMaxSpeedText;
};

// One condition from a "Shaper" element of type "Condition", from the pool;
// null when the pool gives no memory. The configuration's condition factory
// hook answers with it.
CQelTcpShaper::Condition* ZtCreateShaperCondition(const CQelXmlNode& element, const CQelString* macroSources,
                                                  const CQelString* macroReplacements, int32_t macroCount);

// Builds the condition list of one shaper from the "Shaper" children of type
// "Condition" of its element, in document order, and hands it to the shaper;
// the number of conditions given. For the configuration's shaper trees.
int32_t ZtSetShaperConditions(CQelTcpShaper* shaper, const CQelXmlNode& shaperElement,
                              const CQelString* macroSources, const CQelString* macroReplacements,
                              int32_t macroCount);
