#include "foundation/core/QelBTree.h"

#include <cstring>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>
#include <gtest/gtest.h>

namespace {

// A cache-style record: a 64-bit key leading a payload that must travel with it.
struct Record {
    int64_t key;
    int32_t size;
    int32_t block;
    int64_t stamp;
    bool operator<(const Record& o) const { return key < o.key; }
};

Record Rec(int64_t key) {
    return Record{key, int32_t(key * 3), int32_t(-key), key * 7};
}

using Tree = CQelBTree<Record>;
using Store = CQelBTreeAllocator<Record>;

// Walks every page from the root and checks the tree's invariants; answers
// the items in order.
class Checker {
public:
    explicit Checker(Store& store) : m_Store(store) {}

    std::vector<int64_t> Check() {
        m_Items.clear();
        m_Pages = 0;
        m_LeafDepth = -1;
        uint64_t root = m_Store.GetRoot();
        if (root != m_Store.m_NullId)
            Walk(root, 0, true, nullptr, nullptr);
        EXPECT_EQ(m_Pages, m_Store.PagesInUse()) << "pages leaked or lost";
        EXPECT_EQ(m_Store.PinnedPages(), 0u) << "a page stayed pinned";
        return m_Items;
    }

private:
    void Walk(uint64_t id, int depth, bool isRoot, const int64_t* low, const int64_t* high) {
        ++m_Pages;
        Tree::PageRef page(&m_Store, id);
        uint32_t pins;
        std::memcpy(&pins, reinterpret_cast<char*>(static_cast<uintptr_t>(id)), 4);
        EXPECT_EQ(pins, 1u);
        int32_t c = page.Count();
        EXPECT_LE(c, m_Store.m_MaxKeys);
        EXPECT_GE(c, isRoot ? 1 : m_Store.m_MinKeys);
        bool leaf = page.Child(0) == m_Store.m_NullId;
        for (int32_t i = 0; i <= c; ++i)
            EXPECT_EQ(page.Child(i) == m_Store.m_NullId, leaf) << "mixed leaf and inner children";
        if (leaf) {
            if (m_LeafDepth < 0)
                m_LeafDepth = depth;
            EXPECT_EQ(depth, m_LeafDepth) << "leaves at different depths";
        }
        for (int32_t i = 0; i <= c; ++i) {
            const int64_t* lo = i == 0 ? low : &page.Item(i).key;
            const int64_t* hi = i == c ? high : &page.Item(i + 1).key;
            if (!leaf)
                Walk(page.Child(i), depth + 1, false, lo, hi);
            if (i < c) {
                const Record& r = page.Item(i + 1);
                EXPECT_EQ(r.size, int32_t(r.key * 3));
                EXPECT_EQ(r.stamp, r.key * 7);
                if (!m_Items.empty()) {
                    EXPECT_LT(m_Items.back(), r.key);
                }
                if (low) {
                    EXPECT_LT(*low, r.key);
                }
                if (high) {
                    EXPECT_LT(r.key, *high);
                }
                m_Items.push_back(r.key);
            }
        }
    }

    Store& m_Store;
    std::vector<int64_t> m_Items;
    int64_t m_Pages = 0;
    int m_LeafDepth = -1;
};

std::vector<int64_t> Keys(const std::set<int64_t>& s) {
    return std::vector<int64_t>(s.begin(), s.end());
}

class BTreeRandomTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(BTreeRandomTest, MatchesStdSetAfterEveryStep) {
    Store store(GetParam());
    Checker checker(store);
    std::set<int64_t> model;
    std::mt19937 rng(1234 + GetParam());
    std::uniform_int_distribution<int64_t> keyDist(0, 400);
    std::uniform_int_distribution<int> opDist(0, 9);
    for (int step = 0; step < 6000; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        int64_t key = keyDist(rng);
        int op = opDist(rng);
        Tree tree(&store);
        Record out{};
        if (op < 5) {
            bool fresh = model.insert(key).second;
            ASSERT_EQ(tree.Insert(Rec(key)), fresh ? 0 : 4);
        } else if (op < 8) {
            bool present = model.erase(key) == 1;
            ASSERT_EQ(tree.Remove(Rec(key), &out), present ? 1 : 0);
            if (present) {
                EXPECT_EQ(out.block, int32_t(-key));
            }
        } else {
            bool present = model.count(key) == 1;
            ASSERT_EQ(tree.Find(Rec(key), &out), present ? 4 : 0);
            if (present) {
                EXPECT_EQ(out.stamp, key * 7);
            }
            auto after = model.lower_bound(key);
            int32_t r = tree.FindNearest(Rec(key), 1, &out);
            if (after == model.end()) {
                EXPECT_EQ(r, 1);
            } else {
                EXPECT_EQ(r, 2);
                EXPECT_EQ(out.key, *after);
            }
            auto before = model.upper_bound(key);
            r = tree.FindNearest(Rec(key), -1, &out);
            if (before == model.begin()) {
                EXPECT_EQ(r, 8);
            } else {
                EXPECT_EQ(r, 2);
                EXPECT_EQ(out.key, *std::prev(before));
            }
            EXPECT_EQ(tree.FindNearest(Rec(key), 0, &out), present ? 4 : 1);
        }
        ASSERT_EQ(checker.Check(), Keys(model));
    }
    Tree tree(&store);
    EXPECT_EQ(tree.RemoveAll(), int32_t(model.size()));
    EXPECT_EQ(store.GetRoot(), store.m_NullId);
    EXPECT_EQ(store.PagesInUse(), 0);
}

INSTANTIATE_TEST_SUITE_P(MinKeys, BTreeRandomTest, ::testing::Values(1, 2, 3, 64));

TEST(BTreeTest, EmptyTreeAndFirstItem) {
    Store store(2);
    Tree tree(&store);
    Record out{};
    EXPECT_EQ(tree.Find(Rec(5), &out), 0);
    EXPECT_EQ(tree.FindNearest(Rec(5), 1, &out), 1);
    EXPECT_EQ(tree.FindNearest(Rec(5), -1, &out), 8);
    EXPECT_EQ(tree.Remove(Rec(5)), 0);
    EXPECT_EQ(tree.Insert(Rec(5)), 0);
    EXPECT_EQ(store.PagesInUse(), 1);
    Record changed = Rec(5);
    changed.size = 99;
    EXPECT_EQ(tree.Insert(changed), 4);
    EXPECT_EQ(tree.Find(Rec(5), &out), 4);
    EXPECT_EQ(out.size, 15) << "a repeated insert must not replace the stored item";
}

TEST(BTreeTest, AscendingInsertSplitsTheRootInTheMiddle) {
    const int32_t m = 3;
    Store store(m);
    Tree tree(&store);
    for (int64_t k = 1; k <= 2 * m + 1; ++k)
        ASSERT_EQ(tree.Insert(Rec(k)), 0);
    Tree::PageRef root(&store, store.GetRoot());
    ASSERT_EQ(root.Count(), 1);
    EXPECT_EQ(root.Item(1).key, m + 1);
    for (int32_t i = 0; i <= 1; ++i) {
        Tree::PageRef child(&store, root.Child(i));
        EXPECT_EQ(child.Count(), m);
        EXPECT_EQ(child.Item(1).key, i == 0 ? 1 : m + 2);
    }
}

// Builds a two-level tree whose leaves hold the given numbers of items; keys
// 10, 20, 30, ... run in order through leaves and separators.
void BuildTwoLevels(Store& store, const std::vector<int32_t>& leafSizes) {
    uint64_t rootId = store.AllocPage();
    Tree::PageRef root(&store, rootId);
    int64_t key = 10;
    for (size_t j = 0; j < leafSizes.size(); ++j) {
        uint64_t leafId = store.AllocPage();
        Tree::PageRef leaf(&store, leafId);
        for (int32_t i = 1; i <= leafSizes[j]; ++i, key += 10)
            leaf.Item(i) = Rec(key);
        leaf.Count() = leafSizes[j];
        root.SetChild(int32_t(j), leafId);
        if (j + 1 < leafSizes.size()) {
            root.Item(int32_t(j + 1)) = Rec(key);
            key += 10;
        }
    }
    root.Count() = int32_t(leafSizes.size() - 1);
    store.SetRoot(rootId);
}

std::vector<int32_t> LeafSizes(Store& store) {
    std::vector<int32_t> sizes;
    Tree::PageRef root(&store, store.GetRoot());
    if (root.Child(0) == store.m_NullId)
        return {root.Count()};
    for (int32_t i = 0; i <= root.Count(); ++i)
        sizes.push_back(Tree::PageRef(&store, root.Child(i)).Count());
    return sizes;
}

TEST(BTreeTest, UnderflowBorrowsOrMerges) {
    const int32_t m = 3;
    struct Case {
        std::vector<int32_t> before;
        size_t leaf; // the leaf that loses its first item
        std::vector<int32_t> after;
    } cases[] = {
        {{3, 4}, 0, {3, 3}},                            // right sibling m + 1: borrow 1
        {{3, 5}, 0, {3, 4}},                            // m + 2: borrow 1
        {{3, 6}, 0, {4, 4}},                            // 2m: borrow 2
        {{3, 3, 4}, 0, {6, 4}},                         // right sibling m: merge, the parent keeps an item
        {{3, 3}, 0, {6}},                               // merge empties the root: the child becomes the root
        {{4, 3}, 1, {3, 3}},                            // last child borrows from the left
        {{6, 3}, 1, {4, 4}},    {{5, 3, 3}, 2, {5, 6}}, // last child merges into the left
        {{4, 4}, 0, {3, 4}},                            // a leaf that keeps m items changes alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.before) + " leaf " + std::to_string(c.leaf));
        Store store(m);
        BuildTwoLevels(store, c.before);
        Checker checker(store);
        std::vector<int64_t> keys = checker.Check();
        int64_t victim = 10;
        for (size_t j = 0; j < c.leaf; ++j)
            victim += 10 * (c.before[j] + 1);
        Tree tree(&store);
        Record out{};
        ASSERT_EQ(tree.Remove(Rec(victim), &out), 1);
        EXPECT_EQ(out.key, victim);
        keys.erase(std::find(keys.begin(), keys.end(), victim));
        EXPECT_EQ(checker.Check(), keys);
        EXPECT_EQ(LeafSizes(store), c.after);
    }
}

TEST(BTreeTest, RemovingFromInnerPageTakesThePredecessor) {
    Store store(2);
    BuildTwoLevels(store, {3, 2});
    Checker checker(store);
    std::vector<int64_t> keys = checker.Check();
    Tree tree(&store);
    ASSERT_EQ(tree.Remove(Rec(40)), 1); // the separator
    {
        Tree::PageRef root(&store, store.GetRoot());
        EXPECT_EQ(root.Item(1).key, 30);
    }
    keys.erase(std::find(keys.begin(), keys.end(), 40));
    EXPECT_EQ(checker.Check(), keys);
}

TEST(BTreeTest, DamagedPageThrowsIntegrityErrorAndUnpins) {
    Store store(2);
    {
        Tree tree(&store);
        for (int64_t k = 1; k <= 20; ++k)
            tree.Insert(Rec(k));
    }
    uint64_t leafId;
    {
        Tree::PageRef root(&store, store.GetRoot());
        leafId = root.Child(root.Count());
    }
    int32_t saved;
    {
        Tree::PageRef leaf(&store, leafId);
        saved = leaf.Count();
        leaf.Count() = store.m_MaxKeys + 1;
    }
    Tree tree(&store);
    for (int step = 0; step < 2; ++step) {
        try {
            if (step == 0)
                tree.Insert(Rec(100));
            else
                tree.Remove(Rec(20));
            ADD_FAILURE() << "no exception";
        } catch (const char* text) {
            EXPECT_STREQ(text, "Integrity error");
        }
        EXPECT_EQ(store.PinnedPages(), 0u);
    }
    std::memcpy(reinterpret_cast<char*>(static_cast<uintptr_t>(leafId)) + 4, &saved, 4);
    EXPECT_EQ(Checker(store).Check().size(), 20u);
}

// A store that runs out of pages after a number of allocations.
class ShortStore : public Store {
public:
    ShortStore(int32_t m, int left) : Store(m), m_Left(left) {}
    uint64_t AllocPage() override {
        if (m_Left-- <= 0)
            throw "Memory allocation error";
        return Store::AllocPage();
    }
    int m_Left;
};

TEST(BTreeTest, AllocationFailurePassesOutOfInsert) {
    ShortStore store(2, 1);
    Tree tree(&store);
    for (int64_t k = 1; k <= 4; ++k)
        ASSERT_EQ(tree.Insert(Rec(k)), 0);
    try {
        tree.Insert(Rec(5));
        ADD_FAILURE() << "no exception";
    } catch (const char* text) {
        EXPECT_STREQ(text, "Memory allocation error");
    }
    EXPECT_EQ(store.PinnedPages(), 0u);
}

} // namespace
