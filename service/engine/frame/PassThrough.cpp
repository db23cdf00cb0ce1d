#include "service/engine/frame/PassThrough.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

#include "foundation/core/QelWin32Locker.h"
#include "platform/WaitObjects.h"
#include "service/config/Config.h"
#include "service/config/EngineSwitches.h"
#include "service/engine/frame/Arp.h"
#include "service/engine/frame/ArpQueue.h"
#include "service/engine/base/DropCounters.h"
#include "service/engine/base/EngineLog.h"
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
        batches.Give(frames, n);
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

// The checks of a complete datagram that need no rules (global lock held):
// false when it is dropped.
bool DatagramChecks(CZTIpPacket* d) {
    CZeltrane_Packet& first = *d->First();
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

void ZeSetProtocolHandler(int32_t protocol, ZeProtocolHandler handler) {
    g_Handlers[HandlerSlot(protocol)] = handler;
}

ZeProtocolHandler ZeProtocolHandlerOf(int32_t protocol) {
    return g_Handlers[HandlerSlot(protocol)];
}

int32_t PassThrough(CZeltraneApi& api, CPlatformEvent* const* handles) {
    ZeFrameSwitches sw = ZeCurrentFrameSwitches();
    if (ZeIsPassThroughMode() || sw.m_DisableFirewall)
        return PassAll(api, handles);
    ZTPacketPool& pool = ZtThePacketPool();
    CGlobalLock lock("PassThrough()");
    Counters& c = TheCounters();
    // Every thread wants the global lock, and under contention a take costs
    // more than the work done in it, so an IP frame takes it once: that take
    // gives back the buffers of the frame before, reassembles and checks this
    // one, and takes the next frame's buffer ahead. Other frames, the ready
    // datagrams and the test of the handles take it at the loop's head.
    CZTIpPacket* spentDatagram = nullptr;
    CZeltrane_Packet* spentFrame = nullptr;
    CZeltrane_Packet* next = nullptr;
    bool readyWaiting = true;
    auto giveBackSpent = [&] {
        if (spentDatagram)
            pool.FreeIpPacket(std::exchange(spentDatagram, nullptr));
        if (spentFrame)
            pool.FreePacket(std::exchange(spentFrame, nullptr));
    };
    auto giveBackAll = [&](CZeltrane_Packet* p) {
        lock.Lock();
        giveBackSpent();
        if (p)
            pool.FreePacket(p);
        lock.UnLock();
    };
    for (uint32_t n = 1;; ++n) {
        const bool checkHandles = n % kInterruptCheck == 0;
        if (!next || readyWaiting || checkHandles) {
            lock.Lock();
            giveBackSpent();
            while (CZTIpPacket* ready = pool.TakeReadyPacket()) {
                CZeltrane_Packet* first = ready->First();
                if (first && first->Ip()[9] == 1 && g_pFrameHooks)
                    g_pFrameHooks->TryToAutoLoginByMAC(ZtGet32(first->Ip() + 12), first->m_Frame + 6);
                lock.UnLock();
                if (first && first->Ip()[9] == 1) {
                    if (ZeProtocolHandler h = g_Handlers[HandlerSlot(1)])
                        h(api, *ready);
                    else
                        ready->PutAll(api, ZE_PUT_ALL);
                }
                lock.Lock();
                pool.FreeIpPacket(ready);
            }
            readyWaiting = false;
            if (checkHandles) {
                lock.UnLock();
                if (AnySet(handles)) {
                    giveBackAll(std::exchange(next, nullptr));
                    return 0;
                }
                lock.Lock();
            }
            if (!next)
                next = pool.AllocPacket();
            lock.UnLock();
        }
        CZeltrane_Packet* p = std::exchange(next, nullptr);
        if (!p) {
            ZeLog(0, "impossible: no free packets\n");
            DrainLost(api);
            giveBackAll(nullptr);
            return 0;
        }
        p->m_Header.m_Adapter = ZT_ANY_ADAPTER;
        if (!api.GetPacket(*p)) {
            giveBackAll(p);
            return 0;
        }
        c.m_All.Count(*p, true);
        if (p->m_Header.m_Length > ZT_MAX_FRAME)
            p->m_Header.m_Length = ZT_MAX_FRAME;
        p->m_Header.m_NdisFlags = 0;
        uint16_t type = p->m_Header.m_Length >= 14 ? p->EtherType() : 0;
        bool taken = false;
        if (type == 0x0806 && p->m_Header.m_Length > 41) {
            DoArp(api, *p, lock);
        } else if (type == 0x0800) {
            uint8_t v = p->m_Header.m_Length > 14 ? p->Ip()[0] : 0;
            if (v < 0x40 || v > 0x4F) { // no host takes it as IPv4: nothing to judge, nothing to pass
                ZeDrop(eZeDropIpBadVersion);
            } else if ((v & 0x0F) <= 4) {
                ZeDrop(eZeDropIpHeaderTooShort);
            } else {
                taken = true;
                lock.Lock();
                giveBackSpent();
                CZTIpPacket* d = ReassembleIpFragment(pool, p);
                bool keep = d && DatagramChecks(d);
                next = pool.AllocPacket();
                readyWaiting = pool.HasReady();
                lock.UnLock();
                if (keep)
                    DoDatagram(api, d);
                spentDatagram = d;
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
            bool allowed =
                sw.m_EnablePPPoE && (sw.m_TheOnlyPPPoEInterface < 0 ||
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
        if (!taken)
            spentFrame = p;
    }
}
