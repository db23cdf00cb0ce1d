#pragma once
// Stands for the IP Helper tables (GetAdaptersInfo, GetIpAddrTable,
// GetIpForwardTable, GetIpNetTable) and for NotifyRouteChange: rtnetlink
// dumps of the calling thread's network namespace through libnl-route-3, and
// a subscription to link, IPv4 address and IPv4 route changes. It only reads;
// it changes nothing. Addresses are host-order numbers (first octet high).

#include <cstdint>
#include <string>
#include <vector>

// One interface, as the adapter list gives it (loopback is not listed).
struct PlatformInterface {
    uint32_t m_Index = 0;
    uint32_t m_Type = 0; // 6 Ethernet, 23 PPP, 1 other
    uint32_t m_AddressLength = 0;
    uint8_t m_Mac[8] = {};
    std::string m_Name;
    uint32_t m_Ip = 0;   // first IPv4 address, 0 when none
    uint32_t m_Mask = 0; // its mask, 0xFFFFFFFF when none
};

// One IPv4 route of the main table. A directly attached network gets the
// interface's own address (the route's preferred source) as next hop.
struct PlatformRoute {
    uint32_t m_Dest = 0;
    uint32_t m_Mask = 0;
    uint32_t m_NextHop = 0;
    uint32_t m_IfIndex = 0;
    uint32_t m_Metric = 0;
};

// One IPv4 neighbour entry; static ones are the permanent entries.
struct PlatformNeighbour {
    uint32_t m_Ip = 0;
    uint8_t m_Mac[6] = {};
    uint32_t m_IfIndex = 0;
    bool m_Static = false;
};

// Each answers false (and leaves the list empty) when the dump fails.
bool PlatformReadInterfaces(std::vector<PlatformInterface>& out);
bool PlatformReadRoutes(std::vector<PlatformRoute>& out);
bool PlatformReadNeighbours(std::vector<PlatformNeighbour>& out);

// Change notification: Fd() becomes readable when a link, an IPv4 address or
// an IPv4 route changed; Drain() reads what is waiting and tells whether
// anything was.
class CPlatformRouteWatch {
public:
    CPlatformRouteWatch();
    ~CPlatformRouteWatch();
    CPlatformRouteWatch(const CPlatformRouteWatch&) = delete;
    CPlatformRouteWatch& operator=(const CPlatformRouteWatch&) = delete;
    bool IsOk() const { return m_Ok; }
    int Fd() const;
    bool Drain();

private:
    struct nl_sock* m_Sock = nullptr;
    bool m_Ok = false;
};
