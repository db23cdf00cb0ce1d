#include "foundation/core/QelString.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

CQelString Bytes(std::string_view s) {
    return CQelString(s.data(), int32_t(s.size()));
}

int32_t RefsOf(const CQelString& s) {
    return s.GetImp() ? s.GetImp()->RefCount() : 0;
}

} // namespace

TEST(QelStringTest, NullAndEmptyReadAlikeButOnlyIsNotNullTellsThemApart) {
    struct Case {
        const char* name;
        CQelString s;
        bool notNull;
    };
    const char* nullText = nullptr;
    CQelString assignedNull("x");
    assignedNull = nullText;
    Case cases[] = {
        {"default", CQelString(), false},
        {"null C pointer", CQelString(nullText), false},
        {"bytes of length 0", CQelString("abc", 0), false},
        {"negative length", CQelString("abc", -4), false},
        {"length alone 0", CQelString(int32_t(0)), false},
        {"assigned a null pointer", assignedNull, false},
        {"empty text", CQelString(""), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.s.IsNotNull(), c.notNull);
        EXPECT_EQ(c.s.Length(), 0);
        ASSERT_NE(c.s.CStr(), nullptr);
        EXPECT_EQ(c.s.CStr()[0], 0);
        EXPECT_TRUE(c.s == "");
        EXPECT_TRUE(c.s == CQelString());
        EXPECT_TRUE(c.s == CQelString(""));
        EXPECT_EQ(c.s.Hash(), 0u);
        EXPECT_EQ(c.s.LastChar(), -256);
        EXPECT_EQ(c.s.Find("a"), -1);
        EXPECT_EQ(c.s.FindChar('a'), -1);
        EXPECT_EQ(c.s.ReverseFind('a'), -1);
        EXPECT_EQ(c.s.ReverseFindText("a"), -1);
    }
}

TEST(QelStringTest, TheNullStringsEmptyTextIsRepairedAfterACallerWritesIntoIt) {
    CQelString null;
    const_cast<char*>(null.CStr())[0] = 'x';
    EXPECT_STREQ(null.CStr(), "");
}

TEST(QelStringTest, ConstructionCopiesAndTerminates) {
    const char src[] = {'a', 0, 'b'};
    CQelString withZero(src, 3);
    ASSERT_EQ(withZero.Length(), 3);
    EXPECT_EQ(std::memcmp(withZero.CStr(), src, 3), 0);
    for (int i = 3; i < 6; ++i)
        EXPECT_EQ(withZero.CStr()[i], 0) << "terminator byte " << i;
    EXPECT_FALSE(withZero == "a"); // a string holding a zero byte never equals a C text
    EXPECT_EQ(withZero, Bytes(std::string_view(src, 3)));

    CQelString zeros(int32_t(5));
    EXPECT_EQ(zeros.Length(), 5);
    EXPECT_EQ(zeros, Bytes(std::string(5, '\0')));
    CQelString zerosFromNull(nullptr, 4);
    EXPECT_EQ(zerosFromNull, Bytes(std::string(4, '\0')));

    char text[] = "hello";
    CQelString copy(text);
    text[0] = 'j';
    EXPECT_EQ(copy, "hello");
}

TEST(QelStringTest, CopiesShareAndAssignmentIsSafeOnItself) {
    CQelString a("shared");
    CQelString b(a);
    EXPECT_EQ(a.GetImp(), b.GetImp());
    EXPECT_EQ(RefsOf(a), 2);
    b = b;
    EXPECT_EQ(b, "shared");
    EXPECT_EQ(RefsOf(a), 2);
    b = b.CStr(); // a new copy of its own text
    EXPECT_EQ(b, "shared");
    EXPECT_NE(a.GetImp(), b.GetImp());
    EXPECT_EQ(RefsOf(a), 1);
    b.Empty();
    EXPECT_FALSE(b.IsNotNull());
    CQelString moved(std::move(a));
    EXPECT_EQ(moved, "shared");
    EXPECT_FALSE(a.IsNotNull());
}

TEST(QelStringTest, LeftRightMidAndCutRight) {
    const CQelString s("abcdef");
    struct Case {
        const char* name;
        CQelString got;
        const char* want; // null: the null string
    };
    Case cases[] = {
        {"Left 3", s.Left(3), "abc"},
        {"Left 0", s.Left(0), nullptr},
        {"Left -1", s.Left(-1), nullptr},
        {"Right 2", s.Right(2), "ef"},
        {"Right 0", s.Right(0), nullptr},
        {"Mid -2,5", s.Mid(-2, 5), "abc"},
        {"Mid 2,-1", s.Mid(2, -1), "cdef"},
        {"Mid 6,1", s.Mid(6, 1), nullptr},
        {"Mid -2,-1", s.Mid(-2, -1), nullptr},
        {"Mid 1,2", s.Mid(1, 2), "bc"},
        {"Mid 4,100", s.Mid(4, 100), "ef"},
        {"Mid 2,0", s.Mid(2, 0), nullptr},
        {"Mid INT_MIN,INT_MAX", s.Mid(INT32_MIN, INT32_MAX), nullptr},
        {"Mid 1,INT_MAX", s.Mid(1, INT32_MAX), "bcdef"},
        {"MidShared 1,2", s.MidShared(1, 2), "bc"},
        {"MidShared -2,5", s.MidShared(-2, 5), "abc"},
        {"MidShared 3,-1", s.MidShared(3, -1), "def"},
        {"CutRight 2", s.CutRight(2), "abcd"},
        {"CutRight 6", s.CutRight(6), nullptr},
        {"CutRight 0", s.CutRight(0), "abcdef"},
        {"CutRight -1", s.CutRight(-1), "abcdef"},
        {"CutRight INT_MIN", s.CutRight(INT32_MIN), "abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got.IsNotNull(), c.want != nullptr);
        EXPECT_EQ(c.got.View(), c.want ? std::string_view(c.want) : std::string_view());
    }
}

TEST(QelStringTest, WholeRangeSubstringsShareTheSameImplementation) {
    CQelString s("abcdef");
    for (int32_t n : {6, 7, INT32_MAX}) {
        SCOPED_TRACE(n);
        CQelString l = s.Left(n), r = s.Right(n);
        EXPECT_EQ(l.GetImp(), s.GetImp());
        EXPECT_EQ(r.GetImp(), s.GetImp());
        EXPECT_EQ(RefsOf(s), 3);
    }
    EXPECT_EQ(s.Mid(0, 6).GetImp(), s.GetImp());
    EXPECT_EQ(s.MidShared(0, -1).GetImp(), s.GetImp());
    CQelString empty("");
    EXPECT_EQ(empty.Left(0).GetImp(), empty.GetImp());
}

TEST(QelStringTest, SharedSubstringsPointIntoTheRootOwner) {
    CQelString root("0123456789");
    CQelString::CQelStringImp* rootImp = root.GetImp();
    CQelString sub = root.MidShared(2, 6);   // "234567"
    CQelString subsub = sub.MidShared(1, 3); // "345"
    CQelString ctor(subsub, 1, 2);           // "45"
    for (const CQelString* s : {&sub, &subsub, &ctor}) {
        EXPECT_EQ(s->GetImp()->m_Parent, rootImp);
        EXPECT_EQ(s->GetImp()->m_Flags, 1u);
        EXPECT_GE(s->CStr(), root.CStr());
        EXPECT_LT(s->CStr(), root.CStr() + 10);
    }
    EXPECT_EQ(RefsOf(root), 4);
    EXPECT_EQ(subsub, "345");
    EXPECT_EQ(ctor, "45");
    root.Empty();
    sub.Empty();
    EXPECT_EQ(subsub, "345"); // the root lives on through the parent references
    EXPECT_EQ(rootImp->RefCount(), 2);
    EXPECT_EQ(subsub.Mid(0, 2), "34");
}

TEST(QelStringTest, SubstringConstructorRejectsRangesOutsideTheSource) {
    CQelString s("abcdef");
    struct Case {
        int32_t pos, len;
    } cases[] = {{0, 0}, {0, -1}, {-1, 2}, {5, 2}, {7, 1}, {INT32_MAX, INT32_MAX}, {2, INT32_MAX}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pos << "," << c.len);
        EXPECT_FALSE(CQelString(s, c.pos, c.len).IsNotNull());
    }
    EXPECT_FALSE(CQelString(CQelString(), 0, 1).IsNotNull());
    EXPECT_EQ(CQelString(s, 4, 2), "ef");
}

TEST(QelStringTest, AttachedStringsViewTheCallersBuffer) {
    char buffer[] = "attached";
    CQelString s;
    s.Attach(buffer, 8, 0x30);
    EXPECT_EQ(s.CStr(), buffer);
    EXPECT_EQ(s.GetImp()->m_Flags, 0x31u);
    EXPECT_EQ(s.GetImp()->m_Parent, nullptr);
    buffer[0] = 'A';
    EXPECT_EQ(s, "Attached");
    CQelString copy = s.Mid(1, 3);
    EXPECT_EQ(copy, "tta");
    EXPECT_FALSE(CQelString().Attach(buffer, 0).IsNotNull());
    EXPECT_FALSE(CQelString().Attach(nullptr, 3).IsNotNull());
    EXPECT_FALSE(CQelString().Attach(buffer, -3).IsNotNull());
    // A write makes a private copy: the caller's buffer is left alone.
    s[0] = 'x';
    EXPECT_EQ(s, "xttached");
    EXPECT_EQ(buffer[0], 'A');
}

// Terminated keeps an owning string and copies the two kinds that are not
// followed by a zero byte.
TEST(QelStringTest, TerminatedCopiesOnlyWhatIsNotTerminated) {
    CQelString owning("path/name.txt");
    EXPECT_EQ(owning.Terminated().GetImp(), owning.GetImp());
    EXPECT_FALSE(CQelString().Terminated().IsNotNull());
    char buffer[] = {'v', 'i', 'e', 'w', '!'};
    CQelString attached;
    attached.Attach(buffer, 4);
    CQelString shared = owning.MidShared(5, 4);
    for (const CQelString* s : {&attached, &shared}) {
        CQelString t = s->Terminated();
        EXPECT_NE(t.CStr(), s->CStr());
        EXPECT_EQ(t, *s);
        EXPECT_EQ(t.CStr()[t.Length()], 0);
        EXPECT_TRUE(t.GetImp()->IsOwner());
    }
}

TEST(QelStringTest, LengthLimitRefusesLongerResults) {
    static char anywhere[1];
    CQelString big;
    big.Attach(anywhere, CQelString::kMaxLength); // never read: every result is refused first
    EXPECT_EQ(big.Length(), CQelString::kMaxLength);
    EXPECT_FALSE(CQelString().Attach(anywhere, CQelString::kMaxLength + 1).IsNotNull());
    EXPECT_FALSE(CQelString(nullptr, CQelString::kMaxLength + 1).IsNotNull());
    EXPECT_FALSE(CQelString(CQelString::kMaxLength + 3).IsNotNull());

    CQelString sum = big + CQelString("x");
    EXPECT_EQ(sum.GetImp(), big.GetImp()); // the sum cannot be had: a shared copy
    EXPECT_EQ((big + "x").GetImp(), big.GetImp());
    CQelString grown = big;
    grown += CQelString("x");
    EXPECT_EQ(grown.GetImp(), big.GetImp());
}

TEST(QelStringTest, Concatenation) {
    CQelString a("ab"), null, empty("");
    EXPECT_EQ(a + CQelString("cd"), "abcd");
    EXPECT_EQ(a + "cd", "abcd");
    EXPECT_EQ(a, "ab");
    EXPECT_EQ((a + null).GetImp(), a.GetImp());
    EXPECT_EQ((a + static_cast<const char*>(nullptr)).GetImp(), a.GetImp());
    EXPECT_EQ(null + "xy", "xy");
    EXPECT_EQ("<" + a, "<ab");
    EXPECT_EQ(static_cast<const char*>(nullptr) + a, "ab");

    CQelString target;
    target += a; // appending to the null string shares the other's implementation
    EXPECT_EQ(target.GetImp(), a.GetImp());
    target += null;
    EXPECT_EQ(target.GetImp(), a.GetImp());
    target += target;
    EXPECT_EQ(target, "abab");
    EXPECT_EQ(a, "ab");
    const char z[] = {'x', 0, 'y'};
    CQelString withZero(z, 3);
    EXPECT_EQ((withZero + withZero).Length(), 6);
    EXPECT_EQ((empty + null).IsNotNull(), true);
}

TEST(QelStringTest, ComparisonIsBytewiseAndSigned) {
    struct Case {
        std::string_view a, b;
        int cmp;
    } cases[] = {
        {"abc", "abc", 0},      {"abc", "abd", -1},
        {"abd", "abc", 1},      {"ab", "abc", -1},
        {"abc", "ab", 1},       {"", "", 0},
        {"\x7f", "\x80", 1}, // 0x80 is a negative byte
        {"a\xe9", "a\x41", -1}, {std::string_view("a\0b", 3), std::string_view("a\0c", 3), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
        CQelString a = Bytes(c.a), b = Bytes(c.b);
        EXPECT_EQ(a.Compare(b), c.cmp);
        EXPECT_EQ(b.Compare(a), -c.cmp);
        EXPECT_EQ(a == b, c.cmp == 0);
        EXPECT_EQ(a != b, c.cmp != 0);
        EXPECT_EQ(a < b, c.cmp < 0);
    }
    EXPECT_TRUE(CQelString("abc") == "abc");
    EXPECT_FALSE(CQelString("abc") == "abcd");
    EXPECT_FALSE(CQelString("abc") == "ab");
    EXPECT_TRUE(CQelString("abc") != "abd");
    EXPECT_TRUE(CQelString() == static_cast<const char*>(nullptr));
    EXPECT_FALSE(CQelString("a") == static_cast<const char*>(nullptr));
}

TEST(QelStringTest, HashAndLastChar) {
    struct Case {
        std::string_view text;
        uint32_t hash;
    } cases[] = {
        {"", 0},
        {"a", 0x61},
        {"ab", 0x6261},
        {"abcd", 0x64636261},
        {"\xff\xff\xff\xff", 0xFFFFFFFF},
        {"abcde", 0x1C58F263},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Bytes(c.text).Hash(), c.hash);
        EXPECT_EQ(std::hash<CQelString>()(Bytes(c.text)), c.hash);
    }
    // The long form, by its definition, against an independent computation.
    std::string longText = "a longer text with \x80\xff bytes and some more of them";
    for (size_t n = 5; n <= longText.size(); ++n) {
        uint32_t h = 0;
        for (unsigned char b : longText.substr(0, n))
            h = ((h << 7) | (h >> 25)) ^ b;
        EXPECT_EQ(Bytes(longText.substr(0, n)).Hash(), h) << n;
    }
    EXPECT_EQ(CQelString("caf\xe9").LastChar(), -23);
    EXPECT_EQ(CQelString("abc").LastChar(), 'c');
    EXPECT_EQ(CQelString("").LastChar(), -256);
}

TEST(QelStringTest, SearchingForward) {
    const CQelString s("abcab");
    struct Case {
        const char* name;
        int32_t got, want;
    } cases[] = {
        {"Find ab", s.Find("ab"), 0},
        {"FindFrom 1 ab", s.FindFrom(1, "ab"), 3},
        {"FindFrom 1 ab end 4", s.FindFrom(1, "ab", -1, 4), -1},
        {"FindFrom 1 ab end 5", s.FindFrom(1, "ab", -1, 5), 3},
        {"FindFrom 1 ab end 99", s.FindFrom(1, "ab", -1, 99), 3},
        {"FindFrom 0 explicit length", s.FindFrom(0, "cax", 2), 2},
        {"FindFrom negative position", s.FindFrom(-1, "ab"), -1},
        {"FindFrom empty text", s.FindFrom(0, ""), -1},
        {"FindFrom length 0", s.FindFrom(0, "ab", 0), -1},
        {"FindFrom null text", s.FindFrom(0, static_cast<const char*>(nullptr)), -1},
        {"FindFrom does not fit", s.FindFrom(4, "ab"), -1},
        {"Find absent", s.Find("ba"), -1},
        {"Find same sum other bytes", s.Find("ac"), -1}, // 'a'+'c' == 'b'+'b'
        {"Find string", s.Find(CQelString("cab")), 2},
        {"FindFrom string", s.FindFrom(1, CQelString("a")), 3},
        {"Find longer than text", s.Find("abcabc"), -1},
        {"FindChar", s.FindChar('b'), 1},
        {"FindCharFrom 2", s.FindCharFrom(2, 'b'), 4},
        {"FindCharFrom end 4", s.FindCharFrom(2, 'b', 4), -1},
        {"FindCharFrom end 99", s.FindCharFrom(2, 'b', 99), 4},
        {"FindCharFrom negative", s.FindCharFrom(-1, 'a'), -1},
        {"FindChar absent", s.FindChar('z'), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
}

TEST(QelStringTest, SearchingBackward) {
    const CQelString s("abcab");
    struct Case {
        const char* name;
        int32_t got, want;
    } cases[] = {
        {"ReverseFindText ab", s.ReverseFindText("ab"), 3},
        {"ReverseFindText abc", s.ReverseFindText("abc"), 0},
        {"ReverseFindText too long", s.ReverseFindText("abcabc"), -1},
        {"ReverseFindText empty", s.ReverseFindText(""), -1},
        {"ReverseFindFrom 2", s.ReverseFindFrom(2, "ab", -1, -1), 0},
        {"ReverseFindFrom stop 0", s.ReverseFindFrom(2, "ab", -1, 0), -1},
        {"ReverseFindFrom 3 stop 0", s.ReverseFindFrom(3, "ab", 2, 0), 3},
        {"ReverseFindFrom past end", s.ReverseFindFrom(4, "ab", -1, -1), -1},
        {"ReverseFindFrom stop below -1", s.ReverseFindFrom(3, "ab", -1, -2), -1},
        {"ReverseFindFrom stop at position", s.ReverseFindFrom(3, "ab", -1, 3), -1},
        {"ReverseFindFrom negative", s.ReverseFindFrom(-1, "a", -1, -1), -1},
        {"ReverseFind b", s.ReverseFind('b'), 4},
        {"ReverseFind c", s.ReverseFind('c'), 2},
        {"ReverseFindCharFrom 3 a", s.ReverseFindCharFrom(3, 'a'), 3},
        {"ReverseFindCharFrom 2 a", s.ReverseFindCharFrom(2, 'a'), 0},
        {"ReverseFindCharFrom stop 0", s.ReverseFindCharFrom(2, 'a', 0), -1},
        {"ReverseFindCharFrom start = length", s.ReverseFindCharFrom(5, 'a'), -1},
        {"ReverseFindCharFrom bad stop", s.ReverseFindCharFrom(2, 'a', 2), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
}

TEST(QelStringTest, SearchesSeeZeroBytesAndSignedBytes) {
    CQelString s = Bytes(std::string_view("x\0\xe9y\0\xe9", 6));
    EXPECT_EQ(s.FindFrom(0, "\0\xe9", 2), 1);
    EXPECT_EQ(s.FindFrom(2, "\0\xe9", 2), 4);
    EXPECT_EQ(s.ReverseFindFrom(4, "\0\xe9", 2, -1), 4);
    EXPECT_EQ(s.FindChar('\xe9'), 2);
    EXPECT_EQ(s.ReverseFind('\0'), 4);
    // Searching a shared substring goes by its length, not by a terminator.
    CQelString root("needle in a haystack");
    CQelString sub = root.MidShared(0, 6);
    EXPECT_EQ(sub.Find("in"), -1);
    EXPECT_EQ(sub.Find("dle"), 3);
}

TEST(QelStringTest, CharacterReferences) {
    CQelString a("abc");
    CQelString b(a);
    a[1] = 'X';
    EXPECT_EQ(a, "aXc");
    EXPECT_EQ(b, "abc"); // the other handle keeps its text
    EXPECT_NE(a.GetImp(), b.GetImp());
    const CQelString::CQelStringImp* own = a.GetImp();
    a[2] = 'Y'; // unique now: written in place
    EXPECT_EQ(a.GetImp(), own);
    EXPECT_EQ(a, "aXY");

    struct Case {
        int32_t index;
    } outside[] = {{-1}, {3}, {INT32_MAX}, {INT32_MIN}};
    for (const Case& c : outside) {
        SCOPED_TRACE(c.index);
        a[c.index] = 'Z';
        EXPECT_EQ(a, "aXY");
        EXPECT_EQ(char(a[c.index]), 0);
    }
    const CQelString& readOnly = b;
    char* lost = CQelString::CharRef(readOnly[0], 'Q');
    EXPECT_NE(lost, b.CStr());
    EXPECT_EQ(b, "abc");
    EXPECT_EQ(char(readOnly[0]), 'a');
    CQelString null;
    null[0] = 'x';
    EXPECT_FALSE(null.IsNotNull());

    // A shared substring is copied before a write: the root is unchanged.
    CQelString root("0123");
    CQelString sub = root.MidShared(1, 2);
    b = CQelString();
    sub[0] = 'x';
    EXPECT_EQ(sub, "x2");
    EXPECT_EQ(root, "0123");
    EXPECT_EQ(sub.GetImp()->m_Parent, nullptr);
}

TEST(QelStringTest, MakePrivateDropsTheStaleWideForm) {
    CQelString s("ab");
    auto* wide = static_cast<char16_t*>(std::malloc(6));
    wide[0] = u'a', wide[1] = u'b', wide[2] = 0;
    s.GetImp()->SetWide(wide, 6);
    s[0] = 'z';
    EXPECT_EQ(s.GetImp()->m_Wide, nullptr);
    EXPECT_EQ(s.GetImp()->m_WideLength, 0);
}

TEST(QelStringTest, HandlesToOneImplementationAcrossThreads) {
    CQelString shared("text shared by every thread");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([shared] {
            for (int i = 0; i < 20000; ++i) {
                CQelString copy = shared;
                CQelString sub = copy.MidShared(5, 6);
                CQelString own = copy + "!";
                if (sub != "shared" || own.Length() != shared.Length() + 1)
                    ADD_FAILURE();
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(RefsOf(shared), 1);
}

TEST(QelStringTest, Utf8ByteOrderMarkAndPrinting) {
    EXPECT_EQ(GetUtf8ByteOrderMark(), Bytes("\xEF\xBB\xBF"));
    EXPECT_EQ(testing::PrintToString(CQelString("a\"\x01")), "\"a\\x22\\x01\"");
    EXPECT_EQ(testing::PrintToString(CQelString()), "(null)");
}
