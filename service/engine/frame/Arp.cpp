#include "service/engine/frame/Arp.h"

#include <cstring>
#include <unordered_set>

#include "foundation/core/QelWin32Locker.h"
#include "platform/Clock.h"
#include "platform/RouteTable.h"
#include "service/engine/frame/ArpQueue.h"
#include "service/records/base/EngineLog.h"
#include "service/records/conn/TcpLimits.h"
#include "service/records/base/ZeltranePacket.h"

ZeArpMap g_ArpTable;
ZeArpTickMap g_ArpTimeAndTypeTable;
ZeArpTickMap g_ArpRequestTime;
uint32_t g_ArpRoundTime = 0;
IZeVpnAddresses* g_pZeVpnAddresses = nullptr;
uint8_t g_VpnMac[6] = {0x00, 0x01, 0x0A, 0x01, 0xFF, 0xFE};
uint32_t g_VpnDhcpServerIp = 0x0A01FFFE;

namespace {

uint32_t g_LastAgeing = 0;
size_t g_PreviousStaticCount = 0;
CZtLimitLog g_ArpFullLog;

bool IsStatic(uint32_t a) {
    auto it = g_ArpTimeAndTypeTable.find(a);
    return it != g_ArpTimeAndTypeTable.end() && it->second == 0;
}

void RemoveRecord(uint32_t a) {
    g_ArpTable.erase(a);
    g_ArpTimeAndTypeTable.erase(a);
}

} // namespace

void NoteArpRequest(uint32_t address) {
    // The pending requests are bounded as the records are: past the bound a
    // request is still sent, but its answer is not learnt.
    if (g_ArpRequestTime.size() < kZtMaxArpRecords || g_ArpRequestTime.count(address))
        g_ArpRequestTime[address] = g_ArpRoundTime;
}

bool CheckArpUpdate(uint32_t s, const uint8_t mac[6]) {
    if (IsStatic(s)) {
        auto it = g_ArpTable.find(s);
        if (it != g_ArpTable.end()) {
            ZeLog(1,
                  "Disallowing to change static arp record for Ip = %I, static value = %:, prohibited value "
                  "= %:",
                  s, it->second.data(), mac);
            return false;
        }
        ZeLog(1, "Warning: ARP static rec add block error for Ip = %I", s);
    }
    // Frames held for the address stand for a request too: their answer is
    // taken even after the housekeeping round ended the request's note.
    if (g_ArpRequestTime.erase(s) || g_ArpQueue.Waits(s)) {
        if (g_ArpTable.size() >= kZtMaxArpRecords + g_PreviousStaticCount && !g_ArpTable.count(s)) {
            if (g_ArpFullLog.Refused(PlatformTickCount()))
                ZeLog(
                    0,
                    "ARP: %d learnt records are held (the limit); new addresses are not learnt (%D so far)\n",
                    int32_t(kZtMaxArpRecords), int64_t(g_ArpFullLog.Count()));
            return false;
        }
        memcpy(g_ArpTable[s].data(), mac, 6);
        uint32_t now = PlatformTickCount();
        g_ArpTimeAndTypeTable[s] = now ? now : 0xFFFFFFFF;
        return true;
    }
    auto it = g_ArpTable.find(s);
    CQelString ours = it != g_ArpTable.end() ? CQelString::Format(", our table value=%:", it->second.data())
                                             : CQelString("");
    ZeLog(
        1,
        "Warning: ARP rec not added for Ip=%I, mac=%:%S (possible responce without of request or duplicated "
        "responce)",
        s, mac, ours);
    return false;
}

bool CZeltrane_Packet::MakeArpRequest(uint32_t a, uint32_t b) {
    memset(m_Frame, 0xFF, 6);
    m_Frame[12] = 0x08;
    m_Frame[13] = 0x06;
    m_Header.m_Status = 0;
    m_Header.m_Length = 42;
    uint8_t* arp = m_Frame + 14;
    ZtPut16(arp, 1);
    ZtPut16(arp + 2, 0x0800);
    arp[4] = 6;
    arp[5] = 4;
    ZtPut16(arp + 6, 1);
    memcpy(arp + 8, m_Frame + 6, 6);
    ZtPut32(arp + 14, a);
    memset(arp + 18, 0, 6);
    ZtPut32(arp + 24, b);
    CQelWin32Locker lock(g_QelGlobalLock, "CZeltrane_Packet::MakeArpRequest()");
    lock.Lock(-1);
    NoteArpRequest(b);
    lock.UnLock();
    return true;
}

void ArpStartRound(uint32_t now) {
    g_ArpRoundTime = now;
    for (auto it = g_ArpRequestTime.begin(); it != g_ArpRequestTime.end();)
        it = now - it->second > 45 ? g_ArpRequestTime.erase(it) : std::next(it);
    g_ArpQueue.Expire(now);
}

void ArpSyncStatic(const std::vector<PlatformNeighbour>& rows) {
    static const uint8_t kZero[6] = {};
    std::unordered_set<uint32_t> handled;
    bool changed = false;
    size_t count = 0;
    for (const PlatformNeighbour& row : rows) {
        if (!row.m_Static || memcmp(row.m_Mac, kZero, 6) == 0 || !handled.insert(row.m_Ip).second)
            continue;
        if (!IsStatic(row.m_Ip))
            changed = true;
        auto it = g_ArpTable.find(row.m_Ip);
        if (it != g_ArpTable.end()) {
            if (memcmp(it->second.data(), row.m_Mac, 6) != 0) {
                ZeLog(2, "Changing static arp record for Ip = %I, new value = %:", row.m_Ip, row.m_Mac);
                changed = true;
            }
        } else {
            ZeLog(2, "Adding new static arp record for Ip = %I, value = %:", row.m_Ip, row.m_Mac);
        }
        memcpy(g_ArpTable[row.m_Ip].data(), row.m_Mac, 6);
        g_ArpTimeAndTypeTable[row.m_Ip] = 0;
        ++count;
    }
    if (count != g_PreviousStaticCount || changed) {
        std::vector<uint32_t> gone;
        for (const auto& [address, kind] : g_ArpTimeAndTypeTable)
            if (kind == 0 && !handled.count(address))
                gone.push_back(address);
        for (uint32_t a : gone) {
            ZeLog(2, "Removing old static arp record for Ip = %I", a);
            RemoveRecord(a);
        }
    }
    g_PreviousStaticCount = count;
}

void ArpAgeLearnt(uint32_t now) {
    if (now - g_LastAgeing <= 155000)
        return;
    std::vector<uint32_t> expired;
    bool any = false;
    uint32_t oldest = now;
    for (const auto& [address, learnt] : g_ArpTimeAndTypeTable) {
        if (learnt == 0)
            continue;
        if (now - learnt >= kArpLearntLifetimeMs) {
            expired.push_back(address);
        } else if (!any || now - learnt > now - oldest) {
            oldest = learnt;
            any = true;
        }
    }
    for (uint32_t a : expired)
        RemoveRecord(a);
    // The next ageing comes when the oldest remaining record expires.
    g_LastAgeing = any ? oldest : now;
}

void ArpResetTables(uint32_t now) {
    g_ArpTable.clear();
    g_ArpTimeAndTypeTable.clear();
    g_ArpRequestTime.clear();
    g_ArpQueue.Clear();
    g_ArpRoundTime = now;
    g_LastAgeing = now;
    g_PreviousStaticCount = 0;
}

int32_t ArpLookup(uint32_t address, uint8_t* out) {
    bool known = false;
    auto it = g_ArpTable.find(address);
    if (it != g_ArpTable.end()) {
        if (out)
            memcpy(out, it->second.data(), 6);
        known = true;
        if (IsStatic(address))
            return 0;
    }
    uint32_t peer = 0;
    if (g_pZeVpnAddresses && address != g_pZeVpnAddresses->OwnAddress() &&
        g_pZeVpnAddresses->PeerFor(address, &peer)) {
        if (out) {
            out[0] = g_VpnMac[0];
            out[1] = g_VpnMac[1];
            ZtPut32(out + 2, peer);
        }
        return 0;
    }
    if ((address >> 28) == 0xE) {
        if (out) {
            const uint8_t prefix[3] = {0x01, 0x00, 0x5E};
            memcpy(out, prefix, 3);
            out[3] = uint8_t((address >> 16) & 0x7F);
            out[4] = uint8_t(address >> 8);
            out[5] = uint8_t(address);
        }
        return 0;
    }
    return known ? 0 : 1;
}

namespace {

bool StaticMac(uint32_t address, uint8_t out[6]) {
    auto it = g_ArpTable.find(address);
    if (it == g_ArpTable.end() || !IsStatic(address))
        return false;
    memcpy(out, it->second.data(), 6);
    return true;
}

CMibII::RouteRec* LongestMatch(uint32_t address) {
    CMibII::RouteRec* best = nullptr;
    for (const auto& r : g_MibII.m_RoutingTable)
        if ((address & r->m_Mask) == (r->m_Dest & r->m_Mask) &&
            (!best || r->m_Mask > best->m_Mask ||
             (r->m_Mask == best->m_Mask && r->m_Metric < best->m_Metric)))
            best = r.get();
    return best;
}

} // namespace

bool ResolveRouteMac(uint8_t out[6], uint32_t address, CMibII::NicInfo* adapter) {
    if (StaticMac(address, out))
        return true;
    memcpy(out, kUnknownMac, 6);
    CMibII::RouteRec* route = FindBestRoute(address, adapter);
    if (!route)
        route = LongestMatch(address);
    if (!route || !route->m_NicInfo || !route->m_NicInfo->m_UserPtr || route->m_NicInfo->m_IsWan)
        return false;
    if (IsInterfaceIp(route->m_NextHop))
        return false;
    return StaticMac(route->m_NextHop, out);
}

bool ResolveNextHopMac(uint8_t out[6], uint32_t address, const uint8_t frameMac[6], uint32_t frameAddress,
                       CMibII::NicInfo* adapter) {
    if (ResolveRouteMac(out, address, adapter))
        return true;
    memcpy(out, kUnknownMac, 6);
    if (address != frameAddress || address == 0)
        return false;
    static const uint8_t kAll[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (memcmp(frameMac, kAll, 6) == 0)
        return false;
    for (const auto& nic : g_MibII.m_NicList)
        if (memcmp(nic->m_Mac, frameMac, 6) == 0 || nic->m_Ip == address)
            return false;
    memcpy(out, frameMac, 6);
    return false;
}
