#include "service/host/Housekeeping.h"

#include "service/config/ResolvConf.h"
#include "service/engine/core/Cleaner.h"
#include "service/vpn/VpnRenew.h"

namespace {

// The system's DNS servers, read again each round; a change is logged and
// recorded in the DNS log.
class CDnsServersDuty : public IZtCleanerDuty {
public:
    void RunDuty() override { GetDnsServers(false); }
};

CDnsServersDuty g_DnsServersDuty;

// The VPN adapter's address renewal: a further attempt while some are left.
class CVpnRenewDuty : public IZtCleanerDuty {
public:
    void RunDuty() override { StartIpconfig_renew(-1); }
};

CVpnRenewDuty g_VpnRenewDuty;

} // namespace

void ZtInstallHousekeepingDuties() {
    ZtRemoveHousekeepingDuties();
    ZtAddCleanerDuty(eZtCleanerAfterArp, &g_DnsServersDuty);
    ZtAddCleanerDuty(eZtCleanerAfterArp, &g_VpnRenewDuty);
}

void ZtRemoveHousekeepingDuties() {
    ZtRemoveCleanerDuty(&g_DnsServersDuty);
    ZtRemoveCleanerDuty(&g_VpnRenewDuty);
}
