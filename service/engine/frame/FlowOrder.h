#pragma once
// CZeFlowOrder: the order in which the frames that several packet threads
// decide on at once are decided and leave. Frames are sorted into buckets by
// their flow (the two addresses, the protocol and, for TCP and UDP, the two
// ports, the same for both directions); a frame is decided only once every
// frame of its bucket that the driver queued before it has been decided and
// has left. So the frames of one flow keep the driver's order whichever
// thread takes them, and a frame of another flow never waits behind a batch
// that is still being decided, nor for a thread that waits for a processor.
//
// A frame waits only for frames taken before it, so no two threads can wait
// for each other. Every ticket taken must be done exactly once, in its turn:
// a ticket left undone stops its bucket for good.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "service/engine/driver/FrameBatches.h"

struct CZeFlowTicket {
    uint32_t m_Bucket = 0;
    uint32_t m_Number = 0; // of the frame in its bucket, counted as taken
};

class CZeFlowOrder {
public:
    static constexpr uint32_t kBuckets = 256;

    // The bucket of a frame: one for both directions of a flow and for every
    // fragment of a datagram; every frame that is not IPv4 shares bucket 0.
    static uint32_t BucketOf(const uint8_t* frame, uint32_t length);

    // Up to max of the driver's oldest frames, each with its ticket.
    uint32_t Take(IZeFrameBatches& batches, ZeBatchFrame* out, uint32_t max, CZeFlowTicket* tickets);
    // Until every frame of the ticket's bucket taken before it is done: a
    // short spin first (the frame before is usually being decided), then a
    // sleep on the bucket's count.
    void WaitTurn(const CZeFlowTicket& ticket);
    // The ticket's frame has been decided and what was made of it has left;
    // the next frame of its bucket may go. Only in the ticket's turn.
    void Done(const CZeFlowTicket& ticket);

private:
    // A few microseconds: when every processor is busy the frame before
    // waits for one itself, and a longer spin only keeps it from running.
    static constexpr int kSpins = 200;
    struct alignas(64) CBucket {
        std::atomic<uint32_t> m_nDone{0}; // tickets done: the number whose turn it is
        std::atomic<uint32_t> m_nSleepers{0};
        uint32_t m_nTaken = 0; // under m_TakeLock
    };
    std::mutex m_TakeLock;
    CBucket m_Buckets[kBuckets];
};
