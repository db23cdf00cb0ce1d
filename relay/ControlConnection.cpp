#include "relay/ControlConnection.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/core/QelIp.h"
#include "foundation/core/QelWinsockErrors.h"
#include "foundation/core/XVRKError.h"
#include "foundation/net/QelFdSockets.h"
#include "foundation/net/QelSockThread.h"
#include "platform/LastError.h"
#include "relay/CCCtrlServer.h"
#include "relay/ConsolePrint.h"
#include "relay/ControlServer.h"
#include "relay/FlowPacingList.h"

namespace {

constexpr int32_t kDefaultLow = 2000, kDefaultHigh = 4999;
constexpr uint16_t kDefaultTargetPort = 10007;
constexpr int32_t kWsaAddressInUse = 10048;
const CQelString kAcceptPort("AcceptServerPort"), kConnectPort("ConnectServerPort");
const CQelString kFlowPacing("FlowPacing"), kCcName("ccName");

uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
void Put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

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

CQelString WriteCommand(const CQelXmlDocument& doc) {
    return doc.Write(-1, CQelString(""), CQelString(" "), CQelString("\n"));
}

} // namespace

int64_t& ZtControlStallMicros() {
    static int64_t micros = kControlStallMicros;
    return micros;
}

void ZtReadPortRange(const CQelString& text, bool check, int32_t* low, int32_t* high) {
    int a = 0, b = 0;
    const bool read = text.Length() > 0 && std::sscanf(text.CStr(), "%d-%d", &a, &b) == 2;
    if (!read || (check && !(a > 0 && b <= 65535 && a <= b))) {
        *low = kDefaultLow;
        *high = kDefaultHigh;
        return;
    }
    *low = a;
    *high = b;
}

void ZtReadTarget(const CQelString& text, uint32_t* ip, uint16_t* port) {
    *ip = 0;
    *port = kDefaultTargetPort;
    uint32_t address = 0;
    const int at = QelParseIpAt(text, address, ":");
    if (at < 0)
        return;
    if (at < text.Length() && text[at] == ':') {
        char* end = nullptr;
        const char* digits = text.CStr() + at + 1;
        const long p = std::strtol(digits, &end, 10);
        if (end == digits || *end != 0 || p <= 0 || p > 65535)
            return; // an unreadable port: no target
        *port = uint16_t(p);
    }
    *ip = address;
}

CControlConnection::CControlConnection(CQelFdSockets* set, CControlServer* server)
    : CQelTcpSocket(set), m_Command(CQelString("ControlConnectionCommand")), m_pServer(server),
      m_RecvBuf(new uint8_t[kControlBuffer]), m_SendBuf(new uint8_t[kControlBuffer]) {
    m_Timer.Attach(m_pSet);
    m_StallTimer.Attach(m_pSet);
}

CControlConnection::~CControlConnection() {
    CQelGlobalHold hold("CControlConnection::~CControlConnection()");
    if (m_pServer && m_pServer->m_pConnection == this)
        m_pServer->m_pConnection = nullptr;
    for (auto* table : {&m_AcceptServers, &m_ConnectServers}) {
        for (auto it = table->Begin(); it.IsValid(); ++it) {
            it.Value()->m_pControl = nullptr;
            it.Value()->m_Timer.SetTimer(1, 2);
        }
        table->RemoveAll();
    }
    m_Ports.RemoveAll();
}

void CControlConnection::Close(const CQelString& reason) {
    ConsolePrint("%S\n", reason);
    RaiseError(reason.CStr());
}

int32_t CControlConnection::Notify_Accepted(uint32_t, int32_t) {
    ConsolePrint("CControlConnection::Notify_Accepted()\n");
    const int64_t limit = ZtControlStallMicros();
    m_StallTimer.SetTimer(limit / 10 < kStallCheckMicros ? limit / 10 + 1 : kStallCheckMicros, 0);
    return eRead | eWrite | eWatchClose;
}

int32_t CControlConnection::Notify_Read() {
    if (m_RecvLen >= kControlBuffer)
        return eDisableRead;
    const int32_t n = ReceiveSome(this, m_RecvBuf.get() + m_RecvLen, kControlBuffer - m_RecvLen);
    if (IsRecvClosed(n))
        Close(CQelString("Close"));
    m_RecvLen += n;
    int32_t used = 0;
    while (m_RecvLen - used >= 8) {
        const uint8_t* at = m_RecvBuf.get() + used;
        const uint32_t number = Get32(at), size = Get32(at + 4);
        if (size >= uint32_t(kControlBuffer - 8))
            Close(CQelString("CControlConnection: too big received block"));
        if (int64_t(size) + 8 > m_RecvLen - used)
            break;
        OnBlock(number, CQelString(reinterpret_cast<const char*>(at + 8), int32_t(size)));
        used += int32_t(size) + 8;
    }
    if (used > 0) {
        std::memmove(m_RecvBuf.get(), m_RecvBuf.get() + used, size_t(m_RecvLen - used));
        m_RecvLen -= used;
    }
    // A block begun must be whole in time: the stall timer watches the mark.
    if (m_RecvLen == 0)
        m_nBlockSince = 0;
    else if (used > 0 || m_nBlockSince == 0)
        m_nBlockSince = QelSocketClockNow();
    return eRead;
}

bool CControlConnection::SendBlock(uint32_t number, const CQelString& body) {
    if (int64_t(8) + body.Length() > int64_t(kControlBuffer) - m_SendLen)
        Close(CQelString("CControlConnection: too long block to send"));
    if (m_SendLen == 0)
        m_nSendSince = QelSocketClockNow();
    uint8_t* at = m_SendBuf.get() + m_SendLen;
    Put32(at, number);
    Put32(at + 4, uint32_t(body.Length()));
    if (body.Length() > 0)
        std::memcpy(at + 8, body.CStr(), size_t(body.Length()));
    m_SendLen += 8 + body.Length();
    SetFdMode(eWrite);
    return true;
}

int32_t CControlConnection::Notify_Write() {
    if (m_SendLen > 0) {
        const int32_t n = Send(m_SendBuf.get(), m_SendLen);
        if (n > 0) {
            std::memmove(m_SendBuf.get(), m_SendBuf.get() + n, size_t(m_SendLen - n));
            m_SendLen -= n;
            m_nSendSince = m_SendLen > 0 ? QelSocketClockNow() : 0;
        }
    }
    return m_SendLen == 0 ? eDisableWrite : eWrite;
}

int32_t CControlConnection::Notify_Error() {
    const int32_t code = PlatformWsaGetLastError();
    {
        XVRKSockErr e("CControlConnection::Notify_Error():", nullptr, GetName(), code, 0);
        ConsolePrint("%s\n", e.GetMsg() ? e.GetMsg() : "");
    }
    PlatformWsaSetLastError(code);
    RaiseError("CControlConnection::Notify_Error():");
}

void CControlConnection::OnTimer(int32_t number) {
    if (number == 0)
        Close(CQelString("OnTimer(0)"));
    if (number != 1)
        return;
    const int64_t now = QelSocketClockNow(), limit = ZtControlStallMicros();
    if (m_nBlockSince != 0 && now - m_nBlockSince >= limit)
        Close(
            CQelString::Format("CControlConnection: a block begun was not whole within %d ms (%d bytes held)",
                               int32_t(limit / 1000), m_RecvLen));
    if (m_SendLen > 0 && m_nSendSince != 0 && now - m_nSendSince >= limit)
        Close(CQelString::Format("CControlConnection: the peer read nothing of %d bytes within %d ms",
                                 m_SendLen, int32_t(limit / 1000)));
}

void CControlConnection::OnBlock(uint32_t number, const CQelString& body) {
    if (number == eBlockList) {
        SendBlock(eBlockList, g_ListText.IsNotNull() ? g_ListText : CQelString(""));
        return;
    }
    if (number == eBlockKeepAlive) {
        SendBlock(eBlockKeepAlive, CQelString(""));
        return;
    }
    CQelXmlDocument doc{CQelString("ControlConnectionCommand")};
    CQelString message;
    int32_t line = 0, column = 0;
    if (!doc.Parse(body, &message, &line, &column)) {
        Close(CQelString::FormatPositional(
            "%d%d%d%d%s",
            CQelString("Error in ControlConnectionCommand (BlockNum=%1, BlockSize=%2)\nLine: %3, Column: %4, "
                       "Error: %5"),
            int32_t(number), body.Length(), line, column, message.CStr()));
    }
    if (number != eBlockPorts)
        return;
    ServePortRequest(doc);
    SendBlock(eBlockPorts, WriteCommand(m_Command));
}

int32_t CControlConnection::FreePort(int32_t from, int32_t high) {
    for (int32_t p = from; p <= high; ++p) {
        CQelGlobalHold hold("CControlConnection::FreePort()");
        if (m_Ports.Find(p) != 0)
            return p;
    }
    return -1;
}

void CControlConnection::ServePortRequest(CQelXmlDocument& doc) {
    m_Command = doc;
    CQelXmlNode root = m_Command.GetRootElement();
    int32_t low = 0, high = 0;
    ZtReadPortRange(root.GetAttribute(CQelString("PortRange")), true, &low, &high);
    int32_t start = low;
    for (CQelXmlNode f = root.FindChild(kFlowPacing); !f.IsNull(); f = f.GetNextWithSameName()) {
        f.RemoveAttribute(kAcceptPort);
        f.RemoveAttribute(kConnectPort);
    }
    {
        CQelGlobalHold hold("CControlConnection::OnBlock()");
        std::vector<CCCtrlServer*> servers;
        for (auto* table : {&m_AcceptServers, &m_ConnectServers})
            for (auto it = table->Begin(); it.IsValid(); ++it)
                servers.push_back(it.Value());
        for (CCCtrlServer* s : servers)
            RecheckServer(s);
    }
    uint32_t ip = 0;
    uint16_t port = 0;
    ZtReadTarget(root.GetAttribute(CQelString("cIp")), &ip, &port);
    int32_t considered = 0;
    for (CQelXmlNode f = root.FindChild(kFlowPacing); !f.IsNull(); f = f.GetNextWithSameName()) {
        const CQelString name = f.GetAttribute(kCcName);
        bool kept = false;
        {
            bool a = false, c = false;
            f.GetAttribute(kAcceptPort, &a);
            f.GetAttribute(kConnectPort, &c);
            CQelGlobalHold hold("CControlConnection::OnBlock()");
            kept = (a && c) || m_AcceptServers.Find(name) == 0 || m_ConnectServers.Find(name) == 0;
        }
        if (kept || ip == 0)
            continue;
        // At most this many algorithms get servers in one request, and one
        // connection never holds more pairs than that.
        if (++considered > kMaxAlgorithmPairs || int64_t(m_AcceptServers.GetCount()) >= kMaxAlgorithmPairs)
            continue;
        MakePair(f, name, &start, high, ip, port);
    }
}

bool CControlConnection::MakePair(CQelXmlNode& element, const CQelString& name, int32_t* start, int32_t high,
                                  uint32_t ip, uint16_t port) {
    CQelSockThread* thread = m_pSet->m_pOwner ? m_pSet->m_pOwner->NewThread() : nullptr;
    if (!thread)
        return false;
    CCCtrlServer* servers[2] = {nullptr, nullptr};
    int32_t ports[2] = {-1, -1};
    bool ok = true;
    for (int side = 0; side < 2 && ok; ++side) {
        // A port another socket holds (a server of an earlier request still
        // closing, another program) is passed over; any other failure ends
        // the work on this element.
        for (;;) {
            ports[side] = FreePort(*start, high);
            if (ports[side] < 0) {
                ok = false;
                break;
            }
            *start = ports[side] + 1;
            int32_t code = 0;
            try {
                servers[side] =
                    new CCCtrlServer(thread->GetSockets(), ports[side], side == 0, name, ip, port, this);
                break;
            } catch (XVRKSockErr& e) {
                code = PlatformWsaGetLastError();
                if (e.GetSock())
                    e.ResetSock();
                if (code != kWsaAddressInUse)
                    ConsolePrint("%s\n", e.GetMsg() ? e.GetMsg() : "");
            } catch (...) {
            }
            if (code != kWsaAddressInUse) {
                ok = false;
                break;
            }
        }
    }
    if (ok) {
        CQelGlobalHold hold("CControlConnection::OnBlock()");
        m_Ports.Add(ports[0], 1);
        m_Ports.Add(ports[1], 2);
        m_AcceptServers.Add(name, servers[0], 1);
        m_ConnectServers.Add(name, servers[1], 1);
    }
    if (ok && !thread->Start()) {
        ConsolePrint("Can't create thread\n");
        ok = false;
    }
    if (!ok) {
        // Deleting the thread that never ran deletes its servers, whose
        // destructors take them out of the tables.
        delete thread;
        return false;
    }
    element.SetAttribute(kAcceptPort, CQelString::Format("%d", ports[0]));
    element.SetAttribute(kConnectPort, CQelString::Format("%d", ports[1]));
    return true;
}

void CControlConnection::RecheckServer(CCCtrlServer* server) {
    const CQelString name = server->m_Name;
    CCCtrlServer *a = nullptr, *c = nullptr;
    const bool both = m_AcceptServers.Find(name, &a) == 0 && m_ConnectServers.Find(name, &c) == 0;
    if (both) {
        CQelXmlNode root = m_Command.GetRootElement();
        int32_t low = 0, high = 0;
        ZtReadPortRange(root.GetAttribute(CQelString("PortRange")), false, &low, &high);
        uint32_t ip = 0;
        uint16_t port = 0;
        ZtReadTarget(root.GetAttribute(CQelString("cIp")), &ip, &port);
        CQelXmlNode f = root.FindChildByAttribute(kFlowPacing, kCcName, name);
        if (!f.IsNull() && ip != 0 && a->m_Port >= low && a->m_Port <= high && c->m_Port >= low &&
            c->m_Port <= high && a->m_TargetIp == ip && a->m_TargetPort == port) {
            f.SetAttribute(kAcceptPort, CQelString::Format("%d", int32_t(a->m_Port)));
            f.SetAttribute(kConnectPort, CQelString::Format("%d", int32_t(c->m_Port)));
            return;
        }
    }
    m_AcceptServers.Remove(name, &a);
    m_ConnectServers.Remove(name, &c);
    for (CCCtrlServer* s : {a, c}) {
        if (!s)
            continue;
        m_Ports.Remove(s->m_Port);
        s->m_pControl = nullptr;
        s->m_Timer.SetTimer(1, 2);
    }
}

void CControlConnection::RemoveServer(CCCtrlServer* server) {
    CCCtrlServer* held = nullptr;
    if (m_AcceptServers.Find(server->m_Name, &held) == 0 && held == server) {
        m_AcceptServers.Remove(server->m_Name);
        m_Ports.Remove(server->m_Port);
    }
    if (m_ConnectServers.Find(server->m_Name, &held) == 0 && held == server) {
        m_ConnectServers.Remove(server->m_Name);
        m_Ports.Remove(server->m_Port);
    }
}
