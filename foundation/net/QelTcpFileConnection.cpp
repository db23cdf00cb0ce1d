#include "foundation/net/QelTcpFileConnection.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/core/XVRKError.h"
#include "foundation/net/QelFdSockets.h"
#include "foundation/net/QelTcpFile.h"
#include "platform/LastError.h"

namespace {
constexpr int32_t kPeerClosedCode = 9999;
constexpr int32_t kWatchCloseOnly = eWatchClose | eDisableRead | eDisableWrite;

// A total time-out with bit 31 set (other than -1) ends the receive at its first data.
bool FirstData(int32_t total) {
    return total != -1 && (uint32_t(total) & 0x80000000u) != 0;
}
} // namespace

CQelTcpFileConnection::CQelTcpFileConnection(CQelFdSockets* set, const CQelString& host, int32_t port,
                                             CQelTcpFile* file)
    : CQelTcpSocket(set), m_pFile(file) {
    AttachTimers(false);
    // the host may be a shared substring: the name and the resolver read to a zero
    const CQelString name = host.Terminated();
    m_Name = CQelString::Format("Connection to %s", name.CStr());
    Register();
    {
        CQelGlobalHold hold("CQelTcpFileConnection::CQelTcpFileConnection()");
        RearmInterrupt();
    }
    Connect(name.CStr(), port);
}

CQelTcpFileConnection::CQelTcpFileConnection(CQelFdSockets* set, int handle, CQelTcpFile* file)
    : CQelTcpSocket(set), m_pFile(file) {
    AttachTimers(true);
    m_Name = "Connection";
    Register();
    SetFdMode(kWatchCloseOnly);
    SetSocket(handle);
    SetFdMode(kWatchCloseOnly);
    try {
        GetAddresses(&m_LocalIp, &m_LocalPort, &m_PeerIp, &m_PeerPort);
        m_Name =
            CQelString::Format("Connection from %I:%d-->%I:%d", m_PeerIp, m_PeerPort, m_LocalIp, m_LocalPort);
    } catch (const XVRKError&) {
    }
    {
        CQelGlobalHold hold("CQelTcpFileConnection::CQelTcpFileConnection()");
        RearmInterrupt();
    }
    m_T2.SetTimer(1, 2);
}

CQelTcpFileConnection::~CQelTcpFileConnection() {
    CQelGlobalHold hold("CQelTcpFileConnection::~CQelTcpFileConnection()");
    if (m_pFile) {
        m_pFile->m_Flags |= eTcpFileGone;
        m_pFile->m_Conn = nullptr;
        m_pFile->m_Event.Set();
        m_pFile = nullptr;
    }
}

void CQelTcpFileConnection::AttachTimers(bool withAcceptTimer) {
    for (Timer* t : {&m_T0, &m_T1, &m_T11, &m_T3, &m_T4, &m_T33, &m_T44, &m_T8})
        t->Attach(m_pSet);
    if (withAcceptTimer)
        m_T2.Attach(m_pSet);
}

void CQelTcpFileConnection::DiagnosticHook(const char* text, int32_t flag) {
    std::string line(text ? text : "");
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    m_Trace += CQelString::Format("\r\n%s, Flag = 0x%x, m_flg1 = %d", line.c_str(), flag, m_flg1);
}

void CQelTcpFileConnection::ReportConnected() {
    try {
        GetAddresses(&m_LocalIp, &m_LocalPort, &m_PeerIp, &m_PeerPort);
    } catch (const XVRKError&) {
    }
    CQelGlobalHold hold("CQelTcpFileConnection::ReportConnected()");
    if (!m_pFile)
        return;
    m_pFile->m_LocalIp = m_LocalIp;
    m_pFile->m_PeerIp = m_PeerIp;
    m_pFile->m_LocalPort = uint16_t(m_LocalPort);
    m_pFile->m_PeerPort = uint16_t(m_PeerPort);
    m_pFile->m_Flags |= eTcpFileConnected;
    m_pFile->m_Event.Set();
}

int32_t CQelTcpFileConnection::Notify_Connected(uint32_t, int32_t, const char*) {
    ReportConnected();
    m_flg1 = 1;
    return kWatchCloseOnly;
}

int32_t CQelTcpFileConnection::Notify_Accepted(uint32_t, int32_t) {
    ReportConnected();
    return kWatchCloseOnly;
}

bool CQelTcpFileConnection::StartRecv(char* dest, int32_t wanted, int32_t total, int32_t idle) {
    CQelGlobalHold hold("CQelTcpFileConnection::StartRecv()");
    RearmInterrupt();
    if (m_Ops & 0x1)
        return false;
    m_pDest = dest;
    m_nWanted = wanted;
    m_nReceived = 0;
    m_RecvTotal = total;
    m_RecvIdle = idle;
    m_Ops |= 0x1;
    m_T3.Stop();
    m_T1.SetTimer(1, 2);
    return true;
}

bool CQelTcpFileConnection::StartSend(const std::string& text, int32_t total, int32_t idle) {
    CQelGlobalHold hold("CQelTcpFileConnection::StartSend()");
    RearmInterrupt();
    m_SendBuf += text;
    m_SendTotal = total;
    m_SendIdle = idle;
    m_Ops |= 0x2;
    m_nToSend = int32_t(m_SendBuf.size());
    m_T4.Stop();
    m_T11.SetTimer(1, 2);
    return true;
}

void CQelTcpFileConnection::RearmInterrupt() {
    if (m_pFile && m_pFile->m_InterruptEvent) {
        int64_t period = int64_t(std::max(m_pFile->m_InterruptPeriod, 1)) * 1000;
        if (!m_T8.IsEnabled() || m_T8.GetPeriod() != period)
            m_T8.SetTimer(period, 1);
    } else {
        m_T8.Stop();
    }
}

void CQelTcpFileConnection::OnTimer(int32_t number) {
    switch (number) {
    case 0:
        RaiseError("OnTimer(0)");
    case 1:
        m_T1.Stop();
        if (!(m_Ops & 0x1))
            return;
        if (m_nWanted == 0) {
            EndOperation(1, false);
            return;
        }
        if (m_RecvTotal != -1 && m_RecvTotal != -2)
            Arm(m_T3, m_RecvTotal & 0x7fffffff);
        if (m_RecvIdle != -1)
            Arm(m_T33, m_RecvIdle);
        m_flg1 = 2;
        SetFdMode(eRead);
        return;
    case 11:
        m_T11.Stop();
        if (!(m_Ops & 0x2))
            return;
        if (m_SendBuf.empty()) {
            EndOperation(0, false);
            return;
        }
        if (m_SendTotal != -1 && m_SendTotal != -2)
            Arm(m_T4, m_SendTotal);
        if (m_SendIdle != -1)
            Arm(m_T44, m_SendIdle);
        SetFdMode(eWrite);
        return;
    case 2:
        m_T2.Stop();
        SetFdMode(Notify_Accepted(0, 0));
        return;
    case 3:
    case 33:
        m_T3.Stop();
        m_T33.Stop();
        if (m_Ops & 0x1)
            EndOperation(1, number == 33);
        return;
    case 4:
    case 44:
        m_T4.Stop();
        m_T44.Stop();
        if (m_Ops & 0x2)
            EndOperation(0, number == 44);
        return;
    case 8:
        InterruptCheck();
        return;
    default:
        return;
    }
}

void CQelTcpFileConnection::EndOperation(int32_t which, bool idle) {
    CQelGlobalHold hold("CQelTcpFileConnection::EndOperation()");
    bool send = which == 0 || (which < 0 && (m_Ops & 0x2));
    if (send) {
        m_SendBuf.clear(); // unsent bytes are dropped
        m_T4.Stop();
        m_T44.Stop();
        if (m_pFile) {
            m_pFile->m_SentCount += m_nSent;
            m_pFile->m_Flags |= eTcpFileOpDone | eTcpFileSendDone | (idle ? uint32_t(eTcpFileSendIdle) : 0u);
            m_pFile->m_Event.Set();
        }
        m_nSent = m_nToSend = 0;
        m_Ops &= ~0x2u;
        SetFdMode(eDisableWrite);
        return;
    }
    m_T3.Stop();
    m_T33.Stop();
    if (m_pFile) {
        m_pFile->m_RecvCount += m_nReceived;
        m_pFile->m_Flags |= eTcpFileOpDone | eTcpFileRecvDone | (idle ? uint32_t(eTcpFileRecvIdle) : 0u);
        m_pFile->m_Event.Set();
    }
    m_nReceived = m_nWanted = 0;
    m_Ops &= ~0x1u;
    SetFdMode(eDisableRead);
}

// The peer closed: every running operation ends, so that the caller gets the
// bytes a receive collected even while a send was running too.
void CQelTcpFileConnection::EndOnPeerClose(const char* place) {
    {
        CQelGlobalHold hold("CQelTcpFileConnection::EndOnPeerClose()");
        if (m_Ops & 0x2)
            EndOperation(0, false);
        if (m_Ops & 0x1)
            EndOperation(1, false);
        if (m_pFile) {
            m_pFile->m_Flags |= eTcpFilePeerClosed;
            m_pFile->m_Event.Set();
        }
    }
    RaiseError(place);
}

int32_t CQelTcpFileConnection::Notify_Read() {
    if (!(m_Ops & 0x1) || !m_pDest)
        return eDisableRead;
    static thread_local std::vector<char> buffer(131072);
    int32_t missing = std::min<int32_t>(m_nWanted - m_nReceived, int32_t(buffer.size()));
    int32_t n = Recv(buffer.data(), missing);
    if (IsRecvClosed(n))
        EndOnPeerClose("Close");
    if (n > 0) {
        m_nRecvTotal += n;
        {
            CQelGlobalHold hold("CQelTcpFileConnection::Notify_Read()");
            std::memcpy(m_pDest + m_nReceived, buffer.data(), size_t(n));
            m_nReceived += n;
        }
        if (m_RecvIdle != -1)
            m_T33.SetTimer(int64_t(m_RecvIdle) * 1000, 0);
    }
    bool allHere = m_nReceived >= m_nWanted;
    if (!allHere && (!FirstData(m_RecvTotal) || m_nReceived == 0)) {
        InterruptCheck();
        return eRead;
    }
    EndOperation(1, false);
    return eDisableRead;
}

int32_t CQelTcpFileConnection::Notify_Write() {
    for (;;) {
        std::vector<char> part;
        {
            CQelGlobalHold hold("CQelTcpFileConnection::Notify_Write()");
            size_t from = std::min(m_SendBuf.size(), size_t(m_nSent));
            size_t len = std::min<size_t>(m_SendBuf.size() - from, 1048576);
            part.assign(m_SendBuf.begin() + long(from), m_SendBuf.begin() + long(from + len));
        }
        if (part.empty()) {
            EndOperation(0, false);
            return eDisableWrite;
        }
        int32_t n = Send(part.data(), int32_t(part.size()));
        if (n > 0) {
            m_nSentTotal += n;
            {
                CQelGlobalHold hold("CQelTcpFileConnection::Notify_Write()");
                m_nSent += n;
            }
            if (m_SendIdle != -1)
                m_T44.SetTimer(int64_t(m_SendIdle) * 1000, 0);
        }
        InterruptCheck();
        if (n <= 0)
            break;
    }
    CQelGlobalHold hold("CQelTcpFileConnection::Notify_Write()");
    return size_t(m_nSent) < m_SendBuf.size() ? eWrite : eDisableWrite;
}

int32_t CQelTcpFileConnection::Notify_Error() {
    // A peer that closed is no error, whether or not an operation was running.
    if (PlatformWsaGetLastError() == kPeerClosedCode)
        EndOnPeerClose("Connection is closed");
    {
        CQelGlobalHold hold("CQelTcpFileConnection::Notify_Error()");
        if (m_pFile)
            m_pFile->FailOperation(XVRKSockErr("TCP:Notify_Error()", nullptr, nullptr, -1, 0));
    }
    RaiseError("Error");
}

void CQelTcpFileConnection::InterruptCheck() {
    bool interrupted = false;
    {
        CQelGlobalHold hold("CQelTcpFileConnection::InterruptCheck()");
        interrupted = m_pFile && m_pFile->FailIfInterrupted("CQelTcpFileConnection");
    }
    if (interrupted)
        RaiseError("Interrupt event");
}
