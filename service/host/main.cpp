// ZTSvc: the firewall service program (installer, controller and service).
#include "service/host/HostLog.h"
#include "service/host/Service.h"

int main(int argc, char** argv) {
    ZtInstallStderrLog();
    return ZtServiceMain(argc, argv);
}
