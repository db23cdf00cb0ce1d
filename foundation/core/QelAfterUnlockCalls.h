#pragma once
// CQelAfterUnlockCalls<Call>: calls queued while the global lock is held, in
// the order they were queued, and made once the queuing thread lets the lock
// go (QelAfterGlobalUnlock), so that nobody waits on the lock while the call
// works (the driver's calls, for one). One sender at a time keeps the order
// across threads.

#include <mutex>
#include <vector>

#include "foundation/core/QelWin32Lock.h"

template <class Call> class CQelAfterUnlockCalls {
public:
    using Send = void (*)(const Call& call);
    explicit CQelAfterUnlockCalls(Send send) : m_Send(send) {}

    void Queue(const Call& call) {
        {
            std::lock_guard<std::mutex> calls(m_CallsMutex);
            m_Calls.push_back(call);
        }
        QelAfterGlobalUnlock(&SendAll, this);
    }
    // Makes every queued call now (the caller does not hold the global lock).
    void SendNow() { SendAll(this); }

private:
    static void SendAll(void* self) {
        auto* me = static_cast<CQelAfterUnlockCalls*>(self);
        std::lock_guard<std::mutex> send(me->m_SendMutex);
        for (;;) {
            std::vector<Call> due;
            {
                std::lock_guard<std::mutex> calls(me->m_CallsMutex);
                due.swap(me->m_Calls);
            }
            if (due.empty())
                return;
            for (const Call& c : due)
                me->m_Send(c);
        }
    }

    Send m_Send;
    std::mutex m_CallsMutex; // the queue
    std::vector<Call> m_Calls;
    std::mutex m_SendMutex; // one sender at a time
};
