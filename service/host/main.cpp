// ZTSvc: the firewall service program (installer, controller and service).
#include "service/host/GuiServerLinks.h"
#include "service/host/HostLog.h"
#include "service/host/Service.h"

int main(int argc, char** argv) {
    ZtInstallStderrLog();
    if (!ZtChooseLogLevel(argc, argv))
        return 2;
    ZtInstallGuiServer();
    return ZtServiceMain(argc, argv);
}
