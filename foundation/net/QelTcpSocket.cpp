#include "foundation/net/QelTcpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <vector>

#include "foundation/core/QelIp.h"
#include "foundation/core/QelWinsockErrors.h"
#include "foundation/core/XVRKError.h"
#include "foundation/net/QelFdSockets.h"
#include "foundation/net/QelResolver.h"
#include "platform/LastError.h"

namespace {
int32_t PeekOne(int fd, int* err) {
    char c;
    ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    *err = n < 0 ? errno : 0;
    return int32_t(n);
}

const char* Dotted(uint32_t ip, char* buf) {
    std::snprintf(buf, 16, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
    return buf;
}
} // namespace

CQelTcpSocket::CQelTcpSocket(CQelFdSockets* set) : CQelSocket(set, AF_INET, SOCK_STREAM, IPPROTO_TCP) {
    int on = 1;
    if (::setsockopt(m_hSocket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0)
        Fail("setsockopt ()");
    ::setsockopt(m_hSocket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

CQelTcpSocket::~CQelTcpSocket() {
    m_History.Delete();
    // Only the socket's own thread attaches a record that was never attached
    // (the shaper thread moves attached ones), so without either flag there
    // is nothing to take out.
    if (m_SendShaper.WasEverAttached() || m_RecvShaper.WasEverAttached()) {
        CQelGlobalHold hold("CQelTcpSocket::~CQelTcpSocket()");
        if (m_SendShaper.m_Shaper)
            m_SendShaper.m_Shaper->RemoveConnection(&m_SendShaper);
        if (m_RecvShaper.m_Shaper)
            m_RecvShaper.m_Shaper->RemoveConnection(&m_RecvShaper);
    }
    m_CloseTimer.Detach();
}

void CQelTcpSocket::StoreMode(int32_t set, int32_t clear) {
    if (!m_pSet || !m_pSet->Contains(this))
        return;
    m_pSet->StoreMode(this, (m_pSet->GetFdMode(this) | set) & ~clear);
}

// A record never attached has no limit and books nothing, without the lock:
// an attach made meanwhile on another thread takes effect from the next call,
// as if it had come just after this one.
int32_t CQelTcpSocket::ShaperAllowed(CQelTcpLLShaper& s, int32_t wanted) {
    if (!s.WasEverAttached())
        return -1;
    CQelGlobalHold hold("CQelTcpSocket::ShaperAllowed()");
    return s.IsAttached() ? s.GetAllowed(wanted) : -1;
}

void CQelTcpSocket::ShaperBook(CQelTcpLLShaper& s, int32_t n) {
    if (!s.WasEverAttached())
        return;
    CQelGlobalHold hold("CQelTcpSocket::ShaperBook()");
    if (s.IsAttached())
        s.OnTransferred(n);
}

int32_t CQelTcpSocket::Send(const void* data, int32_t length, bool lastBeforeShutdown) {
    if (length <= 0)
        return 0;
    int32_t allowed = ShaperAllowed(m_SendShaper, length);
    if (allowed == 0)
        return 0;
    int flags = MSG_NOSIGNAL | MSG_DONTWAIT;
    if (lastBeforeShutdown && (allowed < 0 || allowed >= length))
        flags |= MSG_MORE;
    ssize_t n = ::send(m_hSocket, data, size_t(allowed > 0 ? allowed : length), flags);
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            QelWsaSetLastErrorFromErrno(errno);
            RaiseError("send ()");
        }
        n = 0;
    } else {
        SetTimeMark(3);
        m_nSent = (m_nSent < 0 ? 0 : m_nSent) + n;
        ShaperBook(m_SendShaper, int32_t(n));
    }
    StoreMode(0, eWriteReady);
    return int32_t(n);
}

int32_t CQelTcpSocket::Recv(void* buffer, int32_t length) {
    if (length <= 0)
        return 0;
    int32_t allowed = ShaperAllowed(m_RecvShaper, length);
    if (allowed == 0)
        return 0;
    ssize_t n = ::recv(m_hSocket, buffer, size_t(allowed > 0 ? allowed : length), MSG_DONTWAIT);
    if (n < 0) {
        QelWsaSetLastErrorFromErrno(errno);
        RaiseError("recv ()");
    }
    if (n == 0)
        return -1;
    SetTimeMark(2);
    m_nReceived = (m_nReceived < 0 ? 0 : m_nReceived) + n;
    ShaperBook(m_RecvShaper, int32_t(n));
    int err;
    if (PeekOne(m_hSocket, &err) >= 0)
        StoreMode(eReadPending, 0);
    else
        StoreMode(0, eReadPending);
    return int32_t(n);
}

void CQelTcpSocket::Bind(int32_t port, uint32_t ip, bool reuse) {
    m_Address = {};
    m_Address.sin_family = AF_INET;
    m_Address.sin_port = htons(uint16_t(port));
    m_Address.sin_addr.s_addr = htonl(ip);
    int on = 1;
    if (reuse)
        ::setsockopt(m_hSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(m_hSocket, reinterpret_cast<sockaddr*>(&m_Address), sizeof m_Address) != 0)
        Fail("bind ()");
    socklen_t len = sizeof m_Address;
    if (::getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&m_Address), &len) != 0)
        Fail("getsockname()");
    m_bBound = 1;
}

const int32_t CQelTcpSocket::kMaxBacklog = SOMAXCONN;

bool CQelTcpSocket::ShutdownSend() {
    return ::shutdown(m_hSocket, SHUT_WR) == 0;
}

void CQelTcpSocket::Listen(int32_t backlog) {
    if (::listen(m_hSocket, backlog) != 0)
        Fail("listen ()");
}

int CQelTcpSocket::Accept(uint32_t* ip, int32_t* port) {
    int h = TryAccept(ip, port);
    if (h < 0)
        Fail("accept ()");
    return h;
}

int CQelTcpSocket::TryAccept(uint32_t* ip, int32_t* port) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int h = ::accept4(m_hSocket, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    StoreMode(0, eReadPending);
    if (h < 0)
        return -1;
    // the options of the object's own sockets (the listener's would pass on
    // to the connection, but a caller may have changed them)
    int on = 1;
    ::setsockopt(h, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(h, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (ip)
        *ip = ntohl(peer.sin_addr.s_addr);
    if (port)
        *port = ntohs(peer.sin_port);
    return h;
}

int32_t CQelTcpSocket::Connect(uint32_t ip, int32_t port) {
    m_Address = {};
    m_Address.sin_family = AF_INET;
    m_Address.sin_port = htons(uint16_t(port));
    m_Address.sin_addr.s_addr = htonl(ip);
    SetFdMode(eConnect);
    int32_t r = ConnectAgain(0);
    if (r >= 3) {
        char buf[16], place[64];
        std::snprintf(place, sizeof place, "connect (%s, %d)", Dotted(ip, buf), port);
        PlatformWsaSetLastError(10056); // WSAEISCONN
        throw XVRKSockErr(place, nullptr, GetName(), -1, 0);
    }
    return r;
}

int32_t CQelTcpSocket::Connect(const char* host, int32_t port) {
    uint32_t ip = QelResolveAddress(this, host, &port, nullptr, nullptr);
    return Connect(ip, port);
}

int32_t CQelTcpSocket::Reconnect(uint32_t ip, int32_t port) {
    SetFdMode(eConnect | eWatchClose);
    Connect(ip, port);
    return 1;
}

int32_t CQelTcpSocket::Reconnect(const char* host, int32_t port) {
    uint32_t ip = QelResolveAddress(this, host, &port, nullptr, nullptr);
    return Reconnect(ip, port);
}

int32_t CQelTcpSocket::ConnectAgain(int32_t how) {
    uint32_t ip = ntohl(m_Address.sin_addr.s_addr);
    int32_t port = ntohs(m_Address.sin_port);
    char text[16];
    Dotted(ip, text);
    auto complete = [&]() {
        SetFdMode(eDisableConnect);
        SetTimeMark(1);
        return Notify_Connected(ip, port, text);
    };
    if (how == 100)
        return complete();
    if (::connect(m_hSocket, reinterpret_cast<sockaddr*>(&m_Address), sizeof m_Address) == 0)
        return how == 0 ? 0 : complete();
    int err = errno;
    if (err == EINPROGRESS || err == EALREADY || err == EAGAIN)
        return how == 0 ? 2 : 0;
    if (err == EISCONN)
        return how == 0 ? 3 : complete();
    QelWsaSetLastErrorFromErrno(err);
    char place[64];
    std::snprintf(place, sizeof place, "connect (%s, %d)", text, port);
    throw XVRKSockErr(place, nullptr, GetName(), -1, 0);
}

int32_t CQelTcpSocket::GetLocalPort() {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        Fail("getsockname()");
    return ntohs(a.sin_port);
}

void CQelTcpSocket::GetAddresses(uint32_t* localIp, int32_t* localPort, uint32_t* peerIp, int32_t* peerPort) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (localIp || localPort) {
        if (::getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            Fail("getsockname()");
        if (localIp)
            *localIp = ntohl(a.sin_addr.s_addr);
        if (localPort)
            *localPort = ntohs(a.sin_port);
    }
    if (peerIp || peerPort) {
        len = sizeof a;
        if (::getpeername(m_hSocket, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            Fail("getpeername()");
        if (peerIp)
            *peerIp = ntohl(a.sin_addr.s_addr);
        if (peerPort)
            *peerPort = ntohs(a.sin_port);
    }
}

void CQelTcpSocket::GetStatistics(int64_t* sent, int64_t* received, int32_t* sendRate, int32_t* recvRate,
                                  bool fromShapers) {
    if (sent)
        *sent = m_nSent;
    if (received)
        *received = m_nReceived;
    int32_t sr = m_nSendRate, rr = m_nRecvRate;
    if (fromShapers) {
        CQelGlobalHold hold("CQelTcpSocket::GetStatistics()");
        if (m_SendShaper.IsAttached() && m_nSent != 0)
            sr = m_SendShaper.m_nLastSecond;
        if (m_RecvShaper.IsAttached() && m_nReceived != 0)
            rr = m_RecvShaper.m_nLastSecond;
    }
    if (sendRate)
        *sendRate = sr;
    if (recvRate)
        *recvRate = rr;
}

int64_t CQelTcpSocket::SetTimeMark(int32_t i) {
    int64_t now = QelSocketClockNow();
    if (i >= 0 && i <= 10)
        m_Marks[i] = now;
    else if (i != -1)
        return -1;
    return now;
}

int64_t CQelTcpSocket::GetTimeMark(int32_t i) const {
    return i >= 0 && i <= 10 ? m_Marks[i] : QelSocketClockNow();
}

int64_t CQelTcpSocket::GetTimeBetween(int32_t i, int32_t j, int64_t unit) const {
    int64_t b = GetTimeMark(j);
    if (b <= 0)
        return -1;
    int64_t d = GetTimeMark(i) - b;
    if (d < 0)
        return -1;
    if (unit == 1)
        return d / 1000000;
    if (unit == 1000)
        return d / 1000;
    if (unit == 1000000)
        return d;
    return d * unit / 1000000;
}

void CQelTcpSocket::RaiseClose() {
    throw XVRKSockClose(this);
}

void CQelTcpSocket::ResetCounters(bool zeroRates) {
    m_nSent = m_nReceived = m_nSentAtUpdate = m_nReceivedAtUpdate = 0;
    m_nSendRate = m_nRecvRate = zeroRates ? 0 : -1;
    RestartRateHistory(false);
}

void CQelTcpSocket::UpdateRates() {
    if (m_nSent != 0)
        m_nSendRate = int32_t(m_nSent - m_nSentAtUpdate);
    m_nSentAtUpdate = m_nSent;
    if (m_nReceived != 0)
        m_nRecvRate = int32_t(m_nReceived - m_nReceivedAtUpdate);
    m_nReceivedAtUpdate = m_nReceived;
    m_History.Update(m_nSent, m_nReceived);
}

bool CQelTcpSocket::CreateRateHistory(int32_t s1, int32_t s60, int32_t s3600, int32_t sDay) {
    const int32_t sizes[4] = {s1, s60, s3600, sDay};
    return m_History.Create(sizes, m_nSent, m_nReceived);
}

void CQelTcpSocket::CCloseTimer::OnTimer() {
    CQelTcpSocket* s = m_pSocket;
    if (!s) {
        Detach();
        return;
    }
    int32_t mode = s->GetFdMode();
    if (mode & eSuspend)
        return;
    int err;
    int32_t n = PeekOne(s->m_hSocket, &err);
    // A close while the socket reads is the read's to find, as the wait would
    // report it: a body that runs to the close ends there, and would be lost
    // if the close came as an error first.
    if (n == 0 && (mode & eRead)) {
        Stop();
        s->SetFdMode(s->Notify_Read());
        return;
    }
    if (n == 0 || (n < 0 && err != EAGAIN && err != EWOULDBLOCK)) {
        Stop();
        if (n == 0)
            PlatformWsaSetLastError(kQelWsaClosedByPeer);
        else
            QelWsaSetLastErrorFromErrno(err);
        s->SetFdMode(s->Notify_Error());
        return;
    }
    if (n > 0 && (mode & eRead))
        s->SetFdMode(s->Notify_Read());
}

namespace {
[[noreturn]] void ThrowNotResolved(CQelSocket* s, const std::string& host, int32_t wsaError) {
    PlatformWsaSetLastError(wsaError);
    char place[300];
    std::snprintf(place, sizeof place, "gethostbyname(\"%s\")", host.c_str());
    throw XVRKSockDnsErr(place, nullptr, s ? s->GetName() : nullptr);
}

// True when the resolver would read the text as a number ("010.0.0.1" as
// octal, "10.1" as 10.0.0.1, "0x7f.1"): such a text is not a name.
bool ResolverReadsNumber(const std::string& host) {
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0)
        return false;
    ::freeaddrinfo(res);
    return true;
}
} // namespace

uint32_t QelResolveAddress(CQelSocket* s, const char* text, int32_t* port, uint32_t* list, int32_t* count) {
    std::string host(text ? text : "");
    size_t colon = host.find(':');
    if (colon != std::string::npos) {
        if (port)
            *port = std::atoi(host.c_str() + colon + 1);
        host.resize(colon);
    }
    int32_t room = count ? *count : 10;
    int32_t stored = 0;
    uint32_t first = 0;
    // Dotted text is read by the library's own parser (leading zeros are
    // decimal), so an address means the same here as in every other place;
    // only names go to the resolver.
    if (QelParseIp(host.c_str(), first) == 0) {
        if (list && room > 0)
            list[stored++] = first;
    } else {
        if (ResolverReadsNumber(host))
            ThrowNotResolved(s, host, PlatformResolverErrorToWsa(EAI_NONAME));
        std::vector<uint32_t> found;
        int rc = QelResolver().Resolve(host.c_str(), found);
        if (rc != 0 || found.empty())
            ThrowNotResolved(s, host, PlatformResolverErrorToWsa(rc != 0 ? rc : EAI_NONAME));
        first = found[0];
        for (size_t i = 0; i < found.size() && list && stored < room; i++)
            list[stored++] = found[i];
    }
    if (list && stored < room)
        list[stored] = 0;
    if (count)
        *count = stored;
    return first;
}
