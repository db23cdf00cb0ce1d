#include "runscript/CgiBridge.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/Paths.h"

namespace {

constexpr const char kInput[] = "ZELTRANE_HTTP_CGI_PIPE_INPUT_NAME";
constexpr const char kOutput[] = "ZELTRANE_HTTP_CGI_PIPE_OUTPUT_NAME";
constexpr const char kProgram[] = "ZELTRANE_HTTP_RUNSCRIPTNAME";
constexpr const char kFolder[] = "ZELTRANE_HTTP_CGI_DIR";
constexpr const char kCtlInput[] = "ZELTRANE_HTTP_CGI_CTRL_PIPE_INPUT_NAME";
constexpr const char kCtlOutput[] = "ZELTRANE_HTTP_CGI_CTRL_PIPE_OUTPUT_NAME";
constexpr const char kOwn[] = "ZELTRANE_CGI_BRIDGE_";
// Where the program finds its control channel.
constexpr int kCtlInFd = 3, kCtlOutFd = 4;

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n > 0)
        (void)!::write(2, text, std::min<size_t>(size_t(n), sizeof text - 1));
}

bool Get(const std::vector<std::string>& env, const std::string& name, std::string* value) {
    for (const std::string& e : env)
        if (e.size() > name.size() && e[name.size()] == '=' && e.compare(0, name.size(), name) == 0) {
            *value = e.substr(name.size() + 1);
            return true;
        }
    return false;
}

int64_t Number(const std::vector<std::string>& env, const char* name, int64_t fallback) {
    std::string text;
    if (!Get(env, std::string(kOwn) + name, &text) || text.empty())
        return fallback;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    return *end == '\0' && v >= 0 ? int64_t(v) : fallback;
}

// Closes every descriptor but the kept ones.
void CloseAllBut(std::vector<int> keep) {
    std::sort(keep.begin(), keep.end());
    unsigned from = 0;
    for (int fd : keep) {
        if (fd < 0)
            continue;
        if (unsigned(fd) > from)
            ::close_range(from, unsigned(fd) - 1, 0);
        from = std::max(from, unsigned(fd) + 1);
    }
    ::close_range(from, ~0U, 0);
}

bool Real(const std::string& path, std::string* out) {
    char* r = ::realpath(path.c_str(), nullptr);
    if (!r)
        return false;
    *out = r;
    std::free(r);
    return true;
}

void SetLimit(int resource, int64_t value) {
    rlimit l{rlim_t(value), rlim_t(value)};
    if (::setrlimit(resource, &l) != 0)
        Log("setrlimit(%d) failed: %s\r\n", resource, std::strerror(errno));
}

// Ends every process below this one and reaps them: as a subreaper the
// bridge receives every orphan of the program's tree, so the walk repeats
// until none is left (each round kills the children it sees; their own
// children then come to the bridge).
void EndDescendants() {
    for (int round = 0; round < 1000; round++) {
        std::vector<pid_t> killed;
        std::error_code ec;
        const std::string self = std::to_string(::getpid());
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::FILE* f = std::fopen(("/proc/" + name + "/stat").c_str(), "r");
            if (!f)
                continue;
            char line[1024] = {};
            size_t n = std::fread(line, 1, sizeof line - 1, f);
            std::fclose(f);
            line[n] = 0;
            const char* close = std::strrchr(line, ')'); // the name may hold blanks and brackets
            char state = 0;
            long parent = 0;
            if (!close || std::sscanf(close + 1, " %c %ld", &state, &parent) != 2)
                continue;
            if (std::to_string(parent) != self)
                continue;
            killed.push_back(pid_t(std::atol(name.c_str())));
            ::kill(killed.back(), SIGKILL);
        }
        // reap the killed ones (a killed process ends), then whatever else ended
        int status = 0;
        for (pid_t pid : killed)
            ::waitpid(pid, &status, 0);
        while (::waitpid(-1, &status, WNOHANG) > 0) {
        }
        if (killed.empty())
            return;
    }
}

[[noreturn]] void ChildFail(const char* what) {
    Log("error: %s: %s\r\n", what, std::strerror(errno));
    ::_exit(kBridgeFailure);
}

} // namespace

int RunCgiProgram(std::vector<std::string> env) {
    std::string input, output, program, folder, ctlInput, ctlOutput;
    if (!Get(env, kInput, &input) || !Get(env, kOutput, &output) || !Get(env, kProgram, &program) ||
        program.empty()) {
        Log("error: a required variable is missing\r\n");
        return 2;
    }
    const bool haveCtlIn = Get(env, kCtlInput, &ctlInput) && !ctlInput.empty();
    const bool haveCtlOut = Get(env, kCtlOutput, &ctlOutput) && !ctlOutput.empty();
    SCgiBridgeSettings s;
    Get(env, std::string(kOwn) + "ACCOUNT", &s.m_Account);
    s.m_CpuSeconds = Number(env, "CPU", s.m_CpuSeconds);
    s.m_MemoryBytes = Number(env, "MEMORY", s.m_MemoryBytes);
    s.m_OpenFiles = Number(env, "FILES", s.m_OpenFiles);
    s.m_RunMs = Number(env, "RUN_MS", s.m_RunMs);
    s.m_Processes = Number(env, "PROCESSES", s.m_Processes);
    s.m_LogMost = Number(env, "LOG_MOST", s.m_LogMost);

    if (Get(env, kFolder, &folder) && !folder.empty()) {
        Log("Path: %s\r\n", folder.c_str());
        if (::chdir(folder.c_str()) != 0) {
            Log("error: chdir(%s): %s\r\n", folder.c_str(), std::strerror(errno));
            return kBridgeFailure;
        }
    }
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) {
        Log("error: getcwd(): %s\r\n", std::strerror(errno));
        return kBridgeFailure;
    }
    Log("current directory: %s\r\n", cwd);

    // the pipes, then nothing else this process inherited
    int in = -1, out = -1, ctlIn = -1, ctlOut = -1;
    auto open = [](const std::string& name, int flags, int* fd) {
        *fd = ::open(name.c_str(), flags | O_CLOEXEC);
        if (*fd < 0)
            Log("error: open(%s): %s\r\n", name.c_str(), std::strerror(errno));
        return *fd >= 0;
    };
    if (!open(input, O_RDONLY, &in) || !open(output, O_WRONLY, &out))
        return kBridgeFailure;
    if (haveCtlIn && !open(ctlInput, O_RDONLY, &ctlIn))
        return kBridgeFailure;
    if (haveCtlOut && !open(ctlOutput, O_WRONLY, &ctlOut))
        return kBridgeFailure;
    CloseAllBut({1, 2, in, out, ctlIn, ctlOut});

    // the program: a regular file inside the CGI folder, by its real path
    std::string realProgram, realFolder;
    if (!Real(program, &realProgram) || !Real(cwd, &realFolder)) {
        Log("error: the program %s is not found\r\n", program.c_str());
        return kBridgeFailure;
    }
    if (realFolder != "/")
        realFolder += "/";
    struct stat st {};
    if (realProgram.compare(0, realFolder.size(), realFolder) != 0 || ::stat(realProgram.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode)) {
        Log("error: the program %s is not a file inside the CGI folder %s\r\n", program.c_str(), cwd);
        return kBridgeFailure;
    }

    // the program's environment: without the bridge's own settings and pipe
    // names (they name the bridge's descriptors: the program has the data
    // pipes as its input and output), and the control channel by descriptor
    // number when both of its pipes are open
    std::erase_if(env, [](const std::string& e) {
        for (const char* name : {kInput, kOutput, kCtlInput, kCtlOutput})
            if (e.rfind(std::string(name) + "=", 0) == 0)
                return true;
        return e.rfind(kOwn, 0) == 0;
    });
    const bool control = ctlIn >= 0 && ctlOut >= 0;
    if (control) {
        env.push_back(std::string(kCtlInput) + "=" + std::to_string(kCtlInFd));
        env.push_back(std::string(kCtlOutput) + "=" + std::to_string(kCtlOutFd));
    }
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // the account: as root, only ever an unprivileged one
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    const bool root = uid == 0;
    if (root) {
        passwd* pw = ::getpwnam(s.m_Account.c_str());
        if (!pw || pw->pw_uid == 0 || pw->pw_gid == 0) {
            Log("error: the CGI account \"%s\" is %s\r\n", s.m_Account.c_str(),
                pw ? "privileged" : "missing");
            return kBridgeFailure;
        }
        uid = pw->pw_uid;
        gid = pw->pw_gid;
    }
    Log("CGI filename: %s\r\n", realProgram.c_str());
    Log("account: %s (uid %d, gid %d)%s\r\n", root ? s.m_Account.c_str() : "the bridge's own", int(uid),
        int(gid), root ? "" : ", not started as root");

    // Everything the program starts stays below this process, even what
    // leaves its process group or session: orphans come to the bridge, which
    // ends them all once the program is done.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // the program's standard error reaches the log through the bridge, which
    // writes at most its share of one run
    int errPipe[2] = {-1, -1};
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        Log("error: pipe(): %s\r\n", std::strerror(errno));
        return kBridgeFailure;
    }
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child < 0) {
        Log("error: CreateProcess(): %s\r\n", std::strerror(errno));
        return kBridgeFailure;
    }
    if (child == 0) {
        ::setpgid(0, 0);
        // above the numbers they go to first, so no dup2 overwrites another
        int moved[4];
        const int from[4] = {in, out, ctlIn, ctlOut};
        for (int i = 0; i < 4; i++)
            moved[i] = from[i] >= 0 ? ::fcntl(from[i], F_DUPFD, 10) : -1;
        if (::dup2(moved[0], 0) < 0 || ::dup2(moved[1], 1) < 0 || ::dup2(errPipe[1], 2) < 0)
            ChildFail("dup2()");
        if (control && (::dup2(moved[2], kCtlInFd) < 0 || ::dup2(moved[3], kCtlOutFd) < 0))
            ChildFail("dup2()");
        ::close_range(control ? kCtlOutFd + 1 : 3, ~0U, 0);
        SetLimit(RLIMIT_CPU, s.m_CpuSeconds);
        SetLimit(RLIMIT_AS, s.m_MemoryBytes);
        SetLimit(RLIMIT_NOFILE, s.m_OpenFiles);
        SetLimit(RLIMIT_CORE, 0);
        // counted per account: all the account's processes together
        SetLimit(RLIMIT_NPROC, s.m_Processes);
        if (root) {
            if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ChildFail("dropping to the CGI account");
            if (::setuid(0) == 0)
                ChildFail("the CGI account could regain root");
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        char* argv[] = {program.data(), nullptr};
        ::execve(realProgram.c_str(), argv, envp.data());
        ChildFail("execve()");
    }
    // the program holds the pipes now: their ends close with it
    for (int fd : {in, out, ctlIn, ctlOut, errPipe[1]})
        if (fd >= 0)
            ::close(fd);
    int err = errPipe[0];
    ::fcntl(err, F_SETFL, ::fcntl(err, F_GETFL) | O_NONBLOCK);

    sigset_t waitFor;
    sigemptyset(&waitFor);
    for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP})
        sigaddset(&waitFor, sig);
    const int signals = ::signalfd(-1, &waitFor, SFD_CLOEXEC | SFD_NONBLOCK);
    int64_t logged = 0;
    bool cut = false;
    // what the program wrote to its standard error: into the log up to the
    // run's share, the rest read and dropped
    auto drainErrors = [&] {
        char buffer[16384];
        for (;;) {
            ssize_t n = ::read(err, buffer, sizeof buffer);
            if (n <= 0) {
                if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    ::close(err);
                    err = -1;
                }
                return;
            }
            int64_t room = std::max<int64_t>(s.m_LogMost - logged, 0);
            if (room > 0)
                (void)!::write(2, buffer, size_t(std::min<int64_t>(n, room)));
            logged += n;
            if (logged > s.m_LogMost && !cut) {
                cut = true;
                Log("\r\nthe program's error output passes %lld bytes: the rest is left out\r\n",
                    (long long)s.m_LogMost);
            }
        }
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.m_RunMs);
    int status = 0;
    int result = -1;
    for (;;) {
        pid_t w = ::waitpid(child, &status, WNOHANG);
        if (w == child)
            break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        int sig = -1;
        if (left.count() > 0) {
            pollfd fds[2] = {{signals, POLLIN, 0}, {err, POLLIN, 0}};
            const int timeout = int(std::min<int64_t>(left.count() + 1, 1000)); // the wait is looked at anew
            int n = ::poll(fds, err >= 0 ? 2 : 1, signals < 0 ? std::min(timeout, 100) : timeout);
            if (n < 0 && errno != EINTR)
                break;
            if (err >= 0 && fds[1].revents)
                drainErrors();
            signalfd_siginfo info{};
            while (signals >= 0 && ::read(signals, &info, sizeof info) == ssize_t(sizeof info)) {
                if (info.ssi_signo != SIGCHLD)
                    sig = int(info.ssi_signo);
            }
            if (sig < 0)
                continue;
        }
        if (sig < 0)
            Log("the program ran past %lld ms: ended\r\n", (long long)s.m_RunMs);
        else
            Log("told to stop by signal %d: the program is ended\r\n", sig);
        ::kill(-child, SIGKILL);
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        result = 1;
        break;
    }
    ::kill(-child, SIGKILL); // what the program left running in its group
    EndDescendants();        // and what left the group: every process below the bridge
    if (err >= 0) {
        drainErrors();
        if (err >= 0)
            ::close(err);
    }
    if (signals >= 0)
        ::close(signals);
    if (result == -1)
        result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    Log("Exit code: %d\r\n", result);
    return result;
}

int RunWithLog(const std::vector<std::string>& env) {
    // signals that end the program are taken by the wait, not by default action
    sigset_t block;
    sigemptyset(&block);
    for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP})
        sigaddset(&block, sig);
    ::sigprocmask(SIG_BLOCK, &block, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    std::string path;
    if (!Get(env, std::string(kOwn) + "LOG", &path) || path.empty())
        path = PlatformProgramFolder() + "/Logs/cgi_log.txt";
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    int log = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (log >= 0) {
        ::dup2(log, 1);
        ::dup2(log, 2);
        if (log > 2)
            ::close(log);
        std::time_t now = std::time(nullptr);
        char date[64];
        std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
        Log("Starting log at %s\r\n", date);
    }
    int code = kBridgeFailure;
    try {
        code = RunCgiProgram(env);
    } catch (...) {
        Log("unknown error\r\n");
    }
    Log("exit code = %d\r\n", code);
    return code;
}
