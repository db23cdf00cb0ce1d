#include "service/engine/tcp/TcpHandOver.h"

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "foundation/core/QelWin32Locker.h"
#include "foundation/net/QelSocket.h"
#include "platform/Clock.h"
#include "service/config/Config.h"
#include "service/engine/tcp/AntiSynFlood.h"
#include "service/engine/tcp/ConnectGate.h"
#include "service/engine/frame/Checksum.h"
#include "service/records/conn/ConnTables.h"
#include "service/engine/dnsdhcp/DnsLog.h"
#include "service/records/base/DropCounters.h"
#include "service/records/base/EngineLog.h"
#include "service/engine/tcp/FastPath.h"
#include "service/engine/tcp/FilterLinks.h"
#include "service/engine/tcp/KeptSyn.h"
#include "service/engine/core/Firewall.h"
#include "service/engine/core/FirewallParts.h"
#include "service/engine/frame/MibII.h"
#include "service/engine/frame/PassThrough.h"
#include "service/engine/tcp/TcpPath.h"
#include "service/engine/tcp/TcpReset.h"
#include "service/engine/driver/ZeltraneApi.h"
#include "service/tcpfilter/FilterHost.h"
#include "service/tcpfilter/TcpEngine.h"
#include "service/tcpfilter/ZTTcpFilterBase.h"

namespace {

CZtFilterHost* g_pHost = nullptr; // global lock

// A listener SYN made under the global lock, for the driver once the lock
// is let go.
struct CPutAfterUnlock {
    CZeltrane_Packet m_Packet;
    uint32_t m_nFlags = 0;
};
// A thread's put from its last listener SYN, for its next one.
thread_local std::unique_ptr<CPutAfterUnlock> t_pSparePut;

// The server side's socket took a local port whose keys 2 and 3 an ended
// hand-over still holds while its record ages: the stack gave the port out
// again, so that socket is gone, and the ended record gives the two keys up
// to the new connection instead of failing it.
void GiveUpEndedServerKeys(CTcpConnInfo2& r) {
    const bool k2InS = r.m_Match.CCSecondary.Taken == 0;
    const bool k3InS = r.m_Side2.m_bK0Up != 0;
    const std::pair<CConnHash*, CTcpHashKey> keys[2] = {
        {k2InS ? &g_hTcpSRedirs : &g_hTcpRRedirs, r.m_Side2.k0},
        {k3InS ? &g_hTcpSRedirs : &g_hTcpRRedirs, r.m_Side2.k1}};
    for (const auto& [table, key] : keys) {
        CTcpHashData* hit = table->Lookup(key);
        if (!hit || (hit->b != 2 && hit->b != 3) || hit->Tcp() == &r)
            continue;
        CTcpConnInfo2& old = *hit->Tcp();
        bool ended = old.m_nList == CTcpConnInfo2::eListRemove ||
                     old.m_nList == CTcpConnInfo2::eListRemoveFast ||
                     old.m_nList == CTcpConnInfo2::eListRemoveFast2;
        if (ended && !old.m_pThread && old.m_CloseTime != -1)
            old.RemoveFromHashes(CTcpConnInfo2::KeyIn(2) | CTcpConnInfo2::KeyIn(3));
    }
}

class CZeTcpEngine : public IZtTcpEngine {
public:
    void MoveToWaitForAccept(CTcpConnInfo2* r) override {
        r->m_LastUseTick = PlatformTickCount();
        MoveTcpRecord(r, CTcpConnInfo2::eListWaitForAccept);
    }
    void UnlinkFromList(CTcpConnInfo2* r) override { MoveTcpRecord(r, CTcpConnInfo2::eListNone); }
    void MoveToRemoveList(CTcpConnInfo2* r, bool fast) override {
        r->m_LastUseTick = PlatformTickCount();
        // The hand-over has ended: nothing is left for the fast path to
        // forward to, and a new connection may reuse the client's port. A
        // late frame that completes the learning must not register it
        // either: the driver would then take that new connection's SYN to
        // the ended socket until the record's time is up.
        if (r->m_bFastPathRegistered)
            ::UnregisterFastPath(*r);
        SetNeverRegister(*r);
        int32_t list = fast                 ? CTcpConnInfo2::eListRemoveFast
                       : r->m_bCloseReason2 ? CTcpConnInfo2::eListRemoveFast2
                                            : CTcpConnInfo2::eListRemove;
        // The server side's end leaves only now, as the socket closes: its
        // keys stay (bounded by the long list's age) until the server has
        // heard it, then the record goes on its own list (TcpKnown.cpp).
        r->m_nListOnceServerHeard = CTcpConnInfo2::eListNone;
        if (r->m_bServerSideOpen && list != CTcpConnInfo2::eListRemove) {
            r->m_nListOnceServerHeard = list;
            list = CTcpConnInfo2::eListRemove;
        }
        MoveTcpRecord(r, list);
    }
    void LinkAllConnections(CTcpConnInfo2* r) override { gAllConnectionsList.AddTail(r); }
    void ForEachConnection(const std::function<void(CTcpConnInfo2*)>& visit) override {
        CQelGlobalHold hold("CZeTcpEngine::ForEachConnection()");
        for (CTcpConnInfo2* r = gAllConnectionsList.GetHead(); r; r = CZeAllConnectionsList::GetNext(r))
            visit(r);
    }
    bool ForEachConnectionPart(CTcpConnInfo2Link& cursor, int32_t count,
                               const std::function<void(CTcpConnInfo2*)>& visit) override {
        CQelGlobalHold hold("CZeTcpEngine::ForEachConnectionPart()");
        return ZeVisitConnections(cursor, count, visit);
    }
    void EndConnectionWalk(CTcpConnInfo2Link& cursor) override {
        CQelGlobalHold hold("CZeTcpEngine::EndConnectionWalk()");
        gAllConnectionsList.Remove(cursor);
    }
    bool FindWaitingAtListener(const CTcpHashKey& key, int32_t* kind, CTcpConnInfo2** record) override {
        CTcpHashData* hit = g_hTcpSRedirs.Lookup(key);
        if (!hit)
            return false;
        *kind = hit->b;
        *record = hit->Tcp();
        return true;
    }
    void UnregisterFastPath(CTcpConnInfo2* r) override { ::UnregisterFastPath(*r); }
    bool ReleaseSynCount(CTcpConnInfo2* r, int32_t* left) override {
        uint32_t ip = r->m_Side1.k0.ip_a;
        bool removed = g_AntiSynFlood1.Rem(ip);
        *left = g_AntiSynFlood1.CountOf(ip);
        return removed;
    }
    void UncountConnection(RuleMatchInfo& rule, const char* place) override {
        if (!g_pConfig)
            return;
        // The reason's text is made once per place and thread and shared
        // after: made anew, it was an allocation in every close's hold.
        thread_local const char* t_Place = nullptr;
        thread_local CQelString t_Reason;
        if (place != t_Place) {
            t_Reason = CQelString(place);
            t_Place = place;
        }
        g_pConfig->UncountConnection(rule, t_Reason);
    }
    CQelString GetUserName(int32_t userId) override { return ::GetUserName(userId); }
    bool FindUserName(int32_t userId, CQelString* name) override {
        return g_pConfig && g_pConfig->FindUserLogin(userId, name);
    }
    CQelString GetDnsName(uint32_t ip) override {
        CQelString name;
        uint32_t ttl = 0;
        return ZeDnsCachedName(ip, &name, &ttl) ? name : CQelString();
    }

    // The expected secondary connections that the FTP and IRC filters
    // announce, by key (first address 0 for any, first port 0).
    bool AddExpected(const CTcpHashKey& key, CTcpConnInfo2* record) override {
        return m_Expected.emplace(ExpectedKey(key), record).second;
    }
    void RemoveExpected(const CTcpHashKey& key) override { m_Expected.erase(ExpectedKey(key)); }
    CTcpConnInfo2* FindExpected(const CTcpHashKey& key) override {
        auto it = m_Expected.find(ExpectedKey(key));
        return it == m_Expected.end() ? nullptr : it->second;
    }
    int32_t AllocDataPort() override { return g_pFirewall ? g_pFirewall->m_DataPortPool.Alloc() : -1; }
    void FreeDataPort(int32_t port) override {
        if (g_pFirewall)
            g_pFirewall->m_DataPortPool.Free(port);
    }
    bool GetAdapterIp(const CQelString& name, uint32_t* ip) override {
        CMibII::NicInfo* nic = GetAdapterByName(name);
        if (!nic || nic->m_Ip == 0)
            return false;
        *ip = nic->m_Ip;
        return true;
    }

    // The server side's socket exists: key 2 takes its local address and
    // port (key 3 the port too, unless fixed already) and side 2 enters the
    // tables, before the socket's first frame can reach the engine.
    bool AddServerSide(CTcpConnInfo2* r, uint32_t localIp, int32_t localPort) override {
        if (!r->m_Match.CCSecondary.Taken) {
            r->m_Side2.k0.ip_a = localIp;
            r->m_Side2.k0.port_a = uint16_t(localPort);
            if (r->m_Side2.k1.port_b == 0)
                r->m_Side2.k1.port_b = uint16_t(localPort);
        } else if (r->m_Side2.k1.port_b == 0 && g_pFirewall) {
            r->m_ProxyPort2 = g_pFirewall->m_TcpPortPool.Alloc();
            r->m_Side2.k1.port_b = uint16_t(r->m_ProxyPort2);
        }
        ZeLog(0, "Connecting to %s\n",
              CQelString::Format("%I:%d (%I:%d)", r->m_Side2.k0.ip_b, int32_t(r->m_Side2.k0.port_b),
                                 r->m_Side2.k1.ip_a, int32_t(r->m_Side2.k1.port_a))
                  .CStr());
        GiveUpEndedServerKeys(*r);
        if (r->AddToHashes(false) != 0) {
            ZeLog(1, "Error adding hash for secondary connection\n");
            return false;
        }
        return true;
    }
    void EnterConnectGate() override { ZeConnectGateEnter(); }
    void LeaveConnectGate() override { ZeConnectGateLeave(); }

    // The kept SYN re-injected toward the filter listener; the record keeps
    // it until the gateway's stack answers it (TcpKnown.cpp).
    void ReleaseSyn(CTcpConnInfo2* r, std::vector<uint8_t> syn) override {
        if (!g_pZeltraneApi)
            return;
        // The put is the thread's spare from its last SYN, or made before
        // any hold of this call: the caller's hold (SendSyn's) may be taken
        // already, and an allocation would lengthen it. So would a nested
        // hold's own making, which a caller's hold makes needless.
        std::unique_ptr<CPutAfterUnlock> put = std::move(t_pSparePut);
        if (!put)
            put = std::make_unique<CPutAfterUnlock>();
        std::optional<CQelGlobalHold> hold;
        if (!g_QelGlobalLock->HeldByCaller())
            hold.emplace("CZTTcpFilterBase::SendSyn()");
        if (!MakeListenerSyn(*r, syn, put->m_Packet)) {
            t_pSparePut = std::move(put);
            return;
        }
        put->m_nFlags = r->m_Match.VpnBroadcastDup;
        r->m_ListenerSyn = std::move(syn);
        // Run on this thread once it lets the lock go: the put is kept for
        // its next SYN.
        QelAfterGlobalUnlock(
            [](void* arg) {
                std::unique_ptr<CPutAfterUnlock> p(static_cast<CPutAfterUnlock*>(arg));
                if (g_pZeltraneApi)
                    g_pZeltraneApi->PutPacket(p->m_Packet, p->m_nFlags);
                if (!t_pSparePut)
                    t_pSparePut = std::move(p);
            },
            put.release());
    }
    // The kept SYN answered with a reset, from key 0 of the client side.
    void RefuseSyn(CTcpConnInfo2* r, std::vector<uint8_t> syn) override {
        CZeltrane_Packet p;
        if (!KeptSynPacket(syn, p) || !g_pZeltraneApi)
            return;
        uint32_t flags;
        {
            CQelGlobalHold hold("CZTTcpFilterBase::SendReset()");
            uint8_t* ip = p.Ip();
            uint8_t tcp[20];
            memcpy(tcp, ip + (ip[0] & 0x0F) * 4, 20);
            MakeTcpReset(ip, tcp, r->m_Side1.k0, p);
            flags = r->m_Match.VpnBroadcastDup;
        }
        g_pZeltraneApi->PutPacket(p, flags);
    }

private:
    using Key = std::tuple<uint32_t, uint32_t, uint16_t, uint16_t>;
    static Key ExpectedKey(const CTcpHashKey& k) { return {k.ip_a, k.ip_b, k.port_a, k.port_b}; }
    std::map<Key, CTcpConnInfo2*> m_Expected; // global lock
};
CZeTcpEngine g_Engine;

// What a connection record's end gives back; the hand-over's sockets are
// closed through their close timers.
class CZeTcpRecordHooks : public CZeFirewallRecordHooks {
public:
    bool FireCloseTimer(CZTTcpFilterBase* socket) override {
        try {
            socket->CloseSoon();
            return true;
        } catch (...) {
            return false;
        }
    }
};
CZeTcpRecordHooks g_RecordHooks;

// The two filter servers (10001 "Recv", 10002 "Send") and their filter
// threads, made and ended together by the first part.
class CFilterServersPart : public IZeFirewallPart {
public:
    bool Start() override {
        auto host = std::make_unique<CZtFilterHost>(&g_Engine);
        if (!host->StartListeners(0, CZtFilterHost::kRecvPort, CZtFilterHost::kSendPort))
            return false;
        CQelGlobalHold hold("CFilterServersPart::Start()");
        m_pHost = host.release();
        g_pHost = m_pHost;
        ZeFilterHostChanged(m_pHost);
        return true;
    }
    void Stop() override {
        {
            CQelGlobalHold hold("CFilterServersPart::Stop()");
            g_pHost = nullptr;
        }
        // The host closes the relay links on its way down (their threads are
        // its server thread's children), so they are withdrawn only after it:
        // withdrawn first, they were left to their keep-alive limit, and the
        // server thread's end waited for them.
        if (m_pHost) {
            m_pHost->Stop();
            ZeFilterHostChanged(nullptr);
        }
        delete m_pHost;
        m_pHost = nullptr;
    }
    ~CFilterServersPart() override { Stop(); }

private:
    CZtFilterHost* m_pHost = nullptr;
};

// The "Send" server lives with the "Recv" one.
class CSendServerPart : public IZeFirewallPart {
public:
    bool Start() override { return true; }
    void Stop() override {}
};

// The relay accept server (10007) is made by the filter host with its
// listeners; this part reports whether the host has it (a port in use
// leaves the host without one, which the firewall logs as an error).
class CRelayAcceptPart : public IZeFirewallPart {
public:
    bool Start() override {
        CQelGlobalHold hold("CRelayAcceptPart::Start()");
        return g_pHost && g_pHost->GetRelayServer();
    }
    void Stop() override {}
};

} // namespace

IZtTcpEngine& ZeTcpEngine() {
    return g_Engine;
}

CZtFilterHost* ZeFilterHost() {
    return g_pHost;
}

void DoTcpConnect(const CTcpHashData& entry) {
    CTcpConnInfo2* r = entry.Tcp();
    r->m_pThread = nullptr;
    if (r->m_nList == CTcpConnInfo2::eListNone) {
        r->m_LastUseTick = PlatformTickCount(); // the SYN list ages by the hand-over's time
        MoveTcpRecord(r, CTcpConnInfo2::eListSyn);
    }
    int32_t error = 0;
    if (!g_pFirewall || !g_pHost) {
        error = -11;
    } else if (r->m_Match.CCSecondary.Taken && r->m_Side2Adapter == 0) {
        CMibII::RouteRec* route = FindBestRoute(r->m_Side2.k1.ip_a, nullptr);
        if (route && route->m_NicInfo && route->m_NicInfo->m_UserPtr)
            r->m_Side2Adapter = route->m_NicInfo->m_UserPtr->m_Info.m_AdapterIndex;
        else
            error = -1212;
    }
    if (!error)
        error = g_pHost->DoTcpConnect(r);
    if (!error)
        return;
    r->m_pThread = nullptr;
    if (g_pConfig)
        g_pConfig->UncountConnection(r->m_Match, "DoTcpConnect()");
    // Full filter threads refuse a flood's every SYN: the host logs them once a period.
    if (error == CZtFilterHost::kThreadsFull)
        ZeDrop(eZeDropTcpThreadsFull);
    else if (error == CZtFilterHost::kMemoryFull)
        ZeDrop(eZeDropTcpFilterMemoryFull);
    else
        ZeLog(1, "DoTcpConnect(): catch(int: %d)\n", error);
    r->m_State = CTcpConnInfo2::eStateReset;
    // No filter will ever end it: it leaves through the short removal list
    // (its keys answer the client with resets until then).
    r->m_LastUseTick = PlatformTickCount();
    MoveTcpRecord(r, CTcpConnInfo2::eListRemoveFast);
}

void ZeInstallTcpPath() {
    ZeSetProtocolHandler(6, DoTcp, true);
    ZeSetConnRecordHooks(&g_RecordHooks);
    ZeInstallFilterLinks();
    ZeRegisterFirewallPart(eZeRecvFilter,
                           [] { return std::unique_ptr<IZeFirewallPart>(new CFilterServersPart); });
    ZeRegisterFirewallPart(eZeSendFilter,
                           [] { return std::unique_ptr<IZeFirewallPart>(new CSendServerPart); });
    ZeRegisterFirewallPart(eZeRelayAccept,
                           [] { return std::unique_ptr<IZeFirewallPart>(new CRelayAcceptPart); });
}
