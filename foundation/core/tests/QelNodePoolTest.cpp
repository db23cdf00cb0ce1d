#include "foundation/core/QelNodePool.h"

#include <gtest/gtest.h>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// A byte-packed node of a pointer, a 32-bit key and a one-byte value.
using CPackedPool = CQelNodePool<13>;
using CPool = CQelNodePool<24>;

template <class Pool> int BlockOf(const Pool* pool, const void* node) {
    auto* p = static_cast<const unsigned char*>(node);
    for (int i = 0; i < Pool::kBlockSlots; ++i) {
        const unsigned char* b = pool->m_Blocks[i];
        if (b && p >= b && p < b + (size_t(1) << i) * Pool::kNodeSize)
            return i;
    }
    return -1;
}

bool AllBytes(const void* node, size_t from, size_t size, unsigned char value) {
    auto* p = static_cast<const unsigned char*>(node);
    for (size_t i = from; i < size; ++i)
        if (p[i] != value)
            return false;
    return true;
}

// A private pool held by one holder, as a hash table holds its own.
struct PrivatePool {
    CPackedPool* slot = new CPackedPool(-1);
    PrivatePool() { CPackedPool::AddRef(slot); }
    ~PrivatePool() {
        if (slot)
            CPackedPool::Release(slot, &slot);
    }
};

} // namespace

TEST(QelNodePoolTest, BlocksDoubleAndAreCreatedByTheAllocationThatFindsTheFreeListEmpty) {
    PrivatePool p;
    std::vector<void*> nodes;
    const int wantBlock[] = {0, 1, 1, 2, 2, 2, 2, 3};
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k + 1);
        nodes.push_back(CPackedPool::AllocNode(p.slot, &p.slot));
        EXPECT_EQ(BlockOf(p.slot, nodes.back()), wantBlock[k]);
        // Blocks are handed out in address order, at the packed node size.
        if (k > 0 && wantBlock[k] == wantBlock[k - 1]) {
            EXPECT_EQ(static_cast<unsigned char*>(nodes[k]) - static_cast<unsigned char*>(nodes[k - 1]), 13);
        }
        EXPECT_TRUE(AllBytes(nodes.back(), 0, 13, 0xDD));
    }
    EXPECT_EQ(p.slot->m_TotalNodes, 15u);
    EXPECT_EQ(p.slot->m_FreeNodes, 7u);
    EXPECT_EQ(p.slot->m_RefCount, 9); // 8 nodes and the holder
    for (void* n : nodes)
        CPackedPool::FreeNode(p.slot, n, &p.slot);
    EXPECT_EQ(p.slot->m_FreeNodes, 15u);
    EXPECT_EQ(p.slot->m_RefCount, 1);
}

TEST(QelNodePoolTest, FillBytesMarkNewHandedOutAndFreedNodes) {
    PrivatePool p;
    ASSERT_EQ(CPackedPool::Grow(p.slot), 0);
    ASSERT_EQ(CPackedPool::Grow(p.slot), 1);
    // The head is the first node of block 1; past the link word every byte is new.
    unsigned char* head = p.slot->m_FreeHead;
    EXPECT_EQ(head, p.slot->m_Blocks[1]);
    EXPECT_TRUE(AllBytes(head, sizeof(void*), 13, 0xAA));
    void* node = CPackedPool::AllocNode(p.slot, &p.slot);
    EXPECT_EQ(node, head);
    EXPECT_TRUE(AllBytes(node, 0, 13, 0xDD));
    CPackedPool::FreeNode(p.slot, node, &p.slot);
    EXPECT_TRUE(AllBytes(node, sizeof(void*), 13, 0xEE));
    // Last in, first out, and 0xDD again in every byte.
    void* again = CPackedPool::AllocNode(p.slot, &p.slot);
    EXPECT_EQ(again, node);
    EXPECT_TRUE(AllBytes(again, 0, 13, 0xDD));
    CPackedPool::FreeNode(p.slot, again, &p.slot);
}

TEST(QelNodePoolTest, ReserveGrowsUntilEveryMinimumHolds) {
    struct Case {
        uint64_t total, free, added;
        int blocks;
    } cases[] = {
        {16, 0, 0, 5}, {2048, 0, 0, 12}, {1, 0, 0, 1}, {0, 0, 0, 0}, {0, 3, 0, 2}, {0, 0, 4, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.total << "," << c.free << "," << c.added);
        PrivatePool p;
        EXPECT_TRUE(CPackedPool::Reserve(p.slot, c.total, c.free, c.added));
        int blocks = 0;
        while (blocks < 64 && p.slot->m_Blocks[blocks])
            ++blocks;
        EXPECT_EQ(blocks, c.blocks);
        EXPECT_EQ(p.slot->m_TotalNodes, (uint64_t(1) << c.blocks) - 1);
        EXPECT_EQ(p.slot->m_FreeNodes, p.slot->m_TotalNodes);
    }
    // Added nodes count from this call: with 3 nodes, 4 more need block 2 and 3.
    PrivatePool p;
    CPackedPool::Reserve(p.slot, 3, 0, 0);
    EXPECT_TRUE(CPackedPool::Reserve(p.slot, 0, 0, 5));
    EXPECT_EQ(p.slot->m_TotalNodes, 15u);
}

TEST(QelNodePoolTest, TheLastNodeOfASlotHeldPoolDestroysItAndTheSlotStartsAfresh) {
    CPool* slot = nullptr;
    void* a = CPool::AllocNodeCreate(&slot, true);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->m_LockMode, 0);
    void* b = CPool::AllocNodeCreate(&slot, true);
    EXPECT_EQ(slot->m_RefCount, 2);
    {
        CQelGlobalLockScope lock;
        CPool::FreeNode(slot, a, &slot);
        EXPECT_NE(slot, nullptr);
        CPool::FreeNode(slot, b, &slot);
    }
    EXPECT_EQ(slot, nullptr);
    void* c = CPool::AllocNodeCreate(&slot, false);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(BlockOf(slot, c), 0);
    EXPECT_EQ(slot->m_TotalNodes, 1u);
    CQelGlobalLockScope lock;
    CPool::FreeNode(slot, c, &slot);
    EXPECT_EQ(slot, nullptr);
}

TEST(QelNodePoolTest, ASharedPoolLivesWhileAnyHolderOrNodeRemains) {
    CPool* first = new CPool(0);
    CPool::AddRef(first);
    CPool* second = first; // a table made from the first shares its pool
    CPool::AddRef(second);
    void* node;
    {
        CQelGlobalLockScope lock;
        node = CPool::AllocNode(second, &second);
    }
    // A holder's release clears its slot only when it destroys the pool.
    EXPECT_EQ(CPool::Release(first, &first), 2);
    EXPECT_EQ(first, second);
    CPool* pool = second;
    EXPECT_EQ(CPool::Release(second, &second), 1);
    EXPECT_EQ(second, pool);
    EXPECT_EQ(pool->m_RefCount, 1); // the node in use keeps it
    CQelGlobalLockScope lock;
    CPool::FreeNode(pool, node, &pool);
    EXPECT_EQ(pool, nullptr); // destroyed with its last node
}

TEST(QelNodePoolTest, ReturningANullNodeChangesNothing) {
    PrivatePool p;
    void* node = CPackedPool::AllocNode(p.slot, &p.slot);
    const auto total = p.slot->m_TotalNodes, freeNodes = p.slot->m_FreeNodes;
    const auto refs = p.slot->m_RefCount;
    unsigned char* head = p.slot->m_FreeHead;
    CPackedPool::FreeNode(p.slot, nullptr, &p.slot);
    EXPECT_EQ(p.slot->m_TotalNodes, total);
    EXPECT_EQ(p.slot->m_FreeNodes, freeNodes);
    EXPECT_EQ(p.slot->m_RefCount, refs);
    EXPECT_EQ(p.slot->m_FreeHead, head);
    CPackedPool::FreeNode(p.slot, node, &p.slot);
}

TEST(QelNodePoolTest, APoolWhoseBlockSlotsAreAllUsedAnswersNothing) {
    // Stand-ins for 64 blocks whose nodes are all handed out.
    CPackedPool* slot = new CPackedPool(-1);
    for (auto& block : slot->m_Blocks)
        block = static_cast<unsigned char*>(::operator new(1));
    EXPECT_EQ(CPackedPool::Grow(slot), -1);
    EXPECT_FALSE(CPackedPool::Reserve(slot, 1, 0, 0));
    // With no references left the pool goes with the failed allocation.
    EXPECT_EQ(CPackedPool::AllocNode(slot, &slot), nullptr);
    EXPECT_EQ(slot, nullptr);
}

TEST(QelNodePoolTest, ANodeGuardReturnsANodeThatAnExceptionLeftUnfinished) {
    CPool* slot = nullptr;
    void* kept = CPool::AllocNodeCreate(&slot, true);
    try {
        void* node = CPool::AllocNodeCreate(&slot, true);
        CPool::CNodeGuard guard(&node, &slot);
        EXPECT_EQ(slot->m_RefCount, 2);
        throw std::runtime_error("key construction failed");
    } catch (const std::runtime_error&) {
    }
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->m_RefCount, 1);
    {
        void* node = CPool::AllocNodeCreate(&slot, true);
        CPool::CNodeGuard guard(&node, &slot);
        guard.Keep(); // the container finished with it
        CQelGlobalLockScope lock;
        CPool::FreeNode(slot, node, &slot);
    }
    CQelGlobalLockScope lock;
    CPool::FreeNode(slot, kept, &slot);
    EXPECT_EQ(slot, nullptr);
}

TEST(QelNodePoolTest, ASharedSlotServesManyThreads) {
    static CPool* slot = nullptr;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            std::vector<void*> mine;
            for (int i = 0; i < 5000; ++i) {
                void* node = CPool::AllocNodeCreate(&slot, true);
                ASSERT_NE(node, nullptr);
                std::memset(node, t, CPool::kNodeSize);
                mine.push_back(node);
                if (mine.size() > size_t(i % 7)) {
                    CQelGlobalLockScope lock;
                    for (void* n : mine) {
                        if (!AllBytes(n, 0, CPool::kNodeSize, static_cast<unsigned char>(t)))
                            ADD_FAILURE() << "a node was handed out twice";
                        CPool::FreeNode(slot, n, &slot);
                    }
                    mine.clear();
                }
            }
            CQelGlobalLockScope lock;
            for (void* n : mine)
                CPool::FreeNode(slot, n, &slot);
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(slot, nullptr);
}
