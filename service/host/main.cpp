// ZTSvc: the firewall service program (installer, controller and service).
#include "service/host/GuiServerLinks.h"
#include "service/host/HostLog.h"
#include "service/host/Service.h"

#include "foundation/core/QelLogging.h"
#include "platform/ProcessStats.h"

int main(int argc, char** argv) {
    // A few arenas for all threads: the filter threads come and go with the
    // connections, and what each one's arena kept would stay after them.
    PlatformLimitHeapArenas(4);
    ZtInstallStderrLog();
    if (!ZtChooseLogLevel(argc, argv))
        return 2;
    // Two descriptors for each intercepted connection: the soft limit goes
    // up to the hard one, which bounds them (the service's own bounds of
    // connections come first where the hard limit allows them).
    int64_t before = 0;
    int64_t limit = PlatformRaiseDescriptorLimit(&before);
    if (limit != before)
        LogPrintf(nullptr, "ZTSvc: descriptor limit %D (was %D)\n", limit, before);
    ZtInstallGuiServer();
    return ZtServiceMain(argc, argv);
}
