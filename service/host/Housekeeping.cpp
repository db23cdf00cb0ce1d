#include "service/host/Housekeeping.h"

#include "service/config/ResolvConf.h"
#include "service/engine/core/Cleaner.h"

namespace {

// The system's DNS servers, read again each round; a change is logged and
// recorded in the DNS log.
class CDnsServersDuty : public IZtCleanerDuty {
public:
    void RunDuty() override { GetDnsServers(false); }
};

CDnsServersDuty g_DnsServersDuty;

} // namespace

void ZtInstallHousekeepingDuties() {
    ZtRemoveHousekeepingDuties();
    ZtAddCleanerDuty(eZtCleanerAfterArp, &g_DnsServersDuty);
}

void ZtRemoveHousekeepingDuties() {
    ZtRemoveCleanerDuty(&g_DnsServersDuty);
}
