#include "service/engine/frame/MibII.h"

#include <algorithm>
#include <cstring>

#include "platform/RouteTable.h"
#include "service/config/Config.h"
#include "service/config/OwnAddresses.h"
#include "service/records/base/EngineLog.h"
#include "service/engine/driver/ZeltraneApi.h"
#include "service/records/base/ZeltranePacket.h"

CMibII g_MibII;

namespace {

class CSystemTables : public IZeSystemTables {
public:
    bool ReadInterfaces(std::vector<PlatformInterface>& out) override { return PlatformReadInterfaces(out); }
    bool ReadRoutes(std::vector<PlatformRoute>& out) override { return PlatformReadRoutes(out); }
};

CSystemTables g_SystemTables;
IZeSystemTables* g_pTables = &g_SystemTables;

} // namespace

void ZeSetSystemTables(IZeSystemTables* tables) {
    g_pTables = tables ? tables : &g_SystemTables;
}

CQelString CMibII::NicInfo::GetName() const {
    if (m_IsWan)
        return m_PhonebookEntry.Length() ? m_PhonebookEntry : CQelString("??? Unknown Phonebook Entry");
    return m_UserPtr ? m_UserPtr->Name() : CQelString("<null>");
}

CQelString CMibII::RouteRec::GetName() const {
    return m_NicInfo ? m_NicInfo->GetName() : CQelString("null nic");
}

void GetNicAndRouteInfo(bool print, CMibII& mib) {
    std::vector<PlatformInterface> nics;
    bool haveNics = g_pTables->ReadInterfaces(nics);
    std::vector<std::unique_ptr<CMibII::NicInfo>> oldWan;
    for (auto& nic : mib.m_NicList) {
        if (nic->m_Ip && g_pConfig)
            g_pConfig->UncacheFixedIp(nic->m_Ip, false); // forget its cached fixed-address miss
        if (nic->m_IsWan)
            oldWan.push_back(std::move(nic));
    }
    mib.m_NicList.clear();
    mib.m_hIp2If.clear();
    mib.m_hIndex2If.clear();
    mib.m_RoutingTable.clear();
    if (haveNics) {
        for (const PlatformInterface& p : nics) {
            auto nic = std::make_unique<CMibII::NicInfo>();
            nic->m_Index = p.m_Index;
            nic->m_Type = p.m_Type;
            nic->m_AddressLength = p.m_AddressLength;
            memcpy(nic->m_Mac, p.m_Mac, 6);
            nic->m_Ip = p.m_Ip;
            nic->m_Mask = p.m_Ip ? p.m_Mask : 0xFFFFFFFF;
            if (nic->m_Ip)
                mib.m_hIp2If.emplace(nic->m_Ip, nic.get()); // the first listed keeps an address
            size_t n = std::min<size_t>(p.m_Name.size(), 511);
            memcpy(nic->m_RealName, p.m_Name.data(), n);
            if (nic->m_Type == 23 || nic->m_Type == 28)
                for (const auto& old : oldWan)
                    if (old->m_Index == nic->m_Index && old->m_Ip && old->m_Ip == nic->m_Ip &&
                        old->m_Mask == nic->m_Mask) {
                        memcpy(nic->m_Mac, old->m_Mac, 6);
                        memcpy(nic->m_DestMac, old->m_DestMac, 6);
                    }
            ZeLog(0, "Nic: %s\n", nic->m_RealName);
            mib.m_hIndex2If[nic->m_Index] = nic.get();
            mib.m_NicList.push_back(std::move(nic));
        }
        std::vector<PlatformRoute> routes;
        g_pTables->ReadRoutes(routes);
        for (const PlatformRoute& p : routes) {
            auto r = std::make_unique<CMibII::RouteRec>();
            r->m_Dest = p.m_Dest;
            r->m_Mask = p.m_Mask;
            r->m_NextHop = p.m_NextHop;
            r->m_IfIndex = p.m_IfIndex;
            r->m_Metric = p.m_Metric;
            auto it = mib.m_hIndex2If.find(p.m_IfIndex);
            r->m_NicInfo = it == mib.m_hIndex2If.end() ? nullptr : it->second;
            if (!r->m_NextHop && r->m_NicInfo)
                r->m_NextHop = r->m_NicInfo->m_Ip; // on-link: the interface's own address
            mib.m_RoutingTable.push_back(std::move(r));
        }
    }
    if (&mib == &g_MibII)
        ZePublishOwnAddresses();
    if (print) {
        PrintNicList(mib);
        PrintRouteTable(mib);
    }
}

CMibII::RouteRec* FindBestRoute(uint32_t ip, CMibII::NicInfo* nic, CMibII& mib) {
    CMibII::RouteRec* best = nullptr;
    uint32_t bestMask = 0, bestMetric = 0xFFFFFFFF;
    for (const auto& r : mib.m_RoutingTable) {
        if ((ip & r->m_Mask) != (r->m_Dest & r->m_Mask))
            continue;
        if (nic && r->m_NicInfo != nic)
            continue;
        if (r->m_Mask > bestMask || (r->m_Mask == bestMask && r->m_Metric < bestMetric)) {
            best = r.get();
            bestMask = r->m_Mask;
            bestMetric = r->m_Metric;
        }
    }
    return best;
}

CMibII::NicInfo* FindPacketAdapter(const CZeltrane_Packet& p, CQelString& name, CMibII& mib) {
    for (const auto& nic : mib.m_NicList) {
        if (!nic->m_UserPtr || nic->m_UserPtr->m_Info.m_AdapterIndex != p.m_Header.m_Adapter)
            continue;
        if (nic->m_IsWan) {
            const uint8_t* mac = p.IsUp() ? p.m_Frame + 6 : p.m_Frame;
            if (memcmp(nic->m_DestMac, mac, 6) != 0)
                continue;
        }
        name = nic->GetName();
        return nic.get();
    }
    return nullptr;
}

CMibII::NicInfo* GetAdapterByName(const CQelString& name, CMibII& mib) {
    for (const auto& nic : mib.m_NicList)
        if (nic->m_UserPtr && nic->GetName() == name)
            return nic.get();
    return nullptr;
}

void ZePublishOwnAddresses() {
    std::vector<uint32_t> own;
    own.reserve(g_MibII.m_hIp2If.size());
    for (const auto& entry : g_MibII.m_hIp2If)
        own.push_back(entry.first);
    ZtPublishOwnAddresses(std::move(own));
}

void ZeClearMibII() {
    g_MibII = CMibII{};
    ZePublishOwnAddresses();
}

bool IsInterfaceIp(uint32_t ip, CMibII& mib) {
    return mib.m_hIp2If.count(ip) != 0;
}

CMibII::NicInfo* OwnNic(uint32_t ip, CMibII& mib) {
    auto it = mib.m_hIp2If.find(ip);
    return it == mib.m_hIp2If.end() ? nullptr : it->second;
}

bool IsDirectedBroadcastOf(uint32_t ip, const CMibII::NicInfo* nic) {
    return nic && nic->m_Mask != 0xFFFFFFFFu && ip == (nic->m_Ip | ~nic->m_Mask);
}

CMibII::NicInfo* NicWithDirectedBroadcast(uint32_t ip, CMibII& mib) {
    for (const auto& n : mib.m_NicList)
        if (IsDirectedBroadcastOf(ip, n.get()))
            return n.get();
    return nullptr;
}

bool ZeInterfaceMacByIndex(int32_t ifIndex, uint8_t mac[6]) {
    auto it = g_MibII.m_hIndex2If.find(uint32_t(ifIndex));
    if (ifIndex < 0 || it == g_MibII.m_hIndex2If.end())
        return false;
    memcpy(mac, it->second->m_Mac, 6);
    return true;
}

void PrintNicList(CMibII& mib) {
    ZeLog(0, "Nic list:\n");
    int32_t width = 1;
    for (const auto& nic : mib.m_NicList)
        width = std::max(width, nic->GetName().Length());
    int32_t i = 0;
    for (const auto& nic : mib.m_NicList) {
        CQelString line = CQelString::Format("%d. %-*S  %:  %-15I  %-15I", ++i, width, nic->GetName(),
                                             nic->m_Mac, nic->m_Ip, nic->m_Mask);
        if (nic->m_IsWan)
            line = CQelString::Format("%S  wan  %: %-15I", line, nic->m_DestMac, nic->m_ServerIp);
        else
            line += CQelString(" lan");
        ZeLog(0, "%s\n", line.CStr());
    }
}

void PrintRouteTable(CMibII& mib) {
    ZeLog(0, "Route table:\n");
    for (const auto& r : mib.m_RoutingTable) {
        CQelString line = CQelString::Format("%-15I  %-15I  %-15I  %4d  %S", r->m_Dest, r->m_Mask,
                                             r->m_NextHop, int32_t(r->m_Metric), r->GetName());
        ZeLog(0, "%s\n", line.CStr());
    }
}
