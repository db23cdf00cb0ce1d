#include "driver/ZtControlServer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>

#include "driver/ZtDriver.h"
#include "platform/Clock.h"
#include "platform/WaitObjects.h"

CZtControlServer::CZtControlServer(CZtDriver& driver)
    : m_Driver(driver), m_Buffer(kZTDevMaxPayload), m_Request(std::make_unique<ZTDevRequest>()) {}

CZtControlServer::~CZtControlServer() {
    for (auto& p : m_Peers)
        PlatformWaitClose(p.m_Fd);
    if (m_ListenFd >= 0) {
        PlatformWaitClose(m_ListenFd);
        remove(m_Path.c_str());
    }
}

bool CZtControlServer::Listen(const std::string& path, std::string* error) {
    m_ListenFd = PlatformDeviceListen(path, 0660);
    if (m_ListenFd < 0) {
        if (error)
            *error = "cannot listen on " + path + ": " + strerror(errno);
        return false;
    }
    m_Path = path;
    return true;
}

uint32_t CZtControlServer::Handle(const ZTDevRequest& request, long peerUid, uint32_t* returned) {
    *returned = 0;
    uint32_t code = request.header.code;
    if (peerUid != 0 && !ZtIoctlIsReadOnly(code))
        return ZT_STATUS_INVALID_PARAMETER;
    uint32_t inLength = request.header.inLength;
    uint32_t outLength = std::min<uint32_t>(request.header.outSize, kZTDevMaxPayload);
    memcpy(m_Buffer.data(), request.input, inLength);
    // Bytes the caller did not send must not carry an earlier answer.
    if (outLength > inLength)
        memset(m_Buffer.data() + inLength, 0, outLength - inLength);
    int fd = request.header.flags & kZTDevFdAttached ? request.fd : -1;
    return m_Driver.Dispatch(code, m_Buffer.data(), inLength, outLength, returned, fd);
}

void CZtControlServer::ServePeer(CPeer& peer, bool& closed) {
    int rc = PlatformDeviceReceive(peer.m_Fd, *m_Request);
    if (rc <= 0) {
        closed = rc == 0 || (errno != EAGAIN && errno != EINTR && errno != EBADMSG);
        if (rc < 0 && errno == EBADMSG)
            closed = !PlatformDeviceReply(peer.m_Fd, ZT_STATUS_INVALID_PARAMETER, nullptr, 0);
        return;
    }
    uint32_t returned = 0;
    uint32_t status = Handle(*m_Request, peer.m_Uid, &returned);
    PlatformWaitClose(m_Request->fd);
    m_Request->fd = -1;
    closed = !PlatformDeviceReply(peer.m_Fd, status, m_Buffer.data(), returned);
    if (closed && errno == EAGAIN)
        ++m_DroppedPeers; // its answers backed up: it does not read them
}

void CZtControlServer::AcceptPeer() {
    int fd = PlatformDeviceAccept(m_ListenFd);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // The peer stays in the backlog, so the socket stays readable:
            // rest instead of trying again at once.
            ++m_AcceptFailures;
            m_AcceptRestUntil = PlatformMicroseconds() + kAcceptRestMs * 1000;
        }
        return;
    }
    if (m_Peers.size() >= kMaxPeers) {
        ++m_RefusedPeers;
        PlatformWaitClose(fd);
        return;
    }
    m_Peers.push_back({fd, PlatformDevicePeerUid(fd)});
}

void CZtControlServer::Run(int stopFd) {
    std::vector<int> fds;
    std::unique_ptr<bool[]> ready;
    // A service that loops over requests sends the next one at once; looking
    // for it a little before sleeping saves the cost of waking up.
    int64_t busyUntil = 0;
    for (;;) {
        int64_t now = PlatformMicroseconds();
        bool resting = now < m_AcceptRestUntil;
        fds.assign({stopFd, resting ? -1 : m_ListenFd});
        for (auto& p : m_Peers)
            fds.push_back(p.m_Fd);
        ready = std::make_unique<bool[]>(fds.size());
        int timeout = now < busyUntil ? 0 : resting ? int((m_AcceptRestUntil - now) / 1000) + 1 : -1;
        int n = PlatformWaitReadable(fds.data(), int(fds.size()), timeout, ready.get());
        if (n < 0)
            return;
        if (n == 0)
            continue;
        busyUntil = PlatformMicroseconds() + 100;
        if (ready[0])
            return;
        for (size_t i = m_Peers.size(); i-- > 0;) {
            if (!ready[i + 2])
                continue;
            bool closed = false;
            ServePeer(m_Peers[i], closed);
            if (closed) {
                PlatformWaitClose(m_Peers[i].m_Fd);
                m_Peers.erase(m_Peers.begin() + long(i));
            }
        }
        if (ready[1])
            AcceptPeer();
    }
}
