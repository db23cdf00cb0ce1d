#include "service/vpn/VpnUdpServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/core/QelWinsockErrors.h"
#include "foundation/core/XVRKError.h"
#include "platform/LastError.h"
#include "service/vpn/VpnCipherPool.h"
#include "service/vpn/VpnLink.h"
#include "service/vpn/VpnPrimaryProcessing.h"
#include "service/vpn/core/VpnRecord.h"

namespace {

// Datagrams come in bursts as fast as the peer's link gives them; the
// system's default buffer (some 200 KB) overflows while the socket thread
// hands a burst on, and each lost datagram costs a TCP stream behind the
// VPN a retransmission.
constexpr int kSocketBufferBytes = 4 << 20;
// Datagrams taken per read notification after the first (one system call).
constexpr unsigned kBatch = 32;
// A batch slot holds the largest record a datagram may carry; a longer
// datagram is cut (MSG_TRUNC) and ignored, as the one-by-one read does.
constexpr size_t kBatchSlot = 2048;
static_assert(kBatchSlot > size_t(kVpnMaxDatagram));

void WidenBuffer(int fd, int force, int plain) {
    int size = kSocketBufferBytes;
    // the forced size passes the system's ceiling where the rights allow
    if (::setsockopt(fd, SOL_SOCKET, force, &size, sizeof size) != 0)
        ::setsockopt(fd, SOL_SOCKET, plain, &size, sizeof size);
}

} // namespace

CVpnUdpServer::CVpnUdpServer(CQelFdSockets* set, int32_t port, uint32_t ip, CQelWin32Lock* lock)
    : CQelUdpServer(set, port, ip, true), m_pLock(lock), m_Buffer(new uint8_t[kVpnUdpBufferSize]),
      m_Batch(new uint8_t[kBatch * kBatchSlot]) {
    WidenBuffer(m_hSocket, SO_RCVBUFFORCE, SO_RCVBUF);
    WidenBuffer(m_hSocket, SO_SNDBUFFORCE, SO_SNDBUF);
}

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
    OnBurst(true);
    OnDatagram(m_Buffer.get(), size_t(n), ip, port);
    ReadBatch();
    OnBurst(false);
    return 0;
}

void CVpnUdpServer::ReadBatch() {
    // the rest of a burst in one call, so that a datagram costs no system
    // call and no pass through the socket thread's poll of its own
    mmsghdr msgs[kBatch] = {};
    iovec iov[kBatch];
    sockaddr_in from[kBatch];
    for (unsigned i = 0; i < kBatch; i++) {
        iov[i] = {m_Batch.get() + i * kBatchSlot, kBatchSlot};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_name = &from[i];
        msgs[i].msg_hdr.msg_namelen = sizeof from[i];
    }
    const int got = ::recvmmsg(m_hSocket, msgs, kBatch, MSG_DONTWAIT, nullptr);
    for (int i = 0; i < got; i++) {
        m_nReceived++;
        if (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) {
            m_nIgnored++;
            continue;
        }
        OnDatagram(m_Batch.get() + size_t(i) * kBatchSlot, msgs[i].msg_len, ntohl(from[i].sin_addr.s_addr),
                   ntohs(from[i].sin_port));
    }
}

namespace {

bool SendDatagramOn(int fd, const uint8_t* data, size_t size, uint32_t ip, int32_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(ip);
    const ssize_t n =
        ::sendto(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return n == ssize_t(size);
}

} // namespace

CVpnDatagramOut::CVpnDatagramOut(int fd) : m_Fd(fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1) {}

CVpnDatagramOut::~CVpnDatagramOut() {
    if (m_Fd >= 0)
        ::close(m_Fd);
}

bool CVpnDatagramOut::Send(const uint8_t* data, size_t size, uint32_t ip, int32_t port) const {
    return m_Fd >= 0 && SendDatagramOn(m_Fd, data, size, ip, port);
}

bool CVpnUdpServer::SendDatagram(const uint8_t* data, size_t size, uint32_t ip, int32_t port) {
    return SendDatagramOn(m_hSocket, data, size, ip, port);
}

std::shared_ptr<const CVpnDatagramOut> CVpnUdpServer::DatagramOut() {
    if (!m_pOut)
        m_pOut = std::make_shared<const CVpnDatagramOut>(m_hSocket);
    return m_pOut;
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
             uint32_t port, bool wake = true) {
    if (!VpnDatagramFits(data, size))
        return false;
    CVpnHold hold(lock);
    return pool && pool->Enqueue(data, size, address, port, wake);
}

} // namespace

void CVpnServerUdp::OnDatagram(const uint8_t* data, size_t size, uint32_t ip, int32_t port) {
    bool queued = false;
    if (VpnDatagramFits(data, size)) {
        // the owner and the pool are changed under the lock; both are read there
        CVpnHold hold(m_pLock);
        if (m_pOwner && m_ppPool)
            queued = Enqueue(m_pLock, *m_ppPool, data, size, ip, uint32_t(port), false);
    }
    if (!queued)
        m_nIgnored++;
}

void CVpnServerUdp::OnBurst(bool begin) {
    if (begin)
        return;
    // the burst's datagrams were queued without waking the pool's threads
    CVpnHold hold(m_pLock);
    if (m_ppPool && *m_ppPool)
        (*m_ppPool)->WakeQueued();
}

void CPrimaryUdpVpnServer::OnDatagram(const uint8_t* data, size_t size, uint32_t ip, int32_t port) {
    if (m_ppRouting && VpnDatagramFits(data, size) &&
        VpnRecord(const_cast<uint8_t*>(data)).Kind() == eVpnData) {
        CVpnHold hold(m_pLock);
        if (m_pOwner && *m_ppRouting) {
            // a data record goes on unchanged, from the socket's buffer
            VpnPrimaryProcessDatagram(const_cast<uint8_t*>(data), size, **m_ppRouting, nullptr);
            return;
        }
    }
    CVpnServerUdp::OnDatagram(data, size, ip, port);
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

void CVpnClientUdpServer::OnBurst(bool begin) {
    IVpnDatagramReader* reader;
    {
        CVpnHold hold(m_pLock);
        reader = m_pOwner ? m_pReader : nullptr;
    }
    if (reader)
        reader->OnVpnBurst(begin);
}
