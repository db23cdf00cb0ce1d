#pragma once
// Stands for the system's owner-module TCP table (GetExtendedTcpTable with
// its owning processes, GetOwnerModuleFromTcpEntry): the IPv4 TCP sockets of
// this network namespace from sock_diag (NETLINK_INET_DIAG), each with the
// process that holds it, found through the socket inodes under
// /proc/<pid>/fd, and a process's program name and path from /proc. It
// reports what this process may see: another user's process without the
// rights to read its fd folder keeps pid -1, and its program is "access
// denied".

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct PlatformTcpRow {
    uint32_t m_State = 0;                   // 1 CLOSED .. 12 DELETE_TCB, the system-independent numbers
    uint32_t m_LocalIp = 0, m_RemoteIp = 0; // host order
    uint16_t m_LocalPort = 0, m_RemotePort = 0;
    uint32_t m_Inode = 0;
    int32_t m_Pid = -1; // -1 when no readable process holds it
};

inline constexpr int32_t kPlatformTcpAccessDenied = 5; // ERROR_ACCESS_DENIED

// Reads every IPv4 TCP socket; when withOwners, also the process of each.
// 0 on success, else an error number (errno).
int32_t PlatformReadTcpTable(std::vector<PlatformTcpRow>& out, bool withOwners);

// The same table with owners, read again and again: the owners found keep
// from one read to the next, so that the walk of every process's fd folder
// (a readlink per descriptor of the machine) runs only when a socket appears
// whose owner is not yet known, and then this process's own folder first and
// only until every such socket is found. A socket that has gone from the
// table goes from what is kept; a kept owner that has ended is looked for
// again. A socket no readable process holds (another user's, or one still in
// a listener's queue) starts no new walk for kUnownedRetryMs. Threads share
// one object.
class CPlatformTcpOwners {
public:
    static constexpr uint32_t kUnownedRetryMs = 5000;
    // 0 on success, else an error number (errno).
    int32_t Read(std::vector<PlatformTcpRow>& out);
    // How many walks of /proc ran, and fd folders they read (tests, diagnostics).
    uint64_t Walks() const;
    uint64_t FoldersRead() const;

private:
    mutable std::mutex m_Lock;
    std::unordered_map<uint32_t, int32_t> m_Owners;   // socket inode to its process
    std::unordered_map<uint32_t, uint32_t> m_Unowned; // inode to the tick of the walk that missed it
    uint64_t m_nWalks = 0, m_nFolders = 0;
};
// The program name and path of the process: 0, kPlatformTcpAccessDenied, or
// another error number (errno) for a process that is gone.
int32_t PlatformTcpOwnerModule(int32_t pid, std::string& name, std::string& path);
// The TCP state number of a Linux socket state.
uint32_t PlatformTcpStateFromLinux(uint32_t linuxState);
