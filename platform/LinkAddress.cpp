#include "platform/LinkAddress.h"

#include <arpa/inet.h>
#include <bit>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <sys/socket.h>
#include <vector>

#include "platform/LinkControl.h"

namespace {

struct CNlSocket {
    nl_sock* m_Sock = nl_socket_alloc();
    bool m_Ok = m_Sock && nl_connect(m_Sock, NETLINK_ROUTE) == 0;
    ~CNlSocket() {
        if (m_Sock)
            nl_socket_free(m_Sock);
    }
};

bool Fail(std::string* error, const std::string& text) {
    if (error)
        *error = text;
    return false;
}

nl_addr* Ipv4(uint32_t address, int prefix) {
    uint32_t net = htonl(address);
    nl_addr* a = nl_addr_build(AF_INET, &net, sizeof net);
    if (a)
        nl_addr_set_prefixlen(a, prefix);
    return a;
}

} // namespace

bool PlatformLinkSetIpv4(const std::string& name, uint32_t address, uint32_t mask, std::string* error) {
    PlatformLinkState state;
    if (!PlatformLinkQuery(name, state, error))
        return false;
    CNlSocket nl;
    if (!nl.m_Ok)
        return Fail(error, "cannot open rtnetlink");
    const int prefix = std::popcount(mask);
    // the addresses it has now, all but the wanted one removed
    nl_cache* cache = nullptr;
    if (int rc = rtnl_addr_alloc_cache(nl.m_Sock, &cache); rc < 0)
        return Fail(error, std::string("cannot read addresses: ") + nl_geterror(rc));
    bool have = false;
    std::vector<rtnl_addr*> stale;
    for (nl_object* o = nl_cache_get_first(cache); o; o = nl_cache_get_next(o)) {
        rtnl_addr* a = reinterpret_cast<rtnl_addr*>(o);
        if (rtnl_addr_get_ifindex(a) != int(state.m_Index) || rtnl_addr_get_family(a) != AF_INET)
            continue;
        nl_addr* local = rtnl_addr_get_local(a);
        uint32_t now = 0;
        if (local && nl_addr_get_len(local) == 4)
            now = ntohl(*static_cast<const uint32_t*>(nl_addr_get_binary_addr(local)));
        if (now == address && rtnl_addr_get_prefixlen(a) == prefix)
            have = true;
        else
            stale.push_back(a);
    }
    for (rtnl_addr* a : stale)
        rtnl_addr_delete(nl.m_Sock, a, 0);
    nl_cache_free(cache);
    if (!have) {
        rtnl_addr* a = rtnl_addr_alloc();
        nl_addr* local = Ipv4(address, prefix);
        rtnl_addr_set_ifindex(a, int(state.m_Index));
        rtnl_addr_set_family(a, AF_INET);
        rtnl_addr_set_local(a, local);
        rtnl_addr_set_prefixlen(a, prefix);
        int rc = rtnl_addr_add(nl.m_Sock, a, 0);
        nl_addr_put(local);
        rtnl_addr_put(a);
        if (rc < 0)
            return Fail(error, "cannot set the address of " + name + ": " + nl_geterror(rc));
    }
    return PlatformLinkSetUp(name, true, error);
}
