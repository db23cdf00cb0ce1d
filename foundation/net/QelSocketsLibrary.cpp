#include "foundation/net/QelSocketsLibrary.h"

#include <new>

#include "foundation/net/QelTcpFile.h"
#include "foundation/net/SocketsClock.h"

CQelSocketsLibrary* g_pQelSocketsLibrary = nullptr;

CQelSocketsLibrary::CQelSocketsLibrary(bool) {
    QelSocketsClockStart();
    m_pShaperThread = new CQelShaperThread;
    m_pFileMainThread = new (std::nothrow) CQelTcpFileMainThread(nullptr, true);
    m_bReady = m_pFileMainThread ? 1 : 0;
}

CQelSocketsLibrary::~CQelSocketsLibrary() {
    // the file socket threads are told to stop first, then their main thread goes
    QelStopFileSockThreads();
    delete m_pFileMainThread;
    m_pFileMainThread = nullptr;
    m_pShaperThread->Stop(10000);
    delete m_pShaperThread;
    QelSocketsClockStop();
}
