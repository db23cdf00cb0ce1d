#include "service/tcpfilter/plain/ZTTcpFilterTcpProxy.h"

#include "foundation/core/QelLogging.h"
#include "foundation/core/QelWinsockErrors.h"
#include "foundation/core/XVRKError.h"
#include "platform/LastError.h"

namespace {
constexpr int32_t kModeAll = eRead | eWrite | eWatchClose;
constexpr int32_t kModeNone = 0x1f10;
} // namespace

CZTTcpFilterTcpProxy::CZTTcpFilterTcpProxy(CZtFilterSockThread* thread, uint32_t ip, int32_t port,
                                           CTcpConnInfo2* record)
    : CZTTcpFilterBase(thread, ip, port, record), m_Status(-1) {}

CZTTcpFilterTcpProxy::CZTTcpFilterTcpProxy(CZTTcpFilterTcpProxy* serverSide)
    : CZTTcpFilterBase(serverSide), m_pOtherSide(serverSide), m_Status(0) {}

CZTTcpFilterTcpProxy::~CZTTcpFilterTcpProxy() {
    if (m_Status == -1)
        SendReset();
    // The two sides of a pair live on one filter thread, which alone reads
    // their links to each other: the unlink needs no global lock.
    if (m_pOtherSide) {
        m_pOtherSide->m_pOtherSide = nullptr;
        m_pOtherSide->CloseSoon();
        m_pOtherSide = nullptr;
    }
}

int32_t CZTTcpFilterTcpProxy::OnServerConnected() {
    ResetCounters(true);
    SendSyn();
    LogLine("connected");
    return kModeAll;
}

void CZTTcpFilterTcpProxy::OnTimer(int32_t number) {
    // the side that found the filters' memory full tries to read again each
    // second until a read finds room (which ends the wait), so the timer is
    // kept going for it even when no bytes moved
    if (number == 3 && m_bMemoryWait)
        SetFdMode(eRead);
    if (number == 2)
        MakeClientSide();
    else if (number != 100)
        CZTTcpFilterBase::OnTimer(number);
    if (number == 3 && m_bMemoryWait)
        KeepStatisticsTicking();
}

void CZTTcpFilterTcpProxy::MakeClientSide() {
    m_Timers[2].Stop();
    // one line for every connection: a detail, like the filters' own "accepted" and "connected"
    LogDetailPrintf(nullptr, ">>OnTimer after accept<< [%d] %s\n", int32_t(GetSocket()), m_Name.CStr());
    CZTTcpFilterTcpProxy* client = nullptr;
    try {
        client = new CZTTcpFilterTcpProxy(this);
    } catch (const XVRKSockErr&) {
        LogPrintf(nullptr, ">>OnTimer after accept<< [%d] %s: Accept processing error\n",
                  int32_t(GetSocket()), m_Name.CStr());
        End("Accept processing error");
    } catch (...) {
        LogPrintf(nullptr, ">>OnTimer after accept<< [%d] %s: Accept - new error\n", int32_t(GetSocket()),
                  m_Name.CStr());
        End("Accept - new error");
    }
    m_pOtherSide = client;
    m_nMarker = 2;
    if (!StartClientSide(client))
        End("Accept processing error");
}

int32_t CZTTcpFilterTcpProxy::Notify_Accepted(uint32_t, int32_t) {
    ResetCounters(true);
    LogLine("accepted");
    CZTTcpFilterTcpProxy* server = m_pOtherSide;
    if (!server)
        return kModeAll;
    if (server->m_Status == -1) {
        server->m_Status = 0;
        return kModeAll;
    }
    if (server->m_Status != 3)
        return kModeAll;
    if (server->m_bFailed) {
        // the server's socket is gone: send what it left, then close
        LogPrintf(nullptr, "[%d] %s: Accepted from pair [%d] %s // (status3)\n", int32_t(GetSocket()),
                  m_Name.CStr(), int32_t(server->GetSocket()), server->m_Name.CStr());
        m_Status = 1;
        m_Buf.Swap(server->m_Buf);
        m_Timers[1].SetTimer(kFlushLimit, 0);
        Split();
        SetFdMode(eWrite | eWatchClose | eDisableRead);
        throw XVRKSockErr("", server, server->GetName(), 0, 0);
    }
    // the server finished sending before the client came: relay on, the
    // client's bytes may still go to the server
    server->m_Status = 0;
    server->m_Timers[1].Stop();
    server->SetFdMode(eWrite);
    if (server->m_Buf.IsEmpty())
        ShutdownWrite();
    return kModeAll;
}

int32_t CZTTcpFilterTcpProxy::Notify_Read() {
    if (ReadRemoteCcStatus())
        return 0;
    if (m_Status == -1 || m_Status == 0 || m_Status == 1)
        return ReadOwnSocket();
    End("RecvAlg1");
}

int32_t CZTTcpFilterTcpProxy::Notify_Write() {
    if (SendConnectToHeader())
        return 0;
    switch (m_Status) {
    case -1:
    case 0:
        return SendPartnerBytes();
    case 1:
        return SendOwnBytes();
    case 3:
        return eDisableWrite;
    default:
        End("SendAlg1");
    }
}

int32_t CZTTcpFilterTcpProxy::Notify_Error() {
    if (PlatformWsaGetLastError() == kQelWsaClosedByPeer)
        return OnEnd();
    return CZTTcpFilterBase::Notify_Error();
}

int32_t CZTTcpFilterTcpProxy::Notify_Error2() {
    XVRKSockErr e("", nullptr, GetName(), -1, 0);
    LogPrintf(nullptr, "%s\n", e.GetMsg() ? e.GetMsg() : "");
    return OnFailure();
}

int32_t CZTTcpFilterTcpProxy::ReadOwnSocket() {
    if (m_bEof)
        return eDisableRead | eDisableWatchClose;
    if (m_Status == 1 && !m_Buf.IsEmpty())
        return eDisableRead; // still flushing: the peer is read once all is sent
    bool got = false;
    for (;;) {
        int32_t room;
        uint8_t* p = m_Buf.RoomSpan(&room);
        if (room == 0 && !m_Buf.HasBlock()) {
            // the filters' memory is full: the sender waits until a block is
            // free (the statistics timer, or the partner's next send); the
            // timer is kept going, since an idle pair would stop it and no
            // send may ever come
            m_bMemoryWait = 1;
            KeepStatisticsTicking();
            return eDisableRead;
        }
        m_bMemoryWait = 0;
        if (room == 0)
            break;
        int32_t n;
        try {
            n = Recv(p, room);
        } catch (XVRKSockErr& e) {
            if (e.GetSock() != this)
                throw;
            e.ResetSock();
            if (PlatformWsaGetLastError() == kQelWsaEWouldBlock)
                break;
            return OnFailure();
        }
        if (IsRecvClosed(n)) {
            if (got && m_pOtherSide) {
                // the end is known before the last bytes go: relayed, they
                // take the other side's FIN along
                if (m_Status == 0)
                    m_bEof = 1;
                m_pOtherSide->SetFdMode(m_pOtherSide->SendPartnerBytes());
            }
            return OnEnd();
        }
        if (n == 0)
            break;
        if (m_Status == 1) {
            m_Buf.Clear(); // what a flushed peer still sends is dropped
            continue;
        }
        m_Buf.Commit(n);
        got = true;
        if (!(GetFdMode() & eReadPending))
            break;
    }
    if (got) {
        if (m_Status >= 0)
            m_Timers[1].Stop();
        BytesMoved(m_pOtherSide);
        if (m_pOtherSide)
            m_pOtherSide->SetFdMode(m_pOtherSide->SendPartnerBytes());
    }
    if (m_Buf.IsEmpty())
        m_Buf.Clear(); // a read that found nothing, or bytes sent at once: no block kept
    return m_Buf.IsFull() ? eDisableRead : eRead;
}

int32_t CZTTcpFilterTcpProxy::SendPartnerBytes() {
    CZTTcpFilterTcpProxy* from = m_pOtherSide;
    if (!from)
        return eDisableWrite;
    int64_t sent = 0;
    for (;;) {
        int32_t length;
        const uint8_t* p = from->m_Buf.DataSpan(&length);
        if (length == 0)
            break;
        int32_t n;
        try {
            n = Send(p, length, from->m_bEof && length == from->m_Buf.Length());
        } catch (XVRKSockErr& e) {
            if (e.GetSock() != this)
                throw;
            e.ResetSock();
            return OnFailure();
        }
        if (n <= 0)
            break;
        from->m_Buf.Consume(n);
        sent += n;
        if (n < length)
            break;
    }
    if (sent > 0) {
        BytesMoved(nullptr);
        if (m_Status >= 0)
            m_Timers[1].Stop();
        if (!from->m_bEof)
            from->SetFdMode(eRead);
    }
    if (!from->m_Buf.IsEmpty())
        return eWrite;
    if (from->m_bEof) {
        ShutdownWrite();
        CloseWhenDone();
    }
    return eDisableWrite;
}

int32_t CZTTcpFilterTcpProxy::SendOwnBytes() {
    int64_t sent = 0;
    for (;;) {
        int32_t length;
        const uint8_t* p = m_Buf.DataSpan(&length);
        if (length == 0)
            break;
        int32_t n = Send(p, length);
        if (n <= 0)
            break;
        m_Buf.Consume(n);
        sent += n;
    }
    if (sent > 0) {
        BytesMoved(nullptr);
        m_Timers[1].SetTimer(kFlushLimit, 0);
    }
    if (!m_Buf.IsEmpty())
        return eWrite;
    ShutdownWrite();
    if (m_bEof)
        End("FlushAll");
    // all is sent: read what the peer still sends until it closes
    return eDisableWrite | eRead | eWatchClose;
}

int32_t CZTTcpFilterTcpProxy::OnEnd() {
    m_bEof = 1;
    switch (m_Status) {
    case -1:
        m_Status = 3;
        m_bFailed = 0;
        m_Timers[1].SetTimer(kAcceptLimit, 0);
        return kModeNone;
    case 0:
        if (m_pOtherSide) {
            if (m_Buf.IsEmpty())
                m_pOtherSide->ShutdownWrite();
            CloseWhenDone();
        }
        return eDisableRead | eDisableWatchClose;
    case 1:
        if (m_Buf.IsEmpty())
            End("Close");
        return eDisableRead | eDisableWatchClose;
    default:
        return kModeNone;
    }
}

int32_t CZTTcpFilterTcpProxy::OnFailure() {
    if (CZTTcpFilterTcpProxy* partner = m_pOtherSide) {
        if (!m_Buf.IsEmpty()) {
            // the partner sends what this side still holds, then closes
            partner->m_Status = 1;
            partner->m_Buf.Swap(m_Buf);
            partner->m_Timers[1].SetTimer(kFlushLimit, 0);
            Split();
            partner->SetFdMode(eWrite | eWatchClose | eDisableRead);
        }
        End("CZTTcpFilterTcpProxy::Notify_Error()");
    }
    if (m_Status == -1 && !m_bConnected && m_bServerSide) {
        // the server could not be reached: the client is refused at once
        End("CZTTcpFilterTcpProxy::Notify_Error()");
    }
    if (m_Status == -1 || m_Status == 3) {
        if (m_Status != 3)
            m_Timers[1].SetTimer(kAcceptLimit, 0);
        m_Status = 3;
        m_bFailed = 1;
        m_nMarker = 1;
        return kModeNone;
    }
    LogPrintf(nullptr, "CZTTcpFilterTcpProxy::Notify_Error2(): [%d] %s: m_pOtherSide=%p, m_Status=%d\n",
              int32_t(GetSocket()), m_Name.CStr(), static_cast<void*>(m_pOtherSide), m_Status);
    End("CZTTcpFilterTcpProxy::Notify_Error()");
}

void CZTTcpFilterTcpProxy::CloseWhenDone() {
    CZTTcpFilterTcpProxy* partner = m_pOtherSide;
    if (!partner || !m_bEof || !partner->m_bEof || !m_Buf.IsEmpty() || !partner->m_Buf.IsEmpty())
        return;
    End("Close");
}

void CZTTcpFilterTcpProxy::Split() {
    if (m_pOtherSide)
        m_pOtherSide->m_pOtherSide = nullptr;
    m_pOtherSide = nullptr;
}
