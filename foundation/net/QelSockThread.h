#pragma once
// A thread that owns one socket set and serves it in wait cycles until it
// has nothing left to serve. Threads form a tree: a finished child posts
// command 1 to its parent, which reaps it. Other threads reach a socket
// thread only through its command queue and its wake event.

#include <atomic>
#include <cstdint>

#include "foundation/core/QelDList.h"
#include "foundation/core/QelEvent.h"
#include "foundation/net/QelFdSockets.h"
#include "foundation/net/QelThread.h"

class CQelSockThread : public CQelThread {
public:
    struct SCmd : CQelDLink {
        int32_t m_nCode = 0;
        CQelSockThread* m_pThread = nullptr;
        int64_t m_nValue = 0;
    };

    explicit CQelSockThread(CQelSockThread* parent = nullptr);
    ~CQelSockThread() override;

    int32_t Run() override;
    virtual CQelSockThread* NewThread();
    virtual void Hook() {}
    virtual void Shutdown(SCmd* cmd);
    virtual void Loop();
    virtual bool Pass();
    // Runs Loop and answers the thread's exit code for how it ended: 0 normally,
    // 1 a text, 2 an XVRKError, 3 anything else, 4 the stop request.
    int32_t RunLoop();

    void PostCommand(SCmd* cmd);
    void PostCommand(int32_t code, CQelSockThread* thread, int64_t value);
    void Wake() { m_WakeEvent.Set(); }
    void ResetWake() { m_WakeEvent.Reset(); }
    int WakeFd() { return m_WakeEvent.GetHandle()->Fd(); }
    int32_t IncKeepRunning();
    int32_t DecKeepRunning();
    CQelFdSockets* GetSockets() { return m_pSockets; }
    int32_t GetNumber() const { return m_nNumber; }

    // Under the global lock; the counts are read without it too, so that a
    // pass with no command takes no lock.
    CQelDList<SCmd> m_Commands;
    CQelDList<CQelThread> m_Children;
    std::atomic<int32_t> m_nCommandsWaiting{0};
    std::atomic<int32_t> m_nKeepRunning{0};
    std::atomic<int32_t> m_nChildren{0}; // the length of m_Children
    uint8_t m_bShutdown = 0;
    CQelEvent m_WakeEvent{true, false};
    CQelSockThread* m_pParent;
    CQelFdSockets* m_pSockets = nullptr;
    int32_t m_nNumber = 0;
};
