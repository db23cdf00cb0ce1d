#pragma once
// Stands for the network parameters of IP Helper (GetNetworkParams): the
// domain name and the DNS servers in the system's order. Linux keeps them in
// the resolver's configuration file, "/etc/resolv.conf" (callers may name
// another): "nameserver" lines give the servers, "domain" the domain, else
// the first entry of the first "search" line. Comments start with '#' or
// ';'. The server texts are handed over as written (IPv6 ones included);
// the caller parses those it can use.

#include <string>
#include <vector>

struct PlatformNetworkParams {
    std::string m_DomainName;
    std::vector<std::string> m_DnsServers;
};

inline constexpr const char* kPlatformResolverFile = "/etc/resolv.conf";

// Reads the parameters from the resolver file's text.
void PlatformParseNetworkParams(const std::string& text, PlatformNetworkParams& out);
// Reads the file (up to its first MiB; a file of the proc kind that reports
// no length is read to its end too); false with the last error set when it
// cannot be read.
bool PlatformGetNetworkParams(const std::string& resolverFile, PlatformNetworkParams& out);
