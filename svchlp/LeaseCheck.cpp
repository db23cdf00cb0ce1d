// The lease script's checks on an offered lease (LeaseCheck.h).
#include "svchlp/LeaseCheck.h"

#include <arpa/inet.h>

namespace {

constexpr uint32_t kShortestPrefix = 8;

// Whether a host-order address is one a host may hold on a link: not in
// "this network" (0/8), loopback (127/8), multicast (224/4) or the reserved
// block with the limited broadcast (240/4).
bool IsHostAddress(uint32_t host) {
    const uint32_t first = host >> 24;
    return first != 0 && first != 127 && first < 224;
}

std::string Dotted(uint32_t net) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = net;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

} // namespace

bool ZtLeaseAcceptable(uint32_t address, uint32_t prefix, uint32_t router, std::string* why) {
    const uint32_t host = ntohl(address);
    if (!IsHostAddress(host)) {
        *why = "not a host address: " + Dotted(address);
        return false;
    }
    if (prefix < kShortestPrefix || prefix > 32) {
        *why = "a mask shorter than /8: /" + std::to_string(prefix);
        return false;
    }
    const uint32_t mask = prefix == 0 ? 0 : ~uint32_t(0) << (32 - prefix);
    // a /31 and a /32 have no broadcast address
    if (prefix <= 30 && (host & ~mask) == ~mask) {
        *why = "the subnet's broadcast address: " + Dotted(address);
        return false;
    }
    if (router != 0) {
        const uint32_t gateway = ntohl(router);
        if (!IsHostAddress(gateway) || gateway == host || (gateway & mask) != (host & mask) ||
            (prefix <= 30 && (gateway & ~mask) == ~mask)) {
            *why = "a router outside the subnet: " + Dotted(router);
            return false;
        }
    }
    return true;
}
