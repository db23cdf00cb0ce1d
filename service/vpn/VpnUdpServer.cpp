#include "service/vpn/VpnUdpServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <sys/socket.h>

#include "foundation/core/QelWinsockErrors.h"
#include "foundation/core/XVRKError.h"
#include "platform/LastError.h"
#include "service/vpn/VpnCipherPool.h"
#include "service/vpn/VpnLink.h"
#include "service/vpn/core/VpnRecord.h"

CVpnUdpServer::CVpnUdpServer(CQelFdSockets* set, int32_t port, uint32_t ip, CQelWin32Lock* lock)
    : CQelUdpServer(set, port, ip, true), m_pLock(lock), m_Buffer(new uint8_t[kVpnUdpBufferSize]) {}

CVpnUdpServer::~CVpnUdpServer() {
    CVpnHold hold(m_pLock);
    if (IVpnUdpOwner* owner = m_pOwner) {
        m_pOwner = nullptr;
        owner->OnUdpServerGone(this);
    }
}

int32_t CVpnUdpServer::Notify_Read() {
    uint32_t ip = 0;
    int32_t port = 0, n;
    try {
        n = RecvFrom(m_Buffer.get(), kVpnUdpBufferSize, &ip, &port);
    } catch (XVRKSockErr& e) {
        // nothing waiting, a refusal brought back by an earlier send, or a
        // datagram too long for the buffer: the socket goes on serving
        if (e.GetSock() == this)
            e.ResetSock();
        return 0;
    }
    if (n <= 0)
        return 0;
    m_nReceived++;
    OnDatagram(m_Buffer.get(), size_t(n), ip, port);
    return 0;
}

bool CVpnUdpServer::SendDatagram(const uint8_t* data, size_t size, uint32_t ip, int32_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(ip);
    const ssize_t n = ::sendto(m_hSocket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&to), sizeof to);
    return n == ssize_t(size);
}

int32_t CVpnUdpServer::GetLocalPort() {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    return ntohs(a.sin_port);
}

CVpnServerUdp::CVpnServerUdp(CQelFdSockets* set, int32_t port, uint32_t ip, CQelWin32Lock* lock,
                             CVpnCipherPool* const* pool)
    : CVpnUdpServer(set, port, ip, lock), m_ppPool(pool) {}

namespace {

bool Enqueue(CQelWin32Lock* lock, CVpnCipherPool* pool, const uint8_t* data, size_t size, uint32_t address,
             uint32_t port) {
    if (!VpnDatagramFits(data, size))
        return false;
    CVpnHold hold(lock);
    return pool && pool->Enqueue(data, size, address, port);
}

} // namespace

void CVpnServerUdp::OnDatagram(const uint8_t* data, size_t size, uint32_t ip, int32_t port) {
    bool queued = false;
    if (VpnDatagramFits(data, size)) {
        // the owner and the pool are changed under the lock; both are read there
        CVpnHold hold(m_pLock);
        if (m_pOwner && m_ppPool)
            queued = Enqueue(m_pLock, *m_ppPool, data, size, ip, uint32_t(port));
    }
    if (!queued)
        m_nIgnored++;
}

bool EnqueuePrimaryDatagram(CQelWin32Lock* lock, CVpnCipherPool* pool, const uint8_t* data, size_t size,
                            uint32_t address, uint32_t port) {
    return Enqueue(lock, pool, data, size, address, port);
}

bool EnqueueSecondaryDatagram(CQelWin32Lock* lock, CVpnCipherPool* pool, const uint8_t* data, size_t size,
                              uint32_t address, uint32_t port) {
    return Enqueue(lock, pool, data, size, address, port);
}

CVpnClientUdpServer::CVpnClientUdpServer(CQelFdSockets* set, int32_t port, uint32_t ip, CQelWin32Lock* lock)
    : CVpnUdpServer(set, port, ip, lock) {}

void CVpnClientUdpServer::OnDatagram(const uint8_t* data, size_t size, uint32_t ip, int32_t port) {
    if (!VpnDatagramFits(data, size)) {
        m_nIgnored++;
        return;
    }
    IVpnDatagramReader* reader;
    {
        CVpnHold hold(m_pLock);
        reader = m_pOwner ? m_pReader : nullptr;
    }
    // the reader is the client, which lives on this socket thread
    if (reader)
        reader->OnVpnDatagram(const_cast<uint8_t*>(data), size, ip, port);
    else
        m_nIgnored++;
}
