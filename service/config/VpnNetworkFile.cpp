#include "service/config/VpnNetworkFile.h"

#include <cstdio>
#include <string>

#include "foundation/core/QelFile.h"
#include "foundation/core/QelIp.h"
#include "platform/Paths.h"

bool ZtReadVpnNetworkFile(const char* folder, uint32_t* address, int32_t* prefix) {
    std::string path = std::string(folder ? folder : PlatformProgramFolder()) + "/vpn.txt";
    CQelFile file(path.c_str(), "R|SrSw");
    if (!file.IsOpen())
        return false;
    CQelString line;
    file.ReadLine(line, 65536, true, 0);
    CQelString text = line.Terminated();
    uint32_t ip = 0;
    int slash = QelParseIpAt(text, ip, "/");
    if (ip == 0 || slash < 0 || text.CStr()[slash] != '/')
        return false;
    int32_t length = 0;
    if (sscanf(text.CStr() + slash + 1, "%d", &length) != 1)
        length = 24;
    *address = ip;
    *prefix = length;
    return true;
}
