#include "platform/RouteTable.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <linux/if_arp.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <netlink/cache.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/neighbour.h>
#include <netlink/route/route.h>
#include <sys/socket.h>

namespace {

// A connected rtnetlink socket for one dump.
class Dump {
public:
    Dump() {
        m_Sock = nl_socket_alloc();
        if (m_Sock && nl_connect(m_Sock, NETLINK_ROUTE) != 0) {
            nl_socket_free(m_Sock);
            m_Sock = nullptr;
        }
    }
    ~Dump() {
        if (m_Cache)
            nl_cache_free(m_Cache);
        if (m_Sock)
            nl_socket_free(m_Sock);
    }
    nl_sock* m_Sock = nullptr;
    nl_cache* m_Cache = nullptr;
};

uint32_t Ipv4Of(nl_addr* a) {
    if (!a || nl_addr_get_family(a) != AF_INET || nl_addr_get_len(a) != 4)
        return 0;
    const uint8_t* b = static_cast<const uint8_t*>(nl_addr_get_binary_addr(a));
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

uint32_t MaskOf(uint32_t prefix) {
    return prefix == 0 ? 0 : prefix >= 32 ? 0xFFFFFFFFu : ~0u << (32 - prefix);
}

} // namespace

bool PlatformReadInterfaces(std::vector<PlatformInterface>& out) {
    out.clear();
    Dump links;
    if (!links.m_Sock || rtnl_link_alloc_cache(links.m_Sock, AF_UNSPEC, &links.m_Cache) < 0)
        return false;
    for (nl_object* o = nl_cache_get_first(links.m_Cache); o; o = nl_cache_get_next(o)) {
        auto* link = reinterpret_cast<rtnl_link*>(o);
        unsigned type = rtnl_link_get_arptype(link);
        if (type == ARPHRD_LOOPBACK)
            continue;
        PlatformInterface nic;
        nic.m_Index = uint32_t(rtnl_link_get_ifindex(link));
        nic.m_Type = type == ARPHRD_ETHER ? 6 : type == ARPHRD_PPP ? 23 : 1;
        if (nl_addr* a = rtnl_link_get_addr(link)) {
            nic.m_AddressLength = std::min<uint32_t>(nl_addr_get_len(a), 8);
            memcpy(nic.m_Mac, nl_addr_get_binary_addr(a), nic.m_AddressLength);
        }
        if (const char* name = rtnl_link_get_name(link))
            nic.m_Name = name;
        nic.m_Mask = 0xFFFFFFFF;
        out.push_back(nic);
    }
    // nl caches keep no order; the adapter list goes by interface index.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.m_Index < b.m_Index; });
    Dump addrs;
    if (!addrs.m_Sock || rtnl_addr_alloc_cache(addrs.m_Sock, &addrs.m_Cache) < 0)
        return true; // no address table: no addresses
    // The first IPv4 address of each interface in the kernel's order (the
    // primary address first): walk the dump itself, not the cache.
    for (nl_object* o = nl_cache_get_first(addrs.m_Cache); o; o = nl_cache_get_next(o)) {
        auto* a = reinterpret_cast<rtnl_addr*>(o);
        if (rtnl_addr_get_family(a) != AF_INET || (rtnl_addr_get_flags(a) & IFA_F_SECONDARY))
            continue;
        for (PlatformInterface& nic : out)
            if (nic.m_Index == uint32_t(rtnl_addr_get_ifindex(a)) && nic.m_Ip == 0) {
                nic.m_Ip = Ipv4Of(rtnl_addr_get_local(a));
                nic.m_Mask = MaskOf(uint32_t(rtnl_addr_get_prefixlen(a)));
            }
    }
    return true;
}

bool PlatformReadRoutes(std::vector<PlatformRoute>& out) {
    out.clear();
    Dump routes;
    if (!routes.m_Sock || rtnl_route_alloc_cache(routes.m_Sock, AF_INET, 0, &routes.m_Cache) < 0)
        return false;
    for (nl_object* o = nl_cache_get_first(routes.m_Cache); o; o = nl_cache_get_next(o)) {
        auto* r = reinterpret_cast<rtnl_route*>(o);
        if (rtnl_route_get_table(r) != RT_TABLE_MAIN || rtnl_route_get_type(r) != RTN_UNICAST)
            continue;
        rtnl_nexthop* nh = rtnl_route_get_nnexthops(r) > 0 ? rtnl_route_nexthop_n(r, 0) : nullptr;
        if (!nh)
            continue;
        PlatformRoute route;
        nl_addr* dst = rtnl_route_get_dst(r);
        route.m_Dest = Ipv4Of(dst);
        route.m_Mask = MaskOf(dst ? nl_addr_get_prefixlen(dst) : 0);
        route.m_IfIndex = uint32_t(rtnl_route_nh_get_ifindex(nh));
        route.m_NextHop = Ipv4Of(rtnl_route_nh_get_gateway(nh));
        if (!route.m_NextHop)
            route.m_NextHop = Ipv4Of(rtnl_route_get_pref_src(r));
        route.m_Metric = rtnl_route_get_priority(r);
        out.push_back(route);
    }
    return true;
}

bool PlatformReadNeighbours(std::vector<PlatformNeighbour>& out) {
    out.clear();
    Dump neigh;
    if (!neigh.m_Sock || rtnl_neigh_alloc_cache(neigh.m_Sock, &neigh.m_Cache) < 0)
        return false;
    for (nl_object* o = nl_cache_get_first(neigh.m_Cache); o; o = nl_cache_get_next(o)) {
        auto* n = reinterpret_cast<rtnl_neigh*>(o);
        if (rtnl_neigh_get_family(n) != AF_INET)
            continue;
        nl_addr* ll = rtnl_neigh_get_lladdr(n);
        PlatformNeighbour e;
        e.m_Ip = Ipv4Of(rtnl_neigh_get_dst(n));
        e.m_IfIndex = uint32_t(rtnl_neigh_get_ifindex(n));
        e.m_Static = (rtnl_neigh_get_state(n) & NUD_PERMANENT) != 0;
        if (ll && nl_addr_get_len(ll) == 6)
            memcpy(e.m_Mac, nl_addr_get_binary_addr(ll), 6);
        out.push_back(e);
    }
    return true;
}

CPlatformRouteWatch::CPlatformRouteWatch() {
    m_Sock = nl_socket_alloc();
    if (!m_Sock)
        return;
    nl_socket_disable_seq_check(m_Sock);
    if (nl_connect(m_Sock, NETLINK_ROUTE) != 0 ||
        nl_socket_add_memberships(m_Sock, RTNLGRP_LINK, RTNLGRP_IPV4_IFADDR, RTNLGRP_IPV4_ROUTE, 0) != 0)
        return;
    nl_socket_set_nonblocking(m_Sock);
    m_Ok = true;
}

CPlatformRouteWatch::~CPlatformRouteWatch() {
    if (m_Sock)
        nl_socket_free(m_Sock);
}

int CPlatformRouteWatch::Fd() const {
    return m_Ok ? nl_socket_get_fd(m_Sock) : -1;
}

bool CPlatformRouteWatch::Drain() {
    if (!m_Ok)
        return false;
    bool any = false;
    unsigned char* buf = nullptr;
    sockaddr_nl peer{};
    while (nl_recv(m_Sock, &peer, &buf, nullptr) > 0) {
        any = true;
        free(buf);
        buf = nullptr;
    }
    return any;
}
