#include "platform/ServiceControl.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/LastError.h"
#include "platform/Paths.h"

extern char** environ;

namespace {

bool Fail(int32_t code) {
    PlatformSetLastError(code);
    return false;
}

// Runs a program by its argument vector and answers its exit status (-1 when
// it could not run).
int RunProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Systemctl(const char* verb, const std::string& name) {
    return RunProgram({"systemctl", "--quiet", verb, name + ".service"}) == 0;
}

} // namespace

std::string PlatformSystemRoot() {
    const char* root = std::getenv("ZELTRANE_SYSTEM_ROOT");
    std::string r = root && *root ? root : "/";
    while (r.size() > 1 && r.back() == '/')
        r.pop_back();
    return r;
}

// What the service may do, and nothing more: the frame path's sockets,
// TAPs and namespaces (NET_ADMIN, NET_RAW, SYS_ADMIN; SYS_CHROOT to bind the
// driver's lower namespace in the starter's mount namespace), the fixed
// low ports of its servers (NET_BIND_SERVICE), its process priority
// (SYS_NICE), the administrators' group of the link secret (CHOWN), the
// programs it runs as a user (SETUID, SETGID) and ending them (KILL). Its
// own files are root's, so it needs no FOWNER to set their modes.
// It writes only its data and run folders and the namespace names, makes
// only network namespaces and enters only mount namespaces, and its files
// are kept from other users unless it says otherwise.
const char kServiceSandbox[] =
    "CapabilityBoundingSet=CAP_NET_ADMIN CAP_NET_RAW CAP_NET_BIND_SERVICE CAP_SYS_ADMIN CAP_SYS_CHROOT "
    "CAP_SYS_NICE CAP_CHOWN CAP_SETUID CAP_SETGID CAP_KILL\n"
    "NoNewPrivileges=yes\nProtectSystem=strict\nProtectHome=yes\nPrivateTmp=yes\n"
    "ProtectControlGroups=yes\nProtectKernelModules=yes\nProtectKernelLogs=yes\nProtectClock=yes\n"
    "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK AF_PACKET\n"
    "RestrictRealtime=yes\nRestrictSUIDSGID=yes\nLockPersonality=yes\nMemoryDenyWriteExecute=yes\n"
    "SystemCallArchitectures=native\nRestrictNamespaces=net mnt\nProtectHostname=yes\nUMask=0027\n"
    "SystemCallFilter=~@clock @cpu-emulation @debug @module @obsolete @raw-io @reboot @swap\n"
    "SystemCallErrorNumber=EPERM\n";

std::string PlatformServiceUnitPath(const std::string& name) {
    std::string root = PlatformSystemRoot();
    return (root == "/" ? "" : root) + "/etc/systemd/system/" + name + ".service";
}

std::string PlatformServicePidPath(const std::string& name) {
    return PlatformRunFolder() + "/" + name + ".pid";
}

bool PlatformServiceUsesSystemd() {
    std::string root = PlatformSystemRoot();
    std::string marker = (root == "/" ? "" : root) + "/run/systemd/system";
    struct stat st;
    return stat(marker.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PlatformServiceIsManagerRun(const std::string& name) {
    const char* service = std::getenv("ZELTRANE_SERVICE");
    return service && !name.empty() && name == service;
}

bool PlatformServiceIsInstalled(const std::string& name) {
    struct stat st;
    return stat(PlatformServiceUnitPath(name).c_str(), &st) == 0;
}

bool PlatformServiceInstall(const PlatformServiceSpec& spec, bool autoStart) {
    std::string path = PlatformServiceUnitPath(spec.m_Name);
    if (PlatformServiceIsInstalled(spec.m_Name))
        return Fail(kPlatformServiceExists);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        if (!out)
            return Fail(errno ? errno : EACCES);
        out << "# " << spec.m_Description
            << "\n"
            // Up before the network: the interfaces come up behind the
            // firewall, never before it closes them.
            << "[Unit]\nDescription=" << spec.m_DisplayName << "\nBefore=network-pre.target\n"
            << "Wants=network-pre.target\n\n"
            << "[Service]\nType=simple\nEnvironment=ZELTRANE_SERVICE=" << spec.m_Name << "\n";
        // The folders the installing process used are the service's too.
        for (const char* name : {"ZELTRANE_HOME", "ZELTRANE_RUN"})
            if (const char* value = std::getenv(name); value && *value)
                out << "Environment=\"" << name << "=" << value << "\"\n";
        // systemd makes a run folder under /run for the service; another
        // one, and the namespace names' folder, are made before the start.
        // The folder is kept when the service stops: the firewall service
        // and its helper share it, and the helper stops after every request
        // while the service's socket and pid file live on in it.
        std::string run = PlatformRunFolder();
        std::string runtime = run.rfind("/run/", 0) == 0 ? run.substr(5) : std::string();
        if (!runtime.empty() && runtime.find('/') == std::string::npos)
            out << "RuntimeDirectory=" << runtime
                << "\nRuntimeDirectoryMode=0755\nRuntimeDirectoryPreserve=yes\n"
                << "ExecStartPre=+/bin/mkdir -p /run/netns\n";
        else
            out << "ExecStartPre=+/bin/mkdir -p \"" << run << "\" /run/netns\n";
        out << "ExecStart=\"" << spec.m_BinaryPath << "\" /noservice\n"
            << "KillSignal=SIGTERM\nTimeoutStopSec=60\nRestart=on-failure\n"
            << (spec.m_Sandbox.empty() ? std::string(kServiceSandbox) : spec.m_Sandbox) << "ReadWritePaths=\""
            << PlatformProgramFolder() << "\" \"" << PlatformRunFolder() << "\" /run/netns\n\n"
            << "[Install]\nWantedBy=multi-user.target\n";
        out.flush();
        if (!out)
            return Fail(EIO);
    }
    chmod(temp.c_str(), 0644);
    if (rename(temp.c_str(), path.c_str()) != 0) {
        int e = errno;
        unlink(temp.c_str());
        return Fail(e);
    }
    if (PlatformServiceUsesSystemd()) {
        RunProgram({"systemctl", "daemon-reload"});
        if (autoStart)
            Systemctl("enable", spec.m_Name);
    }
    if (autoStart)
        PlatformServiceStart(spec.m_Name, spec.m_BinaryPath);
    return true;
}

bool PlatformServiceDelete(const std::string& name) {
    if (!PlatformServiceIsInstalled(name))
        return Fail(kPlatformServiceMissing);
    if (PlatformServiceUsesSystemd())
        Systemctl("disable", name);
    if (unlink(PlatformServiceUnitPath(name).c_str()) != 0)
        return Fail(errno);
    if (PlatformServiceUsesSystemd())
        RunProgram({"systemctl", "daemon-reload"});
    return true;
}

int32_t PlatformServiceRunningPid(const std::string& name) {
    // A pid file outlives a killed service, and its number may since name an
    // unrelated process: only a file whose lock is held names the service.
    int fd = open(PlatformServicePidPath(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[32] = {};
    ssize_t n = read(fd, text, sizeof text - 1);
    bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    long pid = n > 0 ? std::strtol(text, nullptr, 10) : 0;
    if (!held || pid <= 0)
        return 0;
    if (kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return 0;
    return int32_t(pid);
}

bool PlatformServiceStart(const std::string& name, const std::string& binaryPath) {
    if (!PlatformServiceIsInstalled(name))
        return Fail(kPlatformServiceMissing);
    if (PlatformServiceUsesSystemd())
        return Systemctl("start", name) ? true : Fail(kPlatformServiceTimeout);
    if (PlatformServiceRunningPid(name))
        return Fail(kPlatformServiceRunning);
    // The service without systemd: the program in the foreground mode, in a
    // session of its own, with its output dropped (the log goes to syslog).
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::string sw = "/noservice";
    char* argv[] = {const_cast<char*>(binaryPath.c_str()), sw.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, binaryPath.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return Fail(rc);
    // Reaped by a detached waiter so the started copy leaves no zombie while
    // this process lives on.
    std::thread([pid] {
        int status;
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}

bool PlatformServiceStop(const std::string& name, int32_t waitMs) {
    if (PlatformServiceUsesSystemd() && PlatformServiceIsInstalled(name))
        return Systemctl("stop", name) ? true : Fail(kPlatformServiceTimeout);
    int32_t pid = PlatformServiceRunningPid(name);
    if (!pid)
        return Fail(kPlatformServiceNotActive);
    if (kill(pid_t(pid), SIGTERM) != 0)
        return Fail(errno);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (std::chrono::steady_clock::now() < end) {
        if (kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Fail(kPlatformServiceTimeout);
}

bool CPlatformInstanceLock::Take(const std::string& pidPath) {
    Release();
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(pidPath).parent_path(), ec);
    int fd = open(pidPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return Fail(errno);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return Fail(kPlatformServiceRunning);
    }
    std::string text = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) != 0 || write(fd, text.data(), text.size()) != ssize_t(text.size())) {
        int e = errno;
        close(fd);
        return Fail(e);
    }
    m_Fd = fd;
    m_Path = pidPath;
    return true;
}

void CPlatformInstanceLock::Release() {
    if (m_Fd < 0)
        return;
    unlink(m_Path.c_str());
    close(m_Fd);
    m_Fd = -1;
}
