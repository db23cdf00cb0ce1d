#pragma once
// The user registry of the primary server: CVpn::AddUser and
// CVpn::RemoveUser (declared in Vpn.h) keep the tables of the logged-in
// users, their pair keys and the notices to every link. Here is what
// stands on its own: the reading of a member's LAN range list and
// the address plan that ranges are checked against.

#include <cstdint>
#include <string_view>
#include <vector>

// The addresses a member's LAN range may use: inside the VPN address pool,
// and holding none of the reserved addresses (the router's and the
// gateway's own VPN addresses).
struct SVpnAddressPlan {
    uint32_t m_First = 0;
    uint32_t m_Last = 0xFFFFFFFFu;
    std::vector<uint32_t> m_Reserved;
};
// Fills the plan; called with the VPN lock held (the global lock may be taken).
using VpnAddressPlanSource = void (*)(SVpnAddressPlan& plan);
// Installed by the service; without one the whole address space is open.
void ZtSetVpnAddressPlanSource(VpnAddressPlanSource source);
SVpnAddressPlan ZtVpnAddressPlan();

struct SVpnRange {
    uint32_t m_First = 0, m_Last = 0;
    bool operator==(const SVpnRange&) const = default;
};

// Reads the next item of a range list ("a.b.c.d" or "a.b.c.d - e.f.g.h",
// items separated by ',' or ';', spaces around the addresses) from at;
// false at the end or at an item that cannot be read. at moves past the item.
bool VpnReadLanRange(std::string_view text, size_t& at, SVpnRange& range);

// Whether the two ranges share an address.
inline bool VpnRangesOverlap(const SVpnRange& a, const SVpnRange& b) {
    return a.m_First <= b.m_Last && b.m_First <= a.m_Last;
}
