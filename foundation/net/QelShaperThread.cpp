#include "foundation/net/QelShaperThread.h"

#include "foundation/net/QelSocket.h"
#include "platform/Clock.h"
#include "platform/Thread.h"

CQelShaperThread::CQelShaperThread() {
    Start();
}

CQelShaperThread::~CQelShaperThread() {
    Stop(10000);
    StopAndWait();
    CQelGlobalHold hold("CQelShaperThread::~CQelShaperThread()");
    PurgeShapers();
}

int32_t CQelShaperThread::Run() {
    PlatformSetThreadName(0, "CQelShaperThread");
    uint32_t t = PlatformTickCount();
    for (;;) {
        Sleep(int32_t(GridWait(t, PlatformTickCount())));
        t += 200;
        CQelGlobalHold hold("CQelShaperThread::Run()");
        Tick();
    }
}
