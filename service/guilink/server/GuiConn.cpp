#include "service/guilink/server/GuiConn.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "foundation/core/QelLogging.h"
#include "foundation/core/QelWinsockErrors.h"
#include "foundation/core/QelXmlDocument.h"
#include "foundation/core/XVRKError.h"
#include "platform/LastError.h"
#include "service/loglists/LogLists.h"
#include "service/guilink/server/GuiLogDocuments.h"
#include "service/guilink/server/GuiPeerUser.h"
#include "service/guilink/server/GuiServer.h"
#include "foundation/net/QelFdSockets.h"
#include "service/guilink/server/GuiServerHost.h"
#include "service/guilink/server/GuiStateCache.h"
#include "service/guilink/wire/GuiLinkBlocks.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr int64_t kSecond = 1000000;
constexpr int64_t kLogSoon = 100000;
constexpr uint32_t kEventBits = 0x100 | 0x200 | 0x2000 | 0x4000000;
constexpr int32_t kUpdateBatch = 1000;
constexpr int32_t kStateSlowMicros = 500000;

// The distance of a row number from a list's first number, with the
// numbers' wrap-around.
int32_t From(int32_t number, int32_t first) {
    return int32_t(uint32_t(number) - uint32_t(first));
}

// A stream's position back at the oldest row when it fell out of the window.
template <class List> void ClampPosition(int32_t& position, const List& list) {
    const int32_t d = From(position, list.GetRowNumberBase());
    if (d < 0 || d > list.Capacity())
        position = list.GetRowNumberBase();
}

} // namespace

CGuiConn::CGuiConn(CQelFdSockets* set, CQelUnivServer* server)
    : CQelTcpSocket(set), m_Handshake(static_cast<CGuiServer*>(server)->m_Secret) {
    auto* s = static_cast<CGuiServer*>(server);
    m_nHandshakeMicros = s->m_Options.m_HandshakeMicros;
    m_nStallMicros = s->m_Options.m_StallMicros;
    m_nMostWaitingPerUser = s->m_Options.m_MostWaitingPerUser;
    m_nMostWaiting = s->m_Options.m_MostWaiting;
    m_nStateTaker = ZtGuiStateCache().NewTakerId();
    // before the handshake no block is larger than the GUI's answer
    m_Reader.SetMostBodyLength(kGuiAnswerSize);
    m_StateDocument = s->m_Options.m_StateDocument ? s->m_Options.m_StateDocument : &ZtGuiStateDocument;
    for (int32_t i = 0; i < 5; i++) {
        m_Timers[i].m_pOwner = this;
        m_Timers[i].m_nNumber = i;
    }
    ZtGuiServerHost().WaitMainReady(5000);
    m_Name = "Zeltrane GUI server connection";
    m_pRef = s->m_pRef;
    m_pRef->AddRef();
    for (auto& t : m_Timers)
        t.Attach(m_pSet);
    CQelGlobalHold hold("CGuiConn::CGuiConn()");
    m_pRef->m_Connections.push_back(this);
    CGuiServer::s_nConnections.fetch_add(1, std::memory_order_release);
    m_LogPositions[0] = g_ProtocolLog.GetRowNumberBase();
    m_LogPositions[1] = g_DnsLog.GetRowNumberBase();
    m_LogPositions[2] = g_FtpLog.GetRowNumberBase();
    m_LogPositions[3] = g_HttpLog.GetRowNumberBase();
    IZtGuiServerHost& host = ZtGuiServerHost();
    if (host.HasMainObject() && host.RelayStatusText().Length() > 0)
        m_nPending |= 0x2000;
}

CGuiConn::~CGuiConn() {
    {
        CQelGlobalHold hold("CGuiConn::~CGuiConn()");
        Unwait();
        auto& list = m_pRef->m_Connections;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        CGuiServer::s_nConnections.fetch_sub(1, std::memory_order_release);
    }
    if (m_bStateRegistered)
        ZtGuiStateCache().Unregister(m_nStateTaker);
    for (auto& t : m_Timers)
        t.Detach();
    m_pRef->Release();
}

void CGuiConn::End(const char* why) {
    LogPrintf(nullptr, "%S: %s\n", m_Name, why);
    RaiseError(why);
}

int32_t CGuiConn::Notify_Accepted(uint32_t ip, int32_t port) {
    if (ip != kLoopback) {
        LogPrintf(nullptr, "GUI link: a connection from %I:%d is refused: Not local connection\n", ip, port);
        RaiseError("Not local connection");
    }
    m_Name = CQelString::Format("Zeltrane GUI server connection from %I:%d", ip, port);
    // a connection over the cap is refused before its thread starts
    m_nPeerUser = ZtGuiPeerUser(GetSocket());
    {
        CQelGlobalHold hold("CGuiConn::Notify_Accepted()");
        int32_t& ofUser = m_pRef->m_WaitingByUser[m_nPeerUser];
        if (ofUser < m_nMostWaitingPerUser && m_pRef->m_nWaiting < m_nMostWaiting) {
            ofUser++;
            m_pRef->m_nWaiting++;
            m_bCountedWaiting = true;
        } else if (ofUser == 0) {
            m_pRef->m_WaitingByUser.erase(m_nPeerUser);
        }
    }
    if (!m_bCountedWaiting) {
        LogPrintf(nullptr,
                  "GUI link: a connection from %I:%d of user %u is refused: too many connections wait for "
                  "their handshake\n",
                  ip, port, m_nPeerUser);
        RaiseError("Too many connections before the handshake");
    }
    SendBlock(eGuiBlockKeyExchange, m_Handshake.ServiceHello());
    m_Timers[4].SetTimer(m_nHandshakeMicros, 1);
    return eRead | eWrite | eWatchClose;
}

int32_t CGuiConn::Notify_Read() {
    m_ReadBuffer.resize(kGuiReadChunk);
    int32_t n;
    try {
        n = Recv(m_ReadBuffer.data(), int32_t(kGuiReadChunk));
    } catch (XVRKSockErr& e) {
        const bool wouldBlock = e.GetSock() == this && PlatformWsaGetLastError() == kQelWsaEWouldBlock;
        if (e.GetSock() == this)
            e.ResetSock(); // the error below owns the socket now
        if (wouldBlock)
            return 0;
        End("Close");
    }
    if (IsRecvClosed(n))
        End("Close");
    CGuiBlockReader::EStatus status = m_Reader.Append(m_ReadBuffer.data(), size_t(n));
    if (status != CGuiBlockReader::eNeedMore)
        End(CGuiBlockReader::Text(status));
    uint32_t type;
    std::string body;
    while ((status = m_Reader.Next(&type, &body)) == CGuiBlockReader::eBlock) {
        if (m_nState == kRunning && GuiBlockEnciphered(type))
            m_Recv.Decipher(body);
        OnBlockReceived(type, body);
    }
    if (status != CGuiBlockReader::eNeedMore)
        End(CGuiBlockReader::Text(status));
    return 0;
}

void CGuiConn::OnBlockReceived(uint32_t type, std::string& body) {
    if (m_nState == kAwaitingKey) {
        if (type != eGuiBlockKeyExchange || !m_Handshake.ServiceCheckAnswer(body, m_Send, m_Recv))
            End("Authentification failed");
        OnHandshakeDone();
        return;
    }
    if (type == eGuiBlockNewConfig)
        OnNewConfig(body);
    else if (type == eGuiBlockCommands)
        ZtGuiRunCommands(*this, body);
    else
        End("Unknown block");
}

void CGuiConn::Unwait() {
    if (!m_bCountedWaiting)
        return;
    m_bCountedWaiting = false;
    m_pRef->m_nWaiting--;
    auto it = m_pRef->m_WaitingByUser.find(m_nPeerUser);
    if (it != m_pRef->m_WaitingByUser.end() && --it->second <= 0)
        m_pRef->m_WaitingByUser.erase(it);
}

void CGuiConn::OnHandshakeDone() {
    m_Timers[4].Stop();
    m_Reader.SetMostBodyLength(kGuiMaxBodyLength);
    CQelString config;
    {
        CQelGlobalHold hold("CGuiConn::OnBlockReceived()");
        m_nState = kRunning;
        Unwait();
        IZtGuiServerHost& host = ZtGuiServerHost();
        if (host.HasMainObject())
            config = host.ConfigText();
    }
    SendBlock(eGuiBlockConfig, std::string(config.View()));
    SendBlock(eGuiBlockState, StateDocument(m_nStateMask));
    m_Timers[1].SetTimer(kSecond, 1);
    m_Timers[2].SetTimer(1, 2);
    m_Timers[3].SetTimer(1, 2);
}

// A configuration that does not parse, or whose root is not a configuration,
// is refused here: it never reaches the main object, so the running
// configuration and the text the next GUI gets stay as they were.
void CGuiConn::OnNewConfig(const std::string& body) {
    const CQelString text(body.data(), int32_t(std::min<size_t>(body.size(), 0x7FFFFFFF)));
    CQelXmlDocument doc;
    CQelString message;
    int32_t line = 0, column = 0;
    CQelString why;
    if (!doc.Parse(text, &message, &line, &column))
        why = CQelString::Format("Line: %d, Column: %d, Error: %S", line, column, message);
    else if (doc.GetRootElement().IsNull() || doc.GetRootElement().GetName() != "Config")
        why = "it is not a configuration document (no root element Config)";
    if (why.IsNotNull()) {
        CQelLogColorScope colour(1);
        LogPrintf(nullptr, "GUI link: the new configuration is refused, the running one stays: %S\n", why);
        return;
    }
    CQelGlobalHold hold("CGuiConn::OnBlockReceived() - 2");
    IZtGuiServerHost& host = ZtGuiServerHost();
    if (host.HasMainObject())
        host.SetNewConfig(text);
}

bool CGuiConn::SendBlock(uint32_t type, const std::string& body) {
    return SendBlock(type, body, false);
}

bool CGuiConn::SendBlock(uint32_t type, const std::string& body, bool enciphered) {
    if (!SlotFree(type))
        return false;
    const size_t unsent = m_Output.size() - m_nOutputStart;
    // What waits never passes the limit, so the differences cannot wrap.
    if (unsent > kGuiOutputLimit - kGuiHeaderSize ||
        body.size() > kGuiOutputLimit - kGuiHeaderSize - unsent) {
        // 10 MiB wait unsent: the GUI has stopped reading. The block is
        // dropped, and the connection closes on its own thread.
        if (!m_pCloseReason) {
            m_pCloseReason = "Output limit is exceeded";
            m_Timers[0].SetTimer(1, 2);
        }
        return false;
    }
    if (unsent == 0)
        m_nLastProgress = QelSocketClockNow();
    // Written bytes leave the front of the output before it grows.
    if (m_nOutputStart > 0 && m_nOutputStart >= m_Output.size() / 2) {
        m_Output.erase(0, m_nOutputStart);
        m_nOutputStart = 0;
    }
    const size_t before = m_Output.size();
    try {
        if (enciphered)
            m_Send.AppendEncipheredFrame(m_Output, type, body);
        else
            m_Send.AppendFrame(m_Output, type, body);
    } catch (const std::bad_alloc&) {
        m_Output.resize(before);
        return false;
    }
    if (type < 20) {
        m_Slots[type].m_Position = m_nWritten + (m_Output.size() - m_nOutputStart);
        m_Slots[type].m_bFree = 0;
    }
    if (GuiBlockEnciphered(type))
        RegisterNextState(); // the counter moved
    SetFdMode(eWrite);
    return true;
}

void CGuiConn::RegisterNextState() {
    if (m_bDeflateState && m_nState == kRunning && SlotFree(eGuiBlockState)) {
        uint8_t reg[8];
        m_Send.Register(reg);
        ZtGuiStateCache().Register(m_nStateTaker, m_StateDocument, m_nStateMask, m_Send.Key(), reg);
        m_bStateRegistered = true;
    } else if (m_bStateRegistered) {
        ZtGuiStateCache().Unregister(m_nStateTaker);
        m_bStateRegistered = false;
    }
}

int32_t CGuiConn::Notify_Write() {
    try {
        while (m_nOutputStart < m_Output.size()) {
            const size_t left = std::min<size_t>(m_Output.size() - m_nOutputStart, 1 << 20);
            const int32_t n = Send(m_Output.data() + m_nOutputStart, int32_t(left));
            if (n <= 0)
                break;
            m_nOutputStart += size_t(n);
            m_nWritten += uint64_t(n);
            m_nLastProgress = QelSocketClockNow();
        }
    } catch (XVRKSockErr& e) {
        if (e.GetSock() == this)
            e.ResetSock();
        End("Error");
    }
    if (m_nOutputStart == m_Output.size()) {
        m_Output.clear();
        m_nOutputStart = 0;
    }
    if (m_nState == kRunning) {
        for (uint32_t t = 0; t < 20; t++) {
            if (m_Slots[t].m_bFree || m_Slots[t].m_Position > m_nWritten)
                continue;
            m_Slots[t].m_bFree = 1;
            if (t == eGuiBlockState)
                RegisterNextState(); // the GUI has read its last state
            if (t == eGuiBlockDialogs || t == eGuiBlockEvent)
                m_Timers[3].SetTimer(1, 2);
            else if (t >= eGuiBlockCommonLog && t <= eGuiBlockHttpUpdateLog)
                m_Timers[2].SetTimer(1, 2);
        }
    }
    return m_Output.empty() ? eDisableWrite : eWrite;
}

int32_t CGuiConn::Notify_Error() {
    End("Error");
}

void CGuiConn::CloseSoon() {
    m_Timers[0].SetTimer(1, 2);
}

void CGuiConn::OnTimer(int32_t number) {
    switch (number) {
    case 0:
        End(m_pCloseReason ? m_pCloseReason : "OnTimer(0)");
    case 1:
        if (m_Output.size() > m_nOutputStart && QelSocketClockNow() - m_nLastProgress > m_nStallMicros)
            End("Output stalled: the GUI does not read");
        PushState();
        return;
    case 2:
        m_Timers[2].SetTimer(kSecond, 0);
        if (SlotFree(eGuiBlockCommonLog))
            QueueLog(eGuiBlockCommonLog, SendCommonLog(kLogBudget));
        if (SlotFree(eGuiBlockDnsLog))
            QueueLog(eGuiBlockDnsLog, SendDnsLog(kLogBudget));
        if (SlotFree(eGuiBlockFtpLog))
            QueueLog(eGuiBlockFtpLog, SendFtpLog(kLogBudget));
        if (SlotFree(eGuiBlockHttpLog))
            QueueLog(eGuiBlockHttpLog, SendHttpLog(kLogBudget));
        if (SlotFree(eGuiBlockHttpUpdateLog))
            QueueLog(eGuiBlockHttpUpdateLog, SendHttpUpdateLog(kLogBudget));
        return;
    case 3:
        m_Timers[3].Stop();
        if (!SlotFree(eGuiBlockEvent) || !SlotFree(eGuiBlockDialogs)) {
            m_Timers[3].SetTimer(kSecond, 0);
            return;
        }
        EventPass();
        return;
    case 4:
        End("TimeOut(Timer 4)");
    default:
        return;
    }
}

void CGuiConn::QueueLog(uint32_t type, const CQelString& text) {
    if (text.Length() > 0)
        SendBlock(type, std::string(text.View()));
}

std::string CGuiConn::StateDocument(uint32_t sections) const {
    return m_StateDocument(sections);
}

void CGuiConn::PushState() {
    if (!SlotFree(eGuiBlockState))
        return;
    // The GUIs share one build a second of each set of sections.
    const int64_t start = QelSocketClockNow();
    if (m_bDeflateState) {
        // The compressed document takes the state's slot: the next one waits
        // until the GUI has read it, as a plain one does.
        // Enciphered in one pass with the other GUIs' copies where it can.
        uint8_t reg[8];
        m_Send.Register(reg);
        const std::string body = ZtGuiStateCache().GetDeflatedEnciphered(m_StateDocument, m_nStateMask, start,
                                                                         m_nStateTaker, m_Send.Key(), reg);
        if (SendBlock(eGuiBlockStateDeflated, body, true)) {
            m_Slots[eGuiBlockState].m_Position = m_nWritten + (m_Output.size() - m_nOutputStart);
            m_Slots[eGuiBlockState].m_bFree = 0;
        }
        RegisterNextState(); // withdrawn until the GUI has read this one
    } else {
        const std::shared_ptr<const std::string> doc =
            ZtGuiStateCache().Get(m_StateDocument, m_nStateMask, start);
        SendBlock(eGuiBlockState, *doc);
    }
    // A slow build moves the next push a full second past its end.
    if (QelSocketClockNow() - start > kStateSlowMicros)
        m_Timers[1].SetTimer(kSecond, 0);
}

void CGuiConn::EventPass() {
    uint32_t events;
    CQelString dialogs;
    IZtGuiServerHost& host = ZtGuiServerHost();
    {
        CQelGlobalHold hold("CGuiConn::OnTimer()");
        events = m_nPending;
        m_nPending = 0;
        if (host.HasMainObject())
            dialogs = host.DialogsText();
    }
    if (events == 0)
        return;
    if (dialogs.Length() > 0 && SlotFree(eGuiBlockDialogs))
        SendBlock(eGuiBlockDialogs, std::string(dialogs.View()));
    if (events & 0x2000) {
        CQelString relay;
        {
            CQelGlobalHold hold("CGuiConn::OnTimer() - 2");
            if (host.HasMainObject())
                relay = host.RelayStatusText();
        }
        if (relay != m_LastRelayStatus) {
            m_LastRelayStatus = relay;
            if (SlotFree(eGuiBlockWindowData) && relay.Length() > 0)
                SendBlock(eGuiBlockWindowData, std::string(relay.View()));
        }
    }
    CQelXmlDocument doc{CQelString("ZTNotify")};
    CQelXmlElement root = doc.CreateElement("ZTNotify");
    doc.AppendChild(root);
    CQelXmlElement notify = doc.CreateElement("Notify");
    root.AppendChild(notify);
    notify.SetAttribute("value", CQelString::Format("%d", int32_t(events)));
    if (events & 0x100) {
        SendBlock(eGuiBlockStateUpdate, StateDocument(3));
        notify.SetAttribute("eZTAdapterListChanged", "true");
    }
    if (events & 0x200) {
        SendBlock(eGuiBlockStateUpdate, StateDocument(3));
        notify.SetAttribute("eZTRouteChanged", "true");
    }
    if (SlotFree(eGuiBlockEvent))
        SendBlock(eGuiBlockEvent,
                  std::string(doc.Write(-1, CQelString(""), CQelString(" "), CQelString("\n")).View()));
}

void CGuiConn::Notify(uint32_t code, int32_t value) {
    const bool event = (code & kEventBits) && !(code & ~kEventBits);
    if (event)
        m_nPending |= code;
    if (m_nState != kRunning)
        return;
    if (code == 8 && m_ChangedHttp.Find(value) != 0)
        m_ChangedHttp.Add(value, 1);
    if (event) {
        if (!(m_Timers[3].IsEnabled() && m_Timers[3].GetPeriod() <= 1))
            m_Timers[3].SetTimer(1, 2);
    } else if (!(m_Timers[2].IsEnabled() && m_Timers[2].GetPeriod() <= kLogSoon))
        m_Timers[2].SetTimer(kLogSoon, 2);
}

// --- the log streams -------------------------------------------------------

CQelString CGuiConn::SendCommonLog(int32_t budget) {
    int32_t& p = m_LogPositions[0];
    std::vector<CGuiRowAttributes> rows;
    // The list's own lock once per row, the document made from the copies:
    // every log line of the service waits for that lock.
    while (budget > 0) {
        CProtocolListRow copy;
        bool found = false;
        {
            CProtocolListData::CHold hold(g_ProtocolLog);
            ClampPosition(p, g_ProtocolLog);
            // A newest row still open to more text waits until its line ends.
            const int32_t end = g_ProtocolLog.GetRowCount() - (g_ProtocolLog.NewestComplete() ? 0 : 1);
            if (From(p, g_ProtocolLog.GetRowNumberBase()) >= end)
                break;
            if (const CProtocolListRow* r = g_ProtocolLog.Row(p)) {
                copy = *r;
                found = true;
            }
        }
        if (found) {
            rows.push_back(ZtGuiCommonLogRow(p, copy));
            budget -= ZtGuiRowCost(rows.back());
        }
        p++;
    }
    return rows.empty() ? CQelString() : ZtGuiLogDocument("CommonLog", rows);
}

namespace {

// The DNS, FTP and HTTP streams: the list's own lock once per row, the
// document made from the copies; also(number) runs under the global lock
// when the stream keeps state of the connection's (the HTTP rows changed).
template <class List, class Row, class Make, class Also>
CQelString StreamRows(List& list, int32_t& p, int32_t budget, const char* name, const char* holder, Make make,
                      Also also) {
    std::vector<CGuiRowAttributes> rows;
    while (budget > 0) {
        Row copy;
        bool found = false;
        {
            typename List::CHold hold(list);
            ClampPosition(p, list);
            if (From(p, list.GetRowNumberBase()) >= list.GetRowCount())
                break;
            if constexpr (std::is_same_v<Also, std::nullptr_t>) {
                if (const Row* r = list.Row(p)) {
                    copy = *r;
                    found = true;
                }
            }
        }
        // before the copy: a change made after it is announced again
        if constexpr (!std::is_same_v<Also, std::nullptr_t>) {
            {
                CQelGlobalHold hold(holder);
                also(p);
            }
            found = list.CopyRow(p, copy);
        }
        if (found) {
            rows.push_back(make(p, copy));
            budget -= ZtGuiRowCost(rows.back());
        }
        p++;
    }
    return rows.empty() ? CQelString() : ZtGuiLogDocument(name, rows);
}

} // namespace

CQelString CGuiConn::SendDnsLog(int32_t budget) {
    return StreamRows<CDnsLogListData, CDnsLogRow>(g_DnsLog, m_LogPositions[1], budget, "DnsLog",
                                                   "CGuiConn::SendDnsLog()", &ZtGuiDnsLogRow, nullptr);
}

CQelString CGuiConn::SendFtpLog(int32_t budget) {
    return StreamRows<CFtpProtocolListData, CFtpLogRow>(g_FtpLog, m_LogPositions[2], budget, "FtpLog",
                                                        "CGuiConn::SendFtpLog()", &ZtGuiFtpLogRow, nullptr);
}

CQelString CGuiConn::SendHttpLog(int32_t budget) {
    // A row that goes out whole needs no update.
    CQelString text = StreamRows<CHttpProtocolListData, CHttpLogRow>(
        g_HttpLog, m_LogPositions[3], budget, "HttpLog", "CGuiConn::SendHttpLog()", &ZtGuiHttpLogRow,
        [this](int32_t number) { m_ChangedHttp.Remove(number); });
    CQelGlobalHold hold("CGuiConn::SendHttpLog() - 2");
    const int32_t first = g_HttpLog.GetRowNumberBase();
    std::vector<int32_t> gone;
    for (auto it = m_ChangedHttp.Begin(); it.IsValid(); ++it)
        if (From(it.Key(), first) < 0)
            gone.push_back(it.Key());
    for (int32_t n : gone)
        m_ChangedHttp.Remove(n);
    return text;
}

CQelString CGuiConn::SendHttpUpdateLog(int32_t budget) {
    std::vector<CGuiRowAttributes> rows;
    while (budget > 0) {
        std::vector<int32_t> taken;
        {
            CQelGlobalHold hold("CGuiConn::SendHttpUpdateLog()");
            for (auto it = m_ChangedHttp.Begin(); it.IsValid() && int32_t(taken.size()) < kUpdateBatch; ++it)
                taken.push_back(it.Key());
        }
        if (taken.empty())
            break;
        for (int32_t n : taken) {
            if (budget <= 0)
                break;
            {
                CQelGlobalHold hold("CGuiConn::SendHttpUpdateLog() - 2");
                m_ChangedHttp.Remove(n);
            }
            CHttpLogRow copy;
            if (g_HttpLog.CopyRow(n, copy)) {
                rows.push_back(ZtGuiHttpUpdateLogRow(n, copy));
                budget -= ZtGuiRowCost(rows.back());
            }
        }
    }
    return rows.empty() ? CQelString() : ZtGuiLogDocument("HttpUpdateLog", rows);
}
