#pragma once
// CZtHttpsGetThread: the HTTP GET client's HTTPS form, for the update check.
// Like the plain client it fetches one document on a thread of its own and
// then posts notification 12 with the result in the thread; the request goes
// straight to the host (no proxy) through a TLS channel that verifies the
// server's certificate against the system's authorities (or the CA file
// given) and checks that it names the host. When the channel or the check
// fails, m_ResultStatus stays -1 and m_ResultError says why.

#include <cstdint>

#include "foundation/core/QelEvent.h"
#include "foundation/core/QelString.h"
#include "foundation/net/QelHttpGetThread.h"

class CZtHttpsGetThread : public CQelHttpGetThread {
public:
    // host is a name or an address without the port. A failed start raises XVRKSockErr.
    CZtHttpsGetThread(const CQelString& host, int32_t port, const CQelString& path, const CQelString& caFile,
                      int32_t limit);
    // Interrupts the running request (within a second) and waits for the thread.
    ~CZtHttpsGetThread() override;
    int32_t Run() override;

private:
    // Fills the results; false with m_ResultError set when no answer came.
    bool Fetch();

    int32_t m_Port;
    CQelString m_CaFile;
    CQelEvent m_Interrupt{true, false};
};

// Starts an HTTPS GET with a limit of 102400 bytes; null when it cannot start.
CQelHttpGetThread* ZtStartHttpsGet(const CQelString& host, int32_t port, const CQelString& path,
                                   const CQelString& caFile);
