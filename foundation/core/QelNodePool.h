#pragma once
// CQelNodePool: fixed-size memory blocks ("nodes") for the library's linked
// structures. A pool grows by blocks of 1, 2, 4, 8, ... nodes, keeps returned
// nodes on a last-in first-out free list, and gives all its blocks back at
// once when its reference count (nodes handed out plus holders) reaches zero.
// Every node is overwritten with a fill byte when it is created (0xAA), handed
// out (0xDD) and returned (0xEE), so stale or uninitialised nodes stand out.
//
// A pool is reached through a slot, a pointer variable holding the pool or
// null; the operations that may destroy the pool clear the slot. A pool of
// lock mode zero or above is shared: every operation on it runs under the
// library global lock, which Grow, Reserve, AllocNode and FreeNode expect
// their caller to hold. A pool of negative lock mode takes no lock at all.
//
// Nodes are byte-packed: the node size is exactly NodeSize (at least the size
// of a pointer, since a free node's first word links the free list), so a
// node is aligned only as far as NodeSize allows.

#include <cstdint>
#include <cstring>
#include <new>

#include "foundation/core/QelGlobalLocks.h"

template <size_t NodeSize> class CQelNodePool {
public:
    static constexpr size_t kNodeSize = NodeSize < sizeof(void*) ? sizeof(void*) : NodeSize;
    static constexpr int kBlockSlots = 64;
    static constexpr unsigned char kFillNew = 0xAA;
    static constexpr unsigned char kFillHandedOut = 0xDD;
    static constexpr unsigned char kFillFreed = 0xEE;

    unsigned char* m_Blocks[kBlockSlots] = {};
    unsigned char* m_FreeHead = nullptr;
    int64_t m_RefCount = 0;
    uint64_t m_TotalNodes = 0;
    uint64_t m_FreeNodes = 0;
    int32_t m_LockMode = 0;

    explicit CQelNodePool(int32_t lockMode = 0) : m_LockMode(lockMode) {}
    ~CQelNodePool() { FreeBlocks(); }
    CQelNodePool(const CQelNodePool&) = delete;
    CQelNodePool& operator=(const CQelNodePool&) = delete;

    bool IsPrivate() const { return m_LockMode < 0; }

    // Adds the next block; the index of the block, or -1 when all slots are used.
    // The runtime's allocation failure passes out unchanged.
    static int Grow(CQelNodePool* pool);
    // Grows until total, free and added nodes reach their minimums at once;
    // false when the block slots ran out first.
    static bool Reserve(CQelNodePool* pool, uint64_t minTotal, uint64_t minFree, uint64_t minAdded);
    // A node filled 0xDD, or null (then a pool with no references is destroyed).
    static void* AllocNode(CQelNodePool* pool, CQelNodePool** slot);
    // Creates a shared pool in an empty slot, then AllocNode; the locked form
    // holds the library global lock for the whole call.
    static void* AllocNodeCreate(CQelNodePool** slot, bool locked);
    // Returns a node (null is ignored); the last node of a pool destroys it.
    static void FreeNode(CQelNodePool* pool, void* node, CQelNodePool** slot);
    // A further holder (a table sharing the pool).
    static void AddRef(CQelNodePool* pool);
    // Drops one reference; the remaining count. At zero the slot is cleared and
    // the pool destroyed, after the lock is released.
    static int64_t Release(CQelNodePool* pool, CQelNodePool** slot);

    // A node that a container took but has not finished building: returned to
    // the pool when the guard goes, unless the container keeps it.
    class CNodeGuard {
    public:
        CNodeGuard(void** node, CQelNodePool** slot) : m_Node(node), m_Slot(slot) {}
        ~CNodeGuard() { FreeNodeOf(*this); }
        void Keep() { m_Node = nullptr; }
        CNodeGuard(const CNodeGuard&) = delete;
        CNodeGuard& operator=(const CNodeGuard&) = delete;

        void** m_Node;
        CQelNodePool** m_Slot;
    };
    static void FreeNodeOf(CNodeGuard& guard);

private:
    static void SetLink(unsigned char* node, unsigned char* next) { std::memcpy(node, &next, sizeof next); }
    static unsigned char* GetLink(const unsigned char* node) {
        unsigned char* next;
        std::memcpy(&next, node, sizeof next);
        return next;
    }
    void FreeBlocks() {
        for (int i = kBlockSlots - 1; i >= 0; --i) {
            ::operator delete(m_Blocks[i]);
            m_Blocks[i] = nullptr;
        }
    }
    static void Destroy(CQelNodePool* pool, CQelNodePool** slot) {
        if (slot && *slot == pool)
            *slot = nullptr;
        delete pool;
    }
};

template <size_t N> int CQelNodePool<N>::Grow(CQelNodePool* pool) {
    int i = 0;
    while (i < kBlockSlots && pool->m_Blocks[i])
        ++i;
    if (i == kBlockSlots)
        return -1;
    // 2^i nodes; a block that no address space can hold fails like any other.
    if (i >= 63 || (uint64_t(1) << i) > SIZE_MAX / kNodeSize)
        throw std::bad_alloc();
    size_t count = size_t(1) << i;
    auto* block = static_cast<unsigned char*>(::operator new(count* kNodeSize));
    std::memset(block, kFillNew, count * kNodeSize);
    for (size_t k = 0; k + 1 < count; ++k)
        SetLink(block + k * kNodeSize, block + (k + 1) * kNodeSize);
    SetLink(block + (count - 1) * kNodeSize, pool->m_FreeHead);
    pool->m_FreeHead = block;
    pool->m_Blocks[i] = block;
    pool->m_TotalNodes += count;
    pool->m_FreeNodes += count;
    return i;
}

template <size_t N>
bool CQelNodePool<N>::Reserve(CQelNodePool* pool, uint64_t minTotal, uint64_t minFree, uint64_t minAdded) {
    uint64_t added = 0;
    while (pool->m_TotalNodes < minTotal || pool->m_FreeNodes < minFree || added < minAdded) {
        int i = Grow(pool);
        if (i < 0)
            return false;
        added += uint64_t(1) << i;
    }
    return true;
}

template <size_t N> void* CQelNodePool<N>::AllocNode(CQelNodePool* pool, CQelNodePool** slot) {
    if (!pool->m_FreeHead)
        Grow(pool);
    if (!pool->m_FreeHead) {
        if (pool->m_RefCount == 0)
            Destroy(pool, slot);
        return nullptr;
    }
    unsigned char* node = pool->m_FreeHead;
    pool->m_FreeHead = GetLink(node);
    ++pool->m_RefCount;
    --pool->m_FreeNodes;
    std::memset(node, kFillHandedOut, kNodeSize);
    return node;
}

template <size_t N> void* CQelNodePool<N>::AllocNodeCreate(CQelNodePool** slot, bool locked) {
    CQelGlobalLockScope lock(locked);
    if (!*slot)
        *slot = new CQelNodePool(0);
    return AllocNode(*slot, slot);
}

template <size_t N> void CQelNodePool<N>::FreeNode(CQelNodePool* pool, void* node, CQelNodePool** slot) {
    if (!node)
        return;
    auto* p = static_cast<unsigned char*>(node);
    std::memset(p, kFillFreed, kNodeSize);
    SetLink(p, pool->m_FreeHead);
    pool->m_FreeHead = p;
    ++pool->m_FreeNodes;
    if (--pool->m_RefCount == 0)
        Destroy(pool, slot);
}

template <size_t N> void CQelNodePool<N>::AddRef(CQelNodePool* pool) {
    CQelGlobalLockScope lock(!pool->IsPrivate());
    ++pool->m_RefCount;
}

template <size_t N> int64_t CQelNodePool<N>::Release(CQelNodePool* pool, CQelNodePool** slot) {
    int64_t left;
    {
        CQelGlobalLockScope lock(!pool->IsPrivate());
        left = --pool->m_RefCount;
        if (left == 0 && slot && *slot == pool)
            *slot = nullptr;
    }
    if (left == 0)
        delete pool;
    return left;
}

template <size_t N> void CQelNodePool<N>::FreeNodeOf(CNodeGuard& guard) {
    if (!guard.m_Node || !*guard.m_Node || !*guard.m_Slot)
        return;
    CQelGlobalLockScope lock(!(*guard.m_Slot)->IsPrivate());
    // The slot is read again under the lock: another thread may have changed it.
    if (*guard.m_Slot)
        FreeNode(*guard.m_Slot, *guard.m_Node, guard.m_Slot);
    *guard.m_Node = nullptr;
}
