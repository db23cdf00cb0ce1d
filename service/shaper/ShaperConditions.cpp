// The condition pass of one connection.

#include "service/shaper/ShaperConditions.h"

#include <algorithm>
#include <new>
#include <utility>

#include "foundation/core/QelLogging.h"
#include "foundation/net/QelTcpShaper.h"
#include "platform/Clock.h"
#include "service/shaper/ZTTcpShapersCondition.h"

namespace {

using Expr = CArithmeticExpression;

const CQelString kBlank(" ");

// Binds the connection to the provider for one evaluation.
class CBind {
public:
    CBind(ShaperArithmetics* ctx, IZtShaperConnection* c) : m_Ctx(ctx) {
        m_Ctx->m_Functions.m_pConnection = c;
    }
    ~CBind() { m_Ctx->m_Functions.m_pConnection = nullptr; }
    CBind(const CBind&) = delete;
    CBind& operator=(const CBind&) = delete;

private:
    ShaperArithmetics* m_Ctx;
};

void LogError(ShaperArithmetics* ctx, CZtLogWindow* window, const Expr::sCalkFuncErr& e) {
    uint32_t now = ctx ? ctx->m_Functions.GetTicks() : PlatformTickCount();
    if (window->Allow(now))
        LogPrintf(nullptr, "%S\n", e.FormatCaret("error"));
}

// The condition's truth; errors are logged through the condition window.
bool Evaluate(IZtShaperConnection& connection, ShaperArithmetics* ctx, const CZTTcpShapersCondition& c,
              CZtLogWindow* window, int32_t* code) {
    static CZtLogWindow s_NoContextWindow;
    *code = -1;
    try {
        int64_t v = 0;
        bool b = false;
        if (ctx) {
            CBind bind(ctx, &connection);
            *code = ctx->m_Expression.Calculate(c.m_Condition, &v, &b, kShaperConditionCacheSize);
        }
        if (*code == eArithInteger)
            return v != 0;
        if (*code == eArithBool || *code == eArithBreak)
            return b;
        if (c.m_Condition.Trim(true, true, kBlank).Length() == 0)
            return false;
        Expr::sCalkFuncErr e;
        e.m_Message = CQelString::Format(
            "unexpected result type(%d) or error is returned for expression calculation", *code);
        e.m_Position = -1;
        e.m_ExpressionText = c.m_Condition;
        throw e;
    } catch (const Expr::sCalkFuncErr& e) {
        LogError(ctx, window ? window : &s_NoContextWindow, e);
    } catch (...) {
    }
    return false;
}

// Re-evaluates one limit text; a result that is not an integer, or an error,
// leaves the limit as it was.
void EvaluateLimit(IZtShaperConnection& connection, ShaperArithmetics* ctx, const CQelString& text,
                   int32_t* limit, CZtLogWindow* window) {
    try {
        CBind bind(ctx, &connection);
        int64_t v = *limit;
        bool b = false;
        if (ctx->m_Expression.Calculate(text, &v, &b, kShaperConditionCacheSize) == eArithInteger)
            *limit = CZTTcpShapersCondition::SaturateLimit(v);
    } catch (const Expr::sCalkFuncErr& e) {
        LogError(ctx, window, e);
    } catch (...) {
    }
}

void ApplyLimits(IZtShaperConnection& connection, const CZTTcpShapersCondition& c, CZtShaperLimitMemo* memo) {
    CQelTcpLLShaper* sendLink = connection.SendRootLink();
    CQelTcpLLShaper* recvLink = connection.RecvRootLink();
    CQelTcpShaper* send = sendLink ? sendLink->m_Shaper : nullptr;
    CQelTcpShaper* recv = recvLink ? recvLink->m_Shaper : nullptr;
    switch (c.m_ConditionType) {
    case CZTTcpShapersCondition::eSetConnectionSpeedLimit:
        connection.SetConnectionSpeed(c.m_CSMaxSpeed, c.m_CRMaxSpeed, -1);
        if (memo) {
            memo->Touched(connection.GetSendLink());
            memo->Touched(connection.GetRecvLink());
        }
        break;
    case CZTTcpShapersCondition::eSetShaperConnectionsSpeedLimit:
    case CZTTcpShapersCondition::eRecursiveSetConnectionSpeedLimit: {
        bool recursive = c.m_ConditionType == CZTTcpShapersCondition::eRecursiveSetConnectionSpeedLimit;
        for (auto [shaper, limit] : {std::pair{send, c.m_CSMaxSpeed}, std::pair{recv, c.m_CRMaxSpeed}}) {
            if (!shaper)
                continue;
            if (memo)
                memo->SetConnectionSpeedLimit(shaper, limit, recursive);
            else
                shaper->SetConnectionSpeedLimit(limit, recursive);
        }
        break;
    }
    case CZTTcpShapersCondition::eSetParentShaperSpeedLimit:
        // "unchanged" keeps the parent's speed; any other negative value is unlimited
        if (send && recv && send->m_Shaper && recv->m_Shaper) {
            if (c.m_CSMaxSpeed != -2)
                send->m_Shaper->SetSpeed(c.m_CSMaxSpeed, 0);
            if (c.m_CRMaxSpeed != -2)
                recv->m_Shaper->SetSpeed(c.m_CRMaxSpeed, 0);
        }
        break;
    default:
        break;
    }
}

// Moves the connection's links to the pair named by the condition; true when moved.
bool Jump(IZtShaperConnection& connection, const CZTTcpShapersCondition& c, CQelShaperTrees* trees) {
    if (!trees)
        return false;
    CQelTcpShaper *send = nullptr, *recv = nullptr;
    trees->GetShaperPair(c.m_JumpTo, connection.GetUserId(), &send, &recv);
    if (!send || !recv)
        return false;
    CQelTcpLLShaper* sendLink = connection.SendRootLink();
    CQelTcpLLShaper* recvLink = connection.RecvRootLink();
    for (CQelTcpLLShaper* link : {sendLink, recvLink})
        if (link->m_Shaper)
            link->m_Shaper->RemoveConnection(link);
    send->AddConnection(sendLink);
    recv->AddConnection(recvLink);
    connection.RestartSinceAttachedHistory();
    return true;
}

} // namespace

void ApplyShaperConditions(IZtShaperConnection& connection, CQelTcpShaper* shaper, CQelShaperTrees& trees) {
    ApplyShaperConditions(connection, shaper, ShaperArithmetics::Of(trees), &trees);
}

void ApplyShaperConditions(IZtShaperConnection& connection, CQelTcpShaper* shaper, ShaperArithmetics* ctx,
                           CQelShaperTrees* trees) {
    if (!shaper)
        return;
    CZtShaperMatchState& state = connection.GetMatchState();
    try {
        if (!state.m_RegExpResults)
            state.m_RegExpResults = std::make_unique<CZtShaperMatchState::Table>(16);
        if (!state.m_RegExpResultsPass)
            state.m_RegExpResultsPass = std::make_unique<CZtShaperMatchState::Table>(16);
    } catch (...) {
        return;
    }
    CZtShaperLimitMemo* memo = ctx ? &ctx->m_LimitMemo : nullptr;
    if (memo)
        memo->BeginPass(trees);
    // the results of this pass start empty, sized for those of the last one
    // (with room to spare, so that a pass like the last one neither grows it nor resizes it)
    uint64_t need = 2 * state.m_RegExpResults->GetCount() + 2;
    uint64_t threshold = state.m_RegExpResultsPass->GetThreshold();
    state.m_RegExpResultsPass->RemoveAll(threshold < need || threshold > 4 * need ? need : 0);

    for (CQelTcpShaper::Condition* item = shaper->m_Conditions.GetHead(); item;
         item = shaper->m_Conditions.GetNext(item)) {
        auto* c = dynamic_cast<CZTTcpShapersCondition*>(item);
        if (!c)
            continue;
        int32_t code = -1;
        if (!Evaluate(connection, ctx, *c, ctx ? &ctx->m_ConditionWindow : nullptr, &code))
            continue;
        if (c->m_ConditionType >= CZTTcpShapersCondition::eSetConnectionSpeedLimit) {
            if (ctx) {
                EvaluateLimit(connection, ctx, c->m_CSMaxSpeedText, &c->m_CSMaxSpeed,
                              &ctx->m_SendLimitWindow);
                EvaluateLimit(connection, ctx, c->m_CRMaxSpeedText, &c->m_CRMaxSpeed,
                              &ctx->m_RecvLimitWindow);
            }
            ApplyLimits(connection, *c, memo);
        }
        if (c->m_JumpTo.Length() > 0 && Jump(connection, *c, trees)) {
            if (memo)
                memo->Clear();
            break;
        }
        if (code == eArithBreak)
            break;
    }
    // the results used now serve the next pass; the others go
    state.m_RegExpResults.swap(state.m_RegExpResultsPass);
}
