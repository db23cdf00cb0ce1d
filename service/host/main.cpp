// ZTSvc: the firewall service program (installer, controller and service).
#include "service/host/GuiServerLinks.h"
#include "service/host/HostLog.h"
#include "service/host/Service.h"

#include "platform/ProcessStats.h"

int main(int argc, char** argv) {
    // A few arenas for all threads: the filter threads come and go with the
    // connections, and what each one's arena kept would stay after them.
    PlatformLimitHeapArenas(4);
    ZtInstallStderrLog();
    if (!ZtChooseLogLevel(argc, argv))
        return 2;
    ZtInstallGuiServer();
    return ZtServiceMain(argc, argv);
}
