#include "foundation/core/QelNodePool.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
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
    // The head is the node of block 0, the smallest with a free node; past
    // the link word every byte is new.
    unsigned char* head = p.slot->m_FreeHead;
    EXPECT_EQ(head, p.slot->m_Blocks[0]);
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

namespace {

// Nodes handed out of a private pool of packed nodes, each stamped with its own number so that
// a node handed out twice, or written by the pool while in use, shows.
struct CStampedNodes {
    PrivatePool p;
    std::vector<std::pair<void*, uint32_t>> live;
    uint32_t next = 0;

    ~CStampedNodes() {
        for (auto& node : live)
            CPackedPool::FreeNode(p.slot, node.first, &p.slot);
    }
    void Take() {
        void* n = CPackedPool::AllocNode(p.slot, &p.slot);
        ASSERT_NE(n, nullptr);
        ASSERT_TRUE(AllBytes(n, 0, CPackedPool::kNodeSize, 0xDD));
        std::memset(n, 0, CPackedPool::kNodeSize);
        std::memcpy(n, &next, sizeof next);
        live.emplace_back(n, next++);
    }
    void Give(size_t k) {
        uint32_t stamp;
        std::memcpy(&stamp, live[k].first, sizeof stamp);
        ASSERT_EQ(stamp, live[k].second) << "a node in use was changed";
        ASSERT_TRUE(AllBytes(live[k].first, sizeof stamp, CPackedPool::kNodeSize, 0));
        CPackedPool::FreeNode(p.slot, live[k].first, &p.slot);
        live[k] = live.back();
        live.pop_back();
    }
    // Every count agrees with the nodes held, and every node lies in a block.
    void Check() {
        CPackedPool* pool = p.slot;
        uint64_t total = 0;
        for (int i = 0; i < CPackedPool::kBlockSlots; ++i)
            if (pool->m_Blocks[i])
                total += uint64_t(1) << i;
        EXPECT_EQ(pool->m_TotalNodes, total);
        EXPECT_EQ(pool->NodesInUse(), live.size());
        EXPECT_EQ(pool->m_RefCount, int64_t(live.size()) + 1);
        for (auto& [n, stamp] : live)
            ASSERT_GE(BlockOf(pool, n), 0);
    }
    uint64_t BlockBytes() const { return p.slot->m_TotalNodes * CPackedPool::kNodeSize; }
};

uint32_t NextRandom(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

} // namespace

// After a peak the emptied blocks go back to the system, largest first, as
// the nodes in use fall; the blocks of up to 32 nodes stay.
TEST(QelNodePoolTest, APoolGivesItsEmptiedBlocksBackAfterAPeak) {
    struct Case {
        const char* name;
        size_t peak, kept; // the kept nodes: the first ones taken, or every 100th
        bool first;
    } cases[] = {
        {"all returned", 100000, 0, true},
        {"the first 10 kept", 100000, 10, true},
        {"every 100th kept", 100000, 1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CStampedNodes s;
        for (size_t i = 0; i < c.peak; ++i)
            s.Take();
        const uint64_t peakNodes = s.p.slot->m_TotalNodes;
        EXPECT_EQ(peakNodes, (uint64_t(1) << 17) - 1);
        // Returned in a shuffled order, keeping the chosen ones.
        std::vector<std::pair<void*, uint32_t>> kept;
        for (size_t i = 0; i < s.live.size();)
            if (c.first ? s.live[i].second < c.kept : s.live[i].second % 100 == 0) {
                kept.push_back(s.live[i]);
                s.live[i] = s.live.back();
                s.live.pop_back();
            } else {
                ++i;
            }
        uint32_t seed = 12345;
        while (!s.live.empty())
            s.Give(NextRandom(seed) % s.live.size());
        s.live = kept;
        s.Check();
        if (c.first) {
            EXPECT_EQ(s.p.slot->m_TotalNodes, 63u); // the blocks of up to 32 nodes
            EXPECT_EQ(s.p.slot->m_BlocksGivenBack, 11u);
            continue;
        }
        // Scattered survivors keep their blocks (every block holds one);
        // once replaced by new nodes, which come from the smallest blocks,
        // the large blocks go too.
        EXPECT_EQ(s.p.slot->m_TotalNodes, peakNodes);
        std::vector<std::pair<void*, uint32_t>> old;
        old.swap(s.live);
        for (size_t k = 0; k < old.size(); ++k)
            s.Take();
        for (auto& node : old) {
            s.live.push_back(node);
            s.Give(s.live.size() - 1);
        }
        s.Check();
        EXPECT_LE(s.p.slot->m_TotalNodes, 4 * s.live.size()) << "bytes kept: " << s.BlockBytes();
    }
}

// A pool at a steady size, taking and returning at the edge of a block or
// swinging between two levels, makes and gives back no block per operation.
TEST(QelNodePoolTest, APoolAtASteadySizeKeepsItsBlocks) {
    struct Case {
        const char* name;
        size_t low, high;
    } cases[] = {
        {"one node at the edge of a block", 1023, 1024},
        {"one node past the edge", 1024, 1025},
        {"an empty table and one entry", 0, 1},
        {"half a block and back", 3000, 4096},
        {"from 60 to the edge", 60, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CStampedNodes s;
        while (s.live.size() < c.high)
            s.Take();
        while (s.live.size() > c.low)
            s.Give(s.live.size() - 1);
        const uint64_t made = s.p.slot->m_BlocksMade, given = s.p.slot->m_BlocksGivenBack;
        for (int round = 0; round < 2000; ++round) {
            while (s.live.size() < c.high)
                s.Take();
            while (s.live.size() > c.low)
                s.Give(s.live.size() - 1);
        }
        s.Check();
        EXPECT_EQ(s.p.slot->m_BlocksMade, made);
        EXPECT_EQ(s.p.slot->m_BlocksGivenBack, given);
    }
}

// Random takes and returns around a moving level: the counts stay exact,
// no node is handed out twice, and the blocks follow the use.
namespace {
void RandomUse(bool byHousekeeping);
} // namespace

// Both ways of giving blocks back: at the return that empties them, and
// only when the housekeeping asks (a pool behind the threads' caches).
TEST(QelNodePoolTest, RandomUseKeepsEveryNodeAndFollowsTheLevel) {
    for (bool byHousekeeping : {false, true}) {
        SCOPED_TRACE(byHousekeeping ? "given back by the housekeeping" : "given back when emptied");
        RandomUse(byHousekeeping);
    }
}

namespace {

void RandomUse(bool byHousekeeping) {
    CStampedNodes s;
    s.p.slot->m_GiveBackByHousekeeping = byHousekeeping;
    uint32_t seed = 777;
    for (int phase = 0; phase < 6; ++phase) {
        const uint64_t given = s.p.slot->m_BlocksGivenBack;
        const size_t target = phase % 2 ? 200 : 20000;
        for (int i = 0; i < 60000; ++i) {
            bool take = s.live.size() < target ? NextRandom(seed) % 4 != 0 : NextRandom(seed) % 4 == 0;
            if (take || s.live.empty())
                s.Take();
            else
                s.Give(NextRandom(seed) % s.live.size());
        }
        s.Check();
        if (byHousekeeping) {
            EXPECT_EQ(s.p.slot->m_BlocksGivenBack, given);
            CPackedPool::GiveBackEmptied(s.p.slot);
            s.Check();
        }
        if (phase % 2) {
            // Down at about 200: the replaced nodes left the large blocks.
            EXPECT_LE(s.p.slot->m_TotalNodes, 8 * s.live.size() + 63);
        }
    }
    while (!s.live.empty())
        s.Give(s.live.size() - 1);
    s.Check();
    if (byHousekeeping)
        CPackedPool::GiveBackEmptied(s.p.slot);
    EXPECT_EQ(s.p.slot->m_TotalNodes, 63u);
}

} // namespace

// What Reserve prepared stays while the pool lives.
TEST(QelNodePoolTest, AReservedPoolKeepsItsReservedBlocks) {
    CStampedNodes s;
    ASSERT_TRUE(CPackedPool::Reserve(s.p.slot, 5000, 0, 0));
    const uint64_t reserved = s.p.slot->m_TotalNodes;
    EXPECT_GE(reserved, 5000u);
    for (int round = 0; round < 3; ++round) {
        while (s.live.size() < 20000)
            s.Take();
        while (!s.live.empty())
            s.Give(s.live.size() - 1);
        s.Check();
        EXPECT_EQ(s.p.slot->m_TotalNodes, reserved);
    }
}

// The housekeeping's call gives back the emptied blocks that the use still
// kept, but not the blocks that always stay, nor reserved ones, nor a block
// with a node in use.
TEST(QelNodePoolTest, GivingBackTheEmptiedBlocksKeepsOnlyWhatIsUsedOrReserved) {
    CStampedNodes s;
    while (s.live.size() < 1024)
        s.Take(); // blocks 0..9 full and one node in block 10
    while (s.live.size() > 1000)
        s.Give(s.live.size() - 1);
    ASSERT_NE(s.p.slot->m_Blocks[10], nullptr) << "kept by the use: 1024 nodes <= 2 x 1000";
    CPackedPool::GiveBackEmptied(s.p.slot);
    EXPECT_EQ(s.p.slot->m_Blocks[10], nullptr);
    EXPECT_EQ(s.p.slot->m_TotalNodes, 1023u);
    s.Check();
    // Block 9 holds nodes in use: it stays, with every smaller one.
    CPackedPool::GiveBackEmptied(s.p.slot);
    EXPECT_EQ(s.p.slot->m_TotalNodes, 1023u);
    while (!s.live.empty())
        s.Give(s.live.size() - 1);
    EXPECT_EQ(s.p.slot->m_TotalNodes, 63u);
    CPackedPool::GiveBackEmptied(nullptr); // no pool in the slot: nothing to do

    CStampedNodes r;
    ASSERT_TRUE(CPackedPool::Reserve(r.p.slot, 500, 0, 0));
    CPackedPool::GiveBackEmptied(r.p.slot);
    EXPECT_EQ(r.p.slot->m_TotalNodes, 511u);
}

namespace {

// Whether every page of [p, p + bytes) is resident.
bool Resident(const void* p, size_t bytes, bool want) {
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t from = reinterpret_cast<uintptr_t>(p) / page * page;
    bytes += reinterpret_cast<uintptr_t>(p) - from;
    std::vector<unsigned char> v((bytes + page - 1) / page);
    if (::mincore(reinterpret_cast<void*>(from), bytes, v.data()) != 0)
        return !want;
    for (unsigned char c : v)
        if (bool(c & 1) != want)
            return false;
    return true;
}

} // namespace

// A large mapped block that a few nodes in use keep: the housekeeping's give
// back returns its pages whose nodes are all free, the pages with a node in
// use stay whole, and the nodes of the pages given back are handed out again
// (zeroed memory refilled 0xDD, every node once) before the pool grows.
TEST(QelNodePoolTest, AKeptMappedBlockGivesBackItsFreePages) {
    using CBig = CQelNodePool<40>;
    CBig* pool = new CBig(0);
    CBig::AddRef(pool);
    CQelGlobalLockScope lock; // recursive: Release takes it again
    pool->m_GiveBackByHousekeeping = true;
    constexpr int kBlock = 13; // 8192 nodes of 40 bytes: mapped
    std::vector<void*> nodes;
    while (!pool->m_Blocks[kBlock])
        nodes.push_back(CBig::AllocNode(pool, &pool));
    const uint64_t total = pool->m_TotalNodes;
    while (pool->NodesInUse() < total)
        nodes.push_back(CBig::AllocNode(pool, &pool));
    ASSERT_EQ(nodes.size(), total);
    unsigned char* const block = pool->m_Blocks[kBlock];
    // Kept: every 2000th node of the large block, and every node of the small ones.
    std::vector<void*> kept;
    for (void* n : nodes) {
        const int b = BlockOf(pool, n);
        const size_t k = size_t(static_cast<unsigned char*>(n) - block) / 40;
        if (b != kBlock || k % 2000 == 7)
            kept.push_back(n);
        else
            CBig::FreeNode(pool, n, &pool);
    }
    const uint64_t madeBefore = pool->m_BlocksMade;
    CBig::GiveBackEmptied(pool);
    ASSERT_EQ(pool->m_Blocks[kBlock], block) << "a block with nodes in use stays";
    EXPECT_GT(pool->m_BytesPurged, uint64_t(8192 * 40 * 3 / 4));
    EXPECT_GT(pool->PurgedNodes(), 0u);
    for (void* n : kept) {
        if (BlockOf(pool, n) != kBlock)
            continue;
        // A node in use keeps the pages it touches, and its bytes.
        EXPECT_TRUE(Resident(n, 40, true));
        EXPECT_TRUE(AllBytes(n, 0, 40, 0xDD));
    }
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    EXPECT_TRUE(Resident(block + 4 * page, page, false)) << "a page of free nodes went back";
    // A second give back at the same level walks nothing more.
    const uint64_t purged = pool->m_BytesPurged;
    CBig::GiveBackEmptied(pool);
    EXPECT_EQ(pool->m_BytesPurged, purged);

    // Every free node comes back once, the purged ones too, before a new block.
    std::set<void*> again;
    const uint64_t free = pool->m_FreeNodes;
    for (uint64_t k = 0; k < free; ++k) {
        void* n = CBig::AllocNode(pool, &pool);
        ASSERT_NE(n, nullptr);
        EXPECT_TRUE(AllBytes(n, 0, 40, 0xDD));
        EXPECT_TRUE(again.insert(n).second) << "a node handed out twice";
        std::memset(n, 0x5A, 40);
    }
    EXPECT_EQ(pool->m_BlocksMade, madeBefore);
    EXPECT_EQ(pool->PurgedNodes(), 0u);
    for (void* n : kept)
        EXPECT_EQ(again.count(n), 0u);
    // All of them back: the large block is emptied and goes at the next give back.
    for (void* n : again)
        CBig::FreeNode(pool, n, &pool);
    for (void* n : kept)
        if (BlockOf(pool, n) == kBlock)
            CBig::FreeNode(pool, n, &pool);
    CBig::GiveBackEmptied(pool);
    EXPECT_EQ(pool->m_Blocks[kBlock], nullptr);
    for (void* n : kept)
        if (BlockOf(pool, n) >= 0)
            CBig::FreeNode(pool, n, &pool);
    EXPECT_EQ(pool->m_RefCount, 1);
    CBig::Release(pool, &pool);
    EXPECT_EQ(pool, nullptr);
}
