// The lease script's checks on what a DHCP server offers: host addresses
// only, masks of /8 and longer, no broadcast, a router inside the subnet.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "svchlp/LeaseCheck.h"

namespace {

uint32_t Ip(const char* text) {
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
    return a.s_addr;
}

TEST(LeaseCheck, RefusesWhatNoHostMayHold) {
    struct Case {
        const char* address;
        uint32_t prefix;
        const char* router; // "" for none
        bool ok;
    } cases[] = {
        {"10.88.0.51", 24, "10.88.0.1", true},
        {"10.88.0.51", 24, "", true},
        {"192.168.7.1", 31, "192.168.7.0", true}, // a /31 has no broadcast
        {"10.88.0.51", 8, "10.1.2.3", true},
        {"10.88.0.51", 32, "", true},
        {"0.1.2.3", 24, "", false},         // "this network"
        {"127.0.0.5", 24, "", false},       // loopback
        {"224.0.0.9", 24, "", false},       // multicast
        {"239.255.255.250", 24, "", false}, // multicast
        {"240.0.0.1", 24, "", false},       // reserved
        {"255.255.255.255", 24, "", false}, // the limited broadcast
        {"10.88.0.255", 24, "", false},     // the subnet's broadcast
        {"10.88.0.51", 1, "", false},       // a /1 would go around the default route rule
        {"10.88.0.51", 7, "10.88.0.1", false},
        {"10.88.0.51", 24, "10.77.0.1", false},  // a router outside the subnet
        {"10.88.0.51", 24, "10.88.0.51", false}, // itself
        {"10.88.0.51", 24, "10.88.0.255", false},
        {"10.88.0.51", 24, "127.0.0.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + "/" + std::to_string(c.prefix) + " via " + c.router);
        std::string why;
        EXPECT_EQ(ZtLeaseAcceptable(Ip(c.address), c.prefix, *c.router ? Ip(c.router) : 0, &why), c.ok);
        EXPECT_EQ(why.empty(), c.ok) << why;
    }
}

} // namespace
