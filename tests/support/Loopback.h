#pragma once
// Loopback helpers for tests and benchmarks that talk to real peers: a free
// port on 127.0.0.1 and whether something is bound to one yet (read from the
// kernel's socket tables, so a peer's start-up can be awaited without
// connecting to it).

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

// True when a socket of type can bind ip:port now, without SO_REUSEADDR, so
// that a port in any state (listening, connected or waiting out its close)
// counts as taken.
inline bool ZtPortFree(int port, int type = SOCK_STREAM, uint32_t ip = INADDR_LOOPBACK) {
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return free;
}

// A port that was free on 127.0.0.1 a moment ago; type is SOCK_STREAM or SOCK_DGRAM.
// It is taken below the kernel's ephemeral range (32768 and up by default), so
// the outgoing connections of tests running at once cannot take it between
// this look and the peer's bind; the start is random so that two tests rarely
// try the same port.
inline int ZtFreeLoopbackPort(int type = SOCK_STREAM) {
    static thread_local unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u ^
                                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(&seed));
    for (int attempt = 0; attempt < 200; ++attempt) {
        seed = seed * 1103515245u + 12345u;
        int port = 20000 + static_cast<int>((seed >> 8) % 12000);
        if (ZtPortFree(port, type, INADDR_LOOPBACK))
            return port;
    }
    // Everything tried was taken: let the kernel choose.
    int fd = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A TCP socket listening on ip at a port the kernel picks, with SO_REUSEADDR;
// *port gets that port. flags adds to the socket's type (SOCK_NONBLOCK).
// -1 when it cannot listen.
inline int ZtListenOn(uint32_t ip, int* port, int backlog = SOMAXCONN, int flags = 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// True once a TCP listener (or, with udp, a UDP socket) is bound to 127.0.0.1:port.
inline bool ZtLoopbackBound(int port, bool udp = false) {
    FILE* f = ::fopen(udp ? "/proc/net/udp" : "/proc/net/tcp", "r");
    if (!f)
        return false;
    char line[512], want[32];
    std::snprintf(want, sizeof want, "0100007F:%04X", port);
    bool found = false;
    while (std::fgets(line, sizeof line, f))
        found |= std::strstr(line, want) != nullptr && (udp || std::strstr(line, " 0A ") != nullptr);
    ::fclose(f);
    return found;
}

// A blocking TCP connection from the local address from to to:port, with
// receive and send time-outs of timeoutSeconds (0: none); -1 when the bind or
// the connect fails.
inline int ZtConnectFrom(uint32_t from, uint32_t to, int port, int timeoutSeconds = 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (timeoutSeconds > 0) {
        timeval tv{timeoutSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(from);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    a.sin_addr.s_addr = htonl(to);
    a.sin_port = htons(uint16_t(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // A signal (a CGI child's end in this process) interrupts the wait,
        // not the connection, which goes on: wait for its end and take its
        // result.
        bool connected = false;
        if (errno == EINTR) {
            pollfd p{fd, POLLOUT, 0};
            int n;
            while ((n = ::poll(&p, 1, timeoutSeconds > 0 ? timeoutSeconds * 1000 : -1)) < 0 &&
                   errno == EINTR) {
            }
            int error = 0;
            socklen_t length = sizeof error;
            connected = n == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
        if (!connected) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

// A Python peer that prints the port it listens on as its first output;
// started with its script's arguments under the system's Python (where the
// Debian packages of the peers are), stopped with SIGTERM when the object
// goes. m_Port is 0 when it did not start.
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <vector>

class CZtPortPrintingPeer {
public:
    explicit CZtPortPrintingPeer(const std::string& script, const std::vector<std::string>& args = {}) {
        // The argument vector is made before the fork: the child of a
        // threaded process must not allocate.
        std::vector<char*> argv{const_cast<char*>("python3"), const_cast<char*>(script.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int out[2];
        if (::pipe(out) != 0)
            return;
        m_Pid = ::fork();
        if (m_Pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::execv("/usr/bin/python3", argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        if (FILE* f = ::fdopen(out[0], "r")) {
            if (std::fscanf(f, "%d", &m_Port) != 1)
                m_Port = 0;
            ::fclose(f);
        }
    }
    ~CZtPortPrintingPeer() {
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGTERM);
            ::waitpid(m_Pid, nullptr, 0);
        }
    }
    CZtPortPrintingPeer(const CZtPortPrintingPeer&) = delete;
    CZtPortPrintingPeer& operator=(const CZtPortPrintingPeer&) = delete;

    int m_Port = 0;
    pid_t m_Pid = -1;
};

// Waits up to waitMs for something to be bound to the port; false when nothing was.
inline bool ZtAwaitLoopbackBound(int port, int waitMs = 10000, bool udp = false) {
    for (int waited = 0; waited < waitMs; waited += 10) {
        if (ZtLoopbackBound(port, udp))
            return true;
        ::usleep(10000);
    }
    return ZtLoopbackBound(port, udp);
}
