#pragma once
// UDP endpoints served by a socket thread: a socket that sends datagrams to
// any IPv4 peer and receives them from any, remembering the last peer. The
// client is an unbound socket (the system picks its port at the first send);
// the server is bound to a given address and port and registered at once.

#include <cstdint>
#include <netinet/in.h>

#include "foundation/net/QelSocket.h"

class CQelUdpSocket : public CQelSocket {
public:
    explicit CQelUdpSocket(CQelFdSockets* set);

    // Sends the whole datagram to ip:port (host order) and remembers them as
    // the peer. Throws XVRKSockErr "sendto ()" with the last socket error.
    void SendTo(const void* data, int32_t length, uint32_t ip, int32_t port);
    // Receives one datagram; the sender (host order) goes to the outputs when
    // given and becomes the peer. A datagram longer than the buffer is not
    // cut silently: it is dropped and the call fails with WSAEMSGSIZE.
    // Throws XVRKSockErr "recvfrom()".
    int32_t RecvFrom(void* buffer, int32_t size, uint32_t* ip, int32_t* port);

    // The destination of the last SendTo, the sender of the last RecvFrom.
    sockaddr_in m_PeerAddress{};
};

class CQelUdpClient : public CQelUdpSocket {
public:
    explicit CQelUdpClient(CQelFdSockets* set) : CQelUdpSocket(set) {}
};

class CQelUdpServer : public CQelUdpSocket {
public:
    // Binds to ip:port (host order; SO_REUSEADDR when reuse is set) and
    // registers with eRead | eWrite | eWatchClose. Throws XVRKSockErr "bind()".
    CQelUdpServer(CQelFdSockets* set, int32_t port, uint32_t ip, bool reuse);
};
