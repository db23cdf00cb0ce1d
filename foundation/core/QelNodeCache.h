#pragma once
// CQelNodeCache: a per-thread cache of free nodes in front of one shared node
// pool, so that taking and returning a node (every string, every XML record)
// takes no lock on the common path. A thread takes nodes a batch at a time
// and gives a batch back when it holds too many. Between the threads a depot
// keeps whole batches as linked chains, so moving a batch costs one short
// hold of the library global lock; only when the depot is empty do nodes
// come one by one from the pool (which grows then). A thread's cache goes
// back to the pool when the thread ends. Nodes keep the pool's fill bytes: 0xDD when
// handed out, 0xEE while free (a cached node is free; its first word links
// the cache).
//
// The pool gives its emptied blocks back only at QelTrimNodeCaches, so that
// work taking and returning many nodes at once does not give back and make
// again the same blocks.
//
// To the pool a cached node, or one in the depot, is one handed out: it
// keeps the pool alive and in its slot, so every such node goes back to the
// pool it came from, and it keeps its block from going back to the system.
// So neither may hold nodes for ever after a peak: the depot holds at most
// kMaxDepotBatches batches (a batch past that goes to the pool), and
// QelTrimNodeCaches (the process's housekeeping calls it) gives every
// depot back to the pool, lets the pool give back its emptied blocks and has
// each thread give its cache back at its next take or return. ReturnDepot gives one depot's nodes back to the
// pool. After a thread's cache is gone (while its thread-local objects are destroyed), its nodes go to and
// from the pool directly.
//
// Source names the pool: `static CQelNodePool<N>** Slot()` (the pool's slot)
// and `static CQelNodePool<N>* Acquire()` (called under the global lock: the
// pool in the slot, made when missing; may throw std::bad_alloc). Each Source
// type has caches and a depot of its own.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>

#include "foundation/core/QelGlobalLocks.h"
#include "foundation/core/QelNodePool.h"

// The trims so far, and the trims of the cache types, which QelTrimNodeCaches
// runs (each cache type adds its own when its depot first takes a batch;
// under the global lock).
inline std::atomic<uint32_t> g_QelNodeCacheTrims{0};
inline void (*g_QelNodeCacheDepots[16])() = {};
inline int32_t g_QelNodeCacheDepotCount = 0;

// Gives every node cache's depot back to its pool, the pool's emptied blocks
// back to the system, and has every thread give its cached nodes back at its
// next take or return, so that nodes cached during a peak do not keep the
// pools' blocks; for the process's housekeeping, about once a second (a
// thread refills its cache with one hold after it).
inline void QelTrimNodeCaches() noexcept {
    g_QelNodeCacheTrims.fetch_add(1, std::memory_order_relaxed);
    CQelGlobalLockScope lock;
    for (int32_t i = 0; i < g_QelNodeCacheDepotCount; ++i)
        g_QelNodeCacheDepots[i]();
}

template <class Source, size_t NodeSize> class CQelNodeCache {
public:
    using Pool = CQelNodePool<NodeSize>;
    static constexpr int32_t kBatch = 64;
    static constexpr int32_t kMaxCached = 2 * kBatch;
    static constexpr int32_t kMaxDepotBatches = 65536;
    // A chain links its nodes through their first word and the depot links
    // its chains through the second word of each chain's first node.
    static_assert(Pool::kNodeSize >= 2 * sizeof(void*), "a depot node holds two links");

    // A node filled 0xDD, or null when the pool has none.
    static void* Alloc() noexcept {
        SState& s = t_State;
        if (s.m_Trims != g_QelNodeCacheTrims.load(std::memory_order_relaxed)) [[unlikely]]
            GiveAll(s);
        if (s.m_Count == 0 && !Refill(s))
            return s.m_Phase == eGone ? AllocDirect() : nullptr;
        unsigned char* node = s.m_Head;
        s.m_Head = GetLink(node);
        --s.m_Count;
        std::memset(node, Pool::kFillHandedOut, Pool::kNodeSize);
        return node;
    }

    // Returns a node taken by Alloc on any thread (null is ignored).
    static void Free(void* block) noexcept {
        if (!block)
            return;
        SState& s = t_State;
        if (s.m_Phase == eNew)
            Register(s);
        if (s.m_Phase == eGone) {
            CQelGlobalLockScope lock;
            Pool::FreeNode(*Source::Slot(), block, Source::Slot());
            return;
        }
        if (s.m_Trims != g_QelNodeCacheTrims.load(std::memory_order_relaxed)) [[unlikely]]
            GiveAll(s);
        auto* node = static_cast<unsigned char*>(block);
        std::memset(node, Pool::kFillFreed, Pool::kNodeSize);
        SetLink(node, s.m_Head);
        s.m_Head = node;
        if (++s.m_Count > kMaxCached)
            GiveBatch(s);
    }

    // Gives every node of the depot back to the pool (which the last node
    // returned destroys, when its slot is of that kind).
    static void ReturnDepot() noexcept {
        CQelGlobalLockScope lock;
        ReturnDepotLocked();
    }

    // The nodes in the calling thread's cache, and the depot's batches, for tests.
    static int32_t CachedOnThisThread() { return t_State.m_Count; }
    static int32_t DepotBatches() {
        CQelGlobalLockScope lock;
        return int32_t(s_Depot.m_Chains);
    }

private:
    enum : int8_t { eNew, eLive, eGone };
    // Plain data, so it stays readable while the thread's objects are destroyed.
    struct SState {
        unsigned char* m_Head = nullptr;
        int32_t m_Count = 0;
        // The trims this cache has seen.
        uint32_t m_Trims = 0;
        int8_t m_Phase = eNew;
    };
    // Whole batches of free nodes, each a chain of kBatch nodes; under the
    // global lock.
    struct SDepot {
        unsigned char* m_Top = nullptr;
        int64_t m_Chains = 0;
        bool m_Listed = false;
    };

    // Gives the cache back when the thread ends: its whole batches to the
    // depot, in the order the thread used them, so that the next thread
    // takes the same nodes as they lay (the nodes that threads use most stay
    // apart from each other's, as they were), and the rest to the pool.
    struct CFlusher {
        int m_Touched = 0;
        ~CFlusher() {
            SState& s = t_State;
            while (s.m_Count >= kBatch)
                GiveBatch(s);
            Drain(s, s.m_Count);
            s.m_Phase = eGone;
        }
    };

    static void Register(SState& s) {
        t_Flusher.m_Touched = 1; // builds the flusher, whose destructor runs at thread end
        s.m_Phase = eLive;
    }

    // Fills an empty cache with a batch from the depot, or else from the
    // pool; false when no node was had.
    static bool Refill(SState& s) noexcept {
        if (s.m_Phase == eNew)
            Register(s);
        if (s.m_Phase != eLive)
            return false;
        s.m_Trims = g_QelNodeCacheTrims.load(std::memory_order_relaxed);
        try {
            CQelGlobalLockScope lock;
            if (unsigned char* chain = PopChain()) {
                s.m_Head = chain;
                s.m_Count = kBatch;
                return true;
            }
            Pool* pool = Source::Acquire();
            if (pool)
                pool->m_GiveBackByHousekeeping = true;
            for (int32_t i = 0; i < kBatch && pool; ++i) {
                void* block = Pool::AllocNode(pool, Source::Slot());
                if (!block)
                    break;
                auto* node = static_cast<unsigned char*>(block);
                std::memset(node, Pool::kFillFreed, Pool::kNodeSize);
                SetLink(node, s.m_Head);
                s.m_Head = node;
                ++s.m_Count;
            }
        } catch (...) {
            // The runtime's allocation failure: what was had stays cached.
        }
        return s.m_Count > 0;
    }

    // Moves kBatch nodes from the head of the cache to the depot; the chain
    // is cut before the lock is taken.
    static void GiveBatch(SState& s) noexcept {
        unsigned char* chain = s.m_Head;
        unsigned char* last = chain;
        for (int32_t i = 1; i < kBatch; ++i)
            last = GetLink(last);
        s.m_Head = GetLink(last);
        s.m_Count -= kBatch;
        SetLink(last, nullptr);
        CQelGlobalLockScope lock;
        if (s_Depot.m_Chains >= kMaxDepotBatches) {
            FreeChain(chain);
            return;
        }
        if (!s_Depot.m_Listed && g_QelNodeCacheDepotCount < int32_t(std::size(g_QelNodeCacheDepots))) {
            g_QelNodeCacheDepots[g_QelNodeCacheDepotCount++] = TrimLocked;
            s_Depot.m_Listed = true;
        }
        SetLink(chain + sizeof(void*), s_Depot.m_Top);
        s_Depot.m_Top = chain;
        ++s_Depot.m_Chains;
    }

    // Gives the whole cache back to the pool, after a trim.
    static void GiveAll(SState& s) noexcept {
        s.m_Trims = g_QelNodeCacheTrims.load(std::memory_order_relaxed);
        if (s.m_Phase == eLive)
            Drain(s, s.m_Count);
    }

    // The depot's nodes back to the pool; under the global lock.
    static void ReturnDepotLocked() noexcept {
        while (unsigned char* chain = PopChain())
            FreeChain(chain);
    }

    // The trim of this cache type: the depot back to the pool, and the pool's
    // emptied blocks back to the system; under the global lock.
    static void TrimLocked() noexcept {
        ReturnDepotLocked();
        Pool::GiveBackEmptied(*Source::Slot());
    }

    // The depot's top chain, or null; under the global lock.
    static unsigned char* PopChain() noexcept {
        unsigned char* chain = s_Depot.m_Top;
        if (chain) {
            s_Depot.m_Top = GetLink(chain + sizeof(void*));
            --s_Depot.m_Chains;
            // The second word goes back to the fill of a free node.
            std::memset(chain + sizeof(void*), Pool::kFillFreed, sizeof(void*));
        }
        return chain;
    }

    // Returns a chain's nodes to the pool; under the global lock.
    static void FreeChain(unsigned char* node) noexcept {
        while (node) {
            unsigned char* next = GetLink(node);
            Pool::FreeNode(*Source::Slot(), node, Source::Slot());
            node = next;
        }
    }

    static void* AllocDirect() noexcept {
        try {
            CQelGlobalLockScope lock;
            Pool* pool = Source::Acquire();
            if (pool)
                pool->m_GiveBackByHousekeeping = true;
            return pool ? Pool::AllocNode(pool, Source::Slot()) : nullptr;
        } catch (...) {
            return nullptr;
        }
    }

    static void Drain(SState& s, int32_t count) noexcept {
        if (count <= 0)
            return;
        CQelGlobalLockScope lock;
        for (; count > 0 && s.m_Head; --count) {
            unsigned char* node = s.m_Head;
            s.m_Head = GetLink(node);
            --s.m_Count;
            Pool::FreeNode(*Source::Slot(), node, Source::Slot());
        }
    }

    static void SetLink(unsigned char* node, unsigned char* next) { std::memcpy(node, &next, sizeof next); }
    static unsigned char* GetLink(const unsigned char* node) {
        unsigned char* next;
        std::memcpy(&next, node, sizeof next);
        return next;
    }

    static thread_local SState t_State;
    static thread_local CFlusher t_Flusher;
    static constinit inline SDepot s_Depot{};
};

template <class Source, size_t N>
constinit thread_local typename CQelNodeCache<Source, N>::SState CQelNodeCache<Source, N>::t_State;
template <class Source, size_t N>
thread_local typename CQelNodeCache<Source, N>::CFlusher CQelNodeCache<Source, N>::t_Flusher;
