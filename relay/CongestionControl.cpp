#include "relay/CongestionControl.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/core/QelWinsockErrors.h"

extern char** environ;

namespace ZtCongestion {

// The kernel's bound of an algorithm name, its terminating zero included.
constexpr size_t kNameMax = 16;
namespace {

constexpr char kAvailableFile[] = "/proc/sys/net/ipv4/tcp_available_congestion_control";

std::string ReadKernelList() {
    std::ifstream f(kAvailableFile);
    std::string text;
    std::getline(f, text);
    return text;
}

// modprobe -q tcp_<name>, waited for; its output goes nowhere.
void RunModprobe(const std::string& name) {
    if (::geteuid() != 0)
        return;
    std::string module = "tcp_" + name;
    const char* candidates[] = {"/usr/sbin/modprobe", "/sbin/modprobe"};
    for (const char* path : candidates) {
        if (::access(path, X_OK) != 0)
            continue;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string quiet = "-q";
        char* argv[] = {const_cast<char*>(path), quiet.data(), module.data(), nullptr};
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, path, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc == 0) {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        return;
    }
}

struct State {
    std::mutex m_Lock;
    std::function<std::string()> m_Reader = ReadKernelList;
    std::function<void(const std::string&)> m_Loader = RunModprobe;
    std::set<std::string> m_Asked;    // within m_Loadable
    std::set<std::string> m_Loadable; // the names of the local list
};

State& Shared() {
    static State s;
    return s;
}

bool InList(const std::string& list, const std::string& name) {
    std::istringstream in(list);
    std::string word;
    while (in >> word) {
        if (word == name)
            return true;
    }
    return false;
}

} // namespace

bool IsPlainName(const std::string& name) {
    if (name.empty() || name.size() >= kNameMax)
        return false;
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    return true;
}

bool Available(const std::string& name) {
    if (name == "default")
        return true;
    if (!IsPlainName(name))
        return false;
    State& s = Shared();
    std::unique_lock<std::mutex> hold(s.m_Lock);
    if (InList(s.m_Reader(), name))
        return true;
    if (!s.m_Loadable.count(name) || !s.m_Asked.insert(name).second)
        return false;
    // The loader runs once per name; other threads that ask meanwhile wait.
    s.m_Loader(name);
    return InList(s.m_Reader(), name);
}

bool Apply(int fd, const std::string& name) {
    if (name == "default")
        return true;
    if (!Available(name)) {
        QelWsaSetLastErrorFromErrno(EINVAL);
        return false;
    }
    if (::setsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, name.data(), socklen_t(name.size())) != 0) {
        QelWsaSetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

std::string OfSocket(int fd) {
    char buf[kNameMax] = {};
    socklen_t len = sizeof buf;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, buf, &len) != 0)
        return std::string();
    return std::string(buf, strnlen(buf, len));
}

void SetAvailableReader(std::function<std::string()> reader) {
    std::lock_guard<std::mutex> hold(Shared().m_Lock);
    Shared().m_Reader = reader ? std::move(reader) : std::function<std::string()>(ReadKernelList);
}

void SetLoader(std::function<void(const std::string&)> loader) {
    std::lock_guard<std::mutex> hold(Shared().m_Lock);
    Shared().m_Loader = loader ? std::move(loader) : std::function<void(const std::string&)>(RunModprobe);
}

void ResetLoaderMemory() {
    std::lock_guard<std::mutex> hold(Shared().m_Lock);
    Shared().m_Asked.clear();
}

void SetLoadableNames(std::set<std::string> names) {
    std::lock_guard<std::mutex> hold(Shared().m_Lock);
    Shared().m_Loadable = std::move(names);
}

} // namespace ZtCongestion
