#include "service/engine/frame/LinkFrames.h"

#include <cstring>

#include "service/records/base/ZeltranePacket.h"

namespace {

constexpr int32_t kIpv6Header = 40;
constexpr uint8_t kIcmpv6 = 58;

bool IsLinkLocal(const uint8_t* a) {
    return a[0] == 0xFE && (a[1] & 0xC0) == 0x80; // fe80::/10
}

bool IsUnspecified(const uint8_t* a) {
    static const uint8_t kZero[16] = {};
    return memcmp(a, kZero, 16) == 0;
}

bool IsLinkScopeMulticast(const uint8_t* a) {
    return a[0] == 0xFF && (a[1] & 0x0F) == 2; // ff02::/16, any flags
}

// The ICMPv6 message behind the extension headers a host reads before it
// (hop-by-hop, routing, destination options): its offset from the IPv6
// header, or -1 when the datagram carries none.
int32_t Icmpv6Offset(const uint8_t* ip, int32_t payload) {
    uint8_t next = ip[6];
    int32_t at = kIpv6Header;
    for (int32_t headers = 0; headers < 8; ++headers) {
        if (next == kIcmpv6)
            return at + 4 <= kIpv6Header + payload ? at : -1;
        if ((next != 0 && next != 43 && next != 60) || at + 8 > kIpv6Header + payload)
            return -1;
        next = ip[at];
        at += (ip[at + 1] + 1) * 8;
    }
    return -1;
}

// Neighbour discovery (ICMPv6 133 to 137): true when the message is of a
// kind the host needs in its direction; *nd tells whether it was one at all.
bool NeighbourDiscoveryPasses(const uint8_t* ip, int32_t payload, bool up, bool* nd) {
    *nd = false;
    const int32_t at = Icmpv6Offset(ip, payload);
    if (at < 0)
        return false;
    const uint8_t type = ip[at], code = ip[at + 1];
    if (type < 133 || type > 137)
        return false;
    *nd = true;
    // The least length of each message: solicitation, advertisement of a
    // router, neighbour solicitation and advertisement.
    static const int32_t kLeast[4] = {8, 16, 24, 24};
    if (type == 137 || kIpv6Header + payload - at < kLeast[type - 133] || ip[7] != 255 || code != 0)
        return false;
    switch (type) {
    case 133: // router solicitation: the host asks
        return !up;
    case 134: // router advertisement: the host hears
        return up;
    default: // neighbour solicitation and advertisement, both ways
        return true;
    }
}

bool IsPppoeDiscoveryCode(uint8_t code, bool up) {
    if (up)
        return code == 0x07 || code == 0x65 || code == 0xA7; // PADO, PADS, PADT
    return code == 0x09 || code == 0x19 || code == 0xA7;     // PADI, PADR, PADT
}

} // namespace

bool ZeIpv6OfTheLink(const CZeltrane_Packet& f) {
    const int32_t length = int32_t(f.m_Header.m_Length);
    if (length < 14 + kIpv6Header)
        return false;
    const uint8_t* ip = f.Ip();
    if ((ip[0] >> 4) != 6)
        return false;
    const int32_t payload = ZtGet16(ip + 4);
    if (14 + kIpv6Header + payload > length)
        return false;
    bool nd = false;
    if (NeighbourDiscoveryPasses(ip, payload, f.IsUp(), &nd))
        return true;
    if (nd)
        return false;
    const uint8_t *src = ip + 8, *dst = ip + 24;
    return (IsLinkLocal(src) || IsUnspecified(src)) && (IsLinkLocal(dst) || IsLinkScopeMulticast(dst));
}

bool ZePppoeOfTheHost(const CZeltrane_Packet& f, const uint8_t ownMac[6]) {
    static const uint8_t kZero[6] = {};
    const int32_t length = int32_t(f.m_Header.m_Length);
    if (length < 14 + 6 || memcmp(ownMac, kZero, 6) == 0)
        return false;
    const uint8_t* h = f.m_Frame + 14;
    if (h[0] != 0x11 || 14 + 6 + ZtGet16(h + 4) > length) // version 1, type 1
        return false;
    const bool up = f.IsUp();
    const uint8_t *dst = f.m_Frame, *src = f.m_Frame + 6;
    if (up ? memcmp(dst, ownMac, 6) != 0 || memcmp(src, ownMac, 6) == 0 : memcmp(src, ownMac, 6) != 0)
        return false;
    if (f.EtherType() == 0x8863)
        return IsPppoeDiscoveryCode(h[1], up);
    const uint16_t session = ZtGet16(h + 2);
    return f.EtherType() == 0x8864 && h[1] == 0 && session != 0 && (up || (dst[0] & 1) == 0);
}
