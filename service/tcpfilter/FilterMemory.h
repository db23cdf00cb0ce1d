#pragma once
// CZtFilterMemory: the bytes the protocol filters hold for their connections,
// counted process-wide against one cap, so that many clients together cannot
// make the filters take more memory than the machine can give.
//
//   1. Every filter side charges what it holds of its own when made (Force):
//      the side's object (kZtFilterSideBytes); it gives it back when it goes
//      (CZtMemoryCharge's destructor).
//   2. The buffers of the plain relay and of the protocol filters are blocks
//      (CZtBufferBlocks; CRelayRing and CZtFilterBuffer hold them) taken as
//      bytes arrive and given back once they are sent or consumed, each
//      charged within the cap while held: a side whose block the cap refuses
//      stops reading, or a protocol filter stops processing (the sender
//      waits, as for a slow receiver), and tries again once a second or when
//      its partner has sent. An idle connection holds no block.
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
// The 64 KiB buffer blocks of the plain relay and the protocol filters,
// mapped from the system directly: given back beyond a small reserve they
// leave the process at once, where the heap would keep them after the
// connections end. A block is charged to CZtFilterMemory (kSize) while a
// side holds it; the reserve of idle blocks (at most kKeep) is not. Each
// mapping has one page more than kSize, so that a protocol filter's full
// buffer keeps room for the terminator its parsers write behind the bytes;
// that page becomes memory only when such a buffer is full to its end.
// Thread-safe.
class CZtBufferBlocks {
public:
    static constexpr int32_t kSize = 65536;
    static constexpr int32_t kMapped = kSize + 4096;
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

// A protocol filter's read or write buffer of kSize bytes (and the byte of
// its terminator behind them) in a block of CZtBufferBlocks, held only while
// it holds bytes: the owner takes the block (Take) before it puts bytes in,
// and gives it back (GiveIfEmpty) once its count of bytes is back to zero.
// Without a block the buffer's bytes are a few of its own, enough for an
// empty buffer's terminator, so that the parsers may look at an empty input
// as at a full one. It converts to the bytes' address as the inline array
// it replaces did.
class CZtFilterBuffer {
public:
    static constexpr int32_t kSize = CZtBufferBlocks::kSize;

    CZtFilterBuffer() = default;
    ~CZtFilterBuffer() { Give(); }
    CZtFilterBuffer(const CZtFilterBuffer&) = delete;
    CZtFilterBuffer& operator=(const CZtFilterBuffer&) = delete;

    char* Data() { return m_pBlock ? m_pBlock : m_Empty; }
    const char* Data() const { return m_pBlock ? m_pBlock : m_Empty; }
    operator char*() { return Data(); }
    operator const char*() const { return Data(); }

    bool Held() const { return m_pBlock != nullptr; }
    // Holds a block; false (none held) when the cap refuses it.
    bool Take() {
        if (!m_pBlock)
            m_pBlock = reinterpret_cast<char*>(CZtBufferBlocks::Take());
        return m_pBlock != nullptr;
    }
    // Gives the block back when the owner's count of its bytes is zero.
    void GiveIfEmpty(int32_t length) {
        if (length == 0)
            Give();
    }
    void Give() {
        CZtBufferBlocks::Give(reinterpret_cast<uint8_t*>(m_pBlock));
        m_pBlock = nullptr;
        m_Empty[0] = 0;
    }
    // Exchanges the blocks (and so the bytes) of two buffers.
    void Swap(CZtFilterBuffer& other) {
        char* p = m_pBlock;
        m_pBlock = other.m_pBlock;
        other.m_pBlock = p;
    }

private:
    char* m_pBlock = nullptr;
    char m_Empty[8] = {};
};
