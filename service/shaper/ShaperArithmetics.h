#pragma once
// ShaperArithmetics: the one expression context of the shaper conditions,
// kept by the shaper thread as its user object: the shaper function provider
// and the expression object that uses it (full evaluation off), with the
// sixteen function names and five value names registered. It also holds the
// log windows of the condition pass, one per kind of failure.

#include <cstdint>

#include "foundation/net/QelShaperTrees.h"
#include "service/shaper/ArithmeticExpression.h"
#include "service/shaper/ShaperFunctions.h"
#include "service/shaper/ShaperLimitMemo.h"

class ShaperArithmetics : public CQelShaperTrees::UserObject {
public:
    // Registers the names and lists them in the service log.
    ShaperArithmetics();
    ~ShaperArithmetics() override = default;
    ShaperArithmetics(const ShaperArithmetics&) = delete;
    ShaperArithmetics& operator=(const ShaperArithmetics&) = delete;

    // The context riding on the shaper trees, created and stored there when
    // the trees have no user object yet (the service's start-up); null when
    // the trees carry an object of another kind.
    static ShaperArithmetics* Install(CQelShaperTrees& trees);
    static ShaperArithmetics* Of(const CQelShaperTrees& trees);

    CShaperFunctions m_Functions;
    CArithmeticExpression m_Expression{&m_Functions, 0};

    // Failures of the condition pass reach the log through these windows.
    CZtLogWindow m_ConditionWindow;
    CZtLogWindow m_SendLimitWindow;
    CZtLogWindow m_RecvLimitWindow;
    // Shaper-wide limits within one pass of the shaper thread.
    CZtShaperLimitMemo m_LimitMemo;
};
