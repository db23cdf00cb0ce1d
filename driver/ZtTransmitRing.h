#pragma once
// Frames on their way out of one binding in one direction, handed over by
// the threads that decided them (the frame threads, the hosted driver's
// consumer) to the binding's transmit thread for that direction, which
// makes the system calls: batches of TAP writes for frames going up, of
// sendmmsg for frames going down. The kernel's work for a frame sent (for
// one written to a TAP, the host stack's whole receive path; for one sent
// down a veth, the peer's) then runs on the transmit thread, beside the
// reading and deciding of the next frames.
//
// Any number of threads push, without a lock: a pusher claims the next slot
// and publishes it when filled; only the transmit thread drains, in slot
// order. The drainer says when it goes to sleep (PrepareSleep); a push then
// sets the wake event, so a busy drainer costs its pushers no system call
// and no frame waits for a later push.

#include <atomic>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "driver/ZeltraneIoctl.h"
#include "driver/ZtSegmentPool.h"
#include "platform/Event.h"

class CZtTransmitRing {
public:
    static constexpr uint32_t kSlots = 1024;
    // How long a push waits for room before it gives the frame up.
    static constexpr int64_t kRoomWaitMicroseconds = 20000;

    CZtTransmitRing();
    // Copies the frame in. A full ring is waited on for up to
    // kRoomWaitMicroseconds, which holds the pusher back to the drainer's
    // pace instead of losing frames; false when the ring stays full that
    // long or the frame is too long for a slot (the frame is lost).
    // head: the frame's offload header (kOffloadHeader bytes, an edge's
    // virtio-net header), kept with it; with one, a segment longer than a
    // slot goes in a buffer of the slot's own.
    static constexpr uint32_t kOffloadHeader = 10;
    static constexpr uint32_t kMaxSegment = 65535 + 14 + 4;
    bool Push(const uint8_t* frame, uint32_t length, const uint8_t* head = nullptr);
    // The same without a copy: frame lies in buffer, a buffer of pool's that
    // the ring now owns and gives back to pool once the frame was handed to
    // the drainer's each (or when the frame is lost).
    bool PushOwned(const uint8_t* frame, uint32_t length, const uint8_t* head, uint8_t* buffer,
                   const std::shared_ptr<CZtSegmentPool>& pool);
    // The drainer's calls. Drain hands every waiting frame to
    // each(frame, length[, head]) on the calling thread (head: the offload
    // header pushed with it, or null), oldest first, until it
    // comes to a slot not yet filled. HasWaiting: whether a frame waits,
    // without a system call.
    template <typename FEach> void Drain(FEach each);
    bool HasWaiting() const;
    // The drainer's note that what it drained so far has left (its round
    // was flushed).
    void MarkSent() { m_Sent.store(m_Head, std::memory_order_release); }
    // Any thread's look: nothing pushed is still on its way out, so a frame
    // sent at once by the caller overtakes none of the ring's.
    bool IsIdle() const {
        return m_Tail.load(std::memory_order_acquire) == m_Sent.load(std::memory_order_acquire);
    }

    // The drainer's sleep: PrepareSleep answers false when frames wait
    // (drain them instead); after true, the drainer waits for WakeFd to be
    // readable (or whatever else it waits on) and then calls Awake.
    bool PrepareSleep();
    void Awake();
    int WakeFd() const { return m_Wake.Fd(); }

private:
    struct CSlot {
        // Lap marker: position p of the ring is free to fill when it reads p,
        // filled when it reads p + 1 (the drainer then sets p + kSlots).
        std::atomic<uint64_t> m_Seq;
        uint32_t m_Length;
        bool m_HasHead = false;
        uint8_t m_Head[kOffloadHeader];
        std::vector<uint8_t> m_Big; // a segment's bytes (its capacity kept)
        // A frame pushed without a copy: where it lies, in the buffer the
        // slot owns until it is drained, and the pool the buffer goes back to.
        const uint8_t* m_Frame = nullptr;
        uint8_t* m_Owned = nullptr;
        std::shared_ptr<CZtSegmentPool> m_Pool;
        uint8_t m_Data[ZT_MAX_FRAME];
        ~CSlot() { GiveBack(); }
        void GiveBack() {
            if (m_Owned)
                m_Pool->Give(m_Owned);
            m_Owned = nullptr;
            m_Pool.reset();
        }
    };
    // owned: frame lies in that buffer of pool's, taken without a copy.
    bool TryPush(const uint8_t* frame, uint32_t length, const uint8_t* head, uint8_t* owned = nullptr,
                 const std::shared_ptr<CZtSegmentPool>* pool = nullptr);
    bool PushWaiting(const uint8_t* frame, uint32_t length, const uint8_t* head, uint8_t* owned,
                     const std::shared_ptr<CZtSegmentPool>* pool);

    std::unique_ptr<CSlot[]> m_Slots;
    // Each on a line of its own: m_Head changes with every frame drained,
    // and every push reads m_Asleep.
    alignas(64) std::atomic<uint64_t> m_Tail{0};  // the next position to claim
    alignas(64) uint64_t m_Head = 0;              // the drainer's; the next position to drain
    alignas(64) std::atomic<bool> m_Asleep{true}; // the drainer sleeps (or has not started)
    std::atomic<uint64_t> m_Sent{0};              // the drainer's m_Head at its last flush
    CPlatformEvent m_Wake{false, false};
};

inline bool CZtTransmitRing::HasWaiting() const {
    return m_Slots[m_Head % kSlots].m_Seq.load(std::memory_order_seq_cst) == m_Head + 1;
}

template <typename FEach> void CZtTransmitRing::Drain(FEach each) {
    for (;;) {
        CSlot& slot = m_Slots[m_Head % kSlots];
        if (slot.m_Seq.load(std::memory_order_acquire) != m_Head + 1)
            return;
        const uint8_t* data = slot.m_Owned                   ? slot.m_Frame
                              : slot.m_Length > ZT_MAX_FRAME ? slot.m_Big.data()
                                                             : slot.m_Data;
        if constexpr (std::is_invocable_v<FEach, const uint8_t*, uint32_t, const uint8_t*>)
            each(data, slot.m_Length, slot.m_HasHead ? slot.m_Head : nullptr);
        else
            each(data, slot.m_Length);
        slot.GiveBack(); // each's sends have copied it
        slot.m_Seq.store(m_Head + kSlots, std::memory_order_release);
        ++m_Head;
    }
}
