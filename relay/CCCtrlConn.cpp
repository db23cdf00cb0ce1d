#include "relay/CCCtrlConn.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "foundation/core/QelWinsockErrors.h"
#include "foundation/core/XVRKError.h"
#include "foundation/net/QelFdSockets.h"
#include "platform/LastError.h"
#include "relay/CCCtrlServer.h"
#include "relay/CongestionControl.h"
#include "relay/ConsolePrint.h"
#include "relay/RelayLimits.h"

namespace {

// Open accepted halves by source address; under the socket library's lock.
std::unordered_map<uint32_t, int32_t>& Sources() {
    static std::unordered_map<uint32_t, int32_t> sources;
    return sources;
}
int32_t g_MaxPerSource = kDefaultMaxConnectionsPerSource;

void Put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}
uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Receives what is there: -1 when the connection is over, 0 when nothing waits.
int32_t ReceiveSome(CQelTcpSocket* s, void* into, int32_t n) {
    try {
        return s->Recv(into, n);
    } catch (XVRKSockErr& e) {
        if (e.GetSock() != s || PlatformWsaGetLastError() != kQelWsaEWouldBlock)
            throw;
        e.ResetSock();
        return 0;
    }
}

} // namespace

void ZtPutConnectToHeader(uint8_t out[12], uint32_t srcIp, uint16_t srcPort, uint32_t dstIp,
                          uint16_t dstPort) {
    Put32(out, srcIp);
    out[4] = uint8_t(srcPort >> 8), out[5] = uint8_t(srcPort);
    Put32(out + 6, dstIp);
    out[10] = uint8_t(dstPort >> 8), out[11] = uint8_t(dstPort);
}

void ZtGetConnectToHeader(const uint8_t in[12], uint32_t* srcIp, uint16_t* srcPort, uint32_t* dstIp,
                          uint16_t* dstPort) {
    *srcIp = Get32(in);
    *srcPort = uint16_t(in[4] << 8 | in[5]);
    *dstIp = Get32(in + 6);
    *dstPort = uint16_t(in[10] << 8 | in[11]);
}

std::string ZtConnectFailureStatus(int32_t code, const std::string& message) {
    std::string text = message.substr(0, size_t(kMaxStatusMessage));
    uint8_t head[8];
    Put32(head, uint32_t(code));
    Put32(head + 4, uint32_t(text.size()));
    return std::string(reinterpret_cast<const char*>(head), 8) + text;
}

void ZtSetMaxConnectionsPerSource(int32_t limit) {
    CQelGlobalHold hold("ZtSetMaxConnectionsPerSource()");
    g_MaxPerSource = limit > 0 ? limit : kDefaultMaxConnectionsPerSource;
}

int32_t ZtMaxConnectionsPerSource() {
    CQelGlobalHold hold("ZtMaxConnectionsPerSource()");
    return g_MaxPerSource;
}

int32_t ZtConnectionsFrom(uint32_t ip) {
    CQelGlobalHold hold("ZtConnectionsFrom()");
    auto it = Sources().find(ip);
    return it == Sources().end() ? 0 : it->second;
}

void CCCtrlConn::AttachTimers() {
    m_CloseTimer.Attach(m_pSet);
    m_DrainTimer.Attach(m_pSet);
    m_FailTimer.Attach(m_pSet);
}

void CCCtrlConn::AddToServer(CCCtrlServer* server) {
    CQelGlobalHold hold("CCCtrlConn::CCCtrlConn()");
    m_pServer = server;
    if (server)
        server->m_Conns.Add(this, 1);
}

CCCtrlConn::CCCtrlConn(CQelFdSockets* set, CCCtrlServer* server)
    : CQelTcpSocket(set), m_bAcceptSide(server->m_bAcceptSide), m_Name(server->m_Name),
      m_WriteBuf(new uint8_t[kRelayBuffer]) {
    AttachTimers();
    if (m_bAcceptSide) {
        m_ConnectIp = server->m_TargetIp;
        m_ConnectPort = server->m_TargetPort;
    }
    AddToServer(server);
}

CCCtrlConn::CCCtrlConn(CQelFdSockets* set, CCCtrlConn* other)
    : CQelTcpSocket(set), m_pOtherSide(other), m_bAcceptSide(other->m_bAcceptSide), m_Name(other->m_Name),
      m_ConnectIp(other->m_ConnectIp), m_ConnectPort(other->m_ConnectPort),
      m_WriteBuf(new uint8_t[kRelayBuffer]) {
    if (!ZtCongestion::Apply(GetSocket(), std::string(m_Name.CStr()))) {
        XVRKSockErr e("Error setting congestion control option in connecting socket", nullptr, GetName(), -1,
                      0);
        ConsolePrint("%s\n", e.GetMsg() ? e.GetMsg() : "");
        throw e;
    }
    AttachTimers();
    Register();
    SetFdMode(eRead | eWrite | eWatchClose);
    ConsolePrint("%s: connecting to %I:%d\n", m_bAcceptSide ? "ar" : "cr", m_ConnectIp,
                 int32_t(m_ConnectPort));
    try {
        Connect(m_ConnectIp, m_ConnectPort);
    } catch (XVRKSockErr& e) {
        // A connect refused at its start is reported like one that fails
        // later, from this half's own timer.
        if (e.GetSock() == this)
            e.ResetSock();
        m_nFailCode = PlatformWsaGetLastError();
        m_FailTimer.SetTimer(1, 2);
    }
    CCCtrlServer* server;
    {
        CQelGlobalHold hold("CCCtrlConn::CCCtrlConn()");
        server = other->m_pServer;
    }
    AddToServer(server);
}

CCCtrlConn::~CCCtrlConn() {
    CQelGlobalHold hold("CCCtrlConn::~CCCtrlConn()");
    if (m_pOtherSide) {
        m_pOtherSide->m_pOtherSide = nullptr;
        m_pOtherSide->m_DrainTimer.SetTimer(1, 2);
    }
    if (m_pServer)
        m_pServer->m_Conns.Remove(this);
    if (m_bCounted) {
        auto it = Sources().find(m_CountedSource);
        if (it != Sources().end() && --it->second <= 0)
            Sources().erase(it);
    }
}

void CCCtrlConn::Close(const char* reason) {
    ConsolePrint("%s\n", reason);
    RaiseError(reason);
}

void CCCtrlConn::SetOtherWrite(const void* data, int32_t length) {
    if (!m_pOtherSide)
        return;
    std::memcpy(m_pOtherSide->m_WriteBuf.get(), data, size_t(length));
    m_pOtherSide->m_WriteLen = length;
    if (m_pOtherSide->m_bConnected)
        m_pOtherSide->SetFdMode(eWrite);
}

int32_t CCCtrlConn::Notify_Accepted(uint32_t ip, int32_t) {
    ConsolePrint("CCCtrlConn::Notify_Accepted()\n");
    m_bConnected = true;
    {
        CQelGlobalHold hold("CCCtrlConn::Notify_Accepted()");
        int32_t& open = Sources()[ip];
        if (open >= g_MaxPerSource) {
            const int32_t limit = g_MaxPerSource;
            CQelString reason = CQelString::Format(
                "CCCtrlConn: %I has %d relayed connections open, the most one source may have", ip, limit);
            Close(reason.CStr());
        }
        ++open;
        m_bCounted = true;
        m_CountedSource = ip;
    }
    // both sides' accepted sockets use the algorithm (the listener's is
    // inherited; set again in case the kernel did not carry it over)
    if (!ZtCongestion::Apply(GetSocket(), std::string(m_Name.CStr()))) {
        XVRKSockErr e("Error setting congestion control option in accepted socket", nullptr, GetName(), -1,
                      0);
        ConsolePrint("%s\n", e.GetMsg() ? e.GetMsg() : "");
        RaiseError("Error setting congestion control option in accepted socket");
    }
    if (!m_bAcceptSide)
        return eRead | eWrite | eWatchClose;
    // The onward connection starts at once; its header names this peer.
    try {
        m_pOtherSide = new CCCtrlConn(m_pSet, this);
    } catch (XVRKSockErr& e) {
        if (e.GetSock())
            e.ResetSock();
        Close("new CCCtrlConn - throws error in accept redirect");
    }
    uint32_t localIp = 0, peerIp = 0;
    int32_t localPort = 0, peerPort = 0;
    GetAddresses(&localIp, &localPort, &peerIp, &peerPort);
    uint8_t header[kConnectToHeaderSize];
    ZtPutConnectToHeader(header, peerIp, uint16_t(peerPort), localIp, uint16_t(localPort));
    SetOtherWrite(header, kConnectToHeaderSize);
    return eRead | eWrite | eWatchClose;
}

int32_t CCCtrlConn::Notify_Connected(uint32_t, int32_t, const char*) {
    ConsolePrint("CCCtrlConn::Notify_Connected()\n");
    m_bConnected = true;
    if (!m_bAcceptSide && m_pOtherSide) {
        const uint8_t ok[4] = {};
        SetOtherWrite(ok, 4);
    }
    return eRead | eWrite | eWatchClose;
}

int32_t CCCtrlConn::Notify_Read() {
    const bool waiting = HeaderWait();
    const int32_t room = m_pOtherSide ? kRelayBuffer - m_pOtherSide->m_WriteLen : 0;
    const int32_t wanted = waiting ? kConnectToHeaderSize - m_HeaderLen : room;
    if (wanted <= 0)
        return eDisableRead;
    CCCtrlConn* other = m_pOtherSide;
    uint8_t* into = waiting ? m_Header + m_HeaderLen : other->m_WriteBuf.get() + other->m_WriteLen;
    const int32_t n = ReceiveSome(this, into, wanted);
    if (IsRecvClosed(n))
        Close("Close");
    if (n == 0)
        return eRead;
    if (waiting) {
        m_HeaderLen += n;
        if (m_HeaderLen < kConnectToHeaderSize)
            return eRead;
        uint32_t srcIp, dstIp;
        uint16_t srcPort, dstPort;
        ZtGetConnectToHeader(m_Header, &srcIp, &srcPort, &dstIp, &dstPort);
        if (dstIp == 0 && dstPort == 0)
            Close("Bad connect to param in ConnectTo redirect (0.0.0.0:0)");
        m_ConnectIp = dstIp;
        m_ConnectPort = dstPort;
        try {
            m_pOtherSide = new CCCtrlConn(m_pSet, this);
        } catch (XVRKSockErr& e) {
            if (e.GetSock())
                e.ResetSock();
            Close("new CCCtrlConn - throws error in ConnectTo redirect");
        } catch (...) {
            Close("new CCCtrlConn - throws error in ConnectTo redirect");
        }
        // The peer's further bytes wait in the socket until the onward
        // connection is up.
        return eDisableRead;
    }
    other->m_WriteLen += n;
    if (other->m_WriteLen > 0 && other->m_bConnected)
        other->SetFdMode(eWrite);
    return other->m_WriteLen >= kRelayBuffer ? eDisableRead : eRead;
}

int32_t CCCtrlConn::Notify_Write() {
    if (m_WriteLen > 0) {
        const int32_t n = Send(m_WriteBuf.get(), m_WriteLen);
        if (n > 0) {
            std::memmove(m_WriteBuf.get(), m_WriteBuf.get() + n, size_t(m_WriteLen - n));
            m_WriteLen -= n;
        }
    }
    if (!HeaderWait()) {
        if (m_pOtherSide && m_WriteLen < kRelayBuffer && m_pOtherSide->m_bConnected)
            m_pOtherSide->SetFdMode(eRead);
        if (m_WriteLen == 0 && !m_pOtherSide)
            Close("Close by all data are sent");
    }
    return m_WriteLen <= 0 ? eDisableWrite : eWrite;
}

int32_t CCCtrlConn::Notify_Error() {
    ConsolePrint("CCCtrlConn::Notify_Error()\n");
    const int32_t code = PlatformWsaGetLastError();
    static const char kPlace[] = "CCCtrlConn::Notify_Error():";
    const std::string text = [&] {
        XVRKSockErr e(kPlace, nullptr, GetName(), code, 0);
        return std::string(e.GetMsg() ? e.GetMsg() : "");
    }();
    ConsolePrint("%s\n", text.c_str());
    if (!m_bAcceptSide && !m_bConnected && m_pOtherSide && m_pOtherSide->m_bConnected) {
        // The connect failed: the service hears why before the close.
        const std::string status =
            ZtConnectFailureStatus(code ? code : int32_t(kUnknownConnectError),
                                   code ? text : std::string("unknown error in connect progress"));
        SetOtherWrite(status.data(), int32_t(status.size()));
    }
    PlatformWsaSetLastError(code);
    RaiseError(kPlace);
}

void CCCtrlConn::OnTimer(int32_t number) {
    switch (number) {
    case 0:
        Close("OnTimer(0)");
    case 1:
        if (m_WriteLen <= 0)
            Close("OnTimer(1) && wlen == 0");
        m_DrainTimer.SetTimer(1000000, 0);
        break;
    case 2:
        m_FailTimer.Stop();
        PlatformWsaSetLastError(m_nFailCode);
        Notify_Error();
    default:
        break;
    }
}
