#pragma once
// Stands for the Windows system-information calls: the affinity masks
// (GetProcessAffinityMask), the logical-processor information, the
// processor's identification (the cpuid instruction), the version record
// (GetVersionEx: here uname and /etc/os-release), the command line
// (GetCommandLineW: here /proc/self/cmdline) and the shell folders
// (SHGetFolderPath: here the matching XDG and system folders).
// Nothing here is cached; every call asks the system again.

#include <cstdint>
#include <string>
#include <vector>

// The affinity mask of the calling thread (processors 0 to 63) and the mask
// of the processors the system has; false when they cannot be read.
bool PlatformAffinityMasks(uint64_t& process, uint64_t& system);

// Distinct (package, core) pairs of the online processors; 0 when unknown.
int PlatformProcessorCores();

// The cpuid instruction for a leaf and sub-leaf; false on a processor
// without it (the registers are then zero).
bool PlatformCpuid(uint32_t leaf, uint32_t subLeaf, uint32_t registers[4]);

struct PlatformOsRelease {
    std::string m_System;  // "Linux"
    std::string m_Release; // the kernel release, "6.1.0-13-amd64"
    std::string m_Machine; // "x86_64"
    std::string m_Pretty;  // PRETTY_NAME of /etc/os-release, "Debian GNU/Linux 12 (bookworm)"; may be empty
    int m_Major = 0, m_Minor = 0, m_Patch = 0; // the numbers that start the release
};
bool PlatformGetOsRelease(PlatformOsRelease& release);

// The arguments the process was started with; empty when unreadable.
std::vector<std::string> PlatformCommandLineArgs();

// The folder of a shell folder id (CSIDL; -1: the program files folder), in
// UTF-8 without a trailing separator; false for an id with no counterpart.
bool PlatformShellFolder(int id, std::string& path);
