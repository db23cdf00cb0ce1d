// zeltrane: the packet-filter daemon. Binds the interfaces of its binding
// list, serves the control device "Zeltrane" and runs until SIGTERM, when it
// removes its TAP devices and gives the interfaces back.
//
//     zeltrane [binding-list]     (default: <program folder>/Bindings.txt)
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/ZtDaemon.h"
#include "driver/ZeltraneIoctl.h"
#include "platform/DeviceIo.h"
#include "platform/Paths.h"
#include "platform/StopSignal.h"

int main(int argc, char** argv) {
    std::string list = PlatformProgramFolder() + "/" + kZtBindingListFile;
    if (argc > 2 || (argc == 2 && (!strcmp(argv[1], "-h") || !strcmp(argv[1], "--help")))) {
        fprintf(stderr, "usage: zeltrane [binding-list]\n");
        return 2;
    }
    if (argc == 2)
        list = argv[1];
    std::vector<CZtBindingEntry> entries;
    std::string error, warnings;
    if (!ZtReadBindingList(list, entries, &error)) {
        fprintf(stderr, "zeltrane: %s\n", error.c_str());
        return 1;
    }
    PlatformBlockStopSignals();
    CZtDaemon daemon;
    std::string socketPath = PlatformDevicePath(kZeltraneDeviceName);
    if (!daemon.Start(entries, socketPath, &error, &warnings)) {
        fputs(warnings.c_str(), stderr);
        fprintf(stderr, "zeltrane: %s\n", error.c_str());
        return 1;
    }
    if (!warnings.empty())
        fprintf(stderr, "zeltrane: %s", warnings.c_str());
    std::string pidFile = PlatformRunFolder() + "/zeltrane.pid";
    PlatformWritePidFile(pidFile.c_str());
    fprintf(stderr, "zeltrane: %zu of %zu adapters bound, serving %s\n", daemon.BoundCount(), entries.size(),
            socketPath.c_str());
    int sig = PlatformWaitStopSignal();
    fprintf(stderr, "zeltrane: signal %d, stopping\n", sig);
    std::string drops = daemon.DropReport();
    daemon.Stop();
    fputs(drops.c_str(), stderr);
    std::remove(pidFile.c_str());
    return 0;
}
