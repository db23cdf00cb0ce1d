// The per-thread node caches: fill bytes and reuse, bounded caches, nodes
// taken on one thread and returned on another, and every cached node back in
// its pool when the thread ends (also nodes returned after the thread's cache
// is gone). Each test runs its threads on a pool of its own, which the last
// returned node destroys: an empty slot after the threads ended and the
// depot was given back shows that no node was lost.

#include "foundation/core/QelNodeCache.h"

#include <atomic>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <vector>

#include "foundation/core/QelString.h"

namespace {

// A pool source of its own for each test (the tag N), made by the first take.
template <int N> struct STestSource {
    using Pool = CQelNodePool<40>;
    static inline Pool* s_Slot = nullptr;
    static inline std::atomic<int> s_Made{0};
    static Pool** Slot() { return &s_Slot; }
    static Pool* Acquire() {
        if (!s_Slot) {
            s_Slot = new Pool(0);
            ++s_Made;
        }
        return s_Slot;
    }
    using Cache = CQelNodeCache<STestSource, 40>;
};

bool AllBytes(const void* node, size_t from, size_t size, unsigned char value) {
    auto* p = static_cast<const unsigned char*>(node);
    for (size_t i = from; i < size; ++i)
        if (p[i] != value)
            return false;
    return true;
}

template <class Source> int64_t PoolRefs() {
    CQelGlobalLockScope lock;
    return Source::s_Slot ? Source::s_Slot->m_RefCount : 0;
}

// Runs the work on a thread of its own and waits for it to end.
template <class F> void OnThread(F work) {
    std::thread(work).join();
}

} // namespace

TEST(QelNodeCacheTest, NodesAreFilledReusedAndTheCacheStaysBounded) {
    using S = STestSource<1>;
    OnThread([] {
        void* a = S::Cache::Alloc();
        ASSERT_NE(a, nullptr);
        EXPECT_TRUE(AllBytes(a, 0, 40, 0xDD));
        // The first take brought a batch: the rest waits in this thread's cache.
        EXPECT_EQ(S::Cache::CachedOnThisThread(), S::Cache::kBatch - 1);
        EXPECT_EQ(PoolRefs<S>(), S::Cache::kBatch);
        S::Cache::Free(a);
        EXPECT_TRUE(AllBytes(a, sizeof(void*), 40, 0xEE));
        EXPECT_EQ(S::Cache::Alloc(), a) << "the last returned node is the next one taken";
        S::Cache::Free(a);
        S::Cache::Free(nullptr);

        std::vector<void*> many;
        for (int i = 0; i < 1000; ++i)
            many.push_back(S::Cache::Alloc());
        EXPECT_EQ(std::set<void*>(many.begin(), many.end()).size(), many.size());
        for (void* n : many) {
            S::Cache::Free(n);
            EXPECT_LE(S::Cache::CachedOnThisThread(), S::Cache::kMaxCached);
        }
        // Surplus nodes went to the depot in whole batches: taken again, a
        // batch comes back at once.
        const int32_t batches = S::Cache::DepotBatches();
        EXPECT_GT(batches, 0);
        EXPECT_EQ(PoolRefs<S>(), S::Cache::CachedOnThisThread() + batches * S::Cache::kBatch);
        std::vector<void*> again;
        for (int32_t i = S::Cache::CachedOnThisThread() + 1; i > 0; --i)
            again.push_back(S::Cache::Alloc());
        EXPECT_EQ(S::Cache::DepotBatches(), batches - 1);
        EXPECT_EQ(S::Cache::CachedOnThisThread(), S::Cache::kBatch - 1);
        EXPECT_TRUE(AllBytes(again.back(), 0, 40, 0xDD));
        for (void* n : again)
            S::Cache::Free(n);
    });
    EXPECT_NE(S::s_Slot, nullptr) << "the depot's batches hold the pool";
    S::Cache::ReturnDepot();
    EXPECT_EQ(S::s_Slot, nullptr) << "the ended thread gave its cache back";
    EXPECT_EQ(S::s_Made.load(), 1);
}

// Nodes taken on some threads are returned on others (as strings made by one
// thread and dropped by another); each thread's cache goes back at its end.
TEST(QelNodeCacheTest, NodesReturnedOnOtherThreadsAllComeBack) {
    using S = STestSource<2>;
    constexpr int kThreads = 8, kRounds = 4001; // not whole batches: caches hold nodes at the end
    std::vector<void*> handed[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &handed] {
            for (int i = 0; i < kRounds; ++i) {
                void* node = S::Cache::Alloc();
                ASSERT_NE(node, nullptr);
                std::memset(node, t, 40);
                handed[t].push_back(node);
            }
            for (void* n : handed[t])
                if (!AllBytes(n, 0, 40, static_cast<unsigned char>(t)))
                    ADD_FAILURE() << "a node was handed out twice";
        });
    for (auto& th : threads)
        th.join();
    threads.clear();
    S::Cache::ReturnDepot();
    EXPECT_EQ(PoolRefs<S>(), kThreads * kRounds)
        << "the ended threads' caches went back: only handed-out nodes count";
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &handed] {
            for (void* n : handed[(t + 1) % kThreads])
                S::Cache::Free(n);
        });
    for (auto& th : threads)
        th.join();
    S::Cache::ReturnDepot();
    EXPECT_EQ(S::s_Slot, nullptr);
}

namespace {

// Thread-local objects go in the reverse order of their making: one made
// before the thread's cache returns its node after the cache has gone.
struct CLateHolder {
    void* m_Node = nullptr;
    void* (*m_Alloc)() = nullptr;
    void (*m_Free)(void*) = nullptr;
    ~CLateHolder() {
        if (!m_Free)
            return;
        m_Free(m_Node);
        void* again = m_Alloc(); // taken and returned straight from the pool
        if (!again || !AllBytes(again, 0, 40, 0xDD))
            ADD_FAILURE() << "a take after the cache went failed";
        m_Free(again);
    }
};
thread_local CLateHolder t_Late;

} // namespace

TEST(QelNodeCacheTest, NodesReturnedAfterTheThreadsCacheWentReachThePool) {
    using S = STestSource<3>;
    OnThread([] {
        t_Late.m_Alloc = S::Cache::Alloc;
        t_Late.m_Free = S::Cache::Free;
        t_Late.m_Node = S::Cache::Alloc(); // builds the cache after the holder
        ASSERT_NE(t_Late.m_Node, nullptr);
    });
    EXPECT_EQ(S::s_Slot, nullptr);
}

// Strings keep their pool through the caches: made on threads that end,
// dropped on others.
TEST(QelNodeCacheTest, StringsMadeOnEndingThreads) {
    std::vector<CQelString> kept(64);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &kept] {
            for (int i = 0; i < 20000; ++i) {
                CQelString s(("text " + std::to_string(i)).c_str());
                if (i % 2500 == 0)
                    kept[size_t(t * 8 + i / 2500)] = s;
            }
            EXPECT_LE(QelStringNodesCachedOnThisThread(), 128) << "the bound of a thread's cache";
        });
    for (auto& th : threads)
        th.join();
    for (size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(kept[i], ("text " + std::to_string(i % 8 * 2500)).c_str());
    OnThread([&kept] { kept.clear(); });
}

// A peak of nodes taken on some threads and returned on others, while the
// threads live on: the depot stays within its bound, and after a trim, once
// each thread has taken and returned a node again, neither the caches nor
// the depot keep the pool's large blocks.
TEST(QelNodeCacheTest, AfterAPeakATrimLetsThePoolGiveItsBlocksBack) {
    using S = STestSource<4>;
    constexpr int kThreads = 8, kEach = 20000;
    std::vector<void*> handed[kThreads];
    std::atomic<int> step{0}, done{0};
    auto waitFor = [&step](int k) {
        while (step.load() < k)
            std::this_thread::yield();
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                void* node = S::Cache::Alloc();
                ASSERT_NE(node, nullptr);
                std::memset(node, t, 40);
                handed[t].push_back(node);
            }
            ++done;
            waitFor(1);
            // The neighbour's nodes, returned here.
            const int from = (t + 1) % kThreads;
            for (void* n : handed[from]) {
                if (!AllBytes(n, 0, 40, static_cast<unsigned char>(from)))
                    ADD_FAILURE() << "a node was handed out twice";
                S::Cache::Free(n);
                EXPECT_LE(S::Cache::DepotBatches(), S::Cache::kMaxDepotBatches);
            }
            ++done;
            waitFor(3);
            // After the trim: one take and return of this thread's own.
            S::Cache::Free(S::Cache::Alloc());
            EXPECT_LE(S::Cache::CachedOnThisThread(), S::Cache::kBatch);
            ++done;
            waitFor(5);
        });
    auto allDone = [&done](int n) {
        while (done.load() < n * kThreads)
            std::this_thread::yield();
    };
    allDone(1);
    uint64_t peak;
    {
        CQelGlobalLockScope lock;
        peak = S::s_Slot->m_TotalNodes;
    }
    EXPECT_GE(peak, uint64_t(kThreads * kEach));
    step = 1;
    allDone(2);
    {
        // Returned, but cached: the threads' caches and the depot still
        // hold nodes across the large blocks.
        CQelGlobalLockScope lock;
        EXPECT_LE(S::s_Slot->NodesInUse(),
                  uint64_t(kThreads * S::Cache::kMaxCached + S::Cache::kMaxDepotBatches * S::Cache::kBatch));
    }
    QelTrimNodeCaches();
    EXPECT_EQ(S::Cache::DepotBatches(), 0);
    step = 3;
    allDone(3);
    // The blocks that the caches' return emptied go back at the next trim.
    QelTrimNodeCaches();
    {
        CQelGlobalLockScope lock;
        const uint64_t inUse = S::s_Slot->NodesInUse();
        EXPECT_LE(inUse, uint64_t(kThreads * S::Cache::kBatch));
        // What stays beyond the blocks that always do is where the threads'
        // refills lie, and nothing else: no block whose nodes are all free,
        // and since a refill takes from the smallest block with a free node,
        // every such block but the largest is full. Which blocks those are
        // depends on where the threads' caches lay at the first trim (the
        // blocks without them went then), which their scheduling decides.
        using P = S::Pool;
        int largest = -1;
        for (int i = P::kKeptBlocks; i < P::kBlockSlots; ++i)
            if (S::s_Slot->m_Blocks[i]) {
                EXPECT_LT(S::s_Slot->FreeNodesOfBlock(i), uint64_t(1) << i)
                    << "an emptied block of slot " << i;
                largest = i;
            }
        for (int i = P::kKeptBlocks; i < largest; ++i)
            if (S::s_Slot->m_Blocks[i])
                EXPECT_EQ(S::s_Slot->FreeNodesOfBlock(i), 0u) << "a refill passed over slot " << i;
        EXPECT_LT(S::s_Slot->m_TotalNodes, peak) << inUse << " in use";
        EXPECT_GT(S::s_Slot->m_BlocksGivenBack, 0u);
    }
    step = 5;
    for (auto& th : threads)
        th.join();
    S::Cache::ReturnDepot();
    EXPECT_EQ(S::s_Slot, nullptr) << "every node came back";
}

// A thread that ends leaves its whole batches to the depot as it used them:
// the next thread takes the same nodes in the same order (the node most in
// use first), so threads started one after another use their nodes where
// the ended ones did and do not come to share cache lines by chance.
TEST(QelNodeCacheTest, AnEndedThreadsBatchesGoToTheNextThreadInTheirOrder) {
    using S = STestSource<5>;
    std::vector<void*> order;
    OnThread([&order] {
        std::vector<void*> taken;
        for (int i = 0; i < S::Cache::kBatch; ++i)
            taken.push_back(S::Cache::Alloc());
        EXPECT_EQ(S::Cache::CachedOnThisThread(), 0);
        for (void* n : taken)
            S::Cache::Free(n);
        // The cache holds the batch, the last returned on top.
        order.assign(taken.rbegin(), taken.rend());
    });
    EXPECT_EQ(S::Cache::DepotBatches(), 1) << "the whole batch went to the depot";
    EXPECT_EQ(PoolRefs<S>(), S::Cache::kBatch);
    OnThread([&order] {
        for (int i = 0; i < S::Cache::kBatch; ++i) {
            void* n = S::Cache::Alloc();
            EXPECT_EQ(n, order[size_t(i)]) << "node " << i << " of the ended thread's batch";
            EXPECT_TRUE(AllBytes(n, 0, 40, 0xDD));
        }
        EXPECT_EQ(S::Cache::DepotBatches(), 0);
        EXPECT_EQ(S::Cache::CachedOnThisThread(), 0);
        for (void* n : order)
            S::Cache::Free(n);
    });
    S::Cache::ReturnDepot();
    EXPECT_EQ(S::s_Slot, nullptr) << "every node came back";
}
