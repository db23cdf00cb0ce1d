#pragma once
// What the shaper functions and the condition pass need of the rest of the
// service, as small interfaces that the owners install:
// - IZtShaperConnection: one filtered connection (the TCP filter base
//   implements it on the socket that carries the connection's two shapers);
// - IZtShaperRuleCounters: the configuration's per-rule connection counters;
// - CZtShaperMatchState: the pattern-match results a connection keeps between
//   passes (the filter base holds one per connection and hands it out).

#include <cstdint>
#include <memory>

#include "foundation/core/QelString.h"
#include "foundation/core/QelUnivHash_New.h"
#include "foundation/net/QelConnectionInTimeCharacteristics.h"
#include "foundation/net/QelTcpShaper.h"

// The key of one pattern-match result: the subject (a URL or host name) and
// the wildcard pattern, both UTF-16; equal when both texts are equal byte for byte.
struct sRegExpKey {
    CQelString m_Text;
    CQelString m_Pattern;

    uint32_t Hash() const { return m_Text.Hash() * 31u ^ m_Pattern.Hash(); }
    bool operator==(const sRegExpKey& other) const {
        return m_Text == other.m_Text && m_Pattern == other.m_Pattern;
    }
};

// The results used in the previous pass and those used in the current one
// (1 matched, 0 did not); created on the connection's first pass.
class CZtShaperMatchState {
public:
    using Table = CQelUnivHash_New_KeyIsClass<sRegExpKey, int32_t>;

    std::unique_ptr<Table> m_RegExpResults;
    std::unique_ptr<Table> m_RegExpResultsPass;
};

class IZtShaperConnection {
public:
    virtual ~IZtShaperConnection() = default;

    // 1: the send link hangs under the send root and the receive link under
    // the receive root; 0: crossed; -1: the connection carries no shapers.
    virtual int32_t GetShaperOrder() const = 0;
    // The per-connection shapers of the bytes the socket sends and receives.
    virtual CQelTcpLLShaper* GetSendLink() = 0;
    virtual CQelTcpLLShaper* GetRecvLink() = 0;
    // The socket's rate histories; null (or not Exists()) when none were made.
    virtual const CQelSocketRateHistory* GetRateHistory() const = 0;
    // Restarts the since-attached histories from the current byte counts.
    virtual void RestartSinceAttachedHistory() = 0;
    // The current request's URL and host name in UTF-16, as received or
    // lower-cased; empty for connections whose filter records none. Copied
    // under the library's string lock by the implementation.
    virtual CQelString GetUrlWide(bool lowerCase) const = 0;
    virtual CQelString GetHostWide(bool lowerCase) const = 0;
    // The user id of the connection's owner, for per-user shapers.
    virtual int32_t GetUserId() const = 0;
    // The pattern-match tables of this connection.
    virtual CZtShaperMatchState& GetMatchState() = 0;

    // Sets the connection's own limits: first reaches the link under the send
    // root, second the one under the receive root (bytes per second, -1 none,
    // -2 unchanged; fixed as for CQelTcpLLShaper::SetMaxSpeedLimit). Returns
    // how many of the two links are attached.
    virtual int32_t SetConnectionSpeed(int32_t first, int32_t second, int32_t fixed) {
        CQelTcpLLShaper* s = GetSendLink();
        CQelTcpLLShaper* r = GetRecvLink();
        bool straight = GetShaperOrder() != 0;
        s->SetMaxSpeedLimit(straight ? first : second, fixed);
        r->SetMaxSpeedLimit(straight ? second : first, fixed);
        return int32_t(s->IsAttached()) + int32_t(r->IsAttached());
    }

    // The links under the send root and under the receive root.
    CQelTcpLLShaper* SendRootLink() { return GetShaperOrder() != 0 ? GetSendLink() : GetRecvLink(); }
    CQelTcpLLShaper* RecvRootLink() { return GetShaperOrder() != 0 ? GetRecvLink() : GetSendLink(); }
};

class IZtShaperRuleCounters {
public:
    virtual ~IZtShaperRuleCounters() = default;
    // The rule's counter record: current connections, the limit, the tick of
    // the last counted connection, the distinct users with counted
    // connections; false (outputs unchanged) when the rule has none.
    virtual bool GetRuleConnCounters(const CQelString& rule, int32_t* connections, int32_t* limit,
                                     uint32_t* lastTick, int32_t* users) = 0;
};
