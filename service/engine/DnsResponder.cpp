#include "service/engine/DnsResponder.h"

namespace {
IZeDnsDirectory* g_pDirectory = nullptr;
} // namespace

void ZeSetDnsDirectory(IZeDnsDirectory* directory) {
    g_pDirectory = directory;
}

bool DnsResponder(CZTIpPacket&, const CTcpHashKey&, RuleMatchInfo&) {
    return false;
}
