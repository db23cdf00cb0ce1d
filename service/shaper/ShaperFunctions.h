#pragma once
// CShaperFunctions: the function provider of the shaper conditions. It
// answers the sixteen functions and five value names that a condition may
// use, for the connection bound to it during one evaluation: rule and shaper
// counters, the connection's rates and traffic from its histories, wildcard
// matches of its URL and host name, shared variables, and printf lines for
// the service log.

#include <cstdint>

#include "foundation/core/QelString.h"
#include "foundation/core/QelUnivHash_New.h"
#include "service/shaper/ArithmeticExpression.h"
#include "service/shaper/ZtShaperConnection.h"

class CQelTcpShaper;

// The process-wide variables of setvar and getvar, keyed by the name exactly
// as written; they live as long as the process.
CQelUnivHash_New<CQelString, sArithmeticResult>& ShaperVariables();

// A window that lets through the events of its first 500 ms in every 10 s.
class CZtLogWindow {
public:
    // Restarts the window when 10000 ms or more passed since its start; true
    // when now lies at most 500 ms after the start.
    bool Allow(uint32_t now) {
        if (now - m_Start >= 10000)
            m_Start = now;
        return now - m_Start <= 500;
    }
    uint32_t m_Start = 0;
};

class CShaperFunctions : public CArithmeticExpression::CFuncCaller {
public:
    using ArgTable = CArithmeticExpression::ArgTable;

    int32_t CallFunction(int32_t index, const CQelString& name, const ArgTable& rawArgs,
                         const ArgTable& lowerArgs, int32_t evalIndex, int32_t argCount, int64_t* intResult,
                         bool* boolResult, bool check, CArithmeticExpression* expression) override;
    int32_t GetValue(int32_t index, const CQelString& name, int64_t* intResult, bool* boolResult, bool check,
                     CArithmeticExpression* expression) override;
    int32_t OnCallFunction(int32_t index, const CQelString& name, const ArgTable& rawArgs,
                           const ArgTable& lowerArgs, int32_t evalIndex, int32_t argCount, int64_t* intResult,
                           bool* boolResult, bool check, CArithmeticExpression* expression) override;
    int32_t OnGetValue(int32_t index, const CQelString& name, int64_t* intResult, bool* boolResult,
                       bool check, CArithmeticExpression* expression) override;
    uint32_t GetTicks() override { return m_pTickSource(); }

    // The connection functions, for a bound connection.
    int32_t CallShaperFunction(const CQelString& name, const ArgTable& rawArgs, const ArgTable& lowerArgs,
                               int32_t evalIndex, int32_t argCount, int64_t* intResult, bool* boolResult,
                               CArithmeticExpression* expression);

    // The connection being evaluated; null outside an evaluation.
    IZtShaperConnection* m_pConnection = nullptr;
    // The configuration's rule counters; null while there are none.
    IZtShaperRuleCounters* m_pRuleCounters = nullptr;
    // The tick count in milliseconds (the system's; tests drive their own).
    uint32_t (*m_pTickSource)() = DefaultTicks;
    // The window of printf lines; forcedprintf is always written.
    CZtLogWindow m_PrintfWindow;

    static uint32_t DefaultTicks();

    // Patterns of url and host as UTF-16, keyed by the argument as written
    // (case-sensitive mode) or lower-cased; converted once, not per pass.
    static constexpr uint64_t kPatternCacheSize = 4096;
    CQelUnivHash_New_KeyIsClass<CQelString, CQelString> m_WidePatterns[2]{
        CQelUnivHash_New_KeyIsClass<CQelString, CQelString>(64),
        CQelUnivHash_New_KeyIsClass<CQelString, CQelString>(64)};

private:
    void Printf(const ArgTable& rawArgs, int32_t evalIndex, int32_t argCount, bool forced,
                CArithmeticExpression* expression);
    int32_t Match(bool url, const ArgTable& rawArgs, const ArgTable& lowerArgs, int32_t evalIndex,
                  int32_t argCount, bool* boolResult);
    int64_t Rate(int32_t which, const ArgTable& lowerArgs, int32_t evalIndex, int32_t argCount);
    CQelTcpShaper* SendTreeShaper();
    CQelString WidePattern(const CQelString& argument, bool insensitive);
};
