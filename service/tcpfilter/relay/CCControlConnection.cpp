#include "service/tcpfilter/relay/CCControlConnection.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "foundation/core/QelLogging.h"
#include "foundation/core/QelWinsockErrors.h"
#include "foundation/core/XVRKError.h"
#include "foundation/net/QelSockThread.h"
#include "foundation/net/ZTNotify.h"
#include "platform/LastError.h"
#include "service/config/TrString.h"
#include "service/config/XmlNames.h"

namespace {
constexpr int32_t kNotifyRelayLinks = 35;
constexpr char kDefaultPortRange[] = "2000-2999";

uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
void Put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}
} // namespace

CCControlTimes& CCControlTiming() {
    static CCControlTimes times;
    return times;
}

CQelDList<CCControlConnectionEntry>& CCControlConnections() {
    static CQelDList<CCControlConnectionEntry> list;
    return list;
}

CCControlConnection* FindReadyCCLink(const CQelString& name) {
    auto& list = CCControlConnections();
    for (CCControlConnectionEntry* e = list.GetHead(); e; e = list.GetNext(e)) {
        if (e->m_pLink->m_bReady && e->m_pLink->m_ServerName == name)
            return e->m_pLink;
    }
    return nullptr;
}

bool IsReadyRelayAddress(uint32_t ip) {
    auto& list = CCControlConnections();
    for (CCControlConnectionEntry* e = list.GetHead(); e; e = list.GetNext(e)) {
        if (e->m_pLink->m_bReady && e->m_pLink->IsAddressOf(ip))
            return true;
    }
    return false;
}

CCControlConnection::CCControlConnection(CQelSockThread* thread, uint32_t ip, int32_t port, uint32_t ip2,
                                         uint32_t hostOnlyIp, uint32_t hostOnlyIp2,
                                         const CQelString& portRange, const CQelString& callBack,
                                         const CQelString& name)
    : CQelTcpSocket(thread->GetSockets()), m_ServerName(name), m_Ip(ip), m_Port(uint16_t(port)), m_Ip2(ip2),
      m_HostOnlyIp(hostOnlyIp), m_HostOnlyIp2(hostOnlyIp2), m_PortRange(portRange), m_CallBack(callBack) {
    for (int32_t i = 0; i < 4; i++) {
        m_Timers[i].m_pOwner = this;
        m_Timers[i].m_nNumber = i;
        m_Timers[i].Attach(m_pSet);
    }
    Register();
    Connect(ip, port);
}

CCControlConnection::~CCControlConnection() {
    {
        CQelGlobalHold hold("CCControlConnection::~CCControlConnection()");
        auto& list = CCControlConnections();
        for (CCControlConnectionEntry* e = list.GetHead(); e; e = list.GetNext(e)) {
            if (e->m_pLink == this) {
                CQelDList<CCControlConnectionEntry>::Unlink(e);
                delete e;
                break;
            }
        }
    }
    PostZTNotify(kNotifyRelayLinks, CQelString(""));
    for (auto& t : m_Timers)
        t.Detach();
}

bool CCControlConnection::IsAddressOf(uint32_t ip) const {
    return ip != 0 && (ip == m_Ip || ip == m_Ip2 || ip == m_HostOnlyIp || ip == m_HostOnlyIp2);
}

std::vector<CCAlgorithm> CCControlConnection::GetAlgorithms() const {
    std::vector<CCAlgorithm> all;
    CQelXmlNode root = m_Algorithms.GetRootElement();
    if (root.IsNull())
        return all;
    auto port = [](const CQelString& text) {
        char* end = nullptr;
        long v = std::strtol(text.CStr(), &end, 10);
        return text.Length() > 0 && end && *end == 0 && v >= 0 && v < 65536 ? int32_t(v) : -1;
    };
    for (CQelXmlNode f = root.FindChild(ConfigNames.FlowPacing); !f.IsNull(); f = f.GetNextWithSameName()) {
        CCAlgorithm a;
        a.m_Name = f.GetAttribute(ConfigNames.FlowPacing_ccName);
        a.m_Description = f.GetAttribute(ConfigNames.FlowPacing_ccDescription);
        a.m_LongDescription = f.GetAttribute(ConfigNames.FlowPacing_ccLongDescription);
        a.m_AcceptPort = port(f.GetAttribute(ConfigNames.FlowPacing_AcceptServerPort));
        a.m_ConnectPort = port(f.GetAttribute(ConfigNames.FlowPacing_ConnectServerPort));
        a.m_bEnabled = !(f.GetAttribute(ConfigNames.FlowPacing_bEnabled) == "false");
        all.push_back(a);
    }
    return all;
}

int32_t CCControlConnection::Notify_Connected(uint32_t, int32_t, const char*) {
    {
        CQelGlobalHold hold("CCControlConnection::Notify_Connected()");
        m_bConnected = 1;
    }
    m_Timers[1].SetTimer(CCControlTiming().m_Opening, 1);
    SendBlock(eBlockOpening, CQelString(""), true);
    return eRead | eWrite | eWatchClose;
}

namespace {
// A drained buffer grown past its start goes back to the heap; true when it did.
bool LetGoIfGrown(std::vector<uint8_t>& buffer) {
    if (buffer.capacity() <= size_t(CCControlConnection::kBufferStart))
        return false;
    std::vector<uint8_t>().swap(buffer);
    return true;
}
} // namespace

bool CCControlConnection::SendBlock(uint32_t number, const CQelString& body, bool throwing) {
    const int32_t size = body.Length();
    const int64_t queued = int64_t(m_WBuf.size());
    if (int64_t(kBufferSize) - queued < int64_t(size) + 8) {
        if (throwing)
            End("CCControlConnection: too long block to send");
        return false;
    }
    const size_t room = m_WBuf.capacity();
    m_WBuf.resize(size_t(queued) + 8 + size_t(size));
    if (m_WBuf.capacity() != room)
        NoteBuffers();
    uint8_t* at = m_WBuf.data() + queued;
    Put32(at, number);
    Put32(at + 4, uint32_t(size));
    if (size > 0)
        std::memcpy(at + 8, body.CStr(), size_t(size));
    SetFdMode(eWrite);
    return true;
}

int32_t CCControlConnection::Notify_Write() {
    if (!m_WBuf.empty()) {
        int32_t n = Send(m_WBuf.data(), int32_t(m_WBuf.size()));
        if (n > 0)
            m_WBuf.erase(m_WBuf.begin(), m_WBuf.begin() + n);
        if (m_WBuf.empty() && LetGoIfGrown(m_WBuf))
            NoteBuffers();
    }
    return m_WBuf.empty() ? eDisableWrite : eWrite;
}

int32_t CCControlConnection::Notify_Read() {
    if (m_RLen >= kBufferSize)
        return eDisableRead;
    // Room for what is known to come: the whole block once its head is in
    // (within the bound), else the start size; more arrives at the next read.
    size_t want = size_t(kBufferStart);
    if (m_RLen >= 8)
        want = size_t(std::min<int64_t>(int64_t(Get32(m_RBuf.data() + 4)) + 8, kBufferSize));
    if (m_RBuf.size() < want) {
        m_RBuf.resize(want);
        NoteBuffers();
    }
    if (m_RBuf.size() <= size_t(m_RLen))
        return eRead;
    int32_t n;
    try {
        n = Recv(m_RBuf.data() + m_RLen, int32_t(m_RBuf.size()) - m_RLen);
    } catch (XVRKSockErr& e) {
        if (e.GetSock() != this || PlatformWsaGetLastError() != kQelWsaEWouldBlock)
            throw;
        e.ResetSock(); // the error owns this socket: take it back before the error goes
        return eRead;
    }
    if (IsRecvClosed(n))
        End("Close");
    m_RLen += n;
    while (m_RLen >= 8) {
        const uint32_t number = Get32(m_RBuf.data()), size = Get32(m_RBuf.data() + 4);
        const int64_t whole = int64_t(size) + 8;
        if (whole > m_RLen) {
            if (whole <= kBufferSize)
                break;
            End("CCControlConnection: too big received block");
        }
        OnBlock(number, CQelString(reinterpret_cast<const char*>(m_RBuf.data() + 8), int32_t(size)));
        std::memmove(m_RBuf.data(), m_RBuf.data() + whole, size_t(m_RLen - whole));
        m_RLen -= int32_t(whole);
    }
    if (m_RLen == 0 && LetGoIfGrown(m_RBuf))
        NoteBuffers();
    return eRead;
}

void CCControlConnection::BadDocument(uint32_t number, int32_t size, int32_t line, int32_t column,
                                      const CQelString& message) {
    CQelString text(TrString("Error in ControlConnection responce (BlockNum=%1, BlockSize=%2)\n"
                             "Line: %3, Column: %4, Error: %5",
                             "cctrl"));
    text.Replace("%1", CQelString::Format("%d", int32_t(number)));
    text.Replace("%2", CQelString::Format("%d", size));
    text.Replace("%3", CQelString::Format("%d", line));
    text.Replace("%4", CQelString::Format("%d", column));
    text.Replace("%5", message);
    LogPrintf(nullptr, "%S\n", text);
    End(text.CStr());
}

void CCControlConnection::OnBlock(uint32_t number, const CQelString& body) {
    if (number == eBlockKeepAlive) {
        m_Timers[3].Stop();
        m_Timers[2].SetTimer(CCControlTiming().m_KeepAlive, 1);
        return;
    }
    CQelXmlDocument doc;
    CQelString message;
    int32_t line = 0, column = 0;
    if (!doc.Parse(body, &message, &line, &column))
        BadDocument(number, body.Length(), line, column, message);
    CQelXmlElement root = doc.GetRootElement();
    if (root.IsNull())
        BadDocument(number, body.Length(), 0, 0, CQelString("no root element"));
    if (number == eBlockOpening) {
        root.SetAttribute("PortRange",
                          m_PortRange.Length() > 0 ? m_PortRange : CQelString(kDefaultPortRange));
        if (m_CallBack.Length() > 0 && m_CallBack[0] == ':') {
            uint32_t local = 0;
            GetAddresses(&local, nullptr, nullptr, nullptr);
            m_CallBack = CQelString::Format("%I%S", local, m_CallBack);
        }
        root.SetAttribute("cIp", m_CallBack);
        SendBlock(eBlockPorts, doc.Write(), true);
    } else if (number == eBlockPorts) {
        {
            CQelGlobalHold hold("CCControlConnection::OnBlock()");
            m_Algorithms = doc;
            m_bReady = 1;
            m_bProxy = root.GetAttribute("proxy") == "true" ? 1 : 0;
        }
        m_Timers[1].Stop();
        PostZTNotify(kNotifyRelayLinks, CQelString(""));
        m_Timers[2].SetTimer(CCControlTiming().m_KeepAlive, 1);
    }
}

void CCControlConnection::OnTimer(int32_t number) {
    switch (number) {
    case 0:
        End("OnTimer(0)");
    case 1:
        End("OnTimer(1)");
    case 2:
        SendBlock(eBlockKeepAlive, CQelString(""), true);
        m_Timers[2].Stop();
        m_Timers[3].SetTimer(CCControlTiming().m_Echo, 1);
        break;
    case 3:
        End("OnTimer(3)");
    default:
        break;
    }
}

int32_t CCControlConnection::Notify_Error() {
    XVRKSockErr e("CCControlConnection::Notify_Error():", nullptr, GetName(), -1, 0);
    LogPrintf(nullptr, "%s\n", e.GetMsg() ? e.GetMsg() : "");
    End("CCControlConnection::Notify_Error():");
}
