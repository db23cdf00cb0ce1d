// The kernel's count of the segments a TCP socket received, from the
// kernel's own TCP_INFO record (the C library's copy of it stops short of
// that field, so this file alone includes the kernel's header).

#include <cstddef>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "service/tcpfilter/tests/TcpSegments.h"

int64_t ZtSegmentsIn(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_segs_in) + sizeof info.tcpi_segs_in)
        return -1;
    return info.tcpi_segs_in;
}
