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
// To the pool a cached node, or one in the depot, is one handed out: it
// keeps the pool alive and in its slot, so every such node goes back to the
// pool it came from. The depot has no bound: its nodes are the pool's own
// memory, which a pool never gives back while it lives. ReturnDepot gives
// the depot's nodes back to the pool.
// After a thread's cache is gone (while its thread-local objects are
// destroyed), its nodes go to and from the pool directly.
//
// Source names the pool: `static CQelNodePool<N>** Slot()` (the pool's slot)
// and `static CQelNodePool<N>* Acquire()` (called under the global lock: the
// pool in the slot, made when missing; may throw std::bad_alloc). Each Source
// type has caches and a depot of its own.

#include <cstdint>
#include <cstring>
#include <new>

#include "foundation/core/QelGlobalLocks.h"
#include "foundation/core/QelNodePool.h"

template <class Source, size_t NodeSize> class CQelNodeCache {
public:
    using Pool = CQelNodePool<NodeSize>;
    static constexpr int32_t kBatch = 64;
    static constexpr int32_t kMaxCached = 2 * kBatch;
    // A chain links its nodes through their first word and the depot links
    // its chains through the second word of each chain's first node.
    static_assert(Pool::kNodeSize >= 2 * sizeof(void*), "a depot node holds two links");

    // A node filled 0xDD, or null when the pool has none.
    static void* Alloc() noexcept {
        SState& s = t_State;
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
        while (unsigned char* chain = PopChain())
            FreeChain(chain);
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
        int8_t m_Phase = eNew;
    };
    // Whole batches of free nodes, each a chain of kBatch nodes; under the
    // global lock.
    struct SDepot {
        unsigned char* m_Top = nullptr;
        int64_t m_Chains = 0;
    };

    // Gives the cache back to the pool when the thread ends.
    struct CFlusher {
        int m_Touched = 0;
        ~CFlusher() {
            SState& s = t_State;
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
        try {
            CQelGlobalLockScope lock;
            if (unsigned char* chain = PopChain()) {
                s.m_Head = chain;
                s.m_Count = kBatch;
                return true;
            }
            Pool* pool = Source::Acquire();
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
        SetLink(chain + sizeof(void*), s_Depot.m_Top);
        s_Depot.m_Top = chain;
        ++s_Depot.m_Chains;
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
