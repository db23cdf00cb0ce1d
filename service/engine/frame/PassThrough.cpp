#include "service/engine/frame/PassThrough.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <utility>

#include "foundation/core/QelWin32Locker.h"
#include "platform/WaitObjects.h"
#include "service/config/Config.h"
#include "service/config/EngineSwitches.h"
#include "service/engine/frame/Arp.h"
#include "service/engine/frame/ArpQueue.h"
#include "service/engine/frame/FlowOrder.h"
#include "service/records/base/DropCounters.h"
#include "service/records/base/EngineLog.h"
#include "service/engine/driver/FrameBatches.h"
#include "service/engine/frame/LinkFrames.h"
#include "service/engine/frame/PacketLock.h"
#include "service/engine/core/PacketLog.h"
#include "service/engine/frame/PacketPool.h"
#include "service/engine/frame/PktThread.h"
#include "service/engine/driver/ZeltraneApi.h"

ZeFrameSwitches ZeCurrentFrameSwitches() {
    ZeFrameSwitches s;
    if (!g_pConfig)
        return s;
    // One snapshot: the switches of one applied configuration, read without the lock.
    const ZtPacketSwitches p = ZtCurrentPacketSwitches();
    s.m_DisableFirewall = p.m_DisableFirewall;
    s.m_EnableIPv6 = p.m_EnableIPv6;
    s.m_EnablePPPoE = p.m_EnablePPPoE;
    s.m_EnableOtherEthernetFrames = p.m_EnableOtherEthernetFrames;
    s.m_TheOnlyPPPoEInterface = p.m_PPPoEAdapterNumber >= 0 ? p.m_PPPoEAdapterNumber : -1;
    return s;
}

namespace {

std::atomic<bool> g_CommandLinePassThrough{false};
std::once_flag g_PassThroughOnce;
bool g_PassThroughMode = false;
ZeProtocolHandler g_Handlers[4] = {};   // TCP, UDP, ICMP, other
bool g_ChecksInHold[4] = {};            // the handler makes the datagram checks
IZeFrameHooks* g_pFrameHooks = nullptr; // global lock

struct Counters {
    PacketCounters m_All, m_Disabled, m_Ipv6, m_Pppoe, m_Other;
    Counters() {
        m_All.Init("", 60000, 60000);
        m_All.SetProcessedText("packets: s/r: %1/%2, delta: %3/%4\n");
        m_Disabled.Init("(firewall disabled mode)", 60000, 60000);
        m_Ipv6.Init("IPv6", 60000, 60000);
        m_Pppoe.Init("PPPoE", 60000, 60000);
        m_Other.Init("other Ethernet frames", 60000, 60000);
    }
};

Counters& TheCounters() {
    static Counters c;
    return c;
}

int HandlerSlot(int32_t protocol) {
    return protocol == 6 ? 0 : protocol == 17 ? 1 : protocol == 1 ? 2 : 3;
}

// The stop, adapter-list and connected handles are tested once every
// kInterruptCheck frames (and whenever the queue runs dry): a test is a
// system call, too dear for every frame.
constexpr uint32_t kInterruptCheck = 32;

bool AnySet(CPlatformEvent* const* h) {
    int fds[3] = {h[0]->Fd(), h[1]->Fd(), h[2]->Fd()};
    bool ready[3] = {};
    return PlatformWaitReadable(fds, 3, 0, ready) > 0;
}

using CGlobalLock = CZePacketLock;

// The same through the batch form: whole batches taken and given back.
int32_t PassAllBatches(IZeFrameBatches& batches, CPlatformEvent* const* handles) {
    ZeBatchFrame frames[64];
    for (;;) {
        uint32_t n = batches.Take(frames, 64);
        if (!n)
            return 0;
        for (uint32_t i = 0; i < n; ++i)
            TheCounters().m_Disabled.Count((frames[i].m_Status & ZT_PKT_UP) != 0, true);
        if (uint32_t refused = batches.Give(frames, n))
            ZeDrop(eZeDropPutRefused, refused);
        if (AnySet(handles))
            return 0;
    }
}

int32_t PassAll(CZeltraneApi& api, CPlatformEvent* const* handles) {
    if (IZeFrameBatches* batches = ZeFrameBatches())
        return PassAllBatches(*batches, handles);
    CZeltrane_Packet p;
    for (uint32_t n = 1;; ++n) {
        p.m_Header.m_Adapter = ZT_ANY_ADAPTER;
        if (!api.GetPacket(p))
            return 0;
        TheCounters().m_Disabled.Count(p, true);
        api.PutPacket(p, 0);
        if (n % kInterruptCheck == 0 && AnySet(handles))
            return 0;
    }
}

CQelString AdapterText(const CZeltrane_Packet& p) {
    CQelString name;
    if (!FindPacketAdapter(p, name))
        name = CQelString::Format("adapter %d", int32_t(p.m_Header.m_Adapter));
    return name;
}

bool IsVpnAdapter(const CZeltrane_Packet& p) {
    return g_VpnAdapterNumber >= 0 && p.m_Header.m_Adapter == uint32_t(g_VpnAdapterNumber);
}

// Rewrites a request into the reply "target is at mac", travelling up to the
// own stack or down to the requester.
void MakeArpReply(CZeltrane_Packet& p, uint32_t target, const uint8_t mac[6], bool up) {
    uint8_t* a = p.m_Frame + 14;
    uint8_t requesterMac[6], requesterEther[6];
    memcpy(requesterMac, a + 8, 6);
    memcpy(requesterEther, p.m_Frame + 6, 6);
    uint32_t requester = ZtGet32(a + 14);
    ZtPut16(a + 6, 2);
    memcpy(a + 18, requesterMac, 6);
    ZtPut32(a + 24, requester);
    memcpy(a + 8, mac, 6);
    ZtPut32(a + 14, target);
    memcpy(p.m_Frame, requesterEther, 6);
    memcpy(p.m_Frame + 6, mac, 6);
    p.m_Header.m_Status = up ? (p.m_Header.m_Status | ZT_PKT_UP) : (p.m_Header.m_Status & ~ZT_PKT_UP);
}

// Which address answers for target on the VPN adapter: false for none.
bool VpnArpAnswer(uint32_t target, uint32_t* tail) {
    IZeVpnAddresses* vpn = g_pZeVpnAddresses;
    if (!vpn || vpn->IsServerAddress(target))
        return false;
    if (vpn->IsPeerAddress(target)) {
        ZeLog(5, "Arp request for VPN client %I detected", target);
        *tail = target;
        return true;
    }
    uint32_t peer = 0;
    if (vpn->BridgedLanPeer(target, &peer)) {
        ZeLog(5, "Arp request for Bridged VPN LAN Ip %I detected", target);
        *tail = peer;
        return true;
    }
    return false;
}

// Answers for addresses behind the VPN on the VPN adapter; true when the
// reply went down already (the frame is done).
bool DoVpnArp(CZeltraneApi& api, CZeltrane_Packet& p, CGlobalLock& lock, uint32_t target) {
    uint32_t tail = 0;
    if (!p.IsUp()) { // the own stack asks: answer it with the VPN virtual MAC
        bool answer = false;
        if (target == g_VpnDhcpServerIp && g_VpnDhcpServerIp) {
            ZeLog(5, "Arp request for VPN dhcp server detected\n");
            tail = target;
            answer = true;
        } else {
            lock.Lock();
            answer = VpnArpAnswer(target, &tail);
            lock.UnLock();
        }
        if (answer) {
            uint8_t mac[6] = {g_VpnMac[0], g_VpnMac[1]};
            ZtPut32(mac + 2, tail);
            MakeArpReply(p, target, mac, true);
        }
        return false;
    }
    if (target == g_VpnDhcpServerIp && g_VpnDhcpServerIp)
        return false;
    lock.Lock(); // the LAN asks: a proxy answer with the interface's MAC
    uint8_t mac[6];
    bool answer = VpnArpAnswer(target, &tail) && ZeInterfaceMacByIndex(g_VpnAdapterIfIndex, mac);
    lock.UnLock();
    if (!answer)
        return false;
    MakeArpReply(p, target, mac, false);
    api.PutPacket(p, ZE_PUT_ALL);
    return true;
}

// An ARP frame of more than 41 bytes; it always passes on afterwards.
void DoArp(CZeltraneApi& api, CZeltrane_Packet& p, CGlobalLock& lock) {
    const uint8_t* a = p.m_Frame + 14;
    if (ZtGet16(a) != 1 || ZtGet16(a + 2) != 0x0800 || a[4] != 6 || a[5] != 4) {
        api.PutPacket(p, ZE_PUT_ALL); // only passed on
        return;
    }
    uint16_t op = ZtGet16(a + 6);
    uint32_t sender = ZtGet32(a + 14), target = ZtGet32(a + 24);
    const uint8_t* senderMac = a + 8;
    std::vector<ZeHeldFrame> released; // frames that waited for the sender's MAC
    lock.Lock();
    if (op == 1) {
        ZeLog(3, "%s arp request: %s on %s\n", p.IsUp() ? "Recv" : "Send",
              CQelString::Format("%: (%I): %I=?", p.m_Frame + 6, sender, target).CStr(),
              AdapterText(p).CStr());
        if (!p.IsUp())
            NoteArpRequest(target);
    } else if (op == 2) {
        ZeLog(3, "%s arp responce: %s on %s\n", p.IsUp() ? "Recv" : "Send",
              CQelString::Format("%I = %: (src=%:)", sender, senderMac, p.m_Frame + 6).CStr(),
              AdapterText(p).CStr());
        if (g_pFrameHooks)
            g_pFrameHooks->OnArpReply(sender, senderMac);
    }
    lock.UnLock();
    if (op == 1 && IsVpnAdapter(p)) {
        if (DoVpnArp(api, p, lock, target))
            return;
        op = ZtGet16(a + 6); // learning sees the frame as it goes on
        sender = ZtGet32(a + 14);
        target = ZtGet32(a + 24);
    }
    lock.Lock();
    bool announcement = op == 1 && target == sender;
    if (op == 2 || announcement) {
        CQelString name;
        CMibII::NicInfo* nic = FindPacketAdapter(p, name);
        const char* boot = announcement ? " (boot up)" : "";
        if (!nic || (sender & nic->m_Mask) != (nic->m_Ip & nic->m_Mask)) {
            ZeLog(1, "Block to add arp entry for %I = %:%s on interface %s", sender, senderMac, boot,
                  nic ? name.CStr() : "Unknown");
        } else if (p.IsUp()) {
            if (announcement)
                NoteArpRequest(sender);
            if (CheckArpUpdate(sender, senderMac)) {
                ZeLog(2, "Added Arp entry for %I = %:%s", sender, senderMac, boot);
                released = g_ArpQueue.Release(sender, senderMac);
            }
        }
    }
    lock.UnLock();
    api.PutPacket(p, ZE_PUT_ALL);
    if (!released.empty())
        ZeSendReleased(api, released);
}

// A PPPoE frame of the host's own dial-up, by the address of its adapter.
bool PppoeOfTheHost(const CZeltrane_Packet& p, CGlobalLock& lock) {
    uint8_t mac[6] = {};
    lock.Lock();
    auto it = g_hAdapters.find(p.m_Header.m_Adapter);
    if (it != g_hAdapters.end())
        memcpy(mac, it->second->m_Info.m_CurrentMac, 6);
    lock.UnLock();
    return ZePppoeOfTheHost(p, mac);
}

// Open-text datagrams of VPN addresses on the VPN adapter are refused when
// the gateway runs a VPN client.
bool VpnAllows(const CZeltrane_Packet& first, uint32_t s, uint32_t dst) {
    IZeVpnAddresses* vpn = g_pZeVpnAddresses;
    if (!IsVpnAdapter(first) || !vpn || !vpn->ClientLinkExists())
        return true;
    // what came out of the tunnel was deciphered and its sender checked
    if (first.m_Header.m_Status & ZT_PKT_FROM_TUNNEL)
        return true;
    uint8_t mac[6];
    if (ZeInterfaceMacByIndex(g_VpnAdapterIfIndex, mac) && memcmp(first.m_Frame + 6, mac, 6) == 0 &&
        first.IsBroadcastDestination())
        return true;
    if (s == vpn->ClientAddress()) {
        if (!first.IsUp())
            return true;
        ZeLog(1, "Blocked received open text IP packet with source IP=%I (VPN Firewall IP), DestIp=%I", s,
              dst);
        return false;
    }
    if (vpn->ClientKnowsAddress(s)) {
        ZeLog(1,
              "Blocked received/sent open text IP packet with source IP=%I (Some VPN client IP), DestIp=%I",
              s, dst);
        return false;
    }
    bool own = false;
    if (vpn->ClientLanRange(s, &own) && (!own || !first.IsUp())) {
        ZeLog(1,
              "Blocked received/sent open text IP packet with source IP=%I (Some Bridged VPN LAN IP), "
              "DestIp=%I",
              s, dst);
        return false;
    }
    return true;
}

bool IsDirectedBroadcast(uint32_t address) {
    for (const auto& nic : g_MibII.m_NicList)
        if (nic->m_Mask != 0xFFFFFFFF && address == (nic->m_Ip | ~nic->m_Mask))
            return true;
    return false;
}

} // namespace

// The checks of a complete datagram that need no rules (global lock held):
// false when it is dropped.
bool ZeDatagramChecks(CZTIpPacket& d) {
    CZeltrane_Packet& first = *d.First();
    const uint8_t* ip = first.Ip();
    uint32_t s = ZtGet32(ip + 12), dst = ZtGet32(ip + 16);
    uint8_t protocol = ip[9];
    if (g_pFrameHooks)
        g_pFrameHooks->TryToAutoLoginByMAC(s, first.m_Frame + 6);
    if (first.IsUp()) {
        const int32_t ihl = (ip[0] & 0x0F) * 4;
        const uint8_t* udp = ip + ihl;
        // The ports only when the first fragment holds them.
        bool dhcp = s == 0 && protocol == 17 && ZtGet16(ip + 2) >= ihl + 4 &&
                    ((ZtGet16(udp) == 67 && ZtGet16(udp + 2) == 68) ||
                     (ZtGet16(udp) == 68 && ZtGet16(udp + 2) == 67));
        uint8_t mac[6];
        CQelString name;
        CMibII::NicInfo* nic = dhcp ? nullptr : FindPacketAdapter(first, name);
        if (nic && ResolveRouteMac(mac, s, nic) && memcmp(mac, first.m_Frame + 6, 6) != 0) {
            ZeLog(
                1,
                "Deny ip packet: static mac mismatch: %I-->%I, proto=%d, %:->%:,  static record for %I is %:",
                s, dst, int32_t(protocol), first.m_Frame + 6, first.m_Frame, s, mac);
            ZeDrop(eZeDropStaticMacMismatch);
            return false;
        }
    }
    if (IsDirectedBroadcast(s) && (IsDirectedBroadcast(dst) || first.IsBroadcastDestination())) {
        ZeLog(1, "Source and Destination IP are broadcasts: %s, drop packet\n",
              CQelString::Format("%I-->%I, %:-->%:", s, dst, first.m_Frame + 6, first.m_Frame).CStr());
        ZeDrop(eZeDropBroadcastSource);
        return false;
    }
    if (!VpnAllows(first, s, dst)) {
        ZeDrop(eZeDropVpnOpenText);
        return false;
    }
    return true;
}

bool ZeDatagramChecksDue(CZTIpPacket& d) {
    return !std::exchange(d.m_bChecksPending, false) || ZeDatagramChecks(d);
}

namespace {

// A complete datagram that passed the checks: its protocol's handler.
void DoDatagram(CZeltraneApi& api, CZTIpPacket* d) {
    if (ZeProtocolHandler h = g_Handlers[HandlerSlot(d->First()->Ip()[9])])
        h(api, *d);
    else
        d->PutAll(api, ZE_PUT_ALL);
}

void DrainLost(CZeltraneApi& api) {
    CZeltrane_Packet p;
    for (;;) {
        p.m_Header.m_Adapter = ZT_ANY_ADAPTER;
        if (!api.GetPacket(p))
            return;
        ZeDrop(eZeDropNoFreeBuffer);
    }
}

// The datagrams the engine made for itself (an ICMP error for a datagram it
// could not fragment): processed like received ones.
void PassReady(CZeltraneApi& api, ZTPacketPool& pool, CGlobalLock& lock) {
    while (CZTIpPacket* ready = pool.TakeReadyPacket()) {
        CZeltrane_Packet* first = ready->First();
        if (first && first->Ip()[9] == 1) {
            lock.Lock();
            if (g_pFrameHooks)
                g_pFrameHooks->TryToAutoLoginByMAC(ZtGet32(first->Ip() + 12), first->m_Frame + 6);
            lock.UnLock();
            if (ZeProtocolHandler h = g_Handlers[HandlerSlot(1)])
                h(api, *ready);
            else
                ready->PutAll(api, ZE_PUT_ALL);
        }
        pool.FreeIpPacket(ready);
    }
}

// One frame the driver gave, sorted by EtherType, judged and sent on; the
// buffer goes back to the pool (with its datagram when it was IPv4). The
// pool and the reassembly guard themselves: the global lock is taken only
// for the tables the checks read.
void PassFrame(CZeltraneApi& api, ZTPacketPool& pool, CZeltrane_Packet* p, CGlobalLock& lock,
               const ZeFrameSwitches& sw) {
    Counters& c = TheCounters();
    c.m_All.Count(*p, true);
    if (p->m_Header.m_Length > ZT_MAX_FRAME)
        p->m_Header.m_Length = ZT_MAX_FRAME;
    p->m_Header.m_NdisFlags = 0;
    uint16_t type = p->m_Header.m_Length >= 14 ? p->EtherType() : 0;
    if (type == 0x0806 && p->m_Header.m_Length > 41) {
        DoArp(api, *p, lock);
    } else if (type == 0x0800) {
        uint8_t v = p->m_Header.m_Length > 14 ? p->Ip()[0] : 0;
        if (v < 0x40 || v > 0x4F) { // no host takes it as IPv4: nothing to judge, nothing to pass
            ZeDrop(eZeDropIpBadVersion);
        } else if ((v & 0x0F) <= 4) {
            ZeDrop(eZeDropIpHeaderTooShort);
        } else {
            CZTIpPacket* d = ReassembleIpFragment(pool, p); // the buffer is the reassembly's now
            if (!d)
                return;
            bool keep = true;
            if (g_ChecksInHold[HandlerSlot(d->First()->Ip()[9])]) {
                d->m_bChecksPending = true;
            } else {
                lock.Lock();
                keep = ZeDatagramChecks(*d);
                lock.UnLock();
            }
            if (keep)
                DoDatagram(api, d);
            pool.FreeIpPacket(d);
            return;
        }
    } else if (type == 0x86DD) {
        bool pass = sw.m_EnableIPv6 && ZeIpv6OfTheLink(*p);
        c.m_Ipv6.Count(*p, pass);
        if (pass)
            api.PutPacket(*p, 0);
        else
            ZeDrop(sw.m_EnableIPv6 ? eZeDropIpv6NotLink : eZeDropIpv6Disabled);
    } else if (type == 0x8863 || type == 0x8864) {
        if (type == 0x8863)
            ZeLog(0, "PPPoE Discovery Stage packet on adapter %d, status=%x (%s), flags=%x, len=%d, %s\n",
                  int32_t(p->m_Header.m_Adapter), p->m_Header.m_Status, p->IsUp() ? "Recv" : "Send",
                  p->m_Header.m_NdisFlags, int32_t(p->m_Header.m_Length),
                  CQelString::Format("%: --> %: %04x", p->m_Frame + 6, p->m_Frame, int32_t(type)).CStr());
        bool allowed = sw.m_EnablePPPoE && (sw.m_TheOnlyPPPoEInterface < 0 ||
                                            uint32_t(sw.m_TheOnlyPPPoEInterface) == p->m_Header.m_Adapter);
        bool pass = allowed && PppoeOfTheHost(*p, lock);
        c.m_Pppoe.Count(*p, pass);
        if (pass)
            api.PutPacket(*p, 0);
        else
            ZeDrop(allowed ? eZeDropPppoeNotHost : eZeDropPppoeDisabled);
    } else {
        bool pass = sw.m_EnableOtherEthernetFrames;
        c.m_Other.Count(*p, pass);
        if (pass)
            api.PutPacket(*p, 0);
        else
            ZeDrop(eZeDropOtherEthernet);
    }
    pool.FreePacket(p);
}

// The filtering path one get request a frame.
int32_t PassFrames(CZeltraneApi& api, CPlatformEvent* const* handles, CGlobalLock& lock,
                   const ZeFrameSwitches& sw) {
    ZTPacketPool& pool = ZtThePacketPool();
    for (uint32_t n = 1;; ++n) {
        if (pool.HasReady())
            PassReady(api, pool, lock);
        if (n % kInterruptCheck == 0 && AnySet(handles))
            return 0;
        CZeltrane_Packet* p = pool.AllocPacket();
        if (!p) {
            ZeLog(0, "impossible: no free packets\n");
            DrainLost(api);
            return 0;
        }
        p->m_Header.m_Adapter = ZT_ANY_ADAPTER;
        if (!api.GetPacket(*p)) {
            pool.FreePacket(p);
            return 0;
        }
        PassFrame(api, pool, p, lock, sw);
    }
}

CZeFlowOrder& TheFlowOrder() {
    static CZeFlowOrder order;
    return order;
}

// The frames of a taken batch that the thread decided on. Each frame is
// decided in its flow's turn (CZeFlowOrder), and what the engine put for it
// leaves as soon as it is decided: the taken records carry the frames the
// engine puts, in the order it puts them, once their own frames were copied
// out. A frame put when no record is left (a frame that became several),
// and every other request to the driver, first sends what the batch holds,
// so that the driver sees this thread's frames and requests in the order
// they were made. A decided frame's turn passes on once all of it has left.
class CBatchSends final : public IZeBatchSink {
public:
    CBatchSends(CZeltraneApi& api, IZeFrameBatches& batches, ZeBatchFrame* frames,
                const CZeFlowTicket* tickets)
        : m_Api(api), m_Batches(batches), m_pFrames(frames), m_pTickets(tickets) {}
    ~CBatchSends() {
        if (m_pWakesHeld)
            m_pWakesHeld->ReleaseWakes();
    }
    CBatchSends(const CBatchSends&) = delete;
    CBatchSends& operator=(const CBatchSends&) = delete;
    void Start(uint32_t taken) {
        m_nTaken = taken;
        m_nGiven = m_nCopied = m_nNextOut = m_nDecided = m_nPassedOn = 0;
        m_bOpen = true;
    }
    // Record i's frame is in an engine buffer now: the record is free.
    void Copied(uint32_t i) {
        m_pFrames[i].m_Pass = false;
        m_nCopied = i + 1;
    }
    // Frame i is decided: what the engine put for it goes, and its flow's
    // turn passes on. Frames held for the tunnel wait for the batch's end,
    // to go in one hand-over, and the turns of their frames with them.
    void Decided(uint32_t i) {
        m_nDecided = i + 1;
        if (m_nHeld)
            return;
        Give(m_nNextOut);
        PassTurnsOn();
    }
    // Until frame i's turn. When a frame of its flow that this batch decided
    // still holds its turn (its frames held for the tunnel), frame i's turn
    // follows at once: the tickets of a flow in one batch are consecutive,
    // and a wait for that turn would never end.
    void WaitTurn(uint32_t i) const {
        for (uint32_t k = m_nPassedOn; k < m_nDecided; ++k)
            if (m_pTickets[k].m_Bucket == m_pTickets[i].m_Bucket)
                return;
        TheFlowOrder().WaitTurn(m_pTickets[i]);
    }
    bool Put(const CZeltrane_Packet& p) override {
        if (!m_bOpen)
            return false; // between batches (the ready datagrams): alone
        if (m_nNextOut == m_nCopied || p.m_Header.m_Length > ZT_MAX_FRAME) {
            Flush();
            return false; // the caller sends it alone
        }
        ZeBatchFrame& r = m_pFrames[m_nNextOut++];
        memcpy(r.m_pData, p.m_Frame, p.m_Header.m_Length);
        r.m_Length = p.m_Header.m_Length;
        r.m_Status = p.m_Header.m_Status;
        r.m_Adapter = p.m_Header.m_Adapter;
        r.m_Pass = true;
        return true;
    }
    // What the batch holds goes. The frame being decided has its turn, and
    // so had every frame decided before it, whose turns are still held.
    void Flush() override {
        if (!m_bOpen)
            return;
        Give(m_nNextOut);
        PutHeld();
        PassTurnsOn();
    }
    // Frames for the tunnel wait in copies for the batch's end, and go to it
    // in one hand-over while the thread goes on deciding.
    bool HoldForTunnel(const CZeltrane_Packet& p) override {
        if (!m_bOpen || p.m_Header.m_Length > ZT_MAX_FRAME)
            return false;
        if (m_nHeld == kHeldMost) {
            Flush();
            return false;
        }
        CZeltrane_Packet& h = Held()[m_nHeld++];
        h.m_Header = p.m_Header;
        memcpy(h.m_Frame, p.m_Frame, p.m_Header.m_Length);
        return true;
    }
    // The batch's last frames and its records go; then the tunnel's threads
    // are woken for what the batch handed over, outside the turns.
    void Finish() {
        Flush();
        Give(m_nCopied);
        m_bOpen = false;
        if (IZeVpnTunnel* tunnel = std::exchange(m_pWakesHeld, nullptr))
            tunnel->ReleaseWakes();
    }
    // Ends the batch early: the records whose frames were not copied out go
    // back unsent, and their frames' turns pass on in order; answers how
    // many frames were lost so.
    uint32_t GiveUpRest() {
        for (uint32_t i = m_nCopied; i < m_nTaken; ++i)
            m_pFrames[i].m_Pass = false;
        uint32_t lost = m_nTaken - m_nCopied;
        m_nCopied = m_nTaken;
        Finish();
        for (uint32_t i = m_nDecided; i < m_nTaken; ++i) {
            TheFlowOrder().WaitTurn(m_pTickets[i]);
            TheFlowOrder().Done(m_pTickets[i]);
        }
        return lost;
    }

private:
    static constexpr uint32_t kHeldMost = CZeltraneApi::kHeldForTunnelMost;
    // The thread's copies of held frames, made once per thread.
    static CZeltrane_Packet* Held() {
        thread_local std::unique_ptr<CZeltrane_Packet[]> held(new CZeltrane_Packet[kHeldMost]);
        return held.get();
    }
    // The records before end to the driver: those the engine put frames in
    // are sent, the others only given back. The records copied out and not
    // yet filled stay for what the engine puts next.
    void Give(uint32_t end) {
        if (end > m_nGiven)
            if (uint32_t refused = m_Batches.Give(m_pFrames + m_nGiven, end - m_nGiven))
                ZeDrop(eZeDropPutRefused, refused);
        m_nGiven = end;
    }
    // The held frames to the tunnel in one hand-over, sent alone (the
    // batch's records are not theirs), their wake-ups held until the
    // batch's end.
    void PutHeld() {
        const bool open = std::exchange(m_bOpen, false);
        if (m_nHeld)
            m_Api.PutHeldForTunnel(Held(), m_nHeld, &m_pWakesHeld);
        m_nHeld = 0;
        m_bOpen = open;
    }
    // All of the decided frames has left: the next frame of each flow may go.
    void PassTurnsOn() {
        for (; m_nPassedOn < m_nDecided; ++m_nPassedOn)
            TheFlowOrder().Done(m_pTickets[m_nPassedOn]);
    }

    CZeltraneApi& m_Api;
    IZeFrameBatches& m_Batches;
    ZeBatchFrame* m_pFrames;
    const CZeFlowTicket* m_pTickets;
    uint32_t m_nTaken = 0, m_nGiven = 0, m_nCopied = 0, m_nNextOut = 0, m_nHeld = 0;
    uint32_t m_nDecided = 0, m_nPassedOn = 0;
    bool m_bOpen = false; // between Start and Finish
    // The tunnel whose wake-ups this batch holds (ReleaseWakes at Finish).
    IZeVpnTunnel* m_pWakesHeld = nullptr;
};

// Installs the batch as the thread's for the driver interface object.
struct CBatchSinkScope {
    explicit CBatchSinkScope(IZeBatchSink* sink) : m_pOuter(std::exchange(t_pZeBatchSink, sink)) {}
    ~CBatchSinkScope() { t_pZeBatchSink = m_pOuter; }
    IZeBatchSink* m_pOuter;
};

// Frames per batch of the filtering path: each one holds a driver record
// until the batch is given back.
constexpr uint32_t kFilterBatch = kZeFilterBatch;

// The filtering path with the batch form: a batch taken under one take of
// the driver's lock, each frame copied into an engine buffer and decided on
// in its flow's turn, what the engine sends for it carried back in the
// batch's records as soon as it is decided.
int32_t PassBatches(CZeltraneApi& api, IZeFrameBatches& batches, CPlatformEvent* const* handles,
                    CGlobalLock& lock, const ZeFrameSwitches& sw, uint32_t batchesMost) {
    ZTPacketPool& pool = ZtThePacketPool();
    ZeBatchFrame frames[kFilterBatch];
    CZeFlowTicket tickets[kFilterBatch];
    CBatchSends sends(api, batches, frames, tickets);
    CBatchSinkScope scope(&sends);
    for (;;) {
        if (pool.HasReady())
            PassReady(api, pool, lock);
        uint32_t n = TheFlowOrder().Take(batches, frames, kFilterBatch, tickets);
        if (!n)
            return 0;
        sends.Start(n);
        for (uint32_t i = 0; i < n; ++i) {
            CZeltrane_Packet* p = pool.AllocPacket();
            if (!p) {
                ZeLog(0, "impossible: no free packets\n");
                ZeDrop(eZeDropNoFreeBuffer, sends.GiveUpRest());
                for (uint32_t m; (m = batches.Take(frames, kFilterBatch)) != 0;) {
                    for (uint32_t k = 0; k < m; ++k)
                        frames[k].m_Pass = false;
                    batches.Give(frames, m);
                    ZeDrop(eZeDropNoFreeBuffer, m);
                }
                return 0;
            }
            const ZeBatchFrame& f = frames[i];
            uint32_t length = f.m_Length < ZT_MAX_FRAME ? f.m_Length : ZT_MAX_FRAME;
            p->m_Header = ZTPacketHeader{f.m_Adapter, f.m_Status & ~0xFF00u, 0, f.m_Length};
            memcpy(p->m_Frame, f.m_pData, length);
            sends.Copied(i);
            sends.WaitTurn(i);
            PassFrame(api, pool, p, lock, sw);
            sends.Decided(i);
        }
        sends.Finish();
        if (batchesMost ? --batchesMost == 0 : AnySet(handles))
            return 0;
    }
}

} // namespace

namespace {
std::atomic<IZeFrameBatches*> g_pBatches{nullptr};
}

uint64_t ZeFramesTaken() {
    const PacketCounters& c = TheCounters().m_All;
    const PacketCounters& d = TheCounters().m_Disabled;
    return c.Sent(true) + c.Received(true) + d.Sent(true) + d.Received(true);
}

void ZeSetFrameHooks(IZeFrameHooks* hooks) {
    g_pFrameHooks = hooks;
}

IZeFrameHooks* ZeFrameHooks() {
    return g_pFrameHooks;
}

void ZeSetFrameBatches(IZeFrameBatches* batches) {
    g_pBatches = batches;
}

IZeFrameBatches* ZeFrameBatches() {
    return g_pBatches.load();
}

void ZeSetCommandLine(int argc, const char* const* argv) {
    for (int i = 0; i < argc; ++i)
        if (argv[i] && strstr(argv[i], "/PassThrough"))
            g_CommandLinePassThrough = true;
}

bool ZeIsPassThroughMode() {
    std::call_once(g_PassThroughOnce, [] { g_PassThroughMode = g_CommandLinePassThrough.load(); });
    return g_PassThroughMode;
}

void ZeSetProtocolHandler(int32_t protocol, ZeProtocolHandler handler, bool checksInHold) {
    g_Handlers[HandlerSlot(protocol)] = handler;
    g_ChecksInHold[HandlerSlot(protocol)] = handler && checksInHold;
}

ZeProtocolHandler ZeProtocolHandlerOf(int32_t protocol) {
    return g_Handlers[HandlerSlot(protocol)];
}

int32_t PassThrough(CZeltraneApi& api, CPlatformEvent* const* handles, uint32_t batchesMost) {
    ZeFrameSwitches sw = ZeCurrentFrameSwitches();
    if (ZeIsPassThroughMode() || sw.m_DisableFirewall)
        return PassAll(api, handles);
    // The thread's own buffers while it drains: the pool's shared lists are
    // touched once per half a cache, not per frame.
    CZePacketCache cache(ZtThePacketPool());
    CGlobalLock lock("PassThrough()");
    if (IZeFrameBatches* batches = ZeFrameBatches())
        return PassBatches(api, *batches, handles, lock, sw, batchesMost);
    return PassFrames(api, handles, lock, sw);
}
