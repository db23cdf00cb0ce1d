#include "foundation/core/QelPtr.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>

#include "foundation/core/QelString.h"
#include "foundation/core/tests/AllocLimit.h"

namespace {

// A class element that counts the live objects and starts as a known text.
struct SLive {
    SLive() { ++s_Live; }
    SLive(const SLive& o) : m_Text(o.m_Text) { ++s_Live; }
    SLive& operator=(const SLive&) = default;
    ~SLive() { --s_Live; }
    std::string m_Text = "new";
    static inline int s_Live = 0;
};

constexpr size_t kLimit = 1 << 20; // requests above 1 MiB fail in the tests that set it

// Restores the throw flag whatever a test did to it.
struct CThrowFlagGuard {
    explicit CThrowFlagGuard(bool on) { g_QelThrowFlag = on; }
    ~CThrowFlagGuard() { g_QelThrowFlag = false; }
};

bool Throws(const std::function<void()>& f) {
    try {
        f();
    } catch (const char* text) {
        EXPECT_STREQ(text, "Memory allocation error");
        return true;
    }
    return false;
}

} // namespace

TEST(QelPtrTest, EmptyArrayIsValid) {
    CQelPtr<int> a(0, 1);
    EXPECT_EQ(a.GetCount(), 0u);
    EXPECT_EQ(a.Get(), nullptr);
    EXPECT_TRUE(a.IsValid());
}

TEST(QelPtrTest, FailedConstructionFollowsTheThrowMode) {
    struct Case {
        int32_t mode;
        bool flag;
        bool throws;
    };
    const Case cases[] = {
        {-1, false, false}, {-1, true, false}, {0, false, false},
        {0, true, true},    {1, false, true},  {1, true, true},
    };
    CTestAllocLimit limit(kLimit);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " flag " << c.flag);
        CThrowFlagGuard flag(c.flag);
        const uint64_t n = 2 * kLimit;
        bool threw = Throws([&] {
            CQelPtr<char> a(n, c.mode);
            EXPECT_EQ(a.GetCount(), 0u);
            EXPECT_EQ(a.GetRequestedCount(), n);
            EXPECT_TRUE(a.IsValid());
        });
        EXPECT_EQ(threw, c.throws);
    }
    // A count whose size in bytes does not fit fails the same way, never wraps.
    CQelPtr<uint64_t> huge(UINT64_MAX / 4, -1);
    EXPECT_EQ(huge.GetCount(), 0u);
    EXPECT_TRUE(huge.IsValid());
}

TEST(QelPtrTest, ResizeKeepsTheLeadingElements) {
    struct Case {
        uint32_t from, to;
    };
    for (Case c : {Case{8, 3}, Case{3, 8}, Case{5, 5}, Case{4, 0}, Case{0, 4}}) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        CQelPtr<int> ints(c.from, 1);
        CQelPtr<SLive> objs(c.from, 1);
        for (uint32_t i = 0; i < c.from; ++i) {
            ints[i] = int(100 + i);
            objs[i].m_Text = std::to_string(i);
        }
        ASSERT_EQ(ints.Resize(c.to), 1);
        ASSERT_EQ(objs.Resize(c.to), 1);
        EXPECT_EQ(ints.GetCount(), c.to);
        EXPECT_EQ(objs.GetRequestedCount(), c.to);
        EXPECT_EQ(ints.GetThrowMode(), 0);
        EXPECT_EQ(SLive::s_Live, int(c.to)); // the old storage's objects are gone
        for (uint32_t i = 0; i < c.to; ++i) {
            if (i < c.from) {
                EXPECT_EQ(ints[i], int(100 + i));
                EXPECT_EQ(objs[i].m_Text, std::to_string(i));
            } else {
                EXPECT_EQ(objs[i].m_Text, "new"); // new class elements are default-built
            }
        }
    }
    EXPECT_EQ(SLive::s_Live, 0);
}

TEST(QelPtrTest, FailedResizeKeepsTheArray) {
    CQelPtr<char> a(4, 1);
    std::memcpy(a.Get(), "abcd", 4);
    {
        CTestAllocLimit limit(kLimit);
        EXPECT_EQ(a.Resize(2 * kLimit), 0);
        EXPECT_EQ(a.GetCount(), 4u);
        EXPECT_EQ(a.GetThrowMode(), 1); // kept: only a done resize resets it
        EXPECT_EQ(std::memcmp(a.Get(), "abcd", 4), 0);
        // Resizing works in throw mode 0, so the flag decides.
        CThrowFlagGuard flag(true);
        EXPECT_TRUE(Throws([&] { a.Resize(2 * kLimit); }));
        EXPECT_EQ(a.GetCount(), 4u);
    }
    EXPECT_EQ(a.Resize(2), 1);
    EXPECT_EQ(a.GetThrowMode(), 0);
    CTestAllocLimit limit(kLimit);
    EXPECT_FALSE(Throws([&] { EXPECT_EQ(a.Resize(2 * kLimit), 0); }));
}

TEST(QelPtrAETest, AccessPastTheEndExtends) {
    struct Case {
        uint64_t count;
        int32_t index;
        uint64_t grown;
    };
    const Case cases[] = {{4, 3, 4}, {4, 4, 8},   {4, 5, 8}, {4, 7, 8},
                          {4, 8, 9}, {4, 20, 21}, {0, 0, 1}, {0, 6, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " at " << c.index);
        CQelPtrAE<int> a(c.count, 1);
        CQelPtrAE<SLive> s(c.count, 1);
        for (uint64_t i = 0; i < c.count; ++i) {
            a[int32_t(i)] = int(i * 10);
            s[int32_t(i)].m_Text = std::to_string(i);
        }
        a[c.index] = -1;
        s[c.index].m_Text = "set";
        EXPECT_EQ(a.GetCount(), c.grown);
        EXPECT_EQ(s.GetRequestedCount(), c.grown);
        EXPECT_EQ(SLive::s_Live, int(c.grown));
        for (int32_t i = 0; i < int32_t(c.count); ++i) {
            if (i == c.index)
                continue;
            EXPECT_EQ(a[i], i * 10);
            EXPECT_EQ(s[i].m_Text, std::to_string(i));
        }
        EXPECT_EQ(a[c.index], -1);
        EXPECT_EQ(s[c.index].m_Text, "set");
    }
}

TEST(QelPtrAETest, AppendingOneByOneKeepsEveryElement) {
    CQelPtrAE<uint32_t> a(1, 1);
    for (int32_t i = 0; i < 10000; ++i)
        a[i] = uint32_t(i) * 7u;
    EXPECT_EQ(a.GetCount(), 16384u); // doubled from 1, never grown one at a time
    for (int32_t i = 0; i < 10000; ++i)
        ASSERT_EQ(a[i], uint32_t(i) * 7u);
}

TEST(QelPtrAETest, FailedExtensionAnswersTheScratchElement) {
    CQelPtrAE<char> a(4, -1);
    std::memcpy(a.Get(), "abcd", 4);
    CQelPtrAE<char> b(1, -1);
    {
        CTestAllocLimit limit(kLimit);
        char& lost = a[int32_t(2 * kLimit)];
        lost = 'z';
        EXPECT_EQ(a.GetCount(), 4u);
        EXPECT_EQ(std::memcmp(a.Get(), "abcd", 4), 0);
        EXPECT_EQ(&b[int32_t(2 * kLimit)], &lost); // one scratch element per type
        EXPECT_EQ(b.GetCount(), 1u);
    }
    // A negative index never reaches outside the storage.
    EXPECT_NE(&a[-1], a.Get() - 1);
    EXPECT_EQ(a.GetCount(), 4u);
}

TEST(QelPtrAETest, FailedExtensionThrowsInThrowingMode) {
    CQelPtrAE<char> a(4, 1);
    CTestAllocLimit limit(kLimit);
    EXPECT_TRUE(Throws([&] { a[int32_t(2 * kLimit)] = 'z'; }));
    EXPECT_EQ(a.GetCount(), 4u);
}

TEST(QelPtrTest, StringElementsAreReleasedWithTheirStorage) {
    CQelString text("shared text");
    auto refs = [&] { return text.GetImp()->RefCount(); };
    {
        CQelPtr<CQelString> a(4, 1);
        EXPECT_FALSE(a[0].IsNotNull()); // a string element starts as the null string
        for (int i = 0; i < 4; ++i)
            a[i] = text;
        EXPECT_EQ(refs(), 5);
        ASSERT_EQ(a.Resize(2), 1);
        EXPECT_EQ(refs(), 3);
        ASSERT_EQ(a.Resize(6), 1);
        EXPECT_EQ(refs(), 3);
        EXPECT_TRUE(a[1] == "shared text");
        EXPECT_FALSE(a[5].IsNotNull());

        CQelPtrAE<CQelString> ae(1, 1);
        ae[0] = text;
        ae[9] = text;
        EXPECT_EQ(ae.GetCount(), 10u);
        EXPECT_EQ(refs(), 5);
    }
    EXPECT_EQ(refs(), 1);

    // A string array that cannot grow answers the shared scratch string, which
    // lives until the program ends and is released then.
    CQelPtrAE<CQelString> small(2, -1);
    CTestAllocLimit limit(kLimit);
    CQelString& scratch = small[int32_t(kLimit)];
    scratch = CQelString("lost");
    EXPECT_EQ(small.GetCount(), 2u);
    EXPECT_FALSE(small[0].IsNotNull());
}
