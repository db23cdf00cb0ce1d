#include "foundation/net/QelSocketsLibrary.h"

#include "foundation/net/SocketsClock.h"

CQelSocketsLibrary* g_pQelSocketsLibrary = nullptr;

CQelSocketsLibrary::CQelSocketsLibrary(bool) {
    QelSocketsClockStart();
    m_pShaperThread = new CQelShaperThread;
    m_bReady = 1;
}

CQelSocketsLibrary::~CQelSocketsLibrary() {
    m_pShaperThread->Stop(10000);
    delete m_pShaperThread;
    QelSocketsClockStop();
}
