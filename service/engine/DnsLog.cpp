#include "service/engine/DnsLog.h"

namespace {
IZeDnsLog* g_pDnsLog = nullptr;
} // namespace

void ZeSetDnsLog(IZeDnsLog* log) {
    g_pDnsLog = log;
}

void DumpDns(const CZTIpPacket&, uint32_t, uint32_t, int32_t) {}

bool ZeDnsCachedName(uint32_t, CQelString*, uint32_t*) {
    return false;
}

void ZeDnsClearCache() {}
