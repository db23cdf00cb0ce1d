// ZTSvcHlpLease: the lease script that the helper service's DHCP client
// runs ("deconfig", "bound", "renew", "nak", "leasefail" as its argument,
// the lease in its environment). It trusts nothing it is given: the
// interface must be the one the helper asked for, and the address, mask,
// router and lease time must parse as such and pass the lease checks
// (LeaseCheck.h), or nothing is changed; a lease the kernel refuses in part
// leaves the adapter as it was. It sets or drops the address over
// rtnetlink; no shell sees a value.
#include <arpa/inet.h>
#include <cerrno>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/AddressControl.h"
#include "svchlp/HelperRequest.h"
#include "svchlp/LeaseCheck.h"

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool ParseIpv4(const std::string& text, uint32_t& out) {
    in_addr a{};
    if (text.empty() || text.size() > 15 || inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    out = a.s_addr;
    return true;
}

// The prefix length of a dotted mask; false when its ones are not contiguous.
bool MaskPrefix(const std::string& text, uint32_t& prefix) {
    uint32_t mask = 0;
    if (!ParseIpv4(text, mask))
        return false;
    uint32_t host = ntohl(mask);
    prefix = 0;
    while (prefix < 32 && (host & (0x80000000u >> prefix)))
        prefix++;
    return prefix == 32 || (host << prefix) == 0;
}

bool ParseSeconds(const std::string& text, uint32_t& out) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    out = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v);
    return true;
}

int Fail(const std::string& text) {
    std::fprintf(stderr, "ZTSvcHlpLease: %s\n", text.c_str());
    return 1;
}

struct SLeased {
    uint32_t m_Address = 0; // network byte order
    uint32_t m_Prefix = 32;
    uint32_t m_Seconds = 0; // what is left of its lifetime
};

// The interface's leased (not permanent) IPv4 addresses with the lifetime
// they have left, read over rtnetlink.
std::vector<SLeased> LeasedAddresses(const std::string& adapter) {
    std::vector<SLeased> out;
    const unsigned index = if_nametoindex(adapter.c_str());
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (index == 0 || fd < 0) {
        if (fd >= 0)
            close(fd);
        return out;
    }
    struct {
        nlmsghdr m_Head;
        ifaddrmsg m_Addr;
    } req{};
    req.m_Head.nlmsg_len = sizeof req;
    req.m_Head.nlmsg_type = RTM_GETADDR;
    req.m_Head.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.m_Head.nlmsg_seq = 1;
    req.m_Addr.ifa_family = AF_INET;
    if (send(fd, &req, sizeof req, 0) != ssize_t(sizeof req)) {
        close(fd);
        return out;
    }
    std::vector<char> buffer(65536);
    for (bool done = false; !done;) {
        ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        int left = int(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            if (h->nlmsg_type != RTM_NEWADDR)
                continue;
            auto* a = static_cast<ifaddrmsg*>(NLMSG_DATA(h));
            if (a->ifa_index != index || a->ifa_family != AF_INET)
                continue;
            SLeased l;
            l.m_Prefix = a->ifa_prefixlen;
            uint32_t flags = a->ifa_flags;
            bool have = false, lifetime = false;
            int attrLeft = int(IFA_PAYLOAD(h));
            for (auto* r = IFA_RTA(a); RTA_OK(r, attrLeft); r = RTA_NEXT(r, attrLeft)) {
                if (r->rta_type == IFA_LOCAL && RTA_PAYLOAD(r) == 4) {
                    std::memcpy(&l.m_Address, RTA_DATA(r), 4);
                    have = true;
                } else if (r->rta_type == IFA_ADDRESS && RTA_PAYLOAD(r) == 4 && !have)
                    std::memcpy(&l.m_Address, RTA_DATA(r), 4);
                else if (r->rta_type == IFA_FLAGS && RTA_PAYLOAD(r) == 4)
                    std::memcpy(&flags, RTA_DATA(r), 4);
                else if (r->rta_type == IFA_CACHEINFO && RTA_PAYLOAD(r) >= sizeof(ifa_cacheinfo)) {
                    l.m_Seconds = static_cast<ifa_cacheinfo*>(RTA_DATA(r))->ifa_valid;
                    lifetime = true;
                }
            }
            if (!(flags & IFA_F_PERMANENT) && lifetime && l.m_Seconds > 0)
                out.push_back(l);
        }
    }
    close(fd);
    return out;
}

// Puts the interface's leases back as they were before this run: the new
// lease goes, and the one it replaced (with the lifetime it had left) comes back.
void RestoreLeases(const std::string& adapter, const std::vector<SLeased>& before) {
    std::string error;
    if (before.empty()) {
        PlatformAddressDropLeases(adapter, &error);
        return;
    }
    // the address keeps one lease at a time: the last one stands
    const SLeased& old = before.back();
    PlatformAddressSetLease(adapter, old.m_Address, old.m_Prefix, old.m_Seconds, &error);
}

int Bound(const std::string& adapter) {
    uint32_t address = 0, prefix = 32, lease = 0;
    if (!ParseIpv4(Env("ip"), address) || address == 0)
        return Fail("no address in the lease");
    const std::string subnet = Env("subnet");
    if (!subnet.empty() && !MaskPrefix(subnet, prefix))
        return Fail("not a mask: " + subnet);
    if (!ParseSeconds(Env("lease"), lease))
        lease = 3600;
    // The first router of the list; it is checked against the subnet, so
    // without a mask there is none to check it against and it is not used.
    std::string routers = Env("router");
    uint32_t router = 0;
    if (!ParseIpv4(routers.substr(0, routers.find(' ')), router) || subnet.empty())
        router = 0;
    std::string why;
    if (!ZtLeaseAcceptable(address, prefix, router, &why))
        return Fail("the lease is refused: " + why);
    const std::vector<SLeased> before = LeasedAddresses(adapter);
    std::string error;
    if (!PlatformAddressSetLease(adapter, address, prefix, lease, &error)) {
        RestoreLeases(adapter, before);
        return Fail(error);
    }
    // a default route only when the host has none yet; a router the kernel
    // refuses leaves the adapter as it was
    if (router != 0 && !PlatformAddressAddDefaultRoute(adapter, router, &error)) {
        RestoreLeases(adapter, before);
        return Fail(error);
    }
    return 0;
}

// The interface's MAC address; false when it has none of 6 bytes.
bool HardwareAddress(const std::string& adapter, uint8_t mac[6]) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq req{};
    std::strncpy(req.ifr_name, adapter.c_str(), IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFHWADDR, &req) == 0 && req.ifr_hwaddr.sa_family == ARPHRD_ETHER;
    close(fd);
    if (ok)
        std::memcpy(mac, req.ifr_hwaddr.sa_data, 6);
    return ok;
}

// Sends DHCPRELEASE for the lease in the environment to its server, from
// the leased address, with the client identifier the DHCP client sent
// (hardware type 1 and the MAC), so that the server finds the lease.
int Release(const std::string& adapter) {
    uint32_t address = 0, server = 0;
    uint8_t mac[6];
    if (!ParseIpv4(Env("ip"), address) || !ParseIpv4(Env("serverid"), server) || server == 0)
        return Fail("no server in the lease");
    if (!HardwareAddress(adapter, mac))
        return Fail("no hardware address on " + adapter);
    uint8_t packet[300] = {};
    packet[0] = 1; // BOOTREQUEST
    packet[1] = 1; // Ethernet
    packet[2] = 6;
    uint32_t xid = uint32_t(getpid()) * 2654435761u;
    std::memcpy(packet + 4, &xid, 4);
    std::memcpy(packet + 12, &address, 4); // ciaddr
    std::memcpy(packet + 28, mac, 6);      // chaddr
    size_t at = 236;
    const uint8_t cookie[] = {99, 130, 83, 99};
    std::memcpy(packet + at, cookie, 4);
    at += 4;
    const uint8_t type[] = {53, 1, 7}; // DHCPRELEASE
    std::memcpy(packet + at, type, 3);
    at += 3;
    packet[at++] = 54; // server identifier
    packet[at++] = 4;
    std::memcpy(packet + at, &server, 4);
    at += 4;
    packet[at++] = 61; // client identifier
    packet[at++] = 7;
    packet[at++] = 1;
    std::memcpy(packet + at, mac, 6);
    at += 6;
    packet[at++] = 255;

    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Fail("no socket for the release");
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, adapter.c_str(), socklen_t(adapter.size()));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = address;
    from.sin_port = htons(68);
    // The client's port, or any when the DHCP client still holds it.
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        from.sin_port = 0;
        bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = server;
    to.sin_port = htons(67);
    ssize_t sent = sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    int saved = errno;
    close(fd);
    if (sent != ssize_t(sizeof packet))
        return Fail(std::string("the release was not sent: ") + std::strerror(saved));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string action = argc > 1 ? argv[1] : "";
    std::string adapter = Env("interface"), asked = Env("ZT_HELPER_ADAPTER"), mode = Env("ZT_HELPER_ACTION");
    if (adapter.empty() || adapter != asked || adapter == "*" || !ZtHelperNameIsSafe(adapter))
        return Fail("not the helper's interface: " + adapter);
    if (action == "bound" || action == "renew") {
        if (int rc = Bound(adapter); rc != 0 || mode != "release")
            return rc;
        // A release takes the lease to give it back: the address is set for
        // the moment, so that the release goes out from it, then dropped.
        if (int rc = Release(adapter); rc != 0)
            return rc;
        std::string error;
        return PlatformAddressDropLeases(adapter, &error) ? 0 : Fail(error);
    }
    // The deconfig that starts a pass keeps the old lease until the new one
    // replaces it or the release drops it; "nak" and "leasefail" change
    // nothing.
    return 0;
}
