#pragma once
// Steps that the UDP and ICMP paths share: the named holder of the global
// lock that knows whether it holds it, the journal entries of a refused
// flow, the route of a new flow and its record, the leg a datagram of a
// record's key leaves by, the journal entries of a forwarded datagram, the
// TTL it leaves with, the next hop's hardware address, and the sending of a
// built datagram outside the lock.

#include <cstdint>
#include <cstring>

#include "foundation/core/QelWin32Locker.h"
#include "platform/Clock.h"
#include "service/config/RuleMatchInfo.h"
#include "service/config/TcpHashKey.h"
#include "service/records/base/DropCounters.h"
#include "service/records/base/EngineLog.h"
#include "service/records/base/ZeltranePacket.h"
#include "service/engine/core/Journals.h"
#include "service/engine/frame/Arp.h"
#include "service/engine/frame/MibII.h"

class CZeltraneApi;
class CZTIpPacket;

class CZeFlowLock {
public:
    explicit CZeFlowLock(const char* name) : m_Locker(g_QelGlobalLock, name) {}
    ~CZeFlowLock() {
        if (m_Held)
            m_Locker.UnLock();
    }
    void Lock() {
        if (!m_Held) {
            m_Locker.Lock(-1);
            m_Held = true;
        }
    }
    void UnLock() {
        if (m_Held) {
            m_Locker.UnLock();
            m_Held = false;
        }
    }
    bool Held() const { return m_Held; }

private:
    CQelWin32Locker m_Locker;
    bool m_Held = false;
};

inline const CQelString& ZeUnknownJournal() {
    static const CQelString name("Unknown");
    return name;
}

// The journal entry of a refused flow: none when the journal counts frames
// as they leave; the rule's journal, else "Unknown".
inline void ZeJournalRefusal(const RuleMatchInfo& m, int32_t userId, uint32_t source, uint32_t bytes,
                             bool swap) {
    if (m.HasJournal && m.JournalIfaceNotPrimary)
        return;
    ZeCharge(m.HasJournal ? m.JournalName : ZeUnknownJournal(), userId, source, 0, bytes, swap ? 1 : 0);
}

// The first fields of a new flow's record (UDP and ICMP) from its first
// datagram: the key, the adapter and Ethernet addresses it came by, the
// user and the source adapter. True for a datagram of the router's own
// stack (not going up): the record is then complete, of kind 0 ("send"),
// leaving by the adapter it was sent to. False for one that arrived on an
// adapter, for the caller to route.
template <class Record>
bool ZeStartFlowRecord(Record& r, const CZeltrane_Packet& f, const CTcpHashKey& key, int32_t userId) {
    r.m_NatPort = -1;
    r.m_LastUseTick = PlatformTickCount();
    r.m_SrcAdapter = int32_t(f.m_Header.m_Adapter);
    memcpy(r.m_FirstSrcMac, f.m_Frame + 6, 6);
    memcpy(r.m_FirstDstMac, f.m_Frame, 6);
    r.k0 = key;
    RuleMatchInfo& m = r.m_Match;
    m.UserId = userId;
    m.SourceAdapterIndex = f.m_Header.m_Adapter;
    CQelString name;
    FindPacketAdapter(f, name);
    m.SourceAdapterName = name;
    if (f.IsUp()) {
        r.m_bK0InS = 0;
        return false;
    }
    r.m_bK0InS = 1;
    r.m_Kind = 0;
    r.m_pKindText = "send";
    m.DestinationAdapterIndex = m.SourceAdapterIndex;
    m.DestinationAdapterName = m.SourceAdapterName;
    return true;
}

// The route of a new flow that arrived on an adapter (UDP and ICMP
// records): false, logged, when its source has no route back, the adapter
// of a destination that is the gateway's own is gone, or its destination
// has no route; else the record's kind (1 to the gateway, 2 routed with
// routedText) and its destination adapter. proto names the path in the log
// lines; keyText() gives the flow's text for them.
template <class Record, class KeyText>
bool ZeRouteArrivedFlow(Record& r, const CZeltrane_Packet& f, const CTcpHashKey& key, const char* proto,
                        const char* routedText, KeyText keyText) {
    RuleMatchInfo& m = r.m_Match;
    CMibII::RouteRec* back = FindBestRoute(key.ip_a, nullptr);
    if (!back || !back->m_NicInfo || !back->m_NicInfo->m_UserPtr) {
        ZeLog(1, "%s\n",
              CQelString::Format("Source not routed (%I), %s packet: %I:%d-->%I:%d, %:-->%:", key.ip_a, proto,
                                 key.ip_a, int32_t(key.port_a), key.ip_b, int32_t(key.port_b), f.m_Frame + 6,
                                 f.m_Frame)
                  .CStr());
        return false;
    }
    if (CMibII::NicInfo* dest = OwnNic(key.ip_b)) {
        r.m_Kind = 1;
        r.m_pKindText = "recv";
        if (!dest->m_UserPtr) {
            ZeLog(1, "Can't find dest adapter in %s recv for %s: (!nDest->m_UserPtr)\n", proto,
                  keyText().CStr());
            return false;
        }
        m.DestinationAdapterIndex = dest->m_UserPtr->m_Info.m_AdapterIndex;
        m.DestinationAdapterName = dest->GetName();
        return true;
    }
    r.m_Kind = 2;
    r.m_pKindText = routedText;
    CMibII::RouteRec* to = FindBestRoute(key.ip_b, nullptr);
    if (!to || !to->m_NicInfo || !to->m_NicInfo->m_UserPtr) {
        ZeLog(1, "%s: %s\n", proto, CQelString::Format("No route to host %I", key.ip_b).CStr());
        return false;
    }
    m.DestinationAdapterIndex = to->m_NicInfo->m_UserPtr->m_Info.m_AdapterIndex;
    m.DestinationAdapterName = to->m_NicInfo->GetName();
    return true;
}

// The record of a new flow (UDP and ICMP), made with new (std::nothrow) and
// routed by route(record): nullptr when it could not be made (logged as a
// lack of memory for what) or routed. The datagram is then charged to the
// "Unknown" journal, in the direction it came (for a record not made) or
// back towards its source, and dropped as refused.
template <class Record, class Route>
Record* ZeNewRoutedRecord(Record* r, const char* what, Route route, int32_t userId, uint32_t source,
                          uint32_t bytes, bool arrivedUp, EZeDropReason refused) {
    if (!r) {
        ZeLog(1, "Memory allocaton error for %s\n", what);
        ZeCharge(ZeUnknownJournal(), userId, source, bytes, 0, arrivedUp);
        ZeDrop(refused);
        return nullptr;
    }
    if (!route(*r)) {
        ZeCharge(ZeUnknownJournal(), userId, source, bytes, 0, !r->m_bK0InS);
        delete r;
        ZeDrop(refused);
        return nullptr;
    }
    return r;
}

// The leg a datagram of a record's key leaves by (UDP and ICMP records):
// key 0 goes on as k1 through the destination adapter, key 1 goes back as k0
// through the adapter its first datagram came from. m_Swap is the direction
// the journals count it in.
struct CZeFlowLeg {
    CTcpHashKey m_NewKey;
    int32_t m_Out;
    bool m_Up;
    bool m_Swap;
};
template <class Record> CZeFlowLeg ZeFlowLegOf(const Record& r, int32_t keyNo, const RuleMatchInfo& m) {
    if (keyNo == 0)
        return {r.k1, r.m_DstAdapter, r.m_bK1InS != 0,
                m.JournalIfaceNotPrimary ? r.m_bJournalAlt != 0 : r.m_Kind == 0};
    return {r.k0, r.m_SrcAdapter, r.m_bK0InS != 0,
            m.JournalIfaceNotPrimary ? !r.m_bJournalAlt : r.m_Kind != 0};
}

// A frame going back as k0 takes the Ethernet addresses of the record's
// first datagram the other way round.
template <class Record> void ZeReturnMacs(const Record& r, CZeltrane_Packet& f) {
    memcpy(f.m_Frame, r.m_FirstSrcMac, 6);
    memcpy(f.m_Frame + 6, r.m_FirstDstMac, 6);
}

// The journal entry of a forwarded datagram: a journal that counts on the
// interface the flow arrives by is charged on arrival (departing false), one
// that counts on the other interface as the datagram leaves (departing true).
inline void ZeChargeLeg(const RuleMatchInfo& m, bool departing, int32_t user, uint32_t address,
                        uint32_t bytes, bool swap) {
    if (m.HasJournal && (m.JournalIfaceNotPrimary != 0) == departing)
        ZeCharge(m.JournalName, user, address, 0, bytes, swap);
}

// The next hop's MAC for the k0 direction into the frame; when it is not
// known yet, the next hop to ask for (the built datagram then waits for the
// answer, ZeHoldForNextHop), else 0. what names the path in the log line.
template <class Record> uint32_t ZeResolveK0(Record& r, CZeltrane_Packet& f, const char* what) {
    if (r.m_bSrcMacSet)
        memcpy(f.m_Frame + 6, r.m_SrcMac, 6);
    if (r.m_bResolveNextHop && r.m_NextHop) {
        uint8_t mac[6];
        if (ArpLookup(r.m_NextHop, mac) != 0) {
            ZeLog(3, "%s: Resolving %I...\n", what, r.m_NextHop);
            return r.m_NextHop;
        }
        memcpy(r.m_NextHopMac, mac, 6);
        r.m_NextHop = 0;
    }
    if (r.m_bResolveNextHop)
        memcpy(f.m_Frame, r.m_NextHopMac, 6);
    return 0;
}

// The TTL after the router: lowered by one when the datagram crosses it, or
// set by the rule (NewTtl > 0); 0 keeps it.
inline int32_t ZeForwardTtl(int32_t ttl, bool crosses, int32_t newTtl) {
    if (!crosses && newTtl <= 0)
        return ttl;
    return newTtl < 0 ? ttl - 1 : newTtl > 0 ? newTtl : ttl;
}

// Sends the built datagram with the lock released, takes the lock again and
// frees it.
void ZeSendBuilt(CZeltraneApi& api, CZTIpPacket* built, uint32_t flags, CZeFlowLock& lock);
