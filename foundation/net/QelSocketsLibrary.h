#pragma once
// The process-wide sockets library object: every program that uses socket
// threads builds one at start-up. It starts the library lock and clock that
// socket timers run on and the shaper thread; its destructor stops them in
// the reverse order. There is no socket subsystem to start on this system,
// so the library is ready once the TCP file main thread is made.

#include <cstdint>

#include "foundation/net/QelShaperThread.h"

class CQelTcpFileMainThread;

class CQelSocketsLibrary {
public:
    // The throw flag is kept for callers that ask for start-up failures to be
    // raised; building the library cannot fail here.
    explicit CQelSocketsLibrary(bool throwOnFailure = true);
    ~CQelSocketsLibrary();
    CQelSocketsLibrary(const CQelSocketsLibrary&) = delete;
    CQelSocketsLibrary& operator=(const CQelSocketsLibrary&) = delete;

    bool IsReady() const { return m_bReady != 0; }
    CQelShaperThread& ShaperThread() { return *m_pShaperThread; }
    CQelTcpFileMainThread* FileMainThread() const { return m_pFileMainThread; }

private:
    uint8_t m_bReady = 0;
    CQelShaperThread* m_pShaperThread = nullptr;
    CQelTcpFileMainThread* m_pFileMainThread = nullptr;
};

// Set by the program's start-up after it built the library, cleared after it
// is destroyed; null without one.
extern CQelSocketsLibrary* g_pQelSocketsLibrary;
