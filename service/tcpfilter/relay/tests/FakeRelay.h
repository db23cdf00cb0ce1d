#pragma once
// A fake congestion-control relay for the relay tests: its control port
// speaks the block protocol (8-byte header of block number and body size,
// network order, then the body) from a script the test writes, with
// blocking helpers and a time limit on every read.

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "service/tcpfilter/tests/RelayPeers.h"
#include "tests/support/Loopback.h"

// Waits up to ms for a readable socket; false on time-out.
inline bool ZtWaitReadable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

inline int ZtAcceptWithin(int listenFd, int ms) {
    if (!ZtWaitReadable(listenFd, ms))
        return -1;
    return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
}

// Reads exactly n bytes within ms; false on time-out or end.
inline bool ZtReadExact(int fd, void* into, size_t n, int ms = 5000) {
    size_t got = 0;
    while (got < n) {
        if (!ZtWaitReadable(fd, ms))
            return false;
        ssize_t r = ::recv(fd, static_cast<char*>(into) + got, n - got, 0);
        if (r <= 0)
            return false;
        got += size_t(r);
    }
    return true;
}

struct ZtBlock {
    uint32_t m_Number = 0;
    std::string m_Body;
};

inline std::string ZtBlockBytes(uint32_t number, const std::string& body, uint32_t size = UINT32_MAX) {
    uint32_t head[2] = {htonl(number), htonl(size == UINT32_MAX ? uint32_t(body.size()) : size)};
    return std::string(reinterpret_cast<const char*>(head), 8) + body;
}

inline bool ZtReadBlock(int fd, ZtBlock* block, int ms = 5000) {
    uint32_t head[2];
    if (!ZtReadExact(fd, head, 8, ms))
        return false;
    block->m_Number = ntohl(head[0]);
    block->m_Body.assign(ntohl(head[1]), '\0');
    return block->m_Body.empty() || ZtReadExact(fd, block->m_Body.data(), block->m_Body.size(), ms);
}

// True when the peer closed (or reset) within ms, reading and dropping what comes.
inline bool ZtClosedWithin(int fd, int ms) {
    char buf[4096];
    for (int waited = 0; waited < ms; waited += 20) {
        if (!ZtWaitReadable(fd, 20))
            continue;
        if (::recv(fd, buf, sizeof buf, 0) <= 0)
            return true;
    }
    return false;
}

// The relay's algorithm list and its answer to block 1.
inline const char kZtRelayList[] =
    "<FlowPacingAndAvoidanceList><FlowPacing ccName=\"cubic\"/><FlowPacing ccName=\"bbr\"/>"
    "</FlowPacingAndAvoidanceList>";
inline const char kZtRelayPorts[] =
    "<FlowPacingAndAvoidanceList proxy=\"true\"><FlowPacing ccName=\"cubic\" AcceptServerPort=\"2001\" "
    "ConnectServerPort=\"2002\"/><FlowPacing ccName=\"bbr\" AcceptServerPort=\"2003\" "
    "ConnectServerPort=\"2004\"/>"
    "</FlowPacingAndAvoidanceList>";

// Carries bytes both ways between two sockets until both directions ended
// (an end on one side is passed on as a shutdown of the other); then closes both.
inline void ZtPump(int a, int b) {
    bool open[2] = {true, true}; // a -> b, b -> a
    char buf[65536];
    while (open[0] || open[1]) {
        pollfd p[2] = {{a, short(open[0] ? POLLIN : 0), 0}, {b, short(open[1] ? POLLIN : 0), 0}};
        if (::poll(p, 2, 10000) <= 0)
            break;
        for (int i = 0; i < 2; i++) {
            if (!open[i] || !(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const int from = i == 0 ? a : b, to = i == 0 ? b : a;
            ssize_t n = ::recv(from, buf, sizeof buf, 0);
            if (n <= 0 || !ZtSendAll(to, std::string(buf, size_t(n)))) {
                open[i] = false;
                ::shutdown(to, SHUT_WR);
            }
        }
    }
    ::close(a);
    ::close(b);
}
