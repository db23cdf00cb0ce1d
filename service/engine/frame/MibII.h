#pragma once
// The engine's snapshot of the host's IPv4 interfaces (the NIC list) and
// routes, read from the system's tables and answering every routing question
// of the frame path: which interface a frame came from, whether an address is
// one of the router's own, which route leads to an address. Read at start-up
// and again on every adapter-list, connection or route change. Every table
// and operation here is used with the global lock held.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "driver/ZeltraneIoctl.h"
#include "foundation/core/QelString.h"

struct CZeltrane_Packet;
struct ZTAdapterNode;

class CMibII {
public:
    struct NicInfo {
        uint32_t m_Index = 0;
        uint32_t m_Type = 0; // 23 PPP, 28 SLIP: dial-up kinds
        uint32_t m_AddressLength = 0;
        uint8_t m_Mac[6] = {};
        uint32_t m_Ip = 0;
        uint32_t m_Mask = 0;
        uint32_t m_ServerIp = 0;
        char m_RealName[512] = {};
        ZTAdapterNode* m_UserPtr = nullptr;
        uint8_t m_DestMac[6] = {};
        uint8_t m_IsWan = 0;
        CQelString m_PhonebookEntry;
        CQelString GetName() const;
    };
    struct RouteRec {
        uint32_t m_Dest = 0;
        uint32_t m_Mask = 0;
        uint32_t m_NextHop = 0;
        uint32_t m_IfIndex = 0;
        NicInfo* m_NicInfo = nullptr;
        uint32_t m_Metric = 0;
        CQelString GetName() const;
    };

    std::vector<std::unique_ptr<NicInfo>> m_NicList;
    std::vector<std::unique_ptr<RouteRec>> m_RoutingTable;
    std::unordered_map<uint32_t, NicInfo*> m_hIndex2If;
    std::unordered_map<uint32_t, NicInfo*> m_hIp2If;
};

// The engine's record of one driver adapter, bound to the interface with its MAC.
struct ZTAdapterNode {
    ZTAdapterInfo m_Info{};
    CMibII::NicInfo* m_pNic = nullptr;
    CQelString Name() const { return CQelString(reinterpret_cast<const char*>(m_Info.m_Name)); }
};

extern CMibII g_MibII;

// Where the reader takes the system's tables from; tests install their own.
class IZeSystemTables {
public:
    virtual ~IZeSystemTables() = default;
    virtual bool ReadInterfaces(std::vector<struct PlatformInterface>& out) = 0;
    virtual bool ReadRoutes(std::vector<struct PlatformRoute>& out) = 0;
};
void ZeSetSystemTables(IZeSystemTables* tables); // null: the system's own

void GetNicAndRouteInfo(bool print, CMibII& mib = g_MibII);
CMibII::RouteRec* FindBestRoute(uint32_t ip, CMibII::NicInfo* nic, CMibII& mib = g_MibII);
CMibII::NicInfo* FindPacketAdapter(const CZeltrane_Packet& packet, CQelString& name, CMibII& mib = g_MibII);
CMibII::NicInfo* GetAdapterByName(const CQelString& name, CMibII& mib = g_MibII);
bool IsInterfaceIp(uint32_t ip, CMibII& mib = g_MibII);
// Under the global lock, after g_MibII's own addresses changed: publishes
// them for the rule matches, which read them without the lock
// (service/config/OwnAddresses.h).
void ZePublishOwnAddresses();
// Under the global lock: empties g_MibII and publishes that it holds no
// address of the gateway's any more.
void ZeClearMibII();
// The adapter that owns the address, or null.
CMibII::NicInfo* OwnNic(uint32_t ip, CMibII& mib = g_MibII);
// True when ip is the directed broadcast of the adapter's network (a host
// mask has none).
bool IsDirectedBroadcastOf(uint32_t ip, const CMibII::NicInfo* nic);
// The first adapter whose network's directed broadcast ip is, or null.
CMibII::NicInfo* NicWithDirectedBroadcast(uint32_t ip, CMibII& mib = g_MibII);
void PrintNicList(CMibII& mib = g_MibII);
void PrintRouteTable(CMibII& mib = g_MibII);
