// zt_svchlp_request COMMAND NAME [wait]: hands one start request to the
// running helper service, as the firewall service does, and prints the
// answer's status (0 accepted; with "wait", 0 when the work succeeded).
// Exit code 0 for status 0, 1 otherwise.
#include <cstdio>
#include <string>

#include "platform/LastError.h"
#include "platform/ServiceStartPipe.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: zt_svchlp_request COMMAND NAME [wait]\n");
        return 2;
    }
    bool wait = argc > 3 && std::string(argv[3]) == "wait";
    bool ok = PlatformServiceStartWithArgs("ZTSvcHlp", {argv[1], argv[2]}, wait, wait ? 180000 : 10000);
    std::printf("%d\n", ok ? 0 : PlatformGetLastError());
    return ok ? 0 : 1;
}
