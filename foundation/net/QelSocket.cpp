#include "foundation/net/QelSocket.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/core/QelWinsockErrors.h"
#include "foundation/core/XVRKError.h"
#include "foundation/net/QelFdSockets.h"
#include "foundation/net/QelSockThread.h"
#include "foundation/net/QelTcpSocket.h"
#include "platform/Clock.h"

namespace {
// Socket errors own their socket; the error family deletes it through these.
void DeleteSocket(CQelSocket* s) {
    delete s;
}
void DeleteTcpSocket(CQelTcpSocket* s) {
    delete s;
}
void ErrorBuilt(CQelSocket* s) {
    s->OnErrorBuilt();
}

struct HookInstaller {
    HookInstaller() {
        QelSocketHooks hooks;
        hooks.m_DeleteSocket = DeleteSocket;
        hooks.m_DeleteTcpSocket = DeleteTcpSocket;
        hooks.m_SocketErrorHook = ErrorBuilt;
        QelInstallSocketHooks(hooks);
    }
} g_QelSocketHookInstaller;
} // namespace

int64_t QelSocketClockNow() {
    static const int64_t s_Wall = PlatformTimeNow() * 1000000;
    static const int64_t s_Mono = PlatformMicroseconds();
    return s_Wall + (PlatformMicroseconds() - s_Mono);
}

CQelGlobalHold::CQelGlobalHold(const char* name) : m_Locker(g_QelGlobalLock, name) {
    m_Locker.Lock(-1);
}
CQelGlobalHold::~CQelGlobalHold() {
    m_Locker.UnLock();
}

CQelFdSocket::CQelFdSocket(CQelFdSockets* set) : m_pSet(set), m_nCreated(QelSocketClockNow()) {
    m_Marks[0] = m_nCreated;
    for (int i = 1; i < 11; i++)
        m_Marks[i] = -1;
}

void CQelFdSocket::SetFdMode(int32_t change) {
    if (m_pSet)
        m_pSet->SetFdMode(this, change);
}

CQelSocket::CQelSocket(CQelFdSockets* set, int family, int type, int protocol) : CQelFdSocket(set) {
    m_hSocket = ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (m_hSocket < 0)
        Fail("socket ()");
}

CQelSocket::~CQelSocket() {
    Unregister(true);
    if (m_hSocket >= 0)
        ::close(m_hSocket);
}

void CQelSocket::Fail(const char* place) {
    QelWsaSetLastErrorFromErrno(errno);
    throw XVRKSockErr(place, nullptr, GetName(), -1, 0);
}

int32_t CQelSocket::Notify_Error() {
    RaiseError("Some socket error occured");
}

void CQelSocket::RaiseError(const char* place) {
    OnErrorPlace(place);
    throw XVRKSockErr(place, this, GetName(), -1, 0);
}

void CQelSocket::SetSocket(int handle) {
    SetFdMode(0x1f00);
    if (m_hSocket >= 0)
        ::close(m_hSocket);
    m_nModeCopy = -1;
    m_hSocket = handle;
}

void CQelSocket::SwapSocket(int* handle) {
    int h = m_hSocket;
    m_hSocket = *handle;
    *handle = h;
    m_nModeCopy = -1;
}

void CQelSocket::Register() {
    // WSAEMFILE: the thread serves as many sockets as it may; this one is refused
    constexpr int32_t kWsaTooManySockets = 10024;
    if (m_pSet && !m_pSet->AddSocket(this, eRead | eWrite | eWatchClose))
        throw XVRKSockErr("CQelSocket::Register(): the thread serves 64 sockets already", nullptr, nullptr,
                          kWsaTooManySockets, 0);
}

void CQelSocket::Unregister(bool fromDestructor) {
    if (m_pSet)
        m_pSet->RemoveSocket(this, fromDestructor);
}

int32_t CQelSocket::GetFdMode() const {
    return m_pSet ? m_pSet->GetFdMode(const_cast<CQelSocket*>(this)) : 0;
}

void CQelSocket::WakeThread() {
    if (m_pSet)
        m_pSet->WakeOwner();
}
