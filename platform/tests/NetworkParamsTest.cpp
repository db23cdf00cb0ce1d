// The network parameters read from a resolver file: the servers in their
// order as written, the domain from "domain" or the first "search" entry,
// comments and damaged lines left out, and an unreadable file reported.
#include "platform/NetworkParams.h"

#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>

#include "platform/LastError.h"
#include "tests/support/ScratchFolder.h"

namespace {

using Texts = std::vector<std::string>;

TEST(NetworkParams, ResolverTextsGiveServersAndDomain) {
    struct Case {
        const char* name;
        const char* text;
        Texts servers;
        const char* domain;
    };
    const Case cases[] = {
        {"empty", "", {}, ""},
        {"in order, IPv6 kept as written",
         "nameserver 192.0.2.1\nnameserver 2001:db8::53\n\tnameserver   192.0.2.2  # second\n",
         {"192.0.2.1", "2001:db8::53", "192.0.2.2"},
         ""},
        {"domain wins over search",
         "search a.test b.test\ndomain lab.test\nnameserver 10.0.0.1\n",
         {"10.0.0.1"},
         "lab.test"},
        {"first search entry", "search a.test b.test\nsearch c.test\n", {}, "a.test"},
        {"comments and CR LF",
         "# nameserver 1.1.1.1\n; nameserver 2.2.2.2\r\nnameserver 3.3.3.3\r\n",
         {"3.3.3.3"},
         ""},
        {"a word without a value", "nameserver\nnameserver \t\ndomain\nnameserver #x\n", {}, ""},
        {"no final line break", "options ndots:2\nnameserver 198.51.100.1", {"198.51.100.1"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlatformNetworkParams p;
        p.m_DnsServers.push_back("left over");
        PlatformParseNetworkParams(c.text, p);
        EXPECT_EQ(p.m_DnsServers, c.servers);
        EXPECT_EQ(p.m_DomainName, c.domain);
    }
}

TEST(NetworkParams, TheFileIsReadOrItsFailureReported) {
    CScratchFolder scratch{CScratchFolder::eNone, "zt-platform-resolv"};
    std::ofstream(scratch.File("resolv.conf")) << "domain lab.test\nnameserver 192.0.2.7\n";
    PlatformNetworkParams p;
    ASSERT_TRUE(PlatformGetNetworkParams(scratch.File("resolv.conf"), p));
    EXPECT_EQ(p.m_DnsServers, Texts{"192.0.2.7"});
    EXPECT_EQ(p.m_DomainName, "lab.test");

    PlatformSetLastError(0);
    EXPECT_FALSE(PlatformGetNetworkParams(scratch.File("missing.conf"), p));
    EXPECT_EQ(PlatformGetLastError(), ENOENT);
    EXPECT_FALSE(PlatformGetNetworkParams(scratch.Path(), p)) << "a folder is no resolver file";
    EXPECT_EQ(PlatformGetLastError(), EISDIR);
}

} // namespace
