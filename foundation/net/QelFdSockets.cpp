#include "foundation/net/QelFdSockets.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

#include "foundation/core/QelWinsockErrors.h"
#include "foundation/core/XVRKError.h"
#include "foundation/net/QelSockThread.h"
#include "foundation/net/QelTcpSocket.h"
#include "foundation/net/SocketsClock.h"
#include "platform/LastError.h"
#include "platform/ThreadId.h"

namespace {
int32_t SelectEvents(int32_t mode, bool bound, bool tcp) {
    int32_t e = 0;
    if ((mode & (eRead | eWatchClose)) && !((mode & eReadPending) && !(mode & eRead))) {
        if (bound)
            e = (mode & eRead) ? eFdAccept : 0;
        else
            e = tcp ? (eFdRead | eFdClose) : eFdRead;
    }
    if (mode & eWrite)
        e |= eFdWrite;
    if (mode & eConnect)
        e = (e & ~(eFdRead | eFdWrite | eFdClose)) | eFdConnect;
    if (mode & eSuspend)
        e = 0;
    return e;
}

int SocketError(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    return err;
}

int32_t Bit(int32_t ev) {
    return __builtin_ctz(uint32_t(ev));
}
} // namespace

CQelFdSockets::CQelFdSockets(CQelSockThread* owner) : m_pOwner(owner) {}

CQelFdSockets::~CQelFdSockets() = default;

void CQelFdSockets::WakeOwner() {
    // the owner's own changes are seen by its next cycle, which reselects at once
    if (m_pOwner && uint32_t(m_pOwner->ThreadId()) != PlatformCurrentThreadId())
        m_pOwner->Wake();
}

bool CQelFdSockets::AddSocket(CQelFdSocket* s, int32_t mode, int32_t) {
    RemoveSocket(s, false);
    if (GetSocketsCount() >= m_nMaxSockets)
        return false; // refused: the sockets served already go on
    if (m_Table.Add(s, 0) != 0)
        return true;
    s->m_nModeCopy = -1;
    // the first selection always takes effect: start from no bits at all
    SetFdMode(s, mode ? mode : 0x1f00);
    return true;
}

bool CQelFdSockets::RemoveSocket(CQelFdSocket* s, bool) {
    return m_Table.Remove(s) == 0;
}

int32_t CQelFdSockets::GetFdMode(CQelFdSocket* s) const {
    int32_t m = 0;
    return m_Table.Find(s, &m) == 0 ? m : 0;
}

void CQelFdSockets::StoreMode(CQelFdSocket* s, int32_t mode) {
    if (int32_t* m = m_Table.Lookup(s))
        *m = mode;
}

bool CQelFdSockets::SetFdMode(CQelFdSocket* s, int32_t change) {
    int32_t* m = m_Table.Lookup(s);
    if (!m || change == 0)
        return true;
    int32_t mode = QelApplyModeChange(*m, change);
    *m = mode;
    int32_t e = SelectEvents(mode, s->m_bBound != 0, dynamic_cast<CQelTcpSocket*>(s) != nullptr);
    if (s->m_nModeCopy == -1) {
        s->m_nSelected = -1;
        m_bChanged = 1;
    } else if ((mode & 0x1f) != (s->m_nModeCopy & 0x1f)) {
        m_bChanged = 1;
    }
    s->m_nModeCopy = mode;
    if (e != s->m_nSelected) {
        s->m_nSelected = e;
        if (e & (eFdRead | eFdWrite | eFdClose))
            WakeOwner();
    }
    return true;
}

void CQelFdSockets::SetWaitTimeout(int32_t seconds, int32_t micros) {
    m_nWaitSec = seconds;
    m_nWaitUsec = micros;
}

void CQelFdSockets::DeleteAllSockets() {
    std::vector<CQelFdSocket*> snapshot;
    for (auto it = m_Table.Begin(); it.IsValid(); ++it)
        snapshot.push_back(it.Key());
    for (CQelFdSocket* s : snapshot) {
        if (Contains(s))
            delete s;
    }
}

int32_t CQelFdSockets::Select() {
    if (m_nArraysInUse > 0) {
        Work own;
        return Cycle(own);
    }
    m_nArraysInUse++;
    int32_t r;
    try {
        r = Cycle(m_Work);
    } catch (...) {
        m_nArraysInUse--;
        throw;
    }
    m_nArraysInUse--;
    return r;
}

int32_t CQelFdSockets::Cycle(Work& w) {
    if (GetSocketsCount() > m_nMaxSockets)
        return -1;
    w.sockets.clear();
    w.modes.clear();
    w.fds.clear();
    for (auto it = m_Table.Begin(); it.IsValid(); ++it) {
        w.sockets.push_back(it.Key());
        w.modes.push_back(it.Value());
    }
    int64_t timeout = TimeoutMicros(int64_t(m_nWaitSec) * 1000000 + m_nWaitUsec);
    if (m_bChanged) {
        m_bChanged = 0;
        timeout = 0;
    }
    w.fds.push_back({m_pOwner ? m_pOwner->WakeFd() : -1, POLLIN, 0});
    for (size_t i = 0; i < w.sockets.size(); i++) {
        auto* s = dynamic_cast<CQelSocket*>(w.sockets[i]);
        auto* tcp = dynamic_cast<CQelTcpSocket*>(s);
        int32_t mode = w.modes[i];
        int32_t e = SelectEvents(mode, s && s->m_bBound, tcp != nullptr);
        int32_t g = -1, l = -1;
        // the records' nodes are read under the lock; a socket never shaped skips it
        if (tcp && (tcp->m_SendShaper.WasEverAttached() || tcp->m_RecvShaper.WasEverAttached())) {
            CQelGlobalHold hold("CQelFdSockets::Select()");
            g = tcp->m_SendShaper.IsAttached() ? tcp->m_SendShaper.GetAllowed(1000000) : -1;
            l = tcp->m_RecvShaper.IsAttached() ? tcp->m_RecvShaper.GetAllowed(1000000) : -1;
        }
        short want = 0;
        bool closing = tcp && tcp->m_CloseTimer.IsEnabled();
        if ((e & (eFdRead | eFdAccept)) && !(mode & eReadPending) && l != 0 && !closing)
            want |= POLLIN;
        if ((e & eFdClose) && !closing)
            want |= POLLRDHUP;
        if (((e & eFdWrite) && !(mode & eWriteReady) && g != 0) || (e & eFdConnect))
            want |= POLLOUT;
        if ((l != 0 && (mode & eRead) && (mode & eReadPending)) ||
            (g != 0 && (mode & eWrite) && (mode & eWriteReady) && !(mode & eConnect)))
            timeout = 0;
        // a socket that wants nothing is left out, so a hang-up it cannot act on does not spin the wait
        w.fds.push_back({s && want && !(mode & eSuspend) ? s->GetSocket() : -1, want, 0});
    }
    int rc = ::poll(w.fds.data(), nfds_t(w.fds.size()), int(timeout / 1000));
    if (rc < 0 && errno != EINTR)
        return -1;
    bool byWake = w.fds[0].revents != 0;
    if (byWake && m_pOwner)
        m_pOwner->ResetWake();
    for (size_t i = 0; i < w.sockets.size(); i++) {
        // a pass over busy sockets can outlast a timer's period: timers that
        // fell due meanwhile fire between two sockets, not after the whole pass
        if (AnyDue(QelSocketsLibNow()))
            RunDue();
        CQelFdSocket* s = w.sockets[i];
        if (!Contains(s) || (GetFdMode(s) & eSuspend))
            continue;
        Deliver(s, w.fds[i + 1].fd >= 0 ? w.fds[i + 1].revents : 0);
    }
    return rc > 0 && !byWake ? 1 : 0;
}

void CQelFdSockets::Deliver(CQelFdSocket* s, int16_t revents) {
    auto* sock = dynamic_cast<CQelSocket*>(s);
    auto* tcp = dynamic_cast<CQelTcpSocket*>(s);
    int32_t mode = GetFdMode(s);
    int32_t n = 0;
    int32_t errors[6] = {};
    int fd = sock ? sock->GetSocket() : -1;
    if (s->m_bBound) {
        if (revents & POLLIN)
            n |= eFdAccept;
    } else if (mode & eConnect) {
        if (revents & (POLLOUT | POLLERR | POLLHUP)) {
            n |= eFdConnect;
            errors[Bit(eFdConnect)] = QelErrnoToWsa(SocketError(fd));
        }
    } else {
        if (revents & POLLIN)
            n |= eFdRead;
        if (revents & POLLOUT)
            n |= eFdWrite;
        if (revents & (POLLRDHUP | POLLHUP))
            n |= eFdClose;
        if (revents & POLLERR) {
            n |= eFdClose;
            errors[Bit(eFdClose)] = QelErrnoToWsa(SocketError(fd));
        }
    }
    if (n & eFdAccept)
        mode |= eReadPending;
    if (tcp && !s->m_bBound && !(mode & eConnect)) {
        if ((n & eFdWrite) && !errors[Bit(eFdWrite)])
            mode |= eWriteReady;
        else if (!(n & eFdWrite) && (mode & eWrite) && (mode & eWriteReady))
            n |= eFdWrite;
        if ((n & eFdRead) && !errors[Bit(eFdRead)])
            mode |= eReadPending;
        int err;
        char c;
        auto peek = [&]() {
            ssize_t r = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
            err = r < 0 ? errno : 0;
            return r;
        };
        if ((n & (eFdRead | eFdClose)) && !errors[Bit(eFdRead)] && (mode & eWatchClose) && !(mode & eRead)) {
            ssize_t r = peek();
            if (r == 0) {
                n |= eFdRead;
                errors[Bit(eFdRead)] = kQelWsaClosedByPeer;
            } else if (r < 0 && err != EAGAIN && err != EWOULDBLOCK) {
                n |= eFdRead;
                errors[Bit(eFdRead)] = QelErrnoToWsa(err);
            }
        }
        if (!(n & eFdRead) && (mode & eRead) && !(mode & eReadPending) && (revents & (POLLIN | POLLRDHUP))) {
            ssize_t r = peek();
            if (r > 0 || (r < 0 && err != EAGAIN && err != EWOULDBLOCK)) {
                n |= eFdRead;
                mode |= eReadPending;
                if (r < 0)
                    errors[Bit(eFdRead)] = QelErrnoToWsa(err);
            }
        }
        if (!(n & eFdRead) && (mode & eRead) && (mode & eReadPending))
            n |= eFdRead;
    }
    StoreMode(s, mode);
    RunPhases(s, n, errors);
}

bool CQelFdSockets::Call(CQelFdSocket* s, int phase, int32_t (*notify)(CQelFdSocket*)) {
    try {
        int32_t change = notify(s);
        if (change && Contains(s))
            SetFdMode(s, change);
    } catch (XVRKSockClose&) {
        // dropping the error deletes the socket it names
    } catch (XVRKSockErr& e) {
        if (phase == 4 && !e.GetSock() && Contains(s))
            delete s;
    }
    return Contains(s);
}

void CQelFdSockets::RunPhases(CQelFdSocket* s, int32_t n, const int32_t errors[6]) {
    auto* tcp = dynamic_cast<CQelTcpSocket*>(s);
    auto live = [&](int32_t need) {
        if (!Contains(s))
            return false;
        int32_t m = GetFdMode(s);
        return !(m & eSuspend) && (m & need) == need;
    };
    for (int32_t ev : {eFdConnect, eFdRead, eFdWrite, eFdClose}) {
        if ((n & ev) && errors[Bit(ev)]) {
            if (!live(0))
                return;
            PlatformWsaSetLastError(errors[Bit(ev)]);
            Call(s, 0, [](CQelFdSocket* x) { return static_cast<CQelSocket*>(x)->Notify_Error(); });
            break;
        }
    }
    bool read = false;
    if ((n & (eFdRead | eFdAccept)) && live(eRead)) {
        if (tcp && tcp->m_CloseTimer.IsEnabled() && tcp->m_CloseTimer.GetPeriod() > 2000)
            tcp->m_CloseTimer.SetTimer(2000, 0);
        read = true;
        Call(s, 1, [](CQelFdSocket* x) { return static_cast<CQelSocket*>(x)->Notify_Read(); });
    }
    if ((n & eFdClose) && tcp && live(0) && !tcp->m_CloseTimer.IsEnabled()) {
        tcp->m_CloseTimer.Attach(this);
        tcp->m_CloseTimer.SetTimer(read ? 2000 : 200000, 0);
    }
    if (live(eWrite) && ((n & eFdWrite) || !(GetFdMode(s) & eConnect))) {
        int64_t before = tcp ? tcp->m_nSent : 0;
        int32_t result = 0;
        try {
            result = static_cast<CQelSocket*>(s)->Notify_Write();
            if (result && Contains(s))
                SetFdMode(s, result);
        } catch (XVRKSockClose&) {
        } catch (XVRKSockErr&) {
        }
        if (Contains(s) && (result & eWrite) && tcp && tcp->m_nSent != before)
            WakeOwner();
    }
    if ((n & eFdConnect) && live(eConnect) && tcp) {
        Call(s, 4, [](CQelFdSocket* x) { return static_cast<CQelTcpSocket*>(x)->ConnectAgain(100); });
    }
}
