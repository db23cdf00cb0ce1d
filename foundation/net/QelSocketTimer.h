#pragma once
// Periodic timers that fire in the socket thread of the set they are attached
// to, after its wait and between the sockets it serves (never inside a
// socket's notification), so their handlers need no lock against the sockets
// of that thread. Times are microseconds on the sockets library clock.
//
// Any thread may arm, stop, attach or detach a timer (a file's caller arms
// and stops its connection's timers from its own thread): every field of a
// timer, the set's timer list and its due-time queue are read and written
// only under the library lock, which the serving thread takes for each look
// at its queue, so a change from another thread takes effect at once and in
// the order it was made. The armed flag is also kept atomic, so that
// IsEnabled needs no lock. Handlers run outside the lock.

#include <atomic>
#include <cstdint>

#include "foundation/core/QelDList.h"

class CQelSocketTimer;

// The due-time queue of one set: a binary min-heap kept level by level (level k
// holds 2^k places); every node knows its position, so any node can be removed.
// Removed nodes wait on the queue's own spare list for the next insert: a
// timer re-armed on every event then allocates nothing (the queue is used
// under the sockets library lock, so the list needs no lock of its own).
class CQelSockTimerQueue {
public:
    struct Node {
        int64_t m_Key;
        int32_t m_Level;
        int64_t m_Index;
        CQelSocketTimer* m_Timer;
        Node* m_pNextSpare = nullptr;
    };

    CQelSockTimerQueue() = default;
    ~CQelSockTimerQueue() { Clear(); }
    CQelSockTimerQueue(const CQelSockTimerQueue&) = delete;
    CQelSockTimerQueue& operator=(const CQelSockTimerQueue&) = delete;

    // Throws the text "new [] error" when a level cannot be allocated.
    Node* Insert(int64_t key, CQelSocketTimer* timer);
    bool PopMin(int64_t* key, CQelSocketTimer** timer);
    void Remove(Node* node);
    void Clear();
    const Node* Top() const { return m_nCount > 0 ? m_Levels[0][0] : nullptr; }
    // The key of the top node (INT64_MAX when empty), readable without the
    // lock: the serving thread looks at it between sockets.
    int64_t TopKey() const { return m_nTopKey.load(std::memory_order_acquire); }
    int64_t GetCount() const { return m_nCount; }
    // Prints "Checked error: [level][index]" for the first node below its
    // parent and answers false; a correct queue answers true silently.
    bool CheckOrder() const;

private:
    Node*& At(int32_t level, int64_t index) const { return m_Levels[level][index]; }
    void Place(Node* node, int32_t level, int64_t index);
    void SiftUp(Node* node);
    void SiftDown(Node* node);
    // Position of the last node.
    void LastPosition(int32_t* level, int64_t* index) const;
    void PublishTop();

    int64_t m_nCount = 0;
    Node** m_Levels[64] = {};
    int32_t m_nTopLevel = 0;   // the level that receives the next node
    int64_t m_nInTopLevel = 0; // nodes already in that level
    std::atomic<int64_t> m_nTopKey{INT64_MAX};
    Node* m_pSpare = nullptr;
};

// What a timer is attached to: the timer list and due-time queue of a socket
// set, with the wake of the thread that serves it.
class CQelSocketTimers {
public:
    CQelSocketTimers() = default;
    // Detaches every timer still attached and empties the queue.
    virtual ~CQelSocketTimers();
    CQelSocketTimers(const CQelSocketTimers&) = delete;
    CQelSocketTimers& operator=(const CQelSocketTimers&) = delete;

    // Wakes the thread that serves the timers so it recomputes its time-out.
    virtual void WakeOwner() {}

    // The wait's time-out in microseconds: the default, lowered to the time
    // until the next armed timer plus 998 (a millisecond wait then ends after
    // the due time, not before it).
    int64_t TimeoutMicros(int64_t defaultMicros);
    // Whether a timer may be due at now: a look without the lock, which a
    // disarmed timer's node may answer true for (RunDue then drops it).
    bool AnyDue(int64_t now) const { return m_Queue.TopKey() <= now + 1; }
    // Fires every due timer once; handler exceptions are dropped.
    void RunDue();

    CQelDList<CQelSocketTimer> m_Timers;
    CQelSockTimerQueue m_Queue;
};

class CQelSocketTimer : public CQelDLink {
public:
    explicit CQelSocketTimer(int64_t period = 0) : m_nPeriod(period) {}
    virtual ~CQelSocketTimer() { Detach(); }
    CQelSocketTimer(const CQelSocketTimer&) = delete;
    CQelSocketTimer& operator=(const CQelSocketTimer&) = delete;

    virtual void OnTimer() = 0;

    // Both leave the timer disarmed: it is armed again by SetTimer.
    void Attach(CQelSocketTimers* set);
    void Detach();
    // Period 0 keeps the present one; a period of 0 or less disarms. Wake mode
    // 0 never wakes, 1 wakes when the timer was disarmed or is shortened, 2
    // always wakes.
    void SetTimer(int64_t period, int32_t wakeMode);
    int64_t GetPeriod() const;
    bool IsEnabled() const { return m_bArmed.load(std::memory_order_relaxed) != 0; }
    // Disarms; the queue node is dropped later by the set.
    void Stop();
    CQelSocketTimers* GetSet() const;
    int64_t GetDueTime() const;

private:
    friend class CQelSocketTimers;
    // Advances the due time for a firing at t; false when t is before it.
    bool Advance(int64_t t);
    void Requeue();

    void SetArmed(bool armed) { m_bArmed.store(armed ? 1 : 0, std::memory_order_relaxed); }
    void DetachLocked();

    std::atomic<uint8_t> m_bArmed{0};
    int64_t m_nPeriod;
    CQelSocketTimers* m_pSet = nullptr;
    int64_t m_nDue = -1;
    CQelSockTimerQueue::Node* m_pNode = nullptr;
};

// A timer that calls its owner's OnTimer(number), for owners with several timers.
template <class Owner> class CQelSockTimerT : public CQelSocketTimer {
public:
    CQelSockTimerT(Owner* owner = nullptr, int32_t number = 0, int64_t period = 0)
        : CQelSocketTimer(period), m_pOwner(owner), m_nNumber(number) {}
    void OnTimer() override {
        if (m_pOwner)
            m_pOwner->OnTimer(m_nNumber);
    }
    Owner* m_pOwner;
    int32_t m_nNumber;
};
