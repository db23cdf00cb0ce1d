#include "service/engine/tcp/TcpStages.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "foundation/core/QelXmlDocument.h"
#include "service/config/XmlNames.h"
#include "service/records/base/EngineLog.h"
#include "service/engine/tcp/TcpSetup.h"
#include "service/engine/frame/Arp.h"
#include "service/engine/frame/MibII.h"
#include "service/engine/tcp/TcpFilters.h"

// The congestion-control relays of a rule on the TCP path: the ready relay
// link, the address and port pairs of the relayed sides, the accept side's
// way through the relay's host-only network, and the keys of the relayed
// sides.

namespace ZeTcp {

namespace {

// b. The ready relay link named by the entry, its algorithm's server port
// for this side and the relay's addresses: RelayIp where the relay's
// servers listen, RelayIp2 its host-only address (the connect side takes
// the alternatives when the link has them). False leaves the entry inactive.
bool FindRelay(CCRedirectEntry& e, bool acceptSide, CZeRelayLink* out) {
    std::optional<CZeRelayLink> link = ZeTcpFilters().FindReadyRelay(e.RelayName);
    if (!link)
        return false;
    CQelXmlNode root = link->m_pAlgorithms->GetRootElement();
    if (root.IsNull())
        return false;
    CQelXmlNode f = root.FindChild(ConfigNames.FlowPacing);
    while (!f.IsNull() && !(f.GetAttribute(ConfigNames.FlowPacing_ccName) == e.CcName))
        f = f.GetNextWithSameName();
    if (f.IsNull())
        return false;
    e.RelayIp = link->m_Ip;
    e.RelayIp2 = link->m_HostOnlyIp;
    if (!acceptSide) {
        if (link->m_Ip2)
            e.RelayIp = link->m_Ip2;
        if (link->m_HostOnlyIp2)
            e.RelayIp2 = link->m_HostOnlyIp2;
    }
    CQelString text = f.GetAttribute(acceptSide ? ConfigNames.FlowPacing_AcceptServerPort
                                                : ConfigNames.FlowPacing_ConnectServerPort);
    int port = 0;
    if (text.Length() == 0 || sscanf(text.CStr(), "%d", &port) != 1)
        return false;
    e.RelayPort = uint16_t(port);
    *out = *link;
    return true;
}

} // namespace

// D.8. The congestion-control relays of the rule: the accept-side entry
// steers the client's side to the relay's accept server, the connect-side
// entry sends the server's side through the relay's connect server. False:
// the SYN was answered with an ARP request for the relay's next hop and the
// record deleted.
bool RelayRedirect(CSegment& s, CLock& lock, CTcpConnInfo2* r) {
    RuleMatchInfo& m = r->m_Match;
    const uint32_t D = m.RedirectIpSet ? m.RedirectIp : s.m_Key.ip_b;
    const bool local = D == 0x7F000001;
    for (int side = 0; side < 2; ++side) {
        const bool accept = side == 0;
        CCRedirectEntry& e = accept ? m.CCPrimary : m.CCSecondary;
        if (!accept && local) {
            e = CCRedirectEntry(0);
            continue;
        }
        // a. algorithm and relay: "name\0relay"
        int32_t zero = e.Algorithm.IsNotNull() ? e.Algorithm.ReverseFind('\0') : -1;
        if (zero < 0) {
            e.ReleasePair();
            return true;
        }
        e.CcName = e.Algorithm.Left(zero);
        e.RelayName = e.Algorithm.Mid(zero + 1);
        CZeRelayLink link;
        if (!FindRelay(e, accept, &link))
            continue;
        // c. the pairs
        ZeTcpFilters().InstallRelayPools();
        uint32_t ip = 0;
        uint16_t port = 0;
        if (accept) {
            if (!ZeTcpFilters().AllocRelayPair(EZeRelayWay::eAccept, &ip, &port, r))
                continue;
            e.Take(ip, port);
        } else if (link.m_bProxy) {
            m.CCPrimary.ReleasePair();
            e.TakeForeign(0, 0); // the real destination, once known (admission)
        } else {
            if (!ZeTcpFilters().AllocRelayPair(EZeRelayWay::eConnect, &ip, &port, r))
                continue;
            e.Take(ip, port);
        }
        if (accept) {
            // d. the client's side leaves through the relay's host-only network
            CMibII::RouteRec* route = RouteWithAdapter(e.RelayIp2);
            if (!route) {
                ZeLog(0, "%s\n",
                      CQelString::Format("No route to HostOnlyNetworkIp(%I) for %S/%S FlowPacnig redirect "
                                         "connection - ignoring",
                                         e.RelayIp2, e.CcName, e.RelayName)
                          .CStr());
                e.ReleasePair();
                continue;
            }
            CMibII::NicInfo* nic = route->m_NicInfo;
            e.AdapterIndex = int32_t(nic->m_UserPtr->m_Info.m_AdapterIndex);
            memcpy(e.SrcMac, nic->m_UserPtr->m_Info.m_CurrentMac, 6);
            uint32_t hop = g_MibII.m_hIp2If.count(route->m_NextHop) ? e.RelayIp2 : route->m_NextHop;
            if (!hop)
                hop = e.RelayIp2;
            if (ArpLookup(hop, e.DstMac) == 0) {
                e.NextHop = 0;
            } else if (nic->m_IsWan) {
                delete r; // e goes with it: the request is made from the adapter
                ResolveBySegment(s, lock, nic->m_UserPtr->m_Info.m_AdapterIndex,
                                 nic->m_UserPtr->m_Info.m_CurrentMac, nic->m_Ip, hop);
                return false;
            } else {
                e.NextHop = hop; // resolved by the first frame of key 0
            }
            m.KeepSourceAdapter = 1;
        } else if (!m.RedirectIpSet) {
            // e. the relay's onward connection goes to the destination
            m.RedirectIpSet = 1;
            m.RedirectIp = s.m_Key.ip_b;
        }
    }
    return true;
}

// H.1. The keys of the relayed sides: key 1 answers the relay's accept
// server from the pool pair; key 2 is the relay's onward connection to the
// connect-side pair (a proxying relay connects to the server itself, which
// the entry then names).
void RelayKeys(CTcpConnInfo2& r) {
    RuleMatchInfo& m = r.m_Match;
    if (m.CCPrimary.Taken)
        r.m_Side1.k1 = {m.CCPrimary.RelayIp, m.CCPrimary.PoolIp, m.CCPrimary.RelayPort, m.CCPrimary.PoolPort};
    if (m.CCSecondary.Taken) {
        r.m_Side2.k0.ip_a = m.CCSecondary.RelayIp;
        r.m_Side2.k0.port_a = 0;
        if (m.CCSecondary.OwnsPair()) {
            r.m_Side2.k0.ip_b = m.CCSecondary.PoolIp;
            r.m_Side2.k0.port_b = m.CCSecondary.PoolPort;
        } else {
            m.CCSecondary.TakeForeign(r.m_Side2.k1.ip_a, r.m_Side2.k1.port_a);
        }
    }
}

} // namespace ZeTcp
