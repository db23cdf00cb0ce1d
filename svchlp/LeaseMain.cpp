// ZTSvcHlpLease: the lease script that the helper service's DHCP client
// runs ("deconfig", "bound", "renew", "nak", "leasefail" as its argument,
// the lease in its environment). It trusts nothing it is given: the
// interface must be the one the helper asked for, and the address, mask,
// router and lease time must parse as such, or nothing is changed. It sets
// or drops the address over rtnetlink; no shell sees a value.
#include <arpa/inet.h>
#include <cerrno>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/AddressControl.h"
#include "svchlp/HelperRequest.h"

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

int Bound(const std::string& adapter) {
    uint32_t address = 0, prefix = 32, lease = 0;
    if (!ParseIpv4(Env("ip"), address) || address == 0)
        return Fail("no address in the lease");
    if (std::string subnet = Env("subnet"); !subnet.empty() && !MaskPrefix(subnet, prefix))
        return Fail("not a mask: " + subnet);
    if (!ParseSeconds(Env("lease"), lease))
        lease = 3600;
    std::string error;
    if (!PlatformAddressSetLease(adapter, address, prefix, lease, &error))
        return Fail(error);
    // The first router of the list, when the host has no default route yet.
    std::string routers = Env("router");
    uint32_t router = 0;
    if (ParseIpv4(routers.substr(0, routers.find(' ')), router) && router != 0 &&
        !PlatformAddressAddDefaultRoute(adapter, router, &error))
        return Fail(error);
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
