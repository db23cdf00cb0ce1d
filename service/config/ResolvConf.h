#pragma once
// The system's resolver settings, read from resolv.conf through the
// platform's network parameters: the IPv4 name servers in their order, and
// the domain ("domain", else the first "search" entry). IPv6 name servers
// are left out, as the system's IPv4 list never holds them; dotted
// addresses are read by the library's own parser.

#include <cstdint>
#include <vector>

#include "foundation/core/QelString.h"

struct ZtResolvConf {
    std::vector<uint32_t> m_Servers;
    CQelString m_Domain;
};

// false (last error set) when the file cannot be read.
bool ZtReadResolvConf(const CQelString& path, ZtResolvConf& out);
bool ZtParseResolvConf(const CQelString& text, ZtResolvConf& out);

// The file GetDnsServers reads; "/etc/resolv.conf" until changed.
void ZtSetResolvConfPath(const CQelString& path);

// Refreshes the system DNS server list (logging it when verbose or when it
// changed); and applies the "Priority" setting to the process.
void GetDnsServers(bool verbose);
bool SetServicePriority();
class CConfig;
bool ZtSetServicePriority(const CConfig& config);
