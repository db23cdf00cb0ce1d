// zeltrane: the packet-filter daemon. Binds the interfaces of its binding
// list, serves the control device "Zeltrane" and runs until SIGTERM, when it
// removes its TAP devices and gives the interfaces back.
//
//     zeltrane [binding-list]     (default: <program folder>/Bindings.txt)
//     zeltrane --release [binding-list]
// The second form runs no driver: it gives back what a driver hosted in the
// service left bound (the interfaces in the namespace ZELTRANE_DRIVER_NETNS,
// default "zeltrane", and the TAPs of the list), as the uninstall needs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/ZtDaemon.h"
#include "driver/ZtDriverHost.h"
#include "driver/ZeltraneIoctl.h"
#include "platform/DeviceIo.h"
#include "platform/Paths.h"
#include "platform/StopSignal.h"

namespace {

int ReleaseLeftOver(const std::string& list) {
    std::vector<CZtBindingEntry> entries;
    std::string error;
    if (!ZtReadBindingList(list, entries, &error)) {
        fprintf(stderr, "zeltrane: %s\n", error.c_str());
        return 1;
    }
    CZtDriverHost::COptions options;
    if (const char* netns = getenv("ZELTRANE_DRIVER_NETNS"); netns && *netns)
        options.m_LowerNetns = netns;
    if (!CZtDriverHost::ReleaseLeftOver(entries, options, &error)) {
        fprintf(stderr, "zeltrane: %s", error.c_str());
        return 1;
    }
    fprintf(stderr, "zeltrane: released the bindings of %s\n", list.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string list = PlatformProgramFolder() + "/" + kZtBindingListFile;
    if (argc >= 2 && !strcmp(argv[1], "--release") && argc <= 3)
        return ReleaseLeftOver(argc == 3 ? argv[2] : list);
    if (argc > 2 || (argc == 2 && (!strcmp(argv[1], "-h") || !strcmp(argv[1], "--help")))) {
        fprintf(stderr, "usage: zeltrane [binding-list]\n       zeltrane --release [binding-list]\n");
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
