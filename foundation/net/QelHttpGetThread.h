#pragma once
// The HTTP GET client: a thread of its own fetches one document by HTTP/1.1,
// first from the host itself and, when that attempt fails and a proxy is
// set, once more through the proxy. When the GET has ended the results are
// in the thread and notification 12 goes to the main object.
//
// The time-out runs from the connect on: 60 s without connecting, sending or
// receiving end the attempt. The proxy attempt is made by the GET thread
// between its wait cycles, outside the global lock, since it resolves a name
// and connects.

#include <cstdint>

#include "foundation/core/QelString.h"
#include "foundation/net/QelHttpGet.h"
#include "foundation/net/QelSockThread.h"

class CQelHttpGetThread : public CQelSockThread {
public:
    // Stores the request and starts the thread; a failed start raises XVRKSockErr.
    CQelHttpGetThread(const CQelString& host, const CQelString& path, const CQelString& proxy, int32_t limit,
                      const CQelString& method);
    // Wakes the thread with its shutdown command, which ends the running
    // attempt without a notification, then stops it (up to 10000 ms) before
    // the results are released.
    ~CQelHttpGetThread() override;
    int32_t Run() override;
    // Makes the proxy attempt that an ended direct attempt left due, then
    // serves the sockets.
    bool Pass() override;

    CQelString m_Host, m_Path, m_Proxy;
    int32_t m_Limit;
    CQelString m_Method;
    CQelHttpGet* m_pCurrent = nullptr;
    bool m_bProxyDue = false; // under the global lock, like m_pCurrent
    bool m_bDeleting = false; // the owner deletes the thread: the GET ends unnotified
    // Read by the owner after notification 12.
    int32_t m_ResultStatus = -1;
    CQelString m_ResultHeader;
    CQelString m_ResultBody;
    // Why the GET got no answer, when a derived client knows (empty otherwise).
    CQelString m_ResultError;

protected:
    // Stores the request without starting the thread: a derived client with
    // a Run of its own starts it once it is built.
    struct SNoStart {};
    CQelHttpGetThread(const CQelString& host, const CQelString& path, const CQelString& proxy, int32_t limit,
                      const CQelString& method, SNoStart);
};

// Starts a GET with a limit of 102400 bytes; null when it cannot start.
CQelHttpGetThread* StartHttpGet(const CQelString& host, const CQelString& path, const CQelString& proxy);
