#include "service/web/CgiHost.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/core/QelLogging.h"
#include "foundation/core/QelString.h"
#include "platform/Paths.h"
#include "service/web/CgiControl.h"
#include "service/web/WebAccess.h"
#include "service/web/WebPages.h"

extern char** environ;

namespace {

const char kServerName[] = "ZeltraneWebServer/1.1";
// The descriptors the bridge finds its four pipes on.
constexpr int kBridgeFds[4] = {3, 4, 5, 6};
// How long a program's output may take to end after the bridge did, and how
// long a bridge told to end may take before it is killed.
constexpr int64_t kDrainMs = 2000;
constexpr int64_t kTermMs = 2000;
// The control replies a program may leave unread before it is ended.
constexpr size_t kRepliesMost = 65536;

void Log(unsigned kind, const std::string& text) {
    QelLogKindLine(kind, CQelString(text.c_str()));
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

std::string IpText(uint32_t ip) {
    return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." +
           std::to_string((ip >> 8) & 255) + "." + std::to_string(ip & 255);
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CloseFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool RealPath(const std::string& path, std::string* out) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return false;
    *out = real;
    std::free(real);
    return true;
}

} // namespace

std::shared_ptr<SZwCgiRequest> ZwMakeCgiRequest(const SZwCgiInputs& in) {
    auto req = std::make_shared<SZwCgiRequest>();
    req->m_Script = in.m_Script;
    req->m_Folder = in.m_Folder;
    req->m_Body = in.m_Body;
    req->m_Post = in.m_Post;
    if (in.m_Post && in.m_BodyLength > int64_t(in.m_Body.size()))
        req->m_BodyToCome = in.m_BodyLength - int64_t(in.m_Body.size());
    std::vector<std::string>& env = req->m_Env;
    auto put = [&](const char* name, const std::string& value) {
        // a NUL would end the entry early: the value stops there
        env.push_back(std::string(name) + "=" + value.substr(0, value.find('\0')));
    };
    auto header = [&](const char* name, const char* variable, bool always) {
        bool present = false;
        std::string value = ZwCgiHeader(in.m_Head, name, &present);
        if (present || always)
            put(variable, value);
    };
    const char* path = std::getenv("PATH");
    put("PATH", path ? path : "/usr/local/bin:/usr/bin:/bin");
    put("DOCUMENT_ROOT", in.m_DocumentRoot);
    put("GATEWAY_INTERFACE", "CGI/1.1");
    header("accept", "HTTP_ACCEPT", true);
    header("accept-encoding", "HTTP_ACCEPT_ENCODING", true);
    header("accept-language", "HTTP_ACCEPT_LANGUAGE", true);
    header("connection", "HTTP_CONNECTION", true);
    header("cookie", "HTTP_COOKIE", false);
    header("host", "HTTP_HOST", true);
    header("referer", "HTTP_REFERER", false);
    header("user-agent", "HTTP_USER_AGENT", true);
    if (in.m_Post)
        put("CONTENT_LENGTH",
            std::to_string(in.m_BodyLength >= 0 ? in.m_BodyLength : int64_t(in.m_Body.size())));
    else
        put("QUERY_STRING", in.m_Query);
    header("content-type", "CONTENT_TYPE", false);
    put("REMOTE_ADDR", IpText(in.m_ClientIp));
    put("REMOTE_PORT", std::to_string(in.m_ClientPort));
    put("REQUEST_METHOD", in.m_Method);
    put("REQUEST_URI", in.m_Uri);
    put("SCRIPT_FILENAME", in.m_Script);
    put("SCRIPT_NAME", in.m_Uri.substr(0, in.m_Uri.find('?')));
    put("SERVER_ADDR", IpText(in.m_ServerIp));
    put("SERVER_PORT", std::to_string(in.m_ServerPort));
    put("SERVER_ADMIN", ZwAdminContacts());
    put("SERVER_NAME", in.m_ServerName);
    put("SERVER_PROTOCOL", in.m_Version);
    put("SERVER_SOFTWARE", kServerName);
    put("ZELTRANE_HTTP_CGI_DIR", in.m_Folder);
    put("ZELTRANE_HTTP_RUNSCRIPTNAME", in.m_Script);
    return req;
}

std::string ZwCgiFolder(const std::string& root, const std::string& path) {
    std::string prefix;
    size_t p = 0;
    while (p < path.size()) {
        while (p < path.size() && (path[p] == '/' || path[p] == '\\'))
            p++;
        if (p >= path.size())
            break;
        size_t e = path.find_first_of("/\\", p);
        if (e == std::string::npos)
            e = path.size();
        prefix += "/" + path.substr(p, e - p);
        p = e;
        bool cgi = false;
        std::string mapped = ZwMapPath(root, prefix, &cgi);
        if (cgi)
            return mapped;
    }
    return std::string();
}

bool ZwCgiInside(const std::string& folder, const std::string& program) {
    std::string realFolder, realProgram;
    if (folder.empty() || !RealPath(folder, &realFolder) || !RealPath(program, &realProgram))
        return false;
    if (realFolder != "/")
        realFolder += "/";
    if (realProgram.compare(0, realFolder.size(), realFolder) != 0)
        return false;
    struct stat st {};
    return ::stat(realProgram.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ZwCgiHeader(const std::string& head, const std::string& name, bool* present) {
    if (present)
        *present = false;
    const std::string low = Lower(head);
    size_t p = low.find("\r\n" + name + ":");
    if (p == std::string::npos)
        return std::string();
    if (present)
        *present = true;
    p += name.size() + 3;
    size_t e = head.find("\r\n", p);
    std::string value = head.substr(p, e == std::string::npos ? std::string::npos : e - p);
    size_t b = value.find_first_not_of(" \t");
    if (b == std::string::npos)
        return std::string();
    size_t last = value.find_last_not_of(" \t");
    return value.substr(b, last - b + 1);
}

std::string ZwCgiFailure(const SZwCgiRequest& req, bool* keepAlive) {
    *keepAlive = false;
    std::string head = req.m_Version + " 500 Internal server error\r\nContent-Length: " +
                       std::to_string(req.m_Page500.size()) +
                       "\r\nContent-Type: text/html\r\nDate: " + req.m_Date + "\r\nServer: " + kServerName +
                       "\r\nConnection: close\r\n\r\n";
    return req.m_HeadOnly ? head : head + req.m_Page500;
}

std::string ZwCgiAnswer(const SZwCgiRequest& req, int32_t exitCode, const std::string& output,
                        bool* keepAlive) {
    if (exitCode != 0) {
        Log(1, "CMyHttpConn::ParseRequest(): cgi not finished successfully, exitcode=" +
                   std::to_string(exitCode) + "\n");
        return ZwCgiFailure(req, keepAlive);
    }
    // the head ends at the first empty line, its lines ended by CRLF or by LF alone
    size_t end = std::string::npos, after = 0;
    for (size_t p = output.find('\n'); p != std::string::npos; p = output.find('\n', p + 1)) {
        size_t next = p + 1;
        if (next < output.size() && output[next] == '\r')
            next++;
        if (next < output.size() && output[next] == '\n') {
            end = p;
            after = next + 1;
            break;
        }
    }
    if (output.empty() || output[0] == '\n' || output.compare(0, 2, "\r\n") == 0 || end == std::string::npos)
        return ZwCgiFailure(req, keepAlive);
    std::string head;
    for (size_t p = 0; p <= end;) {
        size_t e = output.find('\n', p);
        size_t stop = e > p && output[e - 1] == '\r' ? e - 1 : e;
        head.append(output, p, stop - p).append("\r\n");
        p = e + 1;
    }
    head += "\r\n";
    const std::string body = output.substr(after);
    // a byte order mark before the head
    static const std::string kMarks[] = {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"};
    for (const std::string& mark : kMarks)
        if (head.compare(0, mark.size(), mark) == 0) {
            head.erase(0, mark.size());
            break;
        }
    // the status line the program asks for, out of its head
    std::string status = req.m_Status;
    {
        std::string lined = "\r\n" + head;
        const std::string low = Lower(lined);
        size_t p = low.find("\r\nstatus:");
        if (p != std::string::npos) {
            size_t e = lined.find("\r\n", p + 2);
            std::string value = lined.substr(p + 9, e - p - 9);
            size_t b = value.find_first_not_of(" \t");
            value = b == std::string::npos ? std::string() : value.substr(b);
            if (!value.empty())
                status = value.substr(0, 100);
            lined.erase(p, e - p);
            head = lined.substr(2);
        }
    }
    const std::string low = Lower("\r\n" + head);
    if (low.find("\r\ncontent-type:") == std::string::npos)
        return ZwCgiFailure(req, keepAlive);
    std::string added;
    if (low.find("\r\ncontent-length:") == std::string::npos)
        added += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (low.find("\r\nconnection:") != std::string::npos)
        *keepAlive = low.find("\r\nconnection: keep-alive\r\n") != std::string::npos;
    else
        added += std::string("Connection: ") + (*keepAlive ? "Keep-Alive" : "close") + "\r\n";
    std::string answer = req.m_Version + " " + status + "\r\nDate: " + req.m_Date +
                         "\r\nServer: " + kServerName + "\r\nAccept-Ranges: bytes\r\n" + added + head;
    if (!req.m_HeadOnly)
        answer += body;
    return answer;
}

bool ZwEnsureCgiAccount(const std::string& name) {
    if (::getpwnam(name.c_str()))
        return true;
    bool plain = !name.empty() && name.size() <= 32 && name[0] != '-';
    for (char c : name)
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-');
    if (!plain || ::geteuid() != 0) {
        Log(1, "CGI: the account \"" + name + "\" is missing; CGI programs will not run\n");
        return false;
    }
    std::string tool = "/usr/sbin/useradd", system = "--system", noHome = "--no-create-home",
                home = "--home-dir", nowhere = "/nonexistent", shellOption = "--shell",
                shell = "/usr/sbin/nologin", group = "--user-group", account = name;
    char* argv[] = {tool.data(),        system.data(), noHome.data(), home.data(),    nowhere.data(),
                    shellOption.data(), shell.data(),  group.data(),  account.data(), nullptr};
    pid_t pid = -1;
    int status = -1;
    if (::posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv, environ) == 0)
        ::waitpid(pid, &status, 0);
    bool made = ::getpwnam(name.c_str()) != nullptr;
    Log(made ? 2 : 1, "CGI: the account \"" + name + (made ? "\" was made\n" : "\" could not be made\n"));
    return made;
}

std::string ZwCgiBridgePath(const SZwCgiSettings& settings) {
    if (!settings.m_Bridge.empty())
        return settings.m_Bridge;
    std::string exe = PlatformExecutablePath();
    size_t slash = exe.rfind('/');
    return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/runscript";
}

CZwCgiRun::CZwCgiRun(std::shared_ptr<SZwCgiRequest> req, const SZwCgiSettings& settings, IZwWebUsers* users,
                     std::function<void()> onEnd)
    : m_pReq(std::move(req)), m_Settings(settings), m_pUsers(users), m_OnEnd(std::move(onEnd)) {
    m_ToCome = m_pReq->m_Post ? m_pReq->m_BodyToCome : 0;
}

void CZwCgiRun::Feed(const char* data, size_t size) {
    if (size == 0)
        return;
    {
        std::lock_guard<std::mutex> hold(m_FeedLock);
        m_ToCome -= std::min<int64_t>(m_ToCome, int64_t(size));
        if (m_FeedClosed)
            return;
        m_Fed.append(data, size);
        if (m_Fed.size() >= kFeedMost)
            m_FeedWaits = true;
    }
    uint64_t one = 1;
    (void)!::write(m_Wake, &one, sizeof one);
}

bool CZwCgiRun::FeedFull() const {
    std::lock_guard<std::mutex> hold(m_FeedLock);
    return m_FeedWaits;
}

CZwCgiRun::~CZwCgiRun() {
    if (m_Thread.joinable()) {
        uint64_t one = 1;
        (void)!::write(m_Stop, &one, sizeof one);
        m_Thread.join();
    }
    CloseFd(m_Stop);
    CloseFd(m_Wake);
}

bool CZwCgiRun::Start(std::string* error) {
    int pipes[4][2];
    int made = 0;
    for (; made < 4; made++)
        if (::pipe2(pipes[made], O_CLOEXEC) != 0)
            break;
    // the bridge's ends: the body's and the replies' read ends, the output's
    // and the commands' write ends
    int child[4] = {-1, -1, -1, -1};
    auto fail = [&](const std::string& what) {
        *error = what + ": " + std::strerror(errno);
        for (int i = 0; i < made; i++) {
            ::close(pipes[i][0]);
            ::close(pipes[i][1]);
        }
        for (int& fd : child)
            CloseFd(fd);
        return false;
    };
    if (made < 4)
        return fail("pipe()");
    const int childEnd[4] = {pipes[0][0], pipes[1][1], pipes[2][0], pipes[3][1]};
    // moved above the numbers they go to, so no dup2 overwrites another
    for (int i = 0; i < 4; i++)
        if ((child[i] = ::fcntl(childEnd[i], F_DUPFD_CLOEXEC, 100)) < 0)
            return fail("fcntl()");

    std::vector<std::string> env = m_pReq->m_Env;
    static const char* const kNames[4] = {
        "ZELTRANE_HTTP_CGI_PIPE_INPUT_NAME", "ZELTRANE_HTTP_CGI_PIPE_OUTPUT_NAME",
        "ZELTRANE_HTTP_CGI_CTRL_PIPE_INPUT_NAME", "ZELTRANE_HTTP_CGI_CTRL_PIPE_OUTPUT_NAME"};
    for (int i = 0; i < 4; i++)
        env.push_back(std::string(kNames[i]) + "=/proc/self/fd/" + std::to_string(kBridgeFds[i]));
    // the bridge's own settings; it takes them out before the program starts
    env.push_back("ZELTRANE_CGI_BRIDGE_ACCOUNT=" + m_Settings.m_Account);
    env.push_back("ZELTRANE_CGI_BRIDGE_CPU=" + std::to_string(m_Settings.m_CpuSeconds));
    env.push_back("ZELTRANE_CGI_BRIDGE_MEMORY=" + std::to_string(m_Settings.m_MemoryBytes));
    env.push_back("ZELTRANE_CGI_BRIDGE_FILES=" + std::to_string(m_Settings.m_OpenFiles));
    env.push_back("ZELTRANE_CGI_BRIDGE_RUN_MS=" + std::to_string(m_Settings.m_RunMs));
    env.push_back("ZELTRANE_CGI_BRIDGE_PROCESSES=" + std::to_string(m_Settings.m_Processes));
    env.push_back("ZELTRANE_CGI_BRIDGE_LOG_MOST=" + std::to_string(m_Settings.m_LogMost));
    env.push_back("ZELTRANE_CGI_BRIDGE_LOG=" + (m_Settings.m_Log.empty()
                                                    ? PlatformProgramFolder() + "/Logs/cgi_log.txt"
                                                    : m_Settings.m_Log));
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string bridge = ZwCgiBridgePath(m_Settings);
    Log(0, "CMyHttpConn: Starting CGI: " + m_pReq->m_Script + ", dir=" + m_pReq->m_Folder + "\n");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    for (int i = 0; i < 4; i++)
        posix_spawn_file_actions_adddup2(&actions, child[i], kBridgeFds[i]);
    posix_spawn_file_actions_addchdir_np(&actions, m_pReq->m_Folder.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    std::string argv0 = bridge;
    char* argv[] = {argv0.data(), nullptr};
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, bridge.c_str(), &actions, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        errno = rc;
        Log(1, "CMyHttpConn::ParseRequest(): Error creating process " + bridge + ": " + std::strerror(rc) +
                   "\n");
        return fail("posix_spawn()");
    }
    m_Pid = pid;
    for (int& fd : child)
        CloseFd(fd);
    ::close(pipes[0][0]);
    ::close(pipes[1][1]);
    ::close(pipes[2][0]);
    ::close(pipes[3][1]);
    m_Body = pipes[0][1];
    m_Out = pipes[1][0];
    m_CtlIn = pipes[2][1];
    m_CtlOut = pipes[3][0];
    for (int fd : {m_Body, m_Out, m_CtlIn, m_CtlOut})
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    m_PidFd = int(::syscall(SYS_pidfd_open, pid, 0));
    m_Stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_Wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_Thread = std::thread([this] { Run(); });
    return true;
}

void CZwCgiRun::Run() {
    // a program that leaves its input unread closes it: the write then
    // fails with EPIPE instead of raising SIGPIPE in this thread
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    CZwCgiControl control(m_Settings.m_ControlPassword, m_pUsers, m_pReq->m_UserId, m_pReq->m_UserName);
    // the body's bytes on their way: the bytes that came with the head, then
    // what the connection feeds, taken a batch at a time
    std::string body;
    body.swap(m_pReq->m_Body);
    size_t bodySent = 0;
    bool roomDue = false;
    // takes the next fed batch once the last is written; false when the
    // input is whole (or the program closed it): feeds are dropped then
    auto nextBody = [&] {
        std::lock_guard<std::mutex> hold(m_FeedLock);
        if (bodySent >= body.size() && !m_Fed.empty()) {
            body.clear();
            body.swap(m_Fed);
            bodySent = 0;
            if (m_FeedWaits) {
                m_FeedWaits = false;
                roomDue = true;
            }
        }
        if (bodySent < body.size() || m_ToCome > 0)
            return true;
        m_FeedClosed = true;
        return false;
    };
    auto closeBody = [&] {
        CloseFd(m_Body);
        std::lock_guard<std::mutex> hold(m_FeedLock);
        m_FeedClosed = true;
        std::string().swap(m_Fed);
        std::string().swap(body);
        bodySent = 0;
        if (m_FeedWaits) {
            m_FeedWaits = false;
            roomDue = true; // the connection reads again, to drop the rest
        }
    };
    if (!m_pReq->m_Post || !nextBody())
        closeBody(); // the program's input ends at once
    std::string replies;
    bool exited = false, overflow = false, stopping = false, lost = false, flooded = false;
    int status = 0;
    int64_t exitedAt = 0, stopAt = 0;
    char buffer[65536];
    for (;;) {
        if (!exited) {
            pid_t w = ::waitpid(m_Pid, &status, WNOHANG);
            if (w == m_Pid || (w < 0 && errno == ECHILD)) {
                lost = w != m_Pid; // reaped elsewhere: its code is unknown, so no success
                exited = true;
                exitedAt = NowMs();
                CloseFd(m_PidFd);
            }
        }
        if (exited && (m_Out < 0 || NowMs() - exitedAt > kDrainMs))
            break;
        if (stopping && !exited && NowMs() - stopAt > kTermMs)
            ::kill(m_Pid, SIGKILL);
        pollfd fds[8];
        int n = 0;
        auto add = [&](int fd, short events) {
            if (fd < 0)
                return -1;
            fds[n] = {fd, events, 0};
            return n++;
        };
        const int iStop = add(m_Stop, POLLIN);
        const int iPid = add(m_PidFd, POLLIN);
        if (m_Body >= 0 && !nextBody())
            closeBody();
        if (roomDue) {
            roomDue = false;
            if (m_OnRoom)
                m_OnRoom();
        }
        const int iWake = add(m_Wake, POLLIN);
        const int iBody = bodySent < body.size() ? add(m_Body, POLLOUT) : -1;
        const int iOut = add(m_Out, POLLIN);
        // the commands are read only while their replies are taken
        const int iCtlOut = replies.size() < kRepliesMost ? add(m_CtlOut, POLLIN) : -1;
        const int iCtlIn = replies.empty() ? -1 : add(m_CtlIn, POLLOUT);
        // without a process descriptor, the wait is looked at every 100 ms
        int timeout = m_PidFd < 0 || stopping || exited ? 100 : 1000;
        if (::poll(fds, nfds_t(n), timeout) < 0 && errno != EINTR)
            break;
        if (iStop >= 0 && fds[iStop].revents && !stopping) {
            stopping = true;
            stopAt = NowMs();
            if (!exited)
                ::kill(m_Pid, SIGTERM); // the bridge ends its program and exits with 1
        }
        if (iWake >= 0 && fds[iWake].revents) {
            uint64_t count = 0;
            (void)!::read(m_Wake, &count, sizeof count);
        }
        if (iBody >= 0 && fds[iBody].revents) {
            ssize_t w = ::write(m_Body, body.data() + bodySent, body.size() - bodySent);
            if (w > 0)
                bodySent += size_t(w);
            if (w < 0 && errno != EAGAIN && errno != EINTR)
                closeBody(); // the program closed its input
        }
        if (iOut >= 0 && fds[iOut].revents) {
            size_t room = kOutputMost - m_Output.size();
            ssize_t r = ::read(m_Out, buffer, std::min(sizeof buffer, room ? room : 1));
            if (r > 0 && size_t(r) <= room)
                m_Output.append(buffer, size_t(r));
            else if (r > 0) {
                overflow = true; // more than the limit: the answer would be cut, so it fails
                Log(1,
                    "CPipeReader: the program's output passes " + std::to_string(kOutputMost) + " bytes\n");
                CloseFd(m_Out);
            } else if (r == 0 || (errno != EAGAIN && errno != EINTR))
                CloseFd(m_Out);
        }
        if (iCtlOut >= 0 && fds[iCtlOut].revents) {
            ssize_t r = ::read(m_CtlOut, buffer, sizeof buffer);
            if (r > 0)
                replies += control.Feed(buffer, size_t(r), kRepliesMost + 1 - replies.size());
            else if (r == 0 || (errno != EAGAIN && errno != EINTR))
                CloseFd(m_CtlOut);
            if (replies.size() > kRepliesMost && !flooded) {
                // the program does not read its replies: it is ended, and its answer fails
                flooded = true;
                Log(1, "CMyHttpConn: the CGI program leaves more than " + std::to_string(kRepliesMost) +
                           " bytes of control replies unread: ended\n");
                CloseFd(m_CtlOut);
                if (!exited)
                    ::kill(m_Pid, SIGTERM);
                stopAt = NowMs();
            }
        }
        if (flooded && !exited && NowMs() - stopAt > kTermMs)
            ::kill(m_Pid, SIGKILL);
        if (iCtlIn >= 0 && fds[iCtlIn].revents) {
            ssize_t w = ::write(m_CtlIn, replies.data(), replies.size());
            if (w > 0)
                replies.erase(0, size_t(w));
            else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                replies.clear();
                CloseFd(m_CtlIn);
            }
        }
        (void)iPid;
    }
    if (!exited) {
        ::kill(m_Pid, SIGKILL);
        ::waitpid(m_Pid, &status, 0);
    }
    closeBody();
    for (int* fd : {&m_Body, &m_Out, &m_CtlIn, &m_CtlOut, &m_PidFd})
        CloseFd(*fd);
    if (roomDue && m_OnRoom)
        m_OnRoom();
    m_ExitCode = !overflow && !stopping && !lost && !flooded && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (QelLogOn(EQelLogLevel::eDetails))
        Log(0, "m_pCgiData->c = " + std::to_string(m_ExitCode) +
                   ", m_pCgiData->rBuffer.Length() = " + std::to_string(m_Output.size()) + "\n");
    m_bEnded.store(true);
    if (m_OnEnd && !stopping)
        m_OnEnd();
}
