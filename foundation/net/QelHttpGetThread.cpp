#include "foundation/net/QelHttpGetThread.h"

#include "foundation/core/XVRKError.h"
#include "foundation/net/ZTNotify.h"
#include "platform/Thread.h"

CQelHttpGetThread::CQelHttpGetThread(const CQelString& host, const CQelString& path, const CQelString& proxy,
                                     int32_t limit, const CQelString& method)
    : CQelSockThread(nullptr), m_Host(host), m_Path(path), m_Proxy(proxy), m_Limit(limit), m_Method(method) {
    if (!Start())
        throw XVRKSockErr("CQelHttpGetThread: can't start thread", nullptr, nullptr, -1, 0);
}

CQelHttpGetThread::CQelHttpGetThread(const CQelString& host, const CQelString& path, const CQelString& proxy,
                                     int32_t limit, const CQelString& method, SNoStart)
    : CQelSockThread(nullptr), m_Host(host), m_Path(path), m_Proxy(proxy), m_Limit(limit), m_Method(method) {}

CQelHttpGetThread::~CQelHttpGetThread() {
    // The thread waits on its sockets, not on the stop event: its shutdown
    // command wakes it and ends the running attempt.
    {
        CQelGlobalHold hold("CQelHttpGetThread::~CQelHttpGetThread()");
        m_bDeleting = true; // no proxy attempt starts from now on
    }
    PostCommand(-1, this, 0);
    Stop(10000);
    StopAndWait();
    // a connection that is still handing over holds the lock
    CQelGlobalHold hold("CQelHttpGetThread::~CQelHttpGetThread()");
}

int32_t CQelHttpGetThread::Run() {
    PlatformSetThreadName(0, "CQelHttpGetThread");
    CQelHttpGet* first = nullptr;
    bool viaProxy = false;
    try {
        first = new CQelHttpGet(GetSockets(), m_Host, m_Path, m_Proxy, true, m_Limit, m_Method,
                                kQelHttpGetExtraHeader);
    } catch (XVRKSockErr& e) {
        e.ResetSock(); // the half-made socket is gone with its constructor
        viaProxy = (m_Proxy.Length() > 0);
    } catch (...) {
    }
    if (viaProxy) {
        try {
            first = new CQelHttpGet(GetSockets(), m_Host, m_Path, m_Proxy, false, m_Limit, m_Method,
                                    kQelHttpGetExtraHeader);
        } catch (XVRKSockErr& e) {
            e.ResetSock();
        } catch (...) {
        }
    }
    {
        CQelGlobalHold hold("CQelHttpGetThread::Run()");
        m_pCurrent = first;
    }
    if (!first)
        PostZTNotify(12, CQelString(""));
    return RunLoop();
}

bool CQelHttpGetThread::Pass() {
    bool due;
    {
        CQelGlobalHold hold("CQelHttpGetThread::Pass()");
        due = m_bProxyDue && !m_bShutdown && !m_bDeleting;
        m_bProxyDue = false;
    }
    if (!due)
        return CQelSockThread::Pass();
    CQelHttpGet* next = nullptr;
    try {
        next = new CQelHttpGet(GetSockets(), m_Host, m_Path, m_Proxy, false, m_Limit, m_Method,
                               kQelHttpGetExtraHeader);
    } catch (XVRKSockErr& e) {
        e.ResetSock();
    } catch (...) {
    }
    {
        CQelGlobalHold hold("CQelHttpGetThread::Pass()");
        m_pCurrent = next;
    }
    // Without the proxy attempt the GET ends with the direct attempt's result.
    if (!next)
        PostZTNotify(12, CQelString(""));
    return CQelSockThread::Pass();
}

CQelHttpGetThread* StartHttpGet(const CQelString& host, const CQelString& path, const CQelString& proxy) {
    try {
        return new CQelHttpGetThread(host, path, proxy, 102400, "GET");
    } catch (...) {
        return nullptr;
    }
}
