#pragma once
// CQelNodePool: fixed-size memory blocks ("nodes") for the library's linked
// structures. A pool grows by blocks of 1, 2, 4, 8, ... nodes (block slot i
// holds 2^i nodes) and gives all its blocks back at once when its reference
// count (nodes handed out plus holders) reaches zero. Every node is
// overwritten with a fill byte when it is created (0xAA), handed out (0xDD)
// and returned (0xEE), so stale or uninitialised nodes stand out.
//
// Each block keeps its own last-in first-out list of free nodes and their
// count. AllocNode takes from the smallest block that has a free node (a bit
// mask finds it), so the nodes in use gather in the small blocks and the
// large ones empty out; FreeNode finds a node's block by its address among
// the blocks kept sorted. A block whose nodes are all free goes back to the
// system while the pool lives when it is larger than twice the nodes in use,
// largest first, and as long as the blocks left hold the nodes Reserve asked
// for; the blocks of up to 32 nodes always stay. After a peak a pool thus
// shrinks with its use, while a pool at a steady size keeps its blocks: it
// grows a block only once its other blocks are full, and gives it back only
// once its use has halved. A pool behind the threads' node caches gives its
// emptied blocks back only when the housekeeping calls GiveBackEmptied.
//
//
// A pool is reached through a slot, a pointer variable holding the pool or
// null; the operations that may destroy the pool clear the slot. A pool of
// lock mode zero or above is shared: every operation on it runs under the
// library global lock, which Grow, Reserve, AllocNode and FreeNode expect
// their caller to hold. A pool of negative lock mode takes no lock at all.
//
// Blocks of kMappedBlockBytes or more are mapped from the system directly,
// so that one given back leaves the process at once, whatever the heap
// allocator keeps or how it has placed other memory; smaller ones come from
// the heap.
//
// A mapped block that a few nodes in use (or cached by threads) keep from
// going back still gives back its pages whose nodes are all free, at the
// housekeeping's GiveBackEmptied: those nodes leave the block's free list
// and are marked in a bitmap of the block, and AllocNode takes them again
// (from the lowest address) once the list is empty. They count as free.
//
// Nodes are byte-packed: the node size is exactly NodeSize (at least the size
// of a pointer, since a free node's first word links its block's free list),
// so a node is aligned only as far as NodeSize allows.

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "foundation/core/QelGlobalLocks.h"

// The bytes of the blocks that every pool has given back while it lived, so
// that the process's housekeeping knows when to hand freed heap memory back
// to the system.
inline std::atomic<uint64_t> g_QelNodePoolBytesGivenBack{0};

template <size_t NodeSize> class CQelNodePool {
public:
    static constexpr size_t kNodeSize = NodeSize < sizeof(void*) ? sizeof(void*) : NodeSize;
    static constexpr int kBlockSlots = 64;
    static constexpr unsigned char kFillNew = 0xAA;
    static constexpr unsigned char kFillHandedOut = 0xDD;
    static constexpr unsigned char kFillFreed = 0xEE;
    // Blocks below this slot (63 nodes in all) stay while the pool lives.
    static constexpr int kKeptBlocks = 6;
    static constexpr size_t kMappedBlockBytes = size_t(128) << 10;

    unsigned char* m_Blocks[kBlockSlots] = {};
    // The node the next AllocNode hands out: the head of the smallest block
    // with a free node, or null.
    unsigned char* m_FreeHead = nullptr;
    int64_t m_RefCount = 0;
    uint64_t m_TotalNodes = 0;
    uint64_t m_FreeNodes = 0;
    int32_t m_LockMode = 0;
    // Blocks made and blocks given back while the pool lived.
    uint64_t m_BlocksMade = 0;
    uint64_t m_BlocksGivenBack = 0;
    // Set for a pool behind the threads' node caches: FreeNode gives no block
    // back, the housekeeping's GiveBackEmptied does (once a second), so that
    // work that takes and returns many nodes at a time does not give back and
    // make again the same blocks.
    bool m_GiveBackByHousekeeping = false;

    explicit CQelNodePool(int32_t lockMode = 0) : m_LockMode(lockMode) {}
    ~CQelNodePool() { FreeBlocks(); }
    CQelNodePool(const CQelNodePool&) = delete;
    CQelNodePool& operator=(const CQelNodePool&) = delete;

    bool IsPrivate() const { return m_LockMode < 0; }
    // The nodes handed out (as the pool counts them: cached nodes too).
    uint64_t NodesInUse() const { return m_TotalNodes - m_FreeNodes; }

    // Adds the next block (the smallest slot that has none); the index of the
    // block, or -1 when all slots are used. The runtime's allocation failure
    // passes out unchanged.
    static int Grow(CQelNodePool* pool);
    // Grows until total, free and added nodes reach their minimums at once;
    // false when the block slots ran out first. The pool keeps blocks for the
    // total it reached while it lives.
    static bool Reserve(CQelNodePool* pool, uint64_t minTotal, uint64_t minFree, uint64_t minAdded);
    // A node filled 0xDD, or null (then a pool with no references is destroyed).
    static void* AllocNode(CQelNodePool* pool, CQelNodePool** slot);
    // Creates a shared pool in an empty slot, then AllocNode; the locked form
    // holds the library global lock for the whole call.
    static void* AllocNodeCreate(CQelNodePool** slot, bool locked);
    // Returns a node (null is ignored); the last node of a pool destroys it.
    // May give emptied blocks back (see above).
    static void FreeNode(CQelNodePool* pool, void* node, CQelNodePool** slot);
    // Gives back every block whose nodes are all free, beyond the blocks that
    // always stay and what Reserve asked for, however many nodes are in use,
    // and the pages of free nodes of the mapped blocks that stay (see above):
    // for a housekeeping call about once a second, which so bounds how often a
    // pool at a steady size can give back and make again a block at its edge.
    static void GiveBackEmptied(CQelNodePool* pool);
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
    static constexpr uint64_t Bit(int i) { return uint64_t(1) << i; }
    static void SetLink(unsigned char* node, unsigned char* next) { std::memcpy(node, &next, sizeof next); }
    static unsigned char* GetLink(const unsigned char* node) {
        unsigned char* next;
        std::memcpy(&next, node, sizeof next);
        return next;
    }
    void FreeBlocks() {
        for (int i = kBlockSlots - 1; i >= 0; --i) {
            ReleaseBlock(i);
            m_Blocks[i] = nullptr;
        }
    }
    static unsigned char* MakeBlock(size_t bytes, bool mapped) {
        if (!mapped)
            return static_cast<unsigned char*>(::operator new(bytes));
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
#if defined(__SANITIZE_ADDRESS__)
        // The leak checker scans the heap, not mappings of our own: the nodes
        // here hold the only pointers to much of what the library allocates.
        __lsan_register_root_region(p, bytes);
#endif
        return static_cast<unsigned char*>(p);
    }
    static void UnmapBlock(unsigned char* block, size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_unregister_root_region(block, bytes);
#endif
        ::munmap(block, bytes);
    }
    void ReleaseBlock(int i) {
        delete[] m_Purged[i];
        m_Purged[i] = nullptr;
        delete[] m_FreeMap[i];
        m_FreeMap[i] = nullptr;
        m_PurgedCount[i] = 0;
        m_PurgeFrom[i] = 0;
        m_ListedAfterPurge[i] = 0;
        if (!m_Blocks[i])
            return;
        if (m_Mapped & Bit(i))
            UnmapBlock(m_Blocks[i], Bit(i) * kNodeSize);
        else
            ::operator delete(m_Blocks[i]);
        m_Mapped &= ~Bit(i);
    }
    static void Destroy(CQelNodePool* pool, CQelNodePool** slot) {
        if (slot && *slot == pool)
            *slot = nullptr;
        delete pool;
    }
    void UpdateHead() {
        m_FreeHead = m_HasFree ? m_BlockFree[std::countr_zero(m_HasFree)] : nullptr;
    }
    // Takes the purged node of block i at the lowest address (block i has one).
    unsigned char* TakePurged(int i);
    // Gives back the pages of mapped block i whose nodes are all free.
    void PurgeFreePages(int i);
    // The slot of the block holding p, or -1.
    int BlockOf(const unsigned char* p) const;
    void GiveBack(int i);
    void GiveBackEmptiedBlocks(bool whateverTheUse);

    // Per block: the head of its free list and its free nodes.
    unsigned char* m_BlockFree[kBlockSlots] = {};
    uint64_t m_BlockFreeCount[kBlockSlots] = {};
    // Bits of the blocks with a free node, of those with every node free, and
    // of those mapped from the system.
    uint64_t m_HasFree = 0;
    uint64_t m_Emptied = 0;
    uint64_t m_Mapped = 0;
    // The slots of the blocks made here, in address order.
    int8_t m_ByAddress[kBlockSlots] = {};
    int32_t m_BlockCount = 0;
    // The total that Reserve reached: blocks are not given back below it.
    uint64_t m_Floor = 0;
    // Per mapped block: the bitmap of its nodes whose pages went back (null
    // when none), how many, the word where the lowest may be, and the nodes
    // its free list held after the last purge.
    uint64_t* m_Purged[kBlockSlots] = {};
    uint64_t m_PurgedCount[kBlockSlots] = {};
    // Per mapped block: the bitmap of its free nodes (listed or purged), kept
    // as nodes are taken and returned, so that a purge reads it in address
    // order instead of walking the free list.
    uint64_t* m_FreeMap[kBlockSlots] = {};
    void MarkFree(int i, const unsigned char* p, bool free) {
        if (uint64_t* map = m_FreeMap[i]) {
            const uint64_t k = uint64_t(p - m_Blocks[i]) / kNodeSize;
            if (free)
                map[k / 64] |= Bit(int(k % 64));
            else
                map[k / 64] &= ~Bit(int(k % 64));
        }
    }
    uint64_t m_PurgeFrom[kBlockSlots] = {};
    uint64_t m_ListedAfterPurge[kBlockSlots] = {};

public:
    // The free nodes of block slot i (0 when it has no block).
    uint64_t FreeNodesOfBlock(int i) const {
        return m_BlockFreeCount[i];
    }
    // The nodes whose pages went back, and the bytes of those pages, so far.
    uint64_t PurgedNodes() const {
        uint64_t n = 0;
        for (int i = 0; i < kBlockSlots; ++i)
            n += m_PurgedCount[i];
        return n;
    }
    uint64_t m_BytesPurged = 0;
};

template <size_t N> int CQelNodePool<N>::BlockOf(const unsigned char* p) const {
    // The last block starting at or below p.
    int lo = 0, hi = m_BlockCount;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (m_Blocks[m_ByAddress[mid]] <= p)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == 0)
        return -1;
    int i = m_ByAddress[lo - 1];
    return p < m_Blocks[i] + Bit(i) * kNodeSize ? i : -1;
}

template <size_t N> int CQelNodePool<N>::Grow(CQelNodePool* pool) {
    int i = 0;
    while (i < kBlockSlots && pool->m_Blocks[i])
        ++i;
    if (i == kBlockSlots)
        return -1;
    // 2^i nodes; a block that no address space can hold fails like any other.
    if (i >= 63 || Bit(i) > SIZE_MAX / kNodeSize)
        throw std::bad_alloc();
    size_t count = size_t(1) << i;
    const bool mapped = count * kNodeSize >= kMappedBlockBytes;
    unsigned char* block = MakeBlock(count * kNodeSize, mapped);
    if (mapped) {
        try {
            // Every node free: the bits past the last node stay clear.
            pool->m_FreeMap[i] = new uint64_t[(count + 63) / 64]();
        } catch (...) {
            UnmapBlock(block, count * kNodeSize);
            throw;
        }
        for (size_t k = 0; k < count; ++k)
            pool->m_FreeMap[i][k / 64] |= Bit(int(k % 64));
        pool->m_Mapped |= Bit(i);
    }
    std::memset(block, kFillNew, count * kNodeSize);
    for (size_t k = 0; k + 1 < count; ++k)
        SetLink(block + k * kNodeSize, block + (k + 1) * kNodeSize);
    SetLink(block + (count - 1) * kNodeSize, nullptr);
    pool->m_Blocks[i] = block;
    pool->m_BlockFree[i] = block;
    pool->m_BlockFreeCount[i] = count;
    pool->m_HasFree |= Bit(i);
    pool->m_Emptied |= Bit(i);
    int at = pool->m_BlockCount++;
    while (at > 0 && pool->m_Blocks[pool->m_ByAddress[at - 1]] > block) {
        pool->m_ByAddress[at] = pool->m_ByAddress[at - 1];
        --at;
    }
    pool->m_ByAddress[at] = int8_t(i);
    pool->m_TotalNodes += count;
    pool->m_FreeNodes += count;
    ++pool->m_BlocksMade;
    pool->UpdateHead();
    return i;
}

template <size_t N> void CQelNodePool<N>::GiveBack(int i) {
    int at = 0;
    while (m_ByAddress[at] != i)
        ++at;
    for (--m_BlockCount; at < m_BlockCount; ++at)
        m_ByAddress[at] = m_ByAddress[at + 1];
    m_TotalNodes -= Bit(i);
    m_FreeNodes -= Bit(i);
    ReleaseBlock(i);
    m_Blocks[i] = nullptr;
    m_BlockFree[i] = nullptr;
    m_BlockFreeCount[i] = 0;
    m_HasFree &= ~Bit(i);
    m_Emptied &= ~Bit(i);
    ++m_BlocksGivenBack;
    g_QelNodePoolBytesGivenBack.fetch_add(Bit(i) * kNodeSize, std::memory_order_relaxed);
}

template <size_t N> void CQelNodePool<N>::GiveBackEmptiedBlocks(bool whateverTheUse) {
    const uint64_t inUse = NodesInUse();
    for (uint64_t left = m_Emptied; left;) {
        int i = 63 - std::countl_zero(left);
        left &= ~Bit(i);
        if (i < kKeptBlocks)
            break;
        if (!whateverTheUse && Bit(i) <= 2 * inUse)
            break;
        if (m_TotalNodes - Bit(i) >= m_Floor)
            GiveBack(i);
    }
    UpdateHead();
}

template <size_t N> void CQelNodePool<N>::GiveBackEmptied(CQelNodePool* pool) {
    if (!pool)
        return;
    pool->GiveBackEmptiedBlocks(true);
    for (uint64_t left = pool->m_Mapped & ~pool->m_Emptied; left; left &= left - 1)
        pool->PurgeFreePages(std::countr_zero(left));
    pool->UpdateHead();
}

template <size_t N> unsigned char* CQelNodePool<N>::TakePurged(int i) {
    uint64_t w = m_PurgeFrom[i];
    while (!m_Purged[i][w])
        ++w;
    m_PurgeFrom[i] = w;
    const int b = std::countr_zero(m_Purged[i][w]);
    m_Purged[i][w] &= m_Purged[i][w] - 1;
    --m_PurgedCount[i];
    return m_Blocks[i] + (w * 64 + uint64_t(b)) * kNodeSize;
}

template <size_t N> void CQelNodePool<N>::PurgeFreePages(int i) {
    const uint64_t count = Bit(i);
    const uint64_t listed = m_BlockFreeCount[i] - m_PurgedCount[i];
    // Only a block at least half free whose free list holds a quarter of it,
    // and again only once its list has gained an eighth of the block since
    // (nodes taken again, their pages back, and returned): a block at a
    // steady level is not walked at each trim.
    if (m_BlockFreeCount[i] < count / 2 || listed < count / 4 ||
        (m_Purged[i] && listed < m_ListedAfterPurge[i] + count / 8))
        return;
    const uint64_t words = (count + 63) / 64;
    const uint64_t* const free = m_FreeMap[i];
    std::vector<std::pair<uint64_t, uint64_t>> runs; // byte ranges of whole free pages
    try {
        if (!m_Purged[i])
            m_Purged[i] = new uint64_t[words]();
        const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
        const uint64_t bytes = count * kNodeSize;
        for (uint64_t at = 0; at + page <= bytes; at += page) {
            bool allFree = true;
            for (uint64_t k = at / kNodeSize; k <= (at + page - 1) / kNodeSize && allFree; ++k)
                allFree = (free[k / 64] >> (k % 64)) & 1;
            if (!allFree)
                continue;
            if (!runs.empty() && runs.back().second == at)
                runs.back().second = at + page;
            else
                runs.emplace_back(at, at + page);
        }
    } catch (...) {
        return; // no memory for the bitmaps: the pages stay
    }
    if (runs.empty()) {
        m_ListedAfterPurge[i] = listed;
        return;
    }
    // Every node touching a run leaves the list: its bytes there will read zero.
    for (const auto& [from, to] : runs)
        for (uint64_t k = from / kNodeSize; k <= (to - 1) / kNodeSize; ++k)
            m_Purged[i][k / 64] |= Bit(int(k % 64));
    // The list is made again from the bitmaps, in address order (a pass over
    // memory in order, where walking the old list would miss the cache at
    // each node): the free nodes that stay resident.
    unsigned char* const block = m_Blocks[i];
    unsigned char *head = nullptr, *tail = nullptr;
    for (uint64_t w = 0; w < words; ++w) {
        for (uint64_t bits = free[w] & ~m_Purged[i][w]; bits; bits &= bits - 1) {
            unsigned char* p = block + (w * 64 + uint64_t(std::countr_zero(bits))) * kNodeSize;
            if (tail)
                SetLink(tail, p);
            else
                head = p;
            tail = p;
        }
    }
    if (tail)
        SetLink(tail, nullptr);
    m_BlockFree[i] = head;
    for (const auto& [from, to] : runs) {
        ::madvise(block + from, to - from, MADV_DONTNEED);
        m_BytesPurged += to - from;
    }
    m_PurgedCount[i] = 0;
    for (uint64_t w = 0; w < words; ++w)
        m_PurgedCount[i] += uint64_t(std::popcount(m_Purged[i][w]));
    m_PurgeFrom[i] = 0;
    m_ListedAfterPurge[i] = m_BlockFreeCount[i] - m_PurgedCount[i];
}

template <size_t N>
bool CQelNodePool<N>::Reserve(CQelNodePool* pool, uint64_t minTotal, uint64_t minFree, uint64_t minAdded) {
    uint64_t added = 0;
    bool done = true;
    while (pool->m_TotalNodes < minTotal || pool->m_FreeNodes < minFree || added < minAdded) {
        int i = Grow(pool);
        if (i < 0) {
            done = false;
            break;
        }
        added += Bit(i);
    }
    if (pool->m_TotalNodes > pool->m_Floor)
        pool->m_Floor = pool->m_TotalNodes;
    return done;
}

template <size_t N> void* CQelNodePool<N>::AllocNode(CQelNodePool* pool, CQelNodePool** slot) {
    if (!pool->m_HasFree)
        Grow(pool);
    if (!pool->m_HasFree) {
        if (pool->m_RefCount == 0)
            Destroy(pool, slot);
        return nullptr;
    }
    int i = std::countr_zero(pool->m_HasFree);
    unsigned char* node = pool->m_FreeHead;
    if (node) [[likely]]
        pool->m_BlockFree[i] = GetLink(node);
    else
        node = pool->TakePurged(i);
    pool->MarkFree(i, node, false);
    if (--pool->m_BlockFreeCount[i] == 0)
        pool->m_HasFree &= ~Bit(i);
    pool->m_Emptied &= ~Bit(i);
    pool->UpdateHead();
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
    if (--pool->m_RefCount == 0) {
        Destroy(pool, slot);
        return;
    }
    int i = pool->BlockOf(p);
    if (i < 0)
        return; // not a node of this pool's blocks: kept out of every list
    ++pool->m_FreeNodes;
    SetLink(p, pool->m_BlockFree[i]);
    pool->m_BlockFree[i] = p;
    pool->MarkFree(i, p, true);
    pool->m_HasFree |= Bit(i);
    if (++pool->m_BlockFreeCount[i] == Bit(i)) {
        pool->m_Emptied |= Bit(i);
        if (!pool->m_GiveBackByHousekeeping) {
            pool->GiveBackEmptiedBlocks(false); // sets the head
            return;
        }
    }
    if (i <= std::countr_zero(pool->m_HasFree))
        pool->m_FreeHead = p;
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
