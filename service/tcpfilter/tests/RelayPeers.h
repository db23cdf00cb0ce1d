#pragma once
// Peers for the relay tests: an in-process TCP server whose connections each
// run a handler on their own thread, blocking client helpers, a pattern of
// bytes to check transfers against, and a runner of outside programs (by
// argument vector, output captured, bounded in time).

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/Loopback.h"
#include "tests/support/RunProgram.h"

// The byte at position i of the test pattern of a stream (seeded by the stream).
inline uint8_t ZtPatternByte(uint64_t i, uint32_t seed) {
    uint64_t x = (i / 7) * 0x9E3779B97F4A7C15ull + seed;
    return uint8_t((x >> 29) ^ i);
}

inline std::string ZtPattern(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = char(ZtPatternByte(i, seed));
    return s;
}

inline bool ZtSendAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// One short echo through the connection: the text comes back within 5 s;
// false when it was reset, closed or too slow.
inline bool ZtEchoes(int fd, const std::string& text) {
    if (!ZtSendAll(fd, text))
        return false;
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string got;
    char buffer[256];
    while (got.size() < text.size()) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        got.append(buffer, size_t(n));
    }
    return got == text;
}

// Reads until the end of the stream (or an error); *error receives errno then.
inline std::string ZtRecvAll(int fd, int* error = nullptr, size_t limit = SIZE_MAX) {
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            if (error)
                *error = n < 0 ? errno : 0;
            return out;
        }
        out.append(buf, size_t(n));
        if (out.size() >= limit)
            return out;
    }
}

inline int ZtConnectLoopback(int port, int timeoutSec = 10) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{timeoutSec, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline void ZtAbort(int fd) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

inline int ZtOpenDescriptors() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d))
            n++;
        ::closedir(d);
    }
    return n;
}

inline long ZtResidentKiB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// A loopback TCP server; every accepted connection runs the handler on a
// thread of its own, which owns and closes the socket.
class CZtTestServer {
public:
    using Handler = std::function<void(int fd)>;
    explicit CZtTestServer(Handler handler) : m_Handler(std::move(handler)) {
        m_hListen = ZtListenOn(INADDR_LOOPBACK, &m_nPort);
        m_Thread = std::thread([this] { Loop(); });
    }
    ~CZtTestServer() {
        m_bStop = true;
        ::shutdown(m_hListen, SHUT_RDWR);
        m_Thread.join();
        ::close(m_hListen);
        std::lock_guard<std::mutex> g(m_Lock);
        for (auto& t : m_Workers)
            t.join();
    }
    int m_nPort = 0;
    std::atomic<int32_t> m_nAccepted{0};

private:
    void Loop() {
        while (!m_bStop) {
            pollfd p{m_hListen, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0)
                continue;
            int c = ::accept4(m_hListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            m_nAccepted++;
            timeval tv{20, 0};
            ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            std::lock_guard<std::mutex> g(m_Lock);
            m_Workers.emplace_back([this, c] { m_Handler(c); });
            Prune();
        }
    }
    void Prune() {
        // keeps the worker list bounded in the long runs: join the oldest
        while (m_Workers.size() > 256) {
            m_Workers.front().join();
            m_Workers.erase(m_Workers.begin());
        }
    }
    Handler m_Handler;
    int m_hListen = -1;
    std::atomic<bool> m_bStop{false};
    std::thread m_Thread;
    std::mutex m_Lock;
    std::vector<std::thread> m_Workers;
};

// True when the program is on PATH.
inline bool ZtHaveProgram(const char* program) {
    std::string out;
    return ZtRunProgram({"sh", "-c", std::string("command -v ") + program}, &out, 10) == 0;
}

// The whole file, empty when it cannot be read.
inline std::string ZtReadWholeFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}
