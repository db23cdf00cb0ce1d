#include "platform/SystemInfo.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/utsname.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "platform/Paths.h"

namespace {

std::string Home() {
    const char* home = getenv("HOME");
    return home && *home ? home : "/root";
}

std::string Xdg(const char* variable, const char* fallback) {
    const char* value = getenv(variable);
    return value && *value == '/' ? value : Home() + "/" + fallback;
}

bool ReadInt(const std::string& path, int& value) {
    std::ifstream in(path);
    return bool(in >> value);
}

} // namespace

bool PlatformAffinityMasks(uint64_t& process, uint64_t& system) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return false;
    process = 0;
    for (int i = 0; i < 64; ++i)
        if (CPU_ISSET(i, &set))
            process |= uint64_t(1) << i;
    long count = sysconf(_SC_NPROCESSORS_CONF);
    if (count <= 0)
        return false;
    system = count >= 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
    return true;
}

int PlatformProcessorCores() {
    std::set<std::pair<int, int>> cores;
    long count = sysconf(_SC_NPROCESSORS_CONF);
    for (long cpu = 0; cpu < count; ++cpu) {
        std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        int package = 0, core = 0;
        if (!ReadInt(base + "core_id", core))
            continue;
        ReadInt(base + "physical_package_id", package);
        cores.insert({package, core});
    }
    return int(cores.size());
}

bool PlatformCpuid(uint32_t leaf, uint32_t subLeaf, uint32_t registers[4]) {
    registers[0] = registers[1] = registers[2] = registers[3] = 0;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    // Leaves above the processor's highest one are refused.
    if (!__get_cpuid_count(leaf, subLeaf, &a, &b, &c, &d))
        return false;
    registers[0] = a;
    registers[1] = b;
    registers[2] = c;
    registers[3] = d;
    return true;
#else
    (void)leaf;
    (void)subLeaf;
    return false;
#endif
}

bool PlatformGetOsRelease(PlatformOsRelease& release) {
    utsname names;
    if (uname(&names) != 0)
        return false;
    release.m_System = names.sysname;
    release.m_Release = names.release;
    release.m_Machine = names.machine;
    release.m_Major = release.m_Minor = release.m_Patch = 0;
    std::sscanf(names.release, "%d.%d.%d", &release.m_Major, &release.m_Minor, &release.m_Patch);
    release.m_Pretty.clear();
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0)
            continue;
        std::string value = line.substr(12);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        release.m_Pretty = value;
    }
    return true;
}

std::vector<std::string> PlatformCommandLineArgs() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0'))
        args.push_back(arg);
    return args;
}

bool PlatformShellFolder(int id, std::string& path) {
    switch (id) {
    case -1:   // program files
    case 0x26: // CSIDL_PROGRAM_FILES
        path = "/opt";
        return true;
    case 0x00: // CSIDL_DESKTOP
    case 0x10: // CSIDL_DESKTOPDIRECTORY
        path = Home() + "/Desktop";
        return true;
    case 0x05: // CSIDL_PERSONAL
        path = Home();
        return true;
    case 0x02: // CSIDL_PROGRAMS
        path = Xdg("XDG_DATA_HOME", ".local/share") + "/applications";
        return true;
    case 0x07: // CSIDL_STARTUP
        path = Xdg("XDG_CONFIG_HOME", ".config") + "/autostart";
        return true;
    case 0x17: // CSIDL_COMMON_PROGRAMS
        path = "/usr/share/applications";
        return true;
    case 0x18: // CSIDL_COMMON_STARTUP
        path = "/etc/xdg/autostart";
        return true;
    case 0x1A: // CSIDL_APPDATA
        path = Xdg("XDG_CONFIG_HOME", ".config");
        return true;
    case 0x1C: // CSIDL_LOCAL_APPDATA
        path = Xdg("XDG_DATA_HOME", ".local/share");
        return true;
    case 0x23: // CSIDL_COMMON_APPDATA
        path = "/var/lib";
        return true;
    case 0x24: // CSIDL_WINDOWS
        path = std::string(1, '/');
        return true;
    case 0x25: // CSIDL_SYSTEM
        path = "/usr/bin";
        return true;
    default:
        return false;
    }
}
