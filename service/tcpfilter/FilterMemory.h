#pragma once
// CZtFilterMemory: the bytes the protocol filters hold for their connections,
// counted process-wide against one cap, so that many clients together cannot
// make the filters take more memory than the machine can give.
//
//   1. Every filter side charges its fixed buffers when made (Force) and
//      gives them back when it goes (CZtMemoryCharge's destructor).
//   2. What grows with the traffic (an HTML response collected for
//      rewriting) charges each piece before it keeps it (Grow); past the cap
//      the piece is refused and the response fails as a too long one does.
//   3. The hand-over refuses a new connection while the count stands at the
//      cap or above (FilterHost.h, kMemoryFull), logged once a period and
//      counted among the engine's drops.
//
// The cap is a quarter of the machine's memory, at least 64 MiB and at most
// 1 GiB; tests set their own.

#include <atomic>
#include <cstdint>

class CZtFilterMemory {
public:
    static int64_t Used() { return s_Used.load(std::memory_order_relaxed); }
    static int64_t Cap() { return s_Cap.load(std::memory_order_relaxed); }
    static bool Full() { return Used() >= Cap(); }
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

// The fixed buffers of one filter side: a read and a write buffer of 64 KiB
// (a connection is two sides).
inline constexpr int64_t kZtFilterSideBytes = 2 * 65536;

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
    int64_t Bytes() const { return m_Bytes; }

private:
    int64_t m_Bytes = 0;
};
