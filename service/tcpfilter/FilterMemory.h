#pragma once
// CZtFilterMemory: the bytes the protocol filters hold for their connections,
// counted process-wide against one cap, so that many clients together cannot
// make the filters take more memory than the machine can give.
//
//   1. Every filter side charges what it holds of its own when made (Force):
//      the side's object (kZtFilterSideBytes), and the fixed buffers of a
//      protocol filter that keeps them inline; it gives them back when it
//      goes (CZtMemoryCharge's destructor).
//   2. The plain relay's buffers are blocks (CZtBufferBlocks) taken as bytes
//      arrive and given back once they are sent, each charged within the cap
//      while held: a side whose block the cap refuses stops reading (the
//      sender waits, as for a slow receiver) and tries again once a second or
//      when its partner has sent. An idle connection holds no block.
//   3. What grows with the traffic (an HTML response collected for
//      rewriting) charges each piece before it keeps it (Grow); past the cap
//      the piece is refused and the response fails as a too long one does.
//   4. The hand-over refuses a new connection while the count leaves less
//      than a block of room below the cap (FilterHost.h, kMemoryFull), logged once a period and
//      counted among the engine's drops.
//
// So the count is what the filters really hold, and it never passes the cap
// by more than the sides made before the hand-over saw it full. The cap is a
// quarter of the machine's memory, at least 64 MiB and at most 1 GiB; tests
// set their own.

#include <atomic>
#include <cstdint>

class CZtFilterMemory {
public:
    static constexpr int64_t kAdmitRoom = 65536; // a relay's block (CZtBufferBlocks)
    static int64_t Used() { return s_Used.load(std::memory_order_relaxed); }
    static int64_t Cap() { return s_Cap.load(std::memory_order_relaxed); }
    // No room left for a new connection to move its first block of bytes.
    static bool Full() { return Used() + kAdmitRoom >= Cap(); }
    // Sets the cap (tests); 0 puts the machine's default back.
    static void SetCap(int64_t bytes);
    static int64_t DefaultCap();

    // Charges n bytes when the count stays within the cap; false (nothing
    // charged) otherwise.
    static bool TryCharge(int64_t n);
    // Charges n bytes whatever the count (memory that is already taken).
    static void Force(int64_t n) { s_Used.fetch_add(n, std::memory_order_relaxed); }
    static void Release(int64_t n) { s_Used.fetch_sub(n, std::memory_order_relaxed); }

private:
    static std::atomic<int64_t> s_Used;
    static std::atomic<int64_t> s_Cap;
};

// What one filter side holds of its own besides its buffers: the side's
// object with its timers, shaper links and names, and its socket's entry
// in its thread's set (a connection is two sides).
inline constexpr int64_t kZtFilterSideBytes = 4096;
// The inline read and write buffers of 64 KiB of a protocol filter's side.
inline constexpr int64_t kZtFilterInlineBuffers = 2 * 65536;

// The 64 KiB buffer blocks of the plain relay, mapped from the system
// directly: given back beyond a small reserve they leave the process at
// once, where the heap would keep them after the connections end. A block
// is charged to CZtFilterMemory while a relay holds it; the reserve of
// idle blocks (at most kKeep) is not. Thread-safe.
class CZtBufferBlocks {
public:
    static constexpr int32_t kSize = 65536;
    static constexpr int32_t kKeep = 16;

    // A block charged within the cap; nullptr when the cap refuses it or the
    // system has no memory to give.
    static uint8_t* Take();
    // Gives a block of Take back (nullptr is ignored).
    static void Give(uint8_t* block);
    // Idle blocks kept for the next Take.
    static int32_t Idle();
    // Takes the cap refused so far.
    static uint64_t Refused();
};

// What one owner has charged; given back when it goes.
class CZtMemoryCharge {
public:
    CZtMemoryCharge() = default;
    explicit CZtMemoryCharge(int64_t fixed) : m_Bytes(fixed) { CZtFilterMemory::Force(fixed); }
    ~CZtMemoryCharge() { CZtFilterMemory::Release(m_Bytes); }
    CZtMemoryCharge(const CZtMemoryCharge&) = delete;
    CZtMemoryCharge& operator=(const CZtMemoryCharge&) = delete;

    // Charges n more bytes within the cap; false when the cap refuses them.
    bool Grow(int64_t n) {
        if (!CZtFilterMemory::TryCharge(n))
            return false;
        m_Bytes += n;
        return true;
    }
    // Charges n more bytes whatever the count (memory that is already taken).
    void Add(int64_t n) {
        CZtFilterMemory::Force(n);
        m_Bytes += n;
    }
    int64_t Bytes() const { return m_Bytes; }

private:
    int64_t m_Bytes = 0;
};
