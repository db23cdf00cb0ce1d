#include "platform/TcpOwners.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <unordered_map>

namespace {

class CNetlinkFd {
public:
    CNetlinkFd() : m_Fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
    ~CNetlinkFd() {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    int m_Fd;
};

bool SendDumpRequest(int fd) {
    struct {
        nlmsghdr m_Header;
        inet_diag_req_v2 m_Request;
    } req{};
    req.m_Header.nlmsg_len = sizeof req;
    req.m_Header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    req.m_Header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.m_Header.nlmsg_seq = 1;
    req.m_Request.sdiag_family = AF_INET;
    req.m_Request.sdiag_protocol = IPPROTO_TCP;
    req.m_Request.idiag_states = ~0u;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(fd, &req, sizeof req, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
           ssize_t(sizeof req);
}

// Reads the dump's answers until its end; 0 or errno.
int32_t ReadDump(int fd, std::vector<PlatformTcpRow>& out) {
    std::vector<char> buffer(65536);
    for (;;) {
        ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        auto* h = reinterpret_cast<nlmsghdr*>(buffer.data());
        size_t left = size_t(n);
        for (; NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE)
                return 0;
            if (h->nlmsg_type == NLMSG_ERROR) {
                const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                return h->nlmsg_len >= NLMSG_LENGTH(sizeof *e) && e->error ? -e->error : EPROTO;
            }
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            PlatformTcpRow row;
            row.m_State = PlatformTcpStateFromLinux(m->idiag_state);
            row.m_LocalIp = ntohl(m->id.idiag_src[0]);
            row.m_RemoteIp = ntohl(m->id.idiag_dst[0]);
            row.m_LocalPort = ntohs(m->id.idiag_sport);
            row.m_RemotePort = ntohs(m->id.idiag_dport);
            row.m_Inode = m->idiag_inode;
            out.push_back(row);
        }
    }
}

bool AllDigits(const char* s) {
    if (!*s)
        return false;
    for (; *s; s++)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

// Reads the fd folder of process pid ("self" or its number) and gives each
// wanted inode found there that process; false when the folder cannot be read
// (gone, or another user's without the rights).
bool ScanFolder(const char* pidText, int32_t pid, std::unordered_map<uint32_t, int32_t>& wanted,
                size_t& left) {
    std::string folder = std::string("/proc/") + pidText + "/fd";
    DIR* fds = ::opendir(folder.c_str());
    if (!fds)
        return false;
    folder += '/';
    const size_t base = folder.size();
    while (left > 0) {
        dirent* f = ::readdir(fds);
        if (!f)
            break;
        if (!AllDigits(f->d_name))
            continue;
        char link[64];
        folder.resize(base);
        folder += f->d_name;
        ssize_t n = ::readlink(folder.c_str(), link, sizeof link - 1);
        if (n <= 8 || std::memcmp(link, "socket:[", 8) != 0)
            continue;
        link[n] = 0;
        const auto found = wanted.find(uint32_t(std::strtoul(link + 8, nullptr, 10)));
        if (found == wanted.end() || found->second != -1)
            continue;
        found->second = pid;
        left--;
    }
    ::closedir(fds);
    return true;
}

// The same for this process's own descriptors, each asked with fstat (the
// socket's inode without a readlink through /proc, some ten times cheaper);
// a descriptor closed or reused meanwhile only gives another inode.
bool ScanOwnFds(int32_t self, std::unordered_map<uint32_t, int32_t>& wanted, size_t& left) {
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds)
        return false;
    while (left > 0) {
        dirent* f = ::readdir(fds);
        if (!f)
            break;
        if (!AllDigits(f->d_name))
            continue;
        struct stat st {};
        if (::fstat(int(std::strtol(f->d_name, nullptr, 10)), &st) != 0 || !S_ISSOCK(st.st_mode))
            continue;
        const auto found = wanted.find(uint32_t(st.st_ino));
        if (found == wanted.end() || found->second != -1)
            continue;
        found->second = self;
        left--;
    }
    ::closedir(fds);
    return true;
}

// Finds the process of each inode of wanted that still has none (-1): this
// process's own folder first (a gateway holds most of its machine's
// sockets), then every other one, until none is left. The first process
// found keeps a socket that a parent and its children share. Counts the fd
// folders read into folders.
void FindOwners(std::unordered_map<uint32_t, int32_t>& wanted, uint64_t& folders) {
    size_t left = 0;
    for (const auto& w : wanted)
        left += w.second == -1;
    if (left == 0)
        return;
    const int32_t self = int32_t(::getpid());
    folders += ScanOwnFds(self, wanted, left);
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return;
    while (left > 0) {
        dirent* p = ::readdir(proc);
        if (!p)
            break;
        if (!AllDigits(p->d_name))
            continue;
        const int32_t pid = int32_t(std::strtol(p->d_name, nullptr, 10));
        if (pid != self)
            folders += ScanFolder(p->d_name, pid, wanted, left);
    }
    ::closedir(proc);
}

// Whether the process still runs (a zombie's fds are closed already, so it
// no longer holds sockets; kill answers for it too, which is harmless, as the
// socket would then have gone from the table).
bool ProcessLives(int32_t pid) {
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

int32_t ReadSockets(std::vector<PlatformTcpRow>& out) {
    out.clear();
    CNetlinkFd nl;
    if (nl.m_Fd < 0)
        return errno;
    if (!SendDumpRequest(nl.m_Fd))
        return errno ? errno : EIO;
    if (int32_t e = ReadDump(nl.m_Fd, out)) {
        out.clear();
        return e;
    }
    return 0;
}

uint32_t NowMs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return uint32_t(uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000);
}

} // namespace

uint32_t PlatformTcpStateFromLinux(uint32_t s) {
    switch (s) {
    case TCP_ESTABLISHED:
        return 5;
    case TCP_SYN_SENT:
        return 3;
    case TCP_SYN_RECV:
    case 12: // TCP_NEW_SYN_RECV
        return 4;
    case TCP_FIN_WAIT1:
        return 6;
    case TCP_FIN_WAIT2:
        return 7;
    case TCP_TIME_WAIT:
        return 11;
    case TCP_CLOSE:
        return 1;
    case TCP_CLOSE_WAIT:
        return 8;
    case TCP_LAST_ACK:
        return 10;
    case TCP_LISTEN:
        return 2;
    case TCP_CLOSING:
        return 9;
    default:
        return 0;
    }
}

int32_t PlatformReadTcpTable(std::vector<PlatformTcpRow>& out, bool withOwners) {
    if (withOwners) {
        CPlatformTcpOwners once;
        return once.Read(out);
    }
    return ReadSockets(out);
}

int32_t CPlatformTcpOwners::Read(std::vector<PlatformTcpRow>& out) {
    if (int32_t e = ReadSockets(out))
        return e;
    std::lock_guard<std::mutex> hold(m_Lock);
    const uint32_t now = NowMs();
    // What is kept for the sockets of this read, the rest let go: a closed
    // socket goes, and what is kept never outgrows the table.
    std::unordered_map<uint32_t, int32_t> owners;
    std::unordered_map<uint32_t, uint32_t> unowned;
    owners.reserve(out.size());
    // each kept owner asked once a read whether it still runs
    std::unordered_map<int32_t, bool> lives;
    auto stillRuns = [&lives](int32_t pid) {
        const auto found = lives.find(pid);
        return found != lives.end() ? found->second : lives.emplace(pid, ProcessLives(pid)).first->second;
    };
    bool walk = false;
    for (const PlatformTcpRow& r : out) {
        if (r.m_Inode == 0 || owners.count(r.m_Inode))
            continue;
        const auto known = m_Owners.find(r.m_Inode);
        if (known != m_Owners.end() && stillRuns(known->second)) {
            owners.emplace(r.m_Inode, known->second);
            continue;
        }
        owners.emplace(r.m_Inode, -1);
        const auto missed = m_Unowned.find(r.m_Inode);
        if (known == m_Owners.end() && missed != m_Unowned.end() && now - missed->second < kUnownedRetryMs)
            unowned.emplace(missed->first, missed->second);
        else
            walk = true;
    }
    if (walk) {
        m_nWalks++;
        FindOwners(owners, m_nFolders);
    }
    for (auto it = owners.begin(); it != owners.end();) {
        if (it->second != -1) {
            unowned.erase(it->first);
            ++it;
            continue;
        }
        if (walk && !unowned.count(it->first))
            unowned.emplace(it->first, now);
        it = owners.erase(it);
    }
    m_Owners.swap(owners);
    m_Unowned.swap(unowned);
    for (PlatformTcpRow& r : out) {
        const auto found = r.m_Inode ? m_Owners.find(r.m_Inode) : m_Owners.end();
        r.m_Pid = found == m_Owners.end() ? -1 : found->second;
    }
    return 0;
}

uint64_t CPlatformTcpOwners::Walks() const {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_nWalks;
}

uint64_t CPlatformTcpOwners::FoldersRead() const {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_nFolders;
}

int32_t PlatformTcpOwnerModule(int32_t pid, std::string& name, std::string& path) {
    name.clear();
    path.clear();
    if (pid <= 0)
        return ESRCH;
    const std::string base = "/proc/" + std::to_string(pid);
    char buffer[4096];
    ssize_t n = ::readlink((base + "/exe").c_str(), buffer, sizeof buffer - 1);
    if (n < 0) {
        const int e = errno;
        if (e == EACCES || e == EPERM)
            return kPlatformTcpAccessDenied;
        if (e != ENOENT)
            return e;
        // a kernel thread, or an executable that is gone: its name only
    } else {
        buffer[n] = 0;
        path = buffer;
    }
    if (FILE* f = std::fopen((base + "/comm").c_str(), "re")) {
        if (std::fgets(buffer, sizeof buffer, f)) {
            name = buffer;
            while (!name.empty() && name.back() == '\n')
                name.pop_back();
        }
        std::fclose(f);
    } else if (path.empty()) {
        return errno == EACCES ? kPlatformTcpAccessDenied : ESRCH;
    }
    // The program's file name, as the system's module name is, when known.
    if (!path.empty()) {
        const size_t slash = path.rfind('/');
        name = path.substr(slash == std::string::npos ? 0 : slash + 1);
        const std::string deleted = " (deleted)";
        if (name.size() > deleted.size() &&
            name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0)
            name.resize(name.size() - deleted.size());
    }
    return 0;
}
