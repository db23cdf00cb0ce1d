#pragma once
// CQelAfterUnlockCalls<Call>: calls queued while the global lock is held, in
// the order they were queued, and made once the queuing thread lets the lock
// go (QelAfterGlobalUnlock), so that nobody waits on the lock while the call
// works (the driver's calls, for one). One sender at a time keeps the order
// across threads. A thread that lets the lock go while another sends leaves
// its calls to that sender instead of waiting for it: a call may itself
// wait on that thread (the driver's request that first sends the frames a
// packet thread has taken, in their turn), and a sender never returns while
// calls are queued.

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
        QelAfterGlobalUnlock(&SendUnlessSending, this);
    }
    // Makes every queued call now, waiting for a sender at work (the caller
    // does not hold the global lock).
    void SendNow() {
        std::lock_guard<std::mutex> send(m_SendMutex);
        SendQueued();
    }

private:
    // Sends unless another thread does. A thread whose try comes while the
    // sender holds the mutex queued its calls before it, and the sender looks
    // at the queue again after it let the mutex go, so no call is left.
    static void SendUnlessSending(void* self) {
        auto* me = static_cast<CQelAfterUnlockCalls*>(self);
        do {
            std::unique_lock<std::mutex> send(me->m_SendMutex, std::try_to_lock);
            if (!send.owns_lock())
                return;
            me->SendQueued();
        } while (me->AnyQueued());
    }
    // The sender's part: the calls in queue order until none is left.
    void SendQueued() {
        for (;;) {
            std::vector<Call> due;
            {
                std::lock_guard<std::mutex> calls(m_CallsMutex);
                due.swap(m_Calls);
            }
            if (due.empty())
                return;
            for (const Call& c : due)
                m_Send(c);
        }
    }
    bool AnyQueued() {
        std::lock_guard<std::mutex> calls(m_CallsMutex);
        return !m_Calls.empty();
    }

    Send m_Send;
    std::mutex m_CallsMutex; // the queue
    std::vector<Call> m_Calls;
    std::mutex m_SendMutex; // one sender at a time
};
