#pragma once
// CZTIrcFilter: the IRC filter, made for a rule whose filter is "IRC". In
// both directions it looks for CTCP DCC SEND and DCC CHAT requests,
// rewrites the address and port they announce when address translation
// requires it, and registers the announced connection as an expected
// connection that the engine lets through with the "IRC-Data" rule. Two
// local clients that offer DCC to each other through an outside server are
// sent to each other's real addresses. A request whose connection cannot be
// registered is dropped; every other line passes unchanged.
//
// The local client may offer only its own address and a port of 1024 or
// more: an outside host that connects to the announced endpoint is let in to
// that endpoint only. An offer from outside is registered for the address
// and port it names, and the local client's connection there is judged by
// the rules like any other (it gets no rule of its own).

#include "service/tcpfilter/ZTTcpFilterBaseT.h"
#include "service/tcpfilter/irc/DccLine.h"
#include "service/tcpfilter/irc/IrcPairData.h"

class CZTIrcFilter : public CZTTcpFilterBaseT<CZTIrcFilter, CIrcPairData> {
public:
    using Base = CZTTcpFilterBaseT<CZTIrcFilter, CIrcPairData>;
    // The processors work only while the output has more room than this.
    static constexpr int32_t kReserve = 1066;

    CZTIrcFilter(CZtFilterSockThread* thread, uint32_t ip, int32_t port, CTcpConnInfo2* record);
    explicit CZTIrcFilter(CZTIrcFilter* serverSide) : Base(serverSide) {}

    bool ProcessClientData() override { return ProcessLines(false); }
    bool ProcessServerData() override { return ProcessLines(true); }
    int32_t Notify_Error2() override;
    bool GetSecondaryRule(const CTcpHashKey& key, RuleMatchInfo& rule, const CQelString& adapter) override;

    // serverToClient: the lines come from the server.
    bool ProcessLines(bool serverToClient);
    // Registers the connection a DCC request announces at *ip:*port and
    // writes back the address and port to announce: 0, or -1 when refused.
    int32_t ProcessDcc(CIrcPairData* data, uint32_t* ip, uint16_t* port, bool serverToClient);
};
