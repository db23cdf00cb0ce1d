// The heap of filter-thread managers by load: the top is always the least
// loaded, removal from any place keeps the order, a node not in the heap is
// refused, and a broken order is reported on standard output.
#include "service/records/conn/ManagersByLoad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace {

struct Manager {
    int m_Id;
};

TEST(ManagersByLoadTest, TopIsTheLeastLoadedThroughInsertsAndRemovals) {
    CManagersByLoad<Manager> heap;
    EXPECT_EQ(heap.Top(), nullptr);
    std::vector<Manager> managers(200);
    std::vector<CManagersByLoad<Manager>::Node*> nodes;
    std::mt19937 random(7);
    std::vector<int> keys;
    for (int i = 0; i < 200; ++i) {
        managers[size_t(i)].m_Id = i;
        int key = int(random() % 50);
        keys.push_back(key);
        nodes.push_back(heap.Insert(key, &managers[size_t(i)]));
        ASSERT_EQ(heap.Top()->m_Key, *std::min_element(keys.begin(), keys.end()));
    }
    EXPECT_EQ(heap.Count(), 200);
    // Remove in a shuffled order: the order holds and the top stays the minimum.
    std::vector<int> order(200);
    for (int i = 0; i < 200; ++i)
        order[size_t(i)] = i;
    std::shuffle(order.begin(), order.end(), random);
    std::multiset<int> left(keys.begin(), keys.end());
    for (int i : order) {
        ASSERT_TRUE(heap.Remove(nodes[size_t(i)]));
        left.erase(left.find(keys[size_t(i)]));
        ASSERT_TRUE(heap.CheckHeapOrder());
        if (!left.empty()) {
            ASSERT_EQ(heap.Top()->m_Key, *left.begin());
        }
    }
    EXPECT_TRUE(heap.IsEmpty());
}

// A node's load changed in place, up and down and to the same value: the
// order holds and the top is the minimum; a node not in the heap is refused.
TEST(ManagersByLoadTest, ALoadUpdatedInPlaceKeepsTheOrder) {
    CManagersByLoad<Manager> heap;
    std::vector<Manager> managers(100);
    std::vector<CManagersByLoad<Manager>::Node*> nodes;
    std::vector<int> keys;
    std::mt19937 random(11);
    for (int i = 0; i < 100; ++i) {
        keys.push_back(int(random() % 40));
        nodes.push_back(heap.Insert(keys.back(), &managers[size_t(i)]));
    }
    for (int round = 0; round < 1000; ++round) {
        size_t i = random() % nodes.size();
        int key = round % 3 == 0 ? keys[i] : int(random() % 40);
        ASSERT_TRUE(heap.Update(nodes[i], key));
        keys[i] = key;
        ASSERT_TRUE(heap.CheckHeapOrder());
        ASSERT_EQ(heap.Top()->m_Key, *std::min_element(keys.begin(), keys.end()));
        ASSERT_EQ(heap.Count(), 100);
    }
    CManagersByLoad<Manager>::Node copy = *nodes[0];
    EXPECT_FALSE(heap.Update(&copy, 0)); // the right place, but another node
    EXPECT_FALSE(heap.Update(nullptr, 0));
}

TEST(ManagersByLoadTest, PlacesFollowTheRows) {
    CManagersByLoad<Manager> heap;
    Manager m[4]{{0}, {1}, {2}, {3}};
    auto* a = heap.Insert(5, &m[0]);
    auto* b = heap.Insert(7, &m[1]);
    auto* c = heap.Insert(7, &m[2]);
    EXPECT_EQ(heap.At(0, 0), a);
    EXPECT_EQ(heap.At(1, 0), b);
    EXPECT_EQ(heap.At(1, 1), c);
    EXPECT_EQ(heap.At(2, 0), nullptr);
    // Equal keys stay below their parent; a smaller one rises to the top.
    auto* d = heap.Insert(1, &m[3]);
    EXPECT_EQ(heap.Top(), d);
    EXPECT_EQ(d->m_Row, 0);
    EXPECT_EQ(heap.At(1, 0), a);
    EXPECT_EQ(heap.At(2, 0), b);
    // A removed top is replaced by the last node, which sinks to the smaller child.
    EXPECT_TRUE(heap.Remove(d));
    EXPECT_EQ(heap.Top(), a);
    EXPECT_EQ(heap.Count(), 3);
}

TEST(ManagersByLoadTest, RefusesANodeThatIsNotInTheHeap) {
    CManagersByLoad<Manager> heap;
    Manager m{0};
    CManagersByLoad<Manager>::Node stray{1, 3, 2, &m};
    EXPECT_FALSE(heap.Remove(&stray));
    EXPECT_FALSE(heap.Remove(nullptr));
    auto* n = heap.Insert(1, &m);
    CManagersByLoad<Manager>::Node copy = *n;
    EXPECT_FALSE(heap.Remove(&copy)); // the right place, but another node
    EXPECT_TRUE(heap.Remove(n));
}

TEST(ManagersByLoadTest, ABrokenOrderIsReported) {
    CManagersByLoad<Manager> heap;
    Manager m[2]{{0}, {1}};
    heap.Insert(1, &m[0]);
    auto* child = heap.Insert(2, &m[1]);
    child->m_Key = 0; // changed behind the heap's back
    testing::internal::CaptureStdout();
    EXPECT_FALSE(heap.CheckHeapOrder());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Checked error: [1][0]\n");
}

} // namespace
