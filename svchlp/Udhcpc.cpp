#include "svchlp/Udhcpc.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <net/if.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/Paths.h"

namespace {

bool Executable(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

// The system's busybox: a root service does not take a program from the
// caller's PATH.
std::string FindBusybox() {
    for (const char* p : {"/usr/bin/busybox", "/bin/busybox", "/usr/sbin/busybox", "/sbin/busybox"})
        if (Executable(p))
            return p;
    return std::string();
}

// The interface's leased address, to ask the server for it again.
std::string LeasedAddress(const std::string& adapter) {
    for (const std::string& a : PlatformAddressList(adapter))
        if (a.size() > 8 && a.compare(a.size() - 8, 8, " dynamic") == 0)
            return a.substr(0, a.find('/'));
    return std::string();
}

// Runs argv with envp, its output dropped, and waits up to seconds for its
// end. The exit status, or -1 when it could not start, -2 when ended by force.
int RunFor(const std::vector<std::string>& args, const std::vector<std::string>& env, int32_t seconds) {
    std::vector<char*> argv, envp;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        if (done < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() >= end) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

CZtUdhcpcClient::CZtUdhcpcClient(std::string leaseProgram, std::string busybox)
    : m_LeaseProgram(std::move(leaseProgram)), m_Busybox(std::move(busybox)) {
    if (m_LeaseProgram.empty()) {
        std::string self = PlatformExecutablePath();
        m_LeaseProgram = self.substr(0, self.rfind('/') + 1) + "ZTSvcHlpLease";
    }
    if (m_Busybox.empty())
        m_Busybox = FindBusybox();
}

bool CZtUdhcpcClient::Release(const std::string& adapter, int32_t& error) {
    return Pass(false, adapter, error);
}

bool CZtUdhcpcClient::Renew(const std::string& adapter, int32_t& error) {
    return Pass(true, adapter, error);
}

bool CZtUdhcpcClient::Pass(bool renew, const std::string& adapter, int32_t& error) {
    // Only a name the kernel knows reaches the argument vector.
    if (!ZtHelperNameIsSafe(adapter) || adapter == "*" || if_nametoindex(adapter.c_str()) == 0) {
        error = kZtDhcpNoAdapter;
        return false;
    }
    if (!Executable(m_Busybox) || !Executable(m_LeaseProgram)) {
        error = kZtDhcpNoProgram;
        return false;
    }
    // -f foreground, -q quit once bound, -n fail without a lease, three
    // discovers a second apart, no pause after a failure.
    std::vector<std::string> args = {m_Busybox, "udhcpc", "-f", "-q", "-n",    "-t", "3",           "-T",
                                     "1",       "-A",     "0",  "-i", adapter, "-s", m_LeaseProgram};
    if (!renew)
        args.push_back("-R");
    if (std::string leased = LeasedAddress(adapter); !leased.empty()) {
        args.push_back("-r");
        args.push_back(leased);
    }
    std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                    std::string("ZT_HELPER_ACTION=") + (renew ? "renew" : "release"),
                                    "ZT_HELPER_ADAPTER=" + adapter};
    int rc = RunFor(args, env, m_PassSeconds);
    if (rc == 0)
        return true;
    error = rc == -2 ? kZtDhcpTimedOut : rc == -1 ? kZtDhcpNoProgram : kZtDhcpNoAnswer;
    return false;
}
