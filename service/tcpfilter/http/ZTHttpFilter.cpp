#include "service/tcpfilter/http/ZTHttpFilter.h"

#include <cstring>

#include "foundation/core/QelLogging.h"
#include "foundation/core/QelWinsockErrors.h"
#include "foundation/core/XVRKError.h"
#include "foundation/net/QelFdSockets.h"
#include "platform/LastError.h"

namespace {
constexpr int32_t kModeAll = eRead | eWrite | eWatchClose;
constexpr int32_t kModeNone = 0x1f10;
} // namespace

CZTHttpFilter::CZTHttpFilter(CZtFilterSockThread* thread, uint32_t ip, int32_t port, CTcpConnInfo2* record)
    : CZTTcpFilterBase(thread, ip, port, record), CZtHttpFlow(true), m_TimerSafeClose20(this, 20) {
    InitConnection();
    bool recording = false;
    int32_t number = -1;
    {
        CQelGlobalHold hold("CZTHttpFilter::CZTHttpFilter()");
        const CQelXmlNode& e = m_pInfo->m_Rule.FilterData;
        recording = !e.IsNull() && e.GetAttribute("RecordTraffic") == "true";
        if (recording)
            number = CZtTrafficRecord::NextNumber();
    }
    if (recording)
        m_Record.Open(number, 2);
    m_TimerSafeClose20.Attach(m_pSet);
}

CZTHttpFilter::CZTHttpFilter(CZTHttpFilter* serverSide)
    : CZTTcpFilterBase(serverSide), CZtHttpFlow(false), m_TimerSafeClose20(this, 20) {
    m_pOtherSide = serverSide;
    InitConnection();
    if (serverSide->m_Record.IsOn())
        m_Record.Open(serverSide->m_Record.m_RecordNumber, 1);
    m_TimerSafeClose20.Attach(m_pSet);
}

void CZTHttpFilter::InitConnection() {
    CQelGlobalHold hold("CZTHttpFilter::CZTHttpFilter()");
    const RuleMatchInfo& rule = m_pInfo->m_Rule;
    m_Conn.m_ClientIp = m_pInfo->m_Side[0].m_Key.ip_a;
    m_Conn.m_ClientPort = m_pInfo->m_Side[0].m_Key.port_a;
    m_Conn.m_ServerIp = m_pInfo->ServerIp();
    m_Conn.m_ServerPort = m_pInfo->ServerPort();
    m_Conn.m_UserId = rule.UserId;
    m_Conn.m_Journal = rule.HasJournal ? rule.JournalName : CQelString();
    m_Conn.m_FilterData = rule.FilterData;
    if (!rule.FilterData.IsNull()) {
        const CQelXmlNode& e = rule.FilterData;
        m_Conn.m_bAutoConvert = e.GetAttribute("AutoConvertHttp10ToHttp11") == "true";
        m_Conn.m_bHttpToHttpProxyConverter = e.GetAttribute("HttpToHttpProxyConverter") == "true";
        ZtReadHtmlFilterSettings(e, m_Conn.m_Html);
        CQelXmlNode ntlm = e.FindChild(CQelString("ForcedNTLMProxyAuth"));
        if (!ntlm.IsNull()) {
            m_Conn.m_bForcedNTLMProxyAuth = 1;
            m_Conn.m_NtlmHost = ntlm.GetAttribute("HostName");
            m_Conn.m_NtlmDomain = ntlm.GetAttribute("Domain");
            m_Conn.m_NtlmUser = ntlm.GetAttribute("UserName");
            m_Conn.m_NtlmPassword = ntlm.GetAttribute("Password");
        }
    }
}

CZTHttpFilter::~CZTHttpFilter() {
    if (m_Status == -1 && CZTTcpFilterBase::m_bServerSide)
        SendReset();
    std::deque<std::unique_ptr<CHttpRequestInfo>> queue;
    {
        CQelGlobalHold hold("CZTHttpFilter::~CZTHttpFilter()");
        if (CZTHttpFilter* partner = Partner()) {
            partner->m_pOtherSide = nullptr;
            partner->CloseSoon();
            m_pOtherSide = nullptr;
        }
        queue.swap(m_Requests);
        m_RequestCount = 0;
    }
    queue.clear(); // the access log lines of requests still queued
    m_TimerSafeClose20.Detach();
}

void CZTHttpFilter::FlowClose(const char* reason) {
    Close(reason);
}

void CZTHttpFilter::Close(const char* reason) {
    LogDetailPrintf(nullptr, "CloseByException(%s)\n", reason);
    End(reason);
}

void CZTHttpFilter::FlowLog(const CQelString& line) {
    if (!QelLogOn(EQelLogLevel::eDetails))
        return;
    LogColorPair saved;
    SetLogColor(saved, 3);
    LogPrintf(nullptr, "%S", line);
    RestoreLogColor(saved);
}

void CZTHttpFilter::FlowSetUrlAndHost(const CHttpRequestInfo& r) {
    const CQelString* k = r.m_MatchKeys;
    if (m_Url == k[0] && m_Host == k[4])
        return;
    SetUrlAndHost(k[0], k[4], k[1], k[5], k[2], k[6], k[3], k[7]);
}

int32_t CZTHttpFilter::OnServerConnected() {
    ResetCounters(true);
    if (m_RedirectState != -1) {
        // the connection made by Redirect: the client is already connected
        uint32_t localIp = 0, peerIp = 0;
        int32_t localPort = 0, peerPort = 0;
        GetAddresses(&localIp, &localPort, &peerIp, &peerPort);
        LogDetailPrintf(nullptr, "HTTP: redirected connection is connected\n");
        LogDetailPrintf(nullptr, "[%d] %s: connection is redirected to local host IP %I:%d\n",
                        int32_t(GetSocket()), GetName(), peerIp, peerPort);
        m_RedirectState = -1;
        return kModeAll;
    }
    m_Status = 0;
    SendSyn();
    LogLine("connected");
    return kModeAll;
}

void CZTHttpFilter::Dump(const CQelString& trace) {
    CZTHttpFilter* s = CZTTcpFilterBase::m_bServerSide ? this : Partner();
    CZTHttpFilter* c = CZTTcpFilterBase::m_bServerSide ? Partner() : this;
    auto values = [](CZTHttpFilter* f, int32_t* r, int32_t* w, int32_t* h, int32_t* m) {
        *r = f ? f->m_RLen : -2;
        *w = f ? f->m_WLen : -2;
        *h = f ? f->m_HeldLen : -2;
        *m = f ? f->GetFdMode() : 0;
    };
    int32_t sr, sw, sh, sm, cr, cw, ch, cm;
    values(s, &sr, &sw, &sh, &sm);
    values(c, &cr, &cw, &ch, &cm);
    CQelString dump =
        CQelString::Format("%S c:%p: r=%d, w=%d, f=%d, m=0x%04x\n  s:%p: r=%d, w=%d, f=%d, m=0x%04x\n",
                           CQelString(CZTTcpFilterBase::m_bServerSide ? "c" : "s"), static_cast<void*>(s), sr,
                           sw, sh, sm, static_cast<void*>(c), cr, cw, ch, cm);
    LogDetailPrintf(nullptr, "%S%s", trace, dump.CStr());
}

void CZTHttpFilter::OnTimer(int32_t number) {
    if (number == 3)
        RetryWaiting();
    try {
        TimerEvent(number);
    } catch (...) {
        if (QelLogOn(EQelLogLevel::eDetails))
            Dump(CQelString::Format("CZTHttpFilter::OnTimer(%d)\n", number));
        throw;
    }
    // the statistics timer stops in a second without bytes moved, which a
    // side that waits for memory has; it keeps going for it
    if (number == 3 && (m_bReadWait || m_bWorkWait))
        KeepStatisticsTicking();
}

void CZTHttpFilter::RetryWaiting() {
    if (m_bReadWait)
        SetFdMode(eRead);
    if (m_bWorkWait)
        SetFdMode(eWrite);
}

void CZTHttpFilter::EndEvent() {
    if (!TrimBuffers())
        return;
    RetryWaiting();
    if (CZTHttpFilter* partner = Partner())
        partner->RetryWaiting();
}

int32_t CZTHttpFilter::Notify_Read() {
    try {
        const int32_t mode = ReadEvent();
        EndEvent();
        return mode;
    } catch (...) {
        EndEvent();
        if (QelLogOn(EQelLogLevel::eDetails))
            Dump(CQelString::Format("CZTHttpFilter::Notify_Read() m_Status = %d\n", m_Status));
        throw;
    }
}

int32_t CZTHttpFilter::Notify_Write() {
    try {
        const int32_t mode = WriteEvent();
        EndEvent();
        return mode;
    } catch (...) {
        EndEvent();
        if (QelLogOn(EQelLogLevel::eDetails))
            Dump(CQelString::Format("CZTHttpFilter::Notify_Write(), m_Status=%d\n", m_Status));
        throw;
    }
}

void CZTHttpFilter::TimerEvent(int32_t number) {
    switch (number) {
    case 1:
        if (!m_pOtherSide)
            Close("m_TimerSafeClose20");
        break;
    case 2:
        MakeClientSide();
        break;
    case 20:
        Close("m_TimerSafeClose20");
    case 100:
        break;
    default:
        CZTTcpFilterBase::OnTimer(number);
    }
}

void CZTHttpFilter::MakeClientSide() {
    m_Timers[2].Stop();
    CZTHttpFilter* client = nullptr;
    try {
        client = new CZTHttpFilter(this);
    } catch (const XVRKSockErr&) {
        Close("Accept processing error");
    } catch (...) {
        Close("Accept - new error");
    }
    m_pOtherSide = client;
    m_Conn.m_hClient = client->GetSocket();
    m_Conn.m_hServer = GetSocket();
    client->m_Conn.m_hClient = m_Conn.m_hClient;
    client->m_Conn.m_hServer = m_Conn.m_hServer;
    if (!StartClientSide(client))
        Close("Accept processing error");
}

int32_t CZTHttpFilter::Notify_Accepted(uint32_t, int32_t) {
    ResetCounters(true);
    LogLine("accepted");
    CZTHttpFilter* server = Partner();
    if (server && server->m_Status == 3) {
        // the server side failed before this client came: hand out what it
        // had received, then close
        m_RBuf.Swap(server->m_RBuf); // the bytes move with their block
        m_HeldLen = server->m_RLen;
        server->m_RLen = 0;
        m_Status = 1;
        m_Timers[1].SetTimer(kHandOutLimit, 0);
        Unlink();
        LogDetailPrintf(nullptr, "CloseByException(%s)\n", "");
    }
    return kModeAll;
}

void CZTHttpFilter::Unlink() {
    if (CZTHttpFilter* partner = Partner())
        partner->m_pOtherSide = nullptr;
    m_pOtherSide = nullptr;
}

int32_t CZTHttpFilter::Notify_Error2() {
    XVRKSockErr e("", nullptr, GetName(), -1, 0);
    if (CZTHttpFilter* partner = Partner()) {
        if (partner->m_WLen > 0 || !partner->m_PendingOut.empty()) {
            partner->m_Status = 1;
            partner->SetFdMode(eWrite);
            partner->m_Timers[1].SetTimer(kHandOutLimit, 0);
            Unlink();
        }
        LogPrintf(nullptr, "%s\n", e.GetMsg() ? e.GetMsg() : "");
        Close("CZTHttpFilter::Notify_Error()");
    }
    if (m_Status == -1) {
        m_Status = 3;
        m_Timers[1].SetTimer(kAcceptLimit, 0);
        return kModeNone;
    }
    if (m_Status == 3)
        return kModeNone;
    LogPrintf(nullptr, "%s\n", e.GetMsg() ? e.GetMsg() : "");
    Close("CZTHttpFilter::Notify_Error()");
}

void CZTHttpFilter::HandOver(CZTHttpFilter* partner) {
    // the partner takes this side's unprocessed bytes as its own input; what
    // its own read buffer held was for this side's peer, which is gone
    partner->m_Status = 1;
    partner->m_RBuf.Swap(m_RBuf); // the bytes move with their block
    partner->m_HeldLen = m_RLen;
    partner->m_RLen = 0;
    m_RLen = 0;
    partner->m_Timers[1].SetTimer(kHandOutLimit, 0);
    Unlink();
    partner->SetFdMode(eWrite | eDisableRead);
    partner->ProcessAll();
}

int32_t CZTHttpFilter::ReadEvent() {
    if (ReadRemoteCcStatus())
        return 0;
    m_nReadCalls++;
    if (m_Status == 1)
        return eDisableRead; // a side that hands out what it holds takes nothing more
    if (m_Status < -1 || m_Status > 1)
        Close("RecvAlg1");
    int32_t n = 0;
    if (m_RLen < kBufSize) {
        if (!m_RBuf.Take()) {
            // the filters' memory is full: the sender waits until a block is
            // free (the statistics timer, kept going, or a block of the pair
            // given back)
            m_bReadWait = 1;
            KeepStatisticsTicking();
            return eDisableRead;
        }
        m_bReadWait = 0;
        try {
            n = Recv(m_RBuf + m_RLen, kBufSize - m_RLen);
        } catch (XVRKSockErr& e) {
            if (e.GetSock() != this)
                throw;
            e.ResetSock();
            n = PlatformWsaGetLastError() == kQelWsaEWouldBlock ? 0 : -1;
        }
    }
    if (IsRecvClosed(n)) {
        CZTHttpFilter* partner = Partner();
        if (partner && (m_RLen > 0 || !partner->m_Requests.empty() || !partner->m_PendingOut.empty()))
            HandOver(partner);
        if (m_Status == -1) {
            m_Status = 3;
            m_Timers[1].SetTimer(kAcceptLimit, 0);
            return eDisableRead;
        }
        partner = Partner();
        if (partner && partner->m_WLen > 0) {
            LogDetailPrintf(nullptr, "m_pOtherSide && m_pOtherSide->m_WLen > 0 : %p && %d > 0\n",
                            static_cast<void*>(partner), partner->m_WLen);
            partner->m_Status = 1;
            partner->m_Timers[1].SetTimer(kHandOutLimit, 0);
            Unlink();
            partner->SetFdMode(eWrite);
        }
        Close("Close");
    }
    if (n > 0 && m_Status >= 0)
        m_Timers[1].Stop();
    if (n > 0) {
        BytesMoved(Partner());
        m_Record.Received(m_RBuf + m_RLen, n);
    }
    m_RLen += n;
    if (m_RLen > 0 && m_pOtherSide)
        Partner()->ProcessAll();
    return m_RLen >= kBufSize ? eDisableRead : eRead;
}

int32_t CZTHttpFilter::WriteEvent() {
    if (SendConnectToHeader())
        return 0;
    m_nWriteCalls++;
    if (m_Status == 3)
        return eDisableWrite;
    if (m_Status < -1 || m_Status > 1)
        Close("SendAlg1");
    for (;;) {
        int32_t sent = 0;
        while (sent < m_WLen) {
            int32_t n = Send(m_WBuf + sent, m_WLen - sent);
            m_nSends++;
            if (n <= 0)
                break;
            m_nSendsMoved++;
            m_Record.Sent(m_WBuf + sent, n);
            sent += n;
        }
        if (sent > 0) {
            BytesMoved(nullptr);
            std::memmove(m_WBuf, m_WBuf + sent, size_t(m_WLen - sent));
            m_WLen -= sent;
            if (m_Status >= 0)
                m_Timers[1].Stop();
        }
        bool more = ProcessAll();
        if (m_bFlushAndClose && sent > 0 && m_ServerContentLength == kUntilClose)
            m_TimerSafeClose20.SetTimer(kCloseAfterIdle, 0);
        if (!(more || (sent > 0 && m_WLen > 0)))
            break;
    }
    if (m_bWorkWait && m_WLen == 0)
        return eDisableWrite; // the input waits for an output block: nothing ends yet
    if (m_Status == 1) {
        if (m_WLen > 0 || !m_PendingOut.empty() || m_Cache.m_ReadHandle > 0)
            return eWrite;
        if (m_ServerContentLength == kUntilClose || m_ServerContentLength == kHeadExpected)
            Close("m_WLen == 0");
        if (m_HeldLen > 0)
            LogPrintf(nullptr, "HTTP: not all data can be processed, closing connection\n");
        Close("FlushAll");
    }
    if (IsFinished())
        Close("m_WLen == 0 && m_bFlushAndClose //-3");
    return m_WLen > 0 ? eWrite : eDisableWrite;
}
