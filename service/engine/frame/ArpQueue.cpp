#include "service/engine/frame/ArpQueue.h"

#include <cstring>

#include "platform/Clock.h"
#include "service/records/base/DropCounters.h"
#include "service/records/base/EngineLog.h"
#include "service/engine/ip/FlowPath.h"
#include "service/engine/frame/PacketPool.h"
#include "service/engine/driver/ZeltraneApi.h"

CArpQueue g_ArpQueue;

void CArpQueue::Forget(const Entry& e) {
    m_nFrames -= e.m_Frames.size();
    auto it = m_PerAddress.find(e.m_Hop);
    if (it != m_PerAddress.end() && (it->second -= e.m_Frames.size()) == 0) {
        m_PerAddress.erase(it);
        m_LastAsk.erase(e.m_Hop);
    }
}

bool CArpQueue::Hold(uint32_t hop, const CZTIpPacket& built, uint32_t flags) {
    const uint32_t now = PlatformTickCount();
    Expire(now);
    const CZeltrane_Packet* first = built.First();
    size_t n = 0;
    for (const CZeltrane_Packet* f = first; f; f = f->next)
        ++n;
    if (n == 0)
        return true; // nothing to send (an ICMP "fragmentation needed" went instead)
    auto it = m_PerAddress.find(hop);
    size_t forHop = it == m_PerAddress.end() ? 0 : it->second;
    if (forHop + n > kFramesPerAddress || m_nFrames + n > kFrames) {
        ZeDrop(eZeDropArpQueueFull, n);
        return false;
    }
    Entry e;
    e.m_Hop = hop;
    e.m_Tick = now;
    e.m_Frames.reserve(n);
    for (const CZeltrane_Packet* f = first; f; f = f->next) {
        ZeHeldFrame h;
        h.m_Frame = std::make_unique<CZeltrane_Packet>();
        CZeltrane_Packet& c = *h.m_Frame;
        c.m_Header = f->m_Header;
        memcpy(c.m_Frame, f->m_Frame,
               f->m_Header.m_Length <= ZT_MAX_FRAME ? f->m_Header.m_Length : ZT_MAX_FRAME);
        // every fragment leaves with the first one's Ethernet header, adapter and flags
        memcpy(c.m_Frame, first->m_Frame, 14);
        c.m_Header.m_Adapter = first->m_Header.m_Adapter;
        c.m_Header.m_Status = first->m_Header.m_Status;
        c.m_Header.m_NdisFlags = first->m_Header.m_NdisFlags;
        h.m_Flags = flags;
        e.m_Frames.push_back(std::move(h));
    }
    m_PerAddress[hop] = forHop + n;
    m_nFrames += n;
    m_Entries.push_back(std::move(e));
    return true;
}

bool CArpQueue::Waits(uint32_t address) const {
    return m_PerAddress.count(address) != 0;
}

bool CArpQueue::Ask(uint32_t hop, uint32_t now) {
    if (!Waits(hop))
        return true;
    auto it = m_LastAsk.find(hop);
    if (it != m_LastAsk.end() && now - it->second < kAskAgainMs)
        return false;
    m_LastAsk[hop] = now;
    return true;
}

std::vector<ZeHeldFrame> CArpQueue::Release(uint32_t address, const uint8_t mac[6]) {
    std::vector<ZeHeldFrame> out;
    if (!Waits(address))
        return out;
    const uint32_t now = PlatformTickCount();
    for (auto it = m_Entries.begin(); it != m_Entries.end();) {
        if (it->m_Hop != address) {
            ++it;
            continue;
        }
        Forget(*it);
        if (now - it->m_Tick >= kGiveUpMs) {
            ZeDrop(eZeDropArpGaveUp, it->m_Frames.size());
        } else {
            for (ZeHeldFrame& h : it->m_Frames) {
                memcpy(h.m_Frame->m_Frame, mac, 6);
                out.push_back(std::move(h));
            }
        }
        it = m_Entries.erase(it);
    }
    return out;
}

void CArpQueue::Expire(uint32_t now) {
    while (!m_Entries.empty() && now - m_Entries.front().m_Tick >= kGiveUpMs) {
        const Entry& e = m_Entries.front();
        ZeLog(3, "ARP: %I did not answer, %d held frame(s) dropped\n", e.m_Hop, int32_t(e.m_Frames.size()));
        ZeDrop(eZeDropArpGaveUp, e.m_Frames.size());
        Forget(e);
        m_Entries.pop_front();
    }
}

void CArpQueue::Clear() {
    for (const Entry& e : m_Entries)
        ZeDrop(eZeDropArpGaveUp, e.m_Frames.size());
    m_Entries.clear();
    m_PerAddress.clear();
    m_LastAsk.clear();
    m_nFrames = 0;
}

void ZeHoldForNextHop(CZeltraneApi& api, CZTIpPacket* built, uint32_t flags, CZeltrane_Packet& f,
                      uint32_t own, uint32_t hop, CZeFlowLock& lock) {
    g_ArpQueue.Hold(hop, *built, flags);
    ZtThePacketPool().FreeIpPacket(built);
    if (!g_ArpQueue.Ask(hop, PlatformTickCount()))
        return;
    if (f.MakeArpRequest(own, hop)) {
        lock.UnLock();
        api.PutPacket(f, uint32_t(-1)); // a refusal is counted there
    } else {
        ZeLog(1, "Error making arp packet\n");
    }
}

void ZeSendReleased(CZeltraneApi& api, std::vector<ZeHeldFrame>& frames) {
    for (ZeHeldFrame& h : frames)
        api.PutPacket(*h.m_Frame, h.m_Flags); // a refusal is counted there
    frames.clear();
}
