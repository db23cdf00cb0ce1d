#include "foundation/net/QelHttpGet.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "foundation/core/QelFormat.h"
#include "foundation/core/QelLogging.h"
#include "foundation/core/XVRKError.h"
#include "foundation/net/QelFdSockets.h"
#include "foundation/net/QelHttpGetThread.h"
#include "foundation/net/ZTNotify.h"

namespace {
int32_t g_RecvErrors = 0;
int32_t g_SendErrors = 0;
std::atomic<int64_t> g_IdleMicros{CQelHttpGet::kIdleMicros};

void LogError(const char* text) {
    LogColorPair saved;
    SetLogColor(saved, 1);
    LogPrintf(nullptr, "%s", text);
    RestoreLogColor(saved);
}

CQelHttpGetThread* ThreadOf(CQelFdSockets* set) {
    return set ? dynamic_cast<CQelHttpGetThread*>(set->m_pOwner) : nullptr;
}
} // namespace

CQelString QelHttpGetRequest(const CQelString& host, const CQelString& path, bool direct,
                             const CQelString& extraHeader) {
    if (direct)
        return CQelString::Format("GET %S HTTP/1.1\r\nHost: %S\r\n%SConnection: close\r\n\r\n", path, host,
                                  extraHeader);
    return CQelString::Format("GET http://%S%S HTTP/1.1\r\nHost: %S\r\n%SConnection: close\r\n\r\n", host,
                              path, host, extraHeader);
}

CQelHttpGet::CQelHttpGet(CQelFdSockets* set, const CQelString& host, const CQelString& path,
                         const CQelString& proxy, bool direct, int32_t limit, const CQelString& method,
                         const CQelString& extraHeader)
    : CQelTcpSocket(set), m_Host(host), m_Path(path), m_Proxy(proxy), m_Method(method), m_Limit(limit),
      m_bDirect(direct), m_ExtraHeader(extraHeader) {
    bool toHost = direct || (proxy.Length() == 0);
    m_Request = QelHttpGetRequest(host, path, toHost, extraHeader);
    m_Timer.Attach(set);
    // the time-out covers the connect too: one that never completes ends the attempt
    m_Timer.SetTimer(IdleMicros(), 1);
    set->AddSocket(this, eRead | eWrite | eWatchClose);
    SetFdMode(eRead | eWrite | eWatchClose);
    // the texts may be shared substrings: the log and the resolver read to a zero
    const CQelString hostText = host.Terminated(), proxyText = proxy.Terminated();
    if (toHost) {
        LogPrintf(nullptr, "CQelHttpGet::CQelHttpGet(): connecting to %s...\n", hostText.CStr());
        Connect(hostText.CStr(), 80);
    } else {
        LogPrintf(nullptr, "CQelHttpGet::CQelHttpGet(): connecting to %s through proxy %s...\n",
                  hostText.CStr(), proxyText.CStr());
        Connect(proxyText.CStr(), 8080);
    }
}

CQelHttpGet::~CQelHttpGet() {
    m_Timer.Detach();
    CQelHttpGetThread* thread = ThreadOf(m_pSet);
    if (!thread)
        return;
    CQelGlobalHold hold("CQelHttpGet::~CQelHttpGet()");
    bool current = thread->m_pCurrent == this;
    thread->m_ResultStatus = m_ResultStatus;
    thread->m_ResultHeader = m_HeaderOut;
    thread->m_ResultBody = m_BodyOut;
    if (current)
        thread->m_pCurrent = nullptr;
    // The owner that deletes the thread mid-request waits for no notification.
    if (!current || thread->m_bShutdown || thread->m_bDeleting)
        return;
    if (m_bDirect && thread->m_Proxy.Length() > 0 && m_ResultStatus == -1) {
        // the thread makes the proxy attempt after this pass, without the lock
        thread->m_bProxyDue = true;
        return;
    }
    PostZTNotify(12, CQelString(""));
}

void CQelHttpGet::SetIdleMicros(int64_t micros) {
    g_IdleMicros = micros > 0 ? micros : kIdleMicros;
}

int64_t CQelHttpGet::IdleMicros() {
    return g_IdleMicros.load();
}

int32_t CQelHttpGet::Notify_Connected(uint32_t ip, int32_t port, const char*) {
    LogPrintf(nullptr, "%s\n", CQelString::Format("CQelHttpGet: connected to %I:%d", ip, port).CStr());
    return eWrite | eDisableRead;
}

int32_t CQelHttpGet::Notify_Write() {
    if ((m_Request.Length() == 0))
        return eDisableWrite;
    try {
        for (;;) {
            int32_t len = std::min<int32_t>(m_Request.Length(), 100000);
            if (len <= 0)
                break;
            int32_t n = Send(m_Request.CStr(), len);
            if (n <= 0)
                break;
            m_Request = m_Request.Mid(n);
        }
    } catch (const XVRKError& e) {
        g_SendErrors++;
        LogPrintf(nullptr, "<<<<>>>>>> send err: %s\n", e.GetMsg() ? e.GetMsg() : "");
        throw;
    } catch (...) {
        g_SendErrors++;
        LogPrintf(nullptr, "<<<<>>>>>> send error: catch(...)\n");
        throw;
    }
    m_Timer.SetTimer(IdleMicros(), 1);
    return (m_Request.Length() == 0) ? (eRead | eDisableWrite) : 0;
}

int32_t CQelHttpGet::Notify_Read() {
    m_Timer.SetTimer(IdleMicros(), 1);
    // the calling thread's own, made at its first use: a thread_local array
    // would be static TLS, cleared for every thread the process makes
    constexpr int32_t kBufferSize = 65536;
    thread_local std::unique_ptr<char[]> t_Buffer;
    if (!t_Buffer)
        t_Buffer.reset(new char[kBufferSize]);
    char* buffer = t_Buffer.get();
    int32_t n;
    try {
        n = Recv(buffer, kBufferSize);
    } catch (const XVRKError& e) {
        g_RecvErrors++;
        LogPrintf(nullptr, "<<<<>>>>>> recv err: %s\n", e.GetMsg() ? e.GetMsg() : "");
        throw;
    } catch (...) {
        g_RecvErrors++;
        LogPrintf(nullptr, "<<<<>>>>>> recv error: catch(...)\n");
        throw;
    }
    LogPrintf(nullptr, "CQelHttpGet::Notify_Read(): r = %d\n", n);
    if (IsRecvClosed(n)) {
        int32_t status = -1;
        if (m_Parser.IsComplete(m_HeaderOut, m_BodyOut, status) == 3) {
            m_ResultStatus = status;
            LogPrintf(nullptr, "Possible OK\n");
            RaiseError("Possible OK");
        }
        m_ResultStatus = -1;
        LogPrintf(nullptr, "closing connection\n");
        RaiseError("closing connection");
    }
    if (n == 0)
        return 0;
    int32_t r;
    try {
        r = m_Parser.Parse(m_Method, buffer, n, m_HeaderOut, m_BodyOut, m_Limit, m_ParserStatus);
    } catch (const CQelString& e) {
        LogPrintf(nullptr, "Error: %s\n", e.CStr());
        m_ResultStatus = -1;
        RaiseError("closing connection");
    }
    if (r == 1) {
        m_ResultStatus = m_ParserStatus;
        LogPrintf(nullptr, "OK\n");
        RaiseError("OK");
    }
    return 0;
}

int32_t CQelHttpGet::Notify_Error() {
    XVRKSockErr e("CQelHttpGet::Notify_Error():", nullptr, nullptr, -1, 0);
    LogError(CQelString::Format("%s\n", e.GetMsg() ? e.GetMsg() : "").CStr());
    LogPrintf(nullptr, "\n");
    RaiseError("");
}

void CQelHttpGet::OnTimer(int32_t) {
    LogError("CQelHttpGet::OnTimer(): Time out\n");
    LogPrintf(nullptr, "OnTimer\n");
    RaiseError("OnTimer");
}
