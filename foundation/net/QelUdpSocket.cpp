#include "foundation/net/QelUdpSocket.h"

#include <cerrno>
#include <sys/socket.h>

#include "foundation/core/QelWinsockErrors.h"
#include "foundation/core/XVRKError.h"
#include "foundation/net/QelFdSockets.h"
#include "platform/LastError.h"

namespace {
constexpr int32_t kWsaMsgSize = 10040;

sockaddr_in Address(uint32_t ip, int32_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(ip);
    return a;
}
} // namespace

CQelUdpSocket::CQelUdpSocket(CQelFdSockets* set) : CQelSocket(set, AF_INET, SOCK_DGRAM, IPPROTO_UDP) {}

void CQelUdpSocket::SendTo(const void* data, int32_t length, uint32_t ip, int32_t port) {
    m_PeerAddress = Address(ip, port);
    ssize_t n = ::sendto(m_hSocket, data, size_t(length < 0 ? 0 : length), MSG_NOSIGNAL | MSG_DONTWAIT,
                         reinterpret_cast<const sockaddr*>(&m_PeerAddress), sizeof m_PeerAddress);
    m_Marks[3] = QelSocketClockNow();
    if (n < 0)
        Fail("sendto ()");
}

int32_t CQelUdpSocket::RecvFrom(void* buffer, int32_t size, uint32_t* ip, int32_t* port) {
    socklen_t len = sizeof m_PeerAddress;
    // MSG_TRUNC answers the datagram's full length, so a cut one is seen
    ssize_t n = ::recvfrom(m_hSocket, buffer, size_t(size < 0 ? 0 : size), MSG_DONTWAIT | MSG_TRUNC,
                           reinterpret_cast<sockaddr*>(&m_PeerAddress), &len);
    int err = errno;
    m_Marks[2] = QelSocketClockNow();
    if (m_pSet && m_pSet->Contains(this))
        m_pSet->StoreMode(this, m_pSet->GetFdMode(this) & ~eReadPending);
    if (n < 0) {
        errno = err;
        Fail("recvfrom()");
    }
    if (ip)
        *ip = ntohl(m_PeerAddress.sin_addr.s_addr);
    if (port)
        *port = ntohs(m_PeerAddress.sin_port);
    if (n > size) {
        PlatformWsaSetLastError(kWsaMsgSize);
        throw XVRKSockErr("recvfrom()", nullptr, GetName(), -1, 0);
    }
    return int32_t(n);
}

CQelUdpServer::CQelUdpServer(CQelFdSockets* set, int32_t port, uint32_t ip, bool reuse) : CQelUdpSocket(set) {
    sockaddr_in a = Address(ip, port);
    int on = 1;
    if (reuse)
        ::setsockopt(m_hSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(m_hSocket, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        Fail("bind()");
    Register();
}
