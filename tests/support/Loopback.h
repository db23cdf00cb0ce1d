#pragma once
// Loopback helpers for tests and benchmarks that talk to real peers: a free
// port on 127.0.0.1 and whether something is bound to one yet (read from the
// kernel's socket tables, so a peer's start-up can be awaited without
// connecting to it).

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A port that was free on 127.0.0.1 a moment ago; type is SOCK_STREAM or SOCK_DGRAM.
inline int ZtFreeLoopbackPort(int type = SOCK_STREAM) {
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
