#include "platform/Paths.h"

#include <cstdlib>
#include <unistd.h>

namespace {

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

std::string PlatformExecutablePath() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

std::string PlatformProgramFolder() {
    if (const char* home = getenv("ZELTRANE_HOME"); home && *home)
        return WithoutTrailingSlash(home);
    std::string exe = PlatformExecutablePath();
    size_t slash = exe.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : exe.substr(0, slash);
}

std::string PlatformRunFolder() {
    if (const char* run = getenv("ZELTRANE_RUN"); run && *run)
        return WithoutTrailingSlash(run);
    return "/run/zeltrane";
}
