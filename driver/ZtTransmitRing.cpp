#include "driver/ZtTransmitRing.h"

#include <cstring>

#include "platform/Clock.h"
#include "platform/CpuRelax.h"

CZtTransmitRing::CZtTransmitRing() : m_Slots(std::make_unique<CSlot[]>(kSlots)) {
    for (uint32_t i = 0; i < kSlots; ++i)
        m_Slots[i].m_Seq.store(i, std::memory_order_relaxed);
}

bool CZtTransmitRing::TryPush(const uint8_t* frame, uint32_t length, const uint8_t* head, uint8_t* owned,
                              const std::shared_ptr<CZtSegmentPool>* pool) {
    uint64_t pos = m_Tail.load(std::memory_order_relaxed);
    CSlot* slot;
    for (;;) {
        slot = &m_Slots[pos % kSlots];
        int64_t lap = int64_t(slot->m_Seq.load(std::memory_order_acquire) - pos);
        if (lap < 0)
            return false; // the drainer has not freed it yet: full
        if (lap == 0 && m_Tail.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed))
            break;
        if (lap > 0)
            pos = m_Tail.load(std::memory_order_relaxed); // another pusher took it
    }
    if (owned) {
        slot->m_Frame = frame;
        slot->m_Owned = owned;
        slot->m_Pool = *pool;
    } else if (length > ZT_MAX_FRAME) {
        slot->m_Big.assign(frame, frame + length);
    } else {
        memcpy(slot->m_Data, frame, length);
    }
    slot->m_Length = length;
    slot->m_HasHead = head != nullptr;
    if (head)
        memcpy(slot->m_Head, head, kOffloadHeader);
    slot->m_Seq.store(pos + 1, std::memory_order_seq_cst);
    return true;
}

bool CZtTransmitRing::Push(const uint8_t* frame, uint32_t length, const uint8_t* head) {
    if (length > ZT_MAX_FRAME && (!head || length > kMaxSegment))
        return false;
    return PushWaiting(frame, length, head, nullptr, nullptr);
}

bool CZtTransmitRing::PushOwned(const uint8_t* frame, uint32_t length, const uint8_t* head, uint8_t* buffer,
                                const std::shared_ptr<CZtSegmentPool>& pool) {
    if ((length > ZT_MAX_FRAME && (!head || length > kMaxSegment)) ||
        !PushWaiting(frame, length, head, buffer, &pool)) {
        pool->Give(buffer);
        return false;
    }
    return true;
}

bool CZtTransmitRing::PushWaiting(const uint8_t* frame, uint32_t length, const uint8_t* head, uint8_t* owned,
                                  const std::shared_ptr<CZtSegmentPool>* pool) {
    bool pushed = TryPush(frame, length, head, owned, pool);
    if (!pushed) {
        // Full: the drainer is awake (or being woken) and empties it.
        int64_t giveUpAt = PlatformMicroseconds() + kRoomWaitMicroseconds;
        while (!(pushed = TryPush(frame, length, head, owned, pool)) && PlatformMicroseconds() < giveUpAt)
            for (int i = 0; i < 64; ++i)
                PlatformCpuRelax();
    }
    // The slot's publishing store and this load, against the drainer's
    // store of m_Asleep and its look at the slot: one of the two sees the
    // other's store, so a frame never waits for a drainer asleep.
    if (pushed && m_Asleep.load(std::memory_order_seq_cst) && m_Asleep.exchange(false))
        m_Wake.Set();
    return pushed;
}

bool CZtTransmitRing::PrepareSleep() {
    m_Asleep.store(true, std::memory_order_seq_cst);
    if (!HasWaiting())
        return true;
    m_Asleep.store(false, std::memory_order_seq_cst);
    return false;
}

void CZtTransmitRing::Awake() {
    m_Asleep.store(false, std::memory_order_seq_cst);
    m_Wake.Consume();
}
