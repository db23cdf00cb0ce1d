#pragma once
// Frame reads and writes on non-blocking descriptors (TAP devices), handed
// to the kernel in batches through an io_uring submission ring: one system
// call then carries a whole round of frames where read and write would make
// one call each, and a system call costs more than the kernel's work for a
// frame. Where the kernel offers no ring (too old, or io_uring disabled),
// every frame is a read or write call of its own, with the same results.
//
// One object per thread: it is not safe for concurrent use.

#include <cstdint>
#include <memory>

struct io_uring;

class CPlatformBatchedIo {
public:
    static constexpr int kSlots = 64;
    static constexpr uint32_t kFrameRoom = 2048;

    // useRing false: always one call per frame (as without a ring).
    explicit CPlatformBatchedIo(bool useRing = true);
    ~CPlatformBatchedIo();
    CPlatformBatchedIo(const CPlatformBatchedIo&) = delete;
    CPlatformBatchedIo& operator=(const CPlatformBatchedIo&) = delete;

    bool HasRing() const { return m_Ring != nullptr; }

    // Copies the frame (at most kFrameRoom bytes); it is written at the next
    // Flush or ReadFrames, or once kSlots frames wait. A write that fails or
    // comes short, or a frame too long, adds one to *failed (not null).
    // head: headLength bytes written before the frame (a TAP's virtio-net
    // header), counted in its kFrameRoom.
    void QueueWrite(int fd, const uint8_t* frame, uint32_t length, uint64_t* failed,
                    const uint8_t* head = nullptr, uint32_t headLength = 0);
    // Writes every queued frame, in the order queued.
    void Flush();

    // Reads up to count (at most kSlots) frames from fd, the i-th into
    // buffers[i] with its length in lengths[i], in the order they came, and
    // answers how many: 0 when none is waiting, -1 when the descriptor fails
    // before giving one. Writes queued before are made first.
    int ReadFrames(int fd, uint8_t (*buffers)[kFrameRoom], uint32_t* lengths, int count);
    // The same into buffers of room bytes each (segments of a TAP with offloads).
    int ReadFrames(int fd, uint8_t* const* buffers, uint32_t room, uint32_t* lengths, int count);

private:
    struct CWrite {
        uint32_t m_Length;
        uint64_t* m_Failed;
        bool m_Answered;
        uint8_t m_Data[kFrameRoom];
    };
    // Hands every prepared request to the kernel and takes all their results.
    // reads[i]: the result of the read of slot i.
    void SubmitAndReap(int* reads);

    std::unique_ptr<io_uring> m_Ring; // null without a ring
    std::unique_ptr<CWrite[]> m_Writes;
    int m_Queued = 0;   // writes waiting in m_Writes
    int m_Prepared = 0; // requests prepared in the ring, not yet submitted
    bool m_ReadsByCall = false;
};
