#include "platform/AddressControl.h"

#include <arpa/inet.h>
#include <bit>
#include <cerrno>
#include <cstring>
#include <linux/if_addr.h>
#include <net/if.h>
#include <netlink/route/addr.h>
#include <netlink/route/route.h>
#include <linux/rtnetlink.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/LinkControl.h"
#include "platform/Rtnetlink.h"

namespace {

bool IsLoopback(const char* name) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq req{};
    std::strncpy(req.ifr_name, name, IFNAMSIZ - 1);
    bool loop = ioctl(fd, SIOCGIFFLAGS, &req) == 0 && (req.ifr_flags & IFF_LOOPBACK);
    close(fd);
    return loop;
}

nl_addr* Ipv4(uint32_t address, uint32_t prefix) {
    nl_addr* a = nl_addr_build(AF_INET, &address, sizeof address);
    if (a)
        nl_addr_set_prefixlen(a, int(prefix));
    return a;
}

// Removes the interface's leased IPv4 addresses other than keep (0: all).
bool DropLeases(CPlatformNlSocket& nl, int index, uint32_t keep, std::string* error) {
    nl_cache* cache = nullptr;
    if (int rc = rtnl_addr_alloc_cache(nl.m_Sock, &cache); rc < 0)
        return PlatformFail(error, std::string("cannot read the addresses: ") + nl_geterror(rc));
    bool ok = true;
    for (nl_object* o = nl_cache_get_first(cache); o; o = nl_cache_get_next(o)) {
        rtnl_addr* a = reinterpret_cast<rtnl_addr*>(o);
        if (rtnl_addr_get_ifindex(a) != index || rtnl_addr_get_family(a) != AF_INET ||
            (rtnl_addr_get_flags(a) & IFA_F_PERMANENT))
            continue;
        nl_addr* local = rtnl_addr_get_local(a);
        uint32_t value = 0;
        if (local && nl_addr_get_len(local) == sizeof value)
            std::memcpy(&value, nl_addr_get_binary_addr(local), sizeof value);
        if (keep && value == keep)
            continue;
        if (int rc = rtnl_addr_delete(nl.m_Sock, a, 0); rc < 0)
            ok = PlatformFail(error, std::string("cannot remove an address: ") + nl_geterror(rc));
    }
    nl_cache_free(cache);
    return ok;
}

} // namespace

std::vector<PlatformAdapterEntry> PlatformAdapterTable() {
    std::vector<PlatformAdapterEntry> table;
    struct if_nameindex* list = if_nameindex();
    if (!list)
        return table;
    for (struct if_nameindex* i = list; i->if_index; i++)
        if (!IsLoopback(i->if_name))
            table.push_back({i->if_index, i->if_name});
    if_freenameindex(list);
    return table;
}

bool PlatformAddressSetLease(const std::string& name, uint32_t address, uint32_t prefix,
                             uint32_t leaseSeconds, std::string* error) {
    int index = int(if_nametoindex(name.c_str()));
    if (!index)
        return PlatformFail(error, "no interface " + name);
    if (prefix > 32 || address == 0)
        return PlatformFail(error, "not an address to lease");
    CPlatformNlSocket nl;
    if (!nl.m_Ok)
        return PlatformFail(error, "cannot open rtnetlink");
    // An endless lease would make the address permanent, and then the next
    // renewal could no longer tell it from one set by hand.
    uint32_t life = leaseSeconds == 0 ? 1 : leaseSeconds >= 0xFFFFFFFFu ? 0xFFFFFFFEu : leaseSeconds;
    rtnl_addr* a = rtnl_addr_alloc();
    nl_addr* local = Ipv4(address, prefix);
    if (!a || !local) {
        if (a)
            rtnl_addr_put(a);
        if (local)
            nl_addr_put(local);
        return PlatformFail(error, "out of memory");
    }
    rtnl_addr_set_ifindex(a, index);
    rtnl_addr_set_family(a, AF_INET);
    rtnl_addr_set_local(a, local);
    rtnl_addr_set_prefixlen(a, int(prefix));
    if (prefix < 31) {
        uint32_t mask = prefix ? htonl(~uint32_t(0) << (32 - prefix)) : 0;
        nl_addr* broadcast = Ipv4(address | ~mask, 32);
        if (broadcast) {
            rtnl_addr_set_broadcast(a, broadcast);
            nl_addr_put(broadcast);
        }
    }
    rtnl_addr_set_valid_lifetime(a, life);
    rtnl_addr_set_preferred_lifetime(a, life);
    // The old lease goes first: removing the primary address of a subnet
    // removes the secondaries with it, and the new one may be such a
    // secondary.
    bool dropped = DropLeases(nl, index, address, error);
    int rc = rtnl_addr_add(nl.m_Sock, a, NLM_F_CREATE | NLM_F_REPLACE);
    nl_addr_put(local);
    rtnl_addr_put(a);
    if (rc < 0)
        return PlatformFail(error, std::string("cannot set the address: ") + nl_geterror(rc));
    return dropped;
}

bool PlatformAddressDropLeases(const std::string& name, std::string* error) {
    int index = int(if_nametoindex(name.c_str()));
    if (!index)
        return PlatformFail(error, "no interface " + name);
    CPlatformNlSocket nl;
    if (!nl.m_Ok)
        return PlatformFail(error, "cannot open rtnetlink");
    return DropLeases(nl, index, 0, error);
}

bool PlatformAddressAddDefaultRoute(const std::string& name, uint32_t gateway, std::string* error) {
    int index = int(if_nametoindex(name.c_str()));
    if (!index)
        return PlatformFail(error, "no interface " + name);
    CPlatformNlSocket nl;
    if (!nl.m_Ok)
        return PlatformFail(error, "cannot open rtnetlink");
    rtnl_route* route = rtnl_route_alloc();
    rtnl_nexthop* hop = rtnl_route_nh_alloc();
    nl_addr* dst = Ipv4(0, 0);
    nl_addr* via = Ipv4(gateway, 32);
    bool ok = route && hop && dst && via;
    int rc = 0;
    if (ok) {
        rtnl_route_set_family(route, AF_INET);
        rtnl_route_set_table(route, RT_TABLE_MAIN);
        rtnl_route_set_protocol(route, RTPROT_DHCP);
        rtnl_route_set_dst(route, dst);
        rtnl_route_nh_set_ifindex(hop, index);
        rtnl_route_nh_set_gateway(hop, via);
        rtnl_route_add_nexthop(route, hop);
        hop = nullptr; // the route owns it now
        rc = rtnl_route_add(nl.m_Sock, route, NLM_F_CREATE | NLM_F_EXCL);
    }
    if (hop)
        rtnl_route_nh_free(hop);
    if (route)
        rtnl_route_put(route);
    if (dst)
        nl_addr_put(dst);
    if (via)
        nl_addr_put(via);
    if (!ok)
        return PlatformFail(error, "out of memory");
    // A default route that is there already (the host's own) is kept.
    if (rc < 0 && rc != -NLE_EXIST)
        return PlatformFail(error, std::string("cannot add the default route: ") + nl_geterror(rc));
    return true;
}

std::vector<std::string> PlatformAddressList(const std::string& name) {
    std::vector<std::string> list;
    int index = int(if_nametoindex(name.c_str()));
    CPlatformNlSocket nl;
    nl_cache* cache = nullptr;
    if (!index || !nl.m_Ok || rtnl_addr_alloc_cache(nl.m_Sock, &cache) < 0)
        return list;
    for (nl_object* o = nl_cache_get_first(cache); o; o = nl_cache_get_next(o)) {
        rtnl_addr* a = reinterpret_cast<rtnl_addr*>(o);
        nl_addr* local = rtnl_addr_get_local(a);
        if (rtnl_addr_get_ifindex(a) != index || rtnl_addr_get_family(a) != AF_INET || !local)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, nl_addr_get_binary_addr(local), text, sizeof text);
        list.push_back(std::string(text) + "/" + std::to_string(rtnl_addr_get_prefixlen(a)) +
                       ((rtnl_addr_get_flags(a) & IFA_F_PERMANENT) ? " permanent" : " dynamic"));
    }
    nl_cache_free(cache);
    return list;
}

bool PlatformLinkSetIpv4(const std::string& name, uint32_t address, uint32_t mask, std::string* error) {
    PlatformLinkState state;
    if (!PlatformLinkQuery(name, state, error))
        return false;
    CPlatformNlSocket nl;
    if (!nl.m_Ok)
        return PlatformFail(error, "cannot open rtnetlink");
    const int prefix = std::popcount(mask);
    const uint32_t wanted = htonl(address);
    // the addresses it has now, all but the wanted one removed
    nl_cache* cache = nullptr;
    if (int rc = rtnl_addr_alloc_cache(nl.m_Sock, &cache); rc < 0)
        return PlatformFail(error, std::string("cannot read addresses: ") + nl_geterror(rc));
    bool have = false;
    std::vector<rtnl_addr*> stale;
    for (nl_object* o = nl_cache_get_first(cache); o; o = nl_cache_get_next(o)) {
        rtnl_addr* a = reinterpret_cast<rtnl_addr*>(o);
        if (rtnl_addr_get_ifindex(a) != int(state.m_Index) || rtnl_addr_get_family(a) != AF_INET)
            continue;
        nl_addr* local = rtnl_addr_get_local(a);
        uint32_t now = 0;
        if (local && nl_addr_get_len(local) == sizeof now)
            std::memcpy(&now, nl_addr_get_binary_addr(local), sizeof now);
        if (now == wanted && rtnl_addr_get_prefixlen(a) == prefix)
            have = true;
        else
            stale.push_back(a);
    }
    for (rtnl_addr* a : stale)
        rtnl_addr_delete(nl.m_Sock, a, 0);
    nl_cache_free(cache);
    if (!have) {
        rtnl_addr* a = rtnl_addr_alloc();
        nl_addr* local = Ipv4(wanted, uint32_t(prefix));
        if (!a || !local) {
            if (a)
                rtnl_addr_put(a);
            if (local)
                nl_addr_put(local);
            return PlatformFail(error, "out of memory");
        }
        rtnl_addr_set_ifindex(a, int(state.m_Index));
        rtnl_addr_set_family(a, AF_INET);
        rtnl_addr_set_local(a, local);
        rtnl_addr_set_prefixlen(a, prefix);
        int rc = rtnl_addr_add(nl.m_Sock, a, 0);
        nl_addr_put(local);
        rtnl_addr_put(a);
        if (rc < 0)
            return PlatformFail(error, "cannot set the address of " + name + ": " + nl_geterror(rc));
    }
    return PlatformLinkSetUp(name, true, error);
}
