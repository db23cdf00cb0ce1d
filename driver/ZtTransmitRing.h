#pragma once
// Frames on their way out of one binding, handed over by a thread that
// decided them (the hosted driver's consumer) to the binding's lower frame
// thread, which makes the system calls: its batches of TAP writes for frames
// going up and of sendmmsg for frames going down. The deciding thread then
// only copies; the kernel's work for the frames (for one written to a
// TAP, the host stack's whole receive path) runs on the frame threads.
//
// Any number of threads push (under a mutex); only the frame thread drains.
// The wake event is set when a push finds the ring empty, and the drain
// looks again after each round, so no frame waits for a later push.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "driver/ZeltraneIoctl.h"
#include "platform/Event.h"

class CZtTransmitRing {
public:
    static constexpr uint32_t kSlots = 1024;

    CZtTransmitRing();
    // Copies the frame in; false when the ring is full (the frame is lost).
    bool Push(const uint8_t* frame, uint32_t length, bool up);
    // Hands every waiting frame to each(frame, length, up) on the calling
    // thread, oldest first, until the ring is empty.
    template <typename FEach> void Drain(FEach each);
    // Readable while frames wait.
    int WakeFd() const { return m_Wake.Fd(); }
    // Whether frames wait, without a system call.
    bool HasWaiting() const { return m_Waiting.load(std::memory_order_acquire); }

private:
    struct CSlot {
        uint32_t m_Length;
        bool m_Up;
        uint8_t m_Data[ZT_MAX_FRAME];
    };
    std::unique_ptr<CSlot[]> m_Slots;
    std::mutex m_Mutex;
    uint64_t m_Head = 0;                // mutex; the next slot to drain
    uint64_t m_Tail = 0;                // mutex; the next slot to fill
    std::atomic<bool> m_Waiting{false}; // m_Head != m_Tail, written under the mutex
    CPlatformEvent m_Wake{false, false};
};

template <typename FEach> void CZtTransmitRing::Drain(FEach each) {
    m_Wake.Consume();
    for (;;) {
        uint64_t head, tail;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            head = m_Head, tail = m_Tail;
        }
        if (head == tail)
            return;
        // Slots between head and tail are the drainer's until head moves.
        for (uint64_t i = head; i < tail; ++i) {
            CSlot& slot = m_Slots[i % kSlots];
            each(slot.m_Data, slot.m_Length, slot.m_Up);
        }
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Head = tail;
        m_Waiting.store(m_Head != m_Tail, std::memory_order_release);
    }
}
