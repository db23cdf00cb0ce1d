#include "foundation/core/QelUnivHash_New.h"

#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/core/tests/AllocLimit.h"

namespace {

using IntTable = CQelUnivHash_New<int32_t, int32_t>;

// Reaches the table's inner state for the checks that need it.
template <class K, class V> struct CProbe : CQelUnivHash_New<K, V> {
    using Base = CQelUnivHash_New<K, V>;
    using Base::Base;
    typename Base::Node* Head(uint64_t bucket) const { return this->m_pBuckets[bucket]; }
};

// Every entry as the iteration meets it.
template <class Table> std::vector<std::pair<int32_t, int32_t>> Entries(Table& t) {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (auto it = t.Begin(); it.IsValid(); ++it)
        out.emplace_back(it.Key(), it.Value());
    return out;
}

// A value whose copies are counted and can be made to throw.
struct SValue {
    SValue(int v = 0) : m_V(v) { ++s_Live; }
    SValue(const SValue& o) : m_V(o.m_V) {
        if (s_FailCopies)
            throw std::runtime_error("copy failed");
        ++s_Live;
    }
    SValue& operator=(const SValue&) = default;
    ~SValue() { --s_Live; }
    int m_V;
    static inline int s_Live = 0;
    static inline bool s_FailCopies = false;
};

// A six-byte record key, hashed by its bytes in the plain table.
struct SMac {
    uint8_t b[6];
    bool operator==(const SMac&) const = default;
};

// A record key with a hash of its own, for the key-class table.
struct SNameKey {
    CQelString m_Name;
    int32_t m_Id;
    uint32_t Hash() const { return m_Name.Hash() ^ uint32_t(m_Id); }
    bool operator==(const SNameKey&) const = default;
};

struct CThrowFlagGuard {
    explicit CThrowFlagGuard(bool on) { g_QelThrowFlag = on; }
    ~CThrowFlagGuard() { g_QelThrowFlag = false; }
};

} // namespace

TEST(QelUnivHashTest, SizeHintSetsThresholdBucketsAndPool) {
    struct Case {
        uint64_t hint, threshold, buckets, poolNodes;
    };
    const Case cases[] = {
        {0, 2, 2, 0}, {1, 2, 2, 1}, {2, 2, 2, 3}, {16, 16, 17, 31}, {2048, 2048, 2252, 4095}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hint);
        IntTable t(c.hint);
        EXPECT_TRUE(t.IsValid());
        EXPECT_EQ(t.GetThreshold(), c.threshold);
        EXPECT_EQ(t.GetBucketCount(), c.buckets);
        EXPECT_EQ(t.GetPool()->m_TotalNodes, c.poolNodes);
        EXPECT_EQ(t.GetPool()->m_RefCount, 1);
        EXPECT_LT(t.GetPool()->m_LockMode, 0);
    }
    // Reserve mode -1 prepares nothing; a shared pool keeps its lock mode.
    IntTable lazy(16, nullptr, -1, 1);
    EXPECT_EQ(lazy.GetPool()->m_TotalNodes, 0u);
    EXPECT_EQ(lazy.GetPool()->m_LockMode, 1);
    EXPECT_EQ(lazy.Add(1, 1), 0);
}

TEST(QelUnivHashTest, GrowthDoublesAndRelinksTheSameNodes) {
    IntTable t(16);
    std::map<int32_t, int32_t*> where;
    for (int32_t k = 0; k < 16; ++k) {
        ASSERT_EQ(t.Add(k * 7, k), 0);
        where[k * 7] = t.Lookup(k * 7);
    }
    EXPECT_EQ(t.GetBucketCount(), 17u);
    auto* pool = t.GetPool();
    ASSERT_EQ(t.Add(1000, 1000), 0); // the 17th key grows the table
    EXPECT_EQ(t.GetBucketCount(), 35u);
    EXPECT_EQ(t.GetThreshold(), 32u);
    EXPECT_EQ(t.GetCount(), 17u);
    EXPECT_EQ(t.GetPool(), pool);
    EXPECT_EQ(pool->m_RefCount, 1 + 17);
    EXPECT_EQ(pool->m_TotalNodes, 31u); // growth took no node
    for (auto [k, p] : where) {
        int32_t v = -1;
        EXPECT_EQ(t.Find(k, &v), 0);
        EXPECT_EQ(v, k / 7);
        EXPECT_EQ(t.Lookup(k), p); // the entry kept its node
    }
    EXPECT_EQ(t.Find(1000), 0);

    // Growth goes on by doubling, and nothing is lost on the way.
    for (int32_t k = 1; k <= 5000; ++k)
        ASSERT_EQ(t.Add(-k, k), 0);
    EXPECT_EQ(t.GetThreshold(), 8192u);
    EXPECT_EQ(t.GetBucketCount(), 8192u + 819u);
    for (int32_t k = 1; k <= 5000; ++k) {
        int32_t v = 0;
        ASSERT_EQ(t.Find(-k, &v), 0);
        ASSERT_EQ(v, k);
    }
}

TEST(QelUnivHashTest, AddModesOnAPresentKey) {
    struct Case {
        int32_t mode, result, value;
        bool sameNode;
    };
    const Case cases[] = {{0, 1, 10, true}, {1, 0, 20, true}, {7, 0, 20, true}, {2, 0, 20, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        CProbe<int32_t, int32_t> t(16);
        t.Add(1, 1);
        t.Add(18, 10); // 1, 18 and 35 share bucket 1 of 17
        t.Add(35, 35);
        int32_t* before = t.Lookup(18);
        EXPECT_EQ(t.Add(18, 20, c.mode), c.result);
        EXPECT_EQ(*t.Lookup(18), c.value);
        EXPECT_EQ(t.Lookup(18) == before, c.sameNode);
        EXPECT_EQ(t.GetCount(), 3u);
        EXPECT_EQ(t.GetPool()->m_RefCount, 1 + 3); // a replaced node went back to the pool
        // A replaced entry keeps its place in the chain.
        EXPECT_EQ(Entries(t), (std::vector<std::pair<int32_t, int32_t>>{{35, 35}, {18, c.value}, {1, 1}}));
    }
}

TEST(QelUnivHashTest, IterationFollowsBucketsThenChains) {
    IntTable t(16);
    for (int32_t k : {5, 1, 18, 0, 35, 16})
        t.Add(k, k * 10);
    // Buckets 0, 1, 5, 16; in bucket 1 the newest entry first.
    EXPECT_EQ(Entries(t), (std::vector<std::pair<int32_t, int32_t>>{
                              {0, 0}, {35, 350}, {18, 180}, {1, 10}, {5, 50}, {16, 160}}));
    IntTable empty(16);
    EXPECT_FALSE(empty.Begin().IsValid());
}

TEST(QelUnivHashTest, AnyAddEndsEveryIterator) {
    for (int32_t key : {1, 99}) { // present (answers 1) and absent
        SCOPED_TRACE(key);
        IntTable t(16);
        t.Add(1, 1);
        t.Add(2, 2);
        auto a = t.Begin();
        auto b = ++t.Begin();
        ASSERT_TRUE(a.IsValid());
        ASSERT_TRUE(b.IsValid());
        t.Add(key, 0);
        EXPECT_FALSE(a.IsValid());
        EXPECT_FALSE(b.IsValid());
        ++a; // an ended iterator stays ended
        EXPECT_FALSE(a.IsValid());
    }
}

TEST(QelUnivHashTest, RemovingUnderAnIteratorMovesItOn) {
    IntTable t(16);
    for (int32_t k : {1, 18, 35, 2})
        t.Add(k, k);
    // Order: 35, 18, 1 (bucket 1), 2.
    auto it = t.Begin();
    ASSERT_EQ(it.Key(), 35);
    auto other = it; // a second iterator on the same entry
    EXPECT_EQ(t.Remove(35), 0);
    EXPECT_EQ(it.Key(), 18); // already carried on; ++ consumes the move
    ++it;
    EXPECT_EQ(it.Key(), 18);
    ++other;
    EXPECT_EQ(other.Key(), 18);
    ++it;
    EXPECT_EQ(it.Key(), 1);
    EXPECT_EQ(t.Remove(1), 0); // end of a chain: on to the next bucket
    ++it;
    EXPECT_EQ(it.Key(), 2);
    EXPECT_EQ(t.Remove(2), 0); // the last entry: the iterator ends
    EXPECT_FALSE(it.IsValid());
    ++it;
    EXPECT_FALSE(it.IsValid());
    EXPECT_EQ(other.Key(), 18);
}

TEST(QelUnivHashTest, RemovingWhileWalkingVisitsEveryEntryOnce) {
    for (int32_t n : {1, 2, 16, 17, 300}) {
        SCOPED_TRACE(n);
        IntTable t(16);
        for (int32_t k = 0; k < n; ++k)
            t.Add(k * 17, k); // many keys per bucket while the table is small
        std::multiset<int32_t> seen;
        for (auto it = t.Begin(); it.IsValid(); ++it) {
            seen.insert(it.Key());
            if (it.Key() % 2 == 0) {
                EXPECT_EQ(t.Remove(it.Key()), 0);
            }
        }
        EXPECT_EQ(seen.size(), size_t(n));
        EXPECT_EQ(std::set<int32_t>(seen.begin(), seen.end()).size(), size_t(n));
        EXPECT_EQ(t.GetCount(), size_t(n / 2));
        for (auto [k, v] : Entries(t)) {
            EXPECT_EQ(k % 2, 1);
        }
    }
}

TEST(QelUnivHashTest, RemoveAndFindReportAbsentKeys) {
    IntTable t(16);
    t.Add(4, 40);
    int32_t out = 123;
    EXPECT_EQ(t.Remove(5, &out), 1);
    EXPECT_EQ(out, 123);
    EXPECT_EQ(t.Find(5, &out), 1);
    EXPECT_EQ(out, 123);
    EXPECT_EQ(t.Lookup(5), nullptr);
    EXPECT_EQ(t.Remove(4, &out), 0);
    EXPECT_EQ(out, 40);
    EXPECT_EQ(t.Remove(4), 1);
    EXPECT_EQ(t.GetCount(), 0u);
    EXPECT_EQ(t.GetPool()->m_RefCount, 1);
}

TEST(QelUnivHashTest, RemoveAllKeepsOrResizes) {
    SValue::s_Live = 0;
    {
        CQelUnivHash_New<int32_t, SValue> t(16);
        for (int32_t k = 0; k < 40; ++k)
            t.Add(k, SValue(k));
        const uint64_t buckets = t.GetBucketCount();
        auto* pool = t.GetPool();
        auto it = t.Begin();
        t.RemoveAll();
        EXPECT_FALSE(it.IsValid());
        EXPECT_EQ(t.GetCount(), 0u);
        EXPECT_EQ(t.GetBucketCount(), buckets);
        EXPECT_EQ(SValue::s_Live, 0);
        EXPECT_EQ(pool->m_FreeNodes, pool->m_TotalNodes);

        for (int32_t k = 0; k < 10; ++k)
            t.Add(k, SValue(k));
        t.RemoveAll(64);
        EXPECT_EQ(t.GetCount(), 0u);
        EXPECT_EQ(t.GetBucketCount(), 70u);
        EXPECT_EQ(t.GetThreshold(), 64u);
        EXPECT_EQ(t.GetPool(), pool);
        EXPECT_EQ(pool->m_RefCount, 1);
        EXPECT_EQ(SValue::s_Live, 0);
        EXPECT_EQ(t.Add(3, SValue(3)), 0);
        EXPECT_EQ(t.Find(3), 0);
    }
    EXPECT_EQ(SValue::s_Live, 0);
}

TEST(QelUnivHashTest, SwapCarriesIteratorsWithTheirEntries) {
    IntTable a(16), b(4);
    a.Add(1, 10);
    a.Add(2, 20);
    b.Add(7, 70);
    auto inA = a.Begin();
    auto inB = b.Begin();
    a.Swap(b);
    EXPECT_EQ(a.GetThreshold(), 4u);
    EXPECT_EQ(b.GetThreshold(), 16u);
    EXPECT_EQ(b.Find(1), 0);
    EXPECT_EQ(a.Find(7), 0);
    ASSERT_TRUE(inA.IsValid());
    EXPECT_EQ(inA.Key(), 1);
    EXPECT_EQ(inB.Key(), 7);
    b.Add(3, 30); // an iterator now belongs to the table that holds its entry
    EXPECT_FALSE(inA.IsValid());
    EXPECT_TRUE(inB.IsValid());
    a.Add(8, 80);
    EXPECT_FALSE(inB.IsValid());
}

TEST(QelUnivHashTest, HashByKeyKind) {
    EXPECT_EQ((CQelUnivHash_New<int32_t, int>(2).Hash(-2)), 0xFFFFFFFEu);
    EXPECT_EQ((CQelUnivHash_New<uint32_t, int>(2).Hash(77u)), 77u);
    EXPECT_EQ((CQelUnivHash_New<uint64_t, int>(2).Hash(0x1234567800000001ull)), 0x12345679u);
    int x;
    uint64_t addr = reinterpret_cast<uintptr_t>(&x);
    EXPECT_EQ((CQelUnivHash_New<int*, int>(2).Hash(&x)), uint32_t(addr) ^ uint32_t(addr >> 32));
    // Bytes in memory order, each step rotating left by 7.
    SMac mac{{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}};
    uint32_t h = 0;
    for (uint8_t byte : mac.b)
        h = ((h << 7) | (h >> 25)) ^ byte;
    EXPECT_EQ((CQelUnivHash_New<SMac, int>(2).Hash(mac)), h);
    EXPECT_EQ((CQelUnivHash_New<CQelString, int>(2).Hash(CQelString("abcde"))), 0x1C58F263u);
    EXPECT_EQ((CQelUnivHash_New_KeyIsClass<CQelString, int>(2).Hash(CQelString("ab"))), 0x6261u);
    EXPECT_EQ((CQelUnivHash_New_KeyIsClass<SNameKey, int>(2).Hash(SNameKey{CQelString("ab"), 1})), 0x6260u);
}

TEST(QelUnivHashTest, ClassKeysMatchByTheirEquality) {
    CQelUnivHash_New_KeyIsClass<CQelString, CQelString> names(16);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(names.Add(CQelString(("name" + std::to_string(i)).c_str()),
                            CQelString(std::to_string(i).c_str())),
                  0);
    CQelString v;
    ASSERT_EQ(names.Find(CQelString("name42"), &v), 0); // a different object with the same text
    EXPECT_TRUE(v == "42");
    EXPECT_EQ(names.Find(CQelString("Name42")), 1);
    EXPECT_EQ(names.Find(CQelString()), 1);

    CQelUnivHash_New_KeyIsClass<SNameKey, int32_t> keyed(16);
    keyed.Add(SNameKey{CQelString("a"), 1}, 1);
    keyed.Add(SNameKey{CQelString("a"), 2}, 2);
    int32_t out = 0;
    EXPECT_EQ(keyed.Find(SNameKey{CQelString("a"), 2}, &out), 0);
    EXPECT_EQ(out, 2);
    EXPECT_EQ(keyed.Find(SNameKey{CQelString("b"), 2}), 1);

    // Growth of a key-class table builds a key-class table, keeping its hash.
    for (int32_t i = 3; i < 60; ++i)
        keyed.Add(SNameKey{CQelString("x"), i}, i);
    for (int32_t i = 3; i < 60; ++i)
        ASSERT_EQ(keyed.Find(SNameKey{CQelString("x"), i}), 0);
}

TEST(QelUnivHashTest, ValuesAreDestroyedWithTheirEntries) {
    SValue::s_Live = 0;
    {
        CQelUnivHash_New<int32_t, SValue> t(4);
        for (int32_t k = 0; k < 20; ++k)
            t.Add(k, SValue(k));
        EXPECT_EQ(SValue::s_Live, 20);
        SValue out;
        EXPECT_EQ(t.Remove(3, &out), 0);
        EXPECT_EQ(out.m_V, 3);
        EXPECT_EQ(SValue::s_Live, 19 + 1);
        t.Add(5, SValue(50), 2);
        EXPECT_EQ(SValue::s_Live, 20);
    }
    EXPECT_EQ(SValue::s_Live, 0);

    // Stored strings share their text and give it back with their entries.
    CQelString text("value text");
    auto refs = [&] { return text.GetImp()->RefCount(); };
    {
        CQelUnivHash_New<int32_t, CQelString> t(4);
        for (int32_t k = 0; k < 10; ++k)
            t.Add(k, text);
        EXPECT_EQ(refs(), 11);
        t.Remove(0);
        t.Add(1, CQelString("other"), 2);
        EXPECT_EQ(refs(), 9);
        t.RemoveAll();
        EXPECT_EQ(refs(), 1);
        t.Add(1, text);
    }
    EXPECT_EQ(refs(), 1);
}

TEST(QelUnivHashTest, ACopyThatThrowsLosesNothing) {
    SValue::s_Live = 0;
    CQelUnivHash_New<int32_t, SValue> t(16);
    for (int32_t k = 0; k < 16; ++k)
        t.Add(k, SValue(k));
    auto* pool = t.GetPool();
    const int64_t refs = pool->m_RefCount;
    SValue::s_FailCopies = true;
    // Once with room (an ordinary addition), once at the threshold (a growth).
    for (int32_t fill : {15, 16}) {
        SCOPED_TRACE(fill);
        if (fill == 15)
            t.Remove(15);
        EXPECT_THROW(t.Add(100, SValue(1)), std::runtime_error);
        EXPECT_EQ(pool->m_RefCount, refs - (fill == 15 ? 1 : 0)); // the node went back
        EXPECT_EQ(t.GetCount(), uint64_t(fill));
        for (int32_t k = 0; k < fill; ++k)
            ASSERT_EQ(t.Find(k), 0);
        if (fill == 15) {
            SValue::s_FailCopies = false;
            t.Add(15, SValue(15));
            SValue::s_FailCopies = true;
        }
    }
    SValue::s_FailCopies = false;
    EXPECT_EQ(t.GetBucketCount(), 35u); // the growth itself was kept
    EXPECT_EQ(t.Add(100, SValue(1)), 0);
}

TEST(QelUnivHashTest, FailedGrowthKeepsTheTable) {
    IntTable t(16);
    for (int32_t k = 0; k < 16; ++k)
        t.Add(k, k);
    {
        CTestAllocLimit limit(35 * sizeof(void*) - 1); // the bigger bucket array cannot be had
        EXPECT_THROW(t.Add(99, 99), std::bad_alloc);
    }
    EXPECT_EQ(t.GetBucketCount(), 17u);
    EXPECT_EQ(t.GetCount(), 16u);
    EXPECT_EQ(Entries(t).size(), 16u);
    EXPECT_EQ(t.Add(99, 99), 0);
}

TEST(QelUnivHashTest, DamagedChainIsReportedAndNeverLoopsForEver) {
    CProbe<int32_t, int32_t> t(16);
    t.Add(1, 1);
    t.Add(18, 18);
    auto* head = t.Head(1);
    auto* saved = head->m_pNext;
    head->m_pNext = head; // a node linked to itself
    {
        CThrowFlagGuard flag(true);
        try {
            t.Add(35, 35);
            ADD_FAILURE() << "no throw";
        } catch (const char* text) {
            EXPECT_STREQ(text, "Memory allocation error");
        }
    }
    // Without the flag the walk stops at the damage instead of looping.
    EXPECT_EQ(t.Add(52, 52), 0);
    t.Head(1)->m_pNext->m_pNext = saved; // undo the damage under the new head
    EXPECT_EQ(t.Find(52), 0);
    EXPECT_EQ(t.Find(1), 0);
}

TEST(QelUnivHashTest, TablesShareThePoolTheyWereMadeFrom) {
    auto* first = new IntTable(16);
    first->Add(1, 1);
    IntTable second(8, first);
    auto* pool = first->GetPool();
    EXPECT_EQ(second.GetPool(), pool);
    EXPECT_EQ(pool->m_TotalNodes, 31u); // a table made from another reserves nothing
    second.Add(2, 2);
    EXPECT_EQ(pool->m_RefCount, 2 + 2);
    delete first; // the pool lives on with the second table
    EXPECT_EQ(pool->m_RefCount, 1 + 1);
    EXPECT_EQ(second.Find(2), 0);
    second.Add(3, 3);
    EXPECT_EQ(second.GetCount(), 2u);
}

TEST(QelUnivHashTest, SharedPoolServesTablesOnSeveralThreads) {
    CQelUnivHash_New_KeyIsClass<CQelString, int32_t> root(16, nullptr, 0, 1);
    auto* pool = root.GetPool();
    std::vector<std::thread> threads;
    for (int32_t id = 0; id < 4; ++id) {
        threads.emplace_back([&root, id] {
            CQelUnivHash_New_KeyIsClass<CQelString, int32_t> mine(16, &root);
            for (int32_t round = 0; round < 20; ++round) {
                for (int32_t k = 0; k < 200; ++k)
                    mine.Add(CQelString(std::to_string(id * 1000 + k).c_str()), k);
                for (int32_t k = 0; k < 200; k += 2)
                    mine.Remove(CQelString(std::to_string(id * 1000 + k).c_str()));
                mine.RemoveAll(round % 2 ? 0 : 16);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(pool->m_RefCount, 1);
    EXPECT_EQ(pool->m_FreeNodes, pool->m_TotalNodes);
}

// A table that held a peak shrinks its bucket array as entries go (never
// below its size hint), keeps every entry where it was in memory, and does
// not shrink under an iterator, which removals move on.
TEST(QelUnivHashTest, ATableShrinksBackFromAPeak) {
    IntTable t(64);
    for (int32_t k = 0; k < 100000; ++k)
        ASSERT_EQ(t.Add(k, k * 3), 0);
    const uint64_t peakBuckets = t.GetBucketCount();
    EXPECT_GE(t.GetThreshold(), 100000u);
    int32_t* kept = t.Lookup(7);
    for (int32_t k = 100; k < 100000; ++k)
        ASSERT_EQ(t.Remove(k), 0);
    EXPECT_EQ(t.GetCount(), 100u);
    EXPECT_LE(t.GetThreshold(), 8 * 100u);
    EXPECT_LT(t.GetBucketCount(), peakBuckets / 100);
    EXPECT_EQ(t.Lookup(7), kept) << "entries are relinked, not copied";
    for (int32_t k = 0; k < 100; ++k) {
        int32_t v = -1;
        ASSERT_EQ(t.Find(k, &v), 0);
        EXPECT_EQ(v, k * 3);
    }
    while (t.GetCount() > 0)
        t.Remove(int32_t(t.GetCount() - 1));
    EXPECT_EQ(t.GetThreshold(), 64u) << "the size hint is the floor";
    // Growing again after shrinking gives the same table as before.
    for (int32_t k = 0; k < 1000; ++k)
        ASSERT_EQ(t.Add(k, k), 0);
    EXPECT_EQ(t.GetCount(), 1000u);

    // Removing every entry while walking: each is met once and the array
    // waits until the walk is over.
    IntTable w(16);
    for (int32_t k = 0; k < 5000; ++k)
        w.Add(k, k);
    const uint64_t buckets = w.GetBucketCount();
    std::set<int32_t> met;
    for (auto it = w.Begin(); it.IsValid(); ++it) {
        EXPECT_TRUE(met.insert(it.Key()).second);
        if (it.Key() != 4999)
            w.Remove(it.Key());
        EXPECT_EQ(w.GetBucketCount(), buckets);
    }
    EXPECT_EQ(met.size(), 5000u);
    EXPECT_EQ(w.Remove(4999), 0);
    EXPECT_EQ(w.GetThreshold(), 8192u / 4) << "shrunk by a quarter at the next removal";
}
