// ZTSvcHlpLease: the lease script that the helper service's DHCP client
// runs ("deconfig", "bound", "renew", "nak", "leasefail" as its argument,
// the lease in its environment). It trusts nothing it is given: the
// interface must be the one the helper asked for, and the address, mask,
// router and lease time must parse as such, or nothing is changed. It sets
// or drops the address over rtnetlink; no shell sees a value.
#include <arpa/inet.h>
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

} // namespace

int main(int argc, char** argv) {
    std::string action = argc > 1 ? argv[1] : "";
    std::string adapter = Env("interface"), asked = Env("ZT_HELPER_ADAPTER"), mode = Env("ZT_HELPER_ACTION");
    if (adapter.empty() || adapter != asked || adapter == "*" || !ZtHelperNameIsSafe(adapter))
        return Fail("not the helper's interface: " + adapter);
    if (action == "bound" || action == "renew")
        // A release takes the lease only to give it back: nothing is set.
        return mode == "renew" ? Bound(adapter) : 0;
    if (action == "deconfig" && mode == "release") {
        std::string error;
        return PlatformAddressDropLeases(adapter, &error) ? 0 : Fail(error);
    }
    // The deconfig that starts a renewal keeps the old lease until the new
    // one replaces it; "nak" and "leasefail" change nothing.
    return 0;
}
