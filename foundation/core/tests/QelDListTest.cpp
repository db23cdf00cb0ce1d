#include "foundation/core/QelDList.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// An item that records, when deleted, its name and whether it still had links.
struct SItem : CQelDLink {
    explicit SItem(char name, std::vector<std::string>* log = nullptr) : m_Name(name), m_pLog(log) {}
    ~SItem() {
        if (m_pLog)
            m_pLog->push_back(std::string(1, m_Name) + (next || prev ? "+linked" : ""));
    }
    char m_Name;
    std::vector<std::string>* m_pLog;
};

std::string Walk(const CQelDList<SItem>& list) {
    std::string s;
    for (SItem* p = list.GetHead(); p; p = list.GetNext(p))
        s += p->m_Name;
    return s;
}

std::string WalkBack(const CQelDList<SItem>& list) {
    std::string s;
    for (SItem* p = list.GetTail(); p; p = list.GetPrev(p))
        s = p->m_Name + s;
    return s;
}

// An item kind that asks for more than freeing when a list gives it up.
struct SCounted : CQelDLink {
    static inline int s_Released = 0;
};

} // namespace

template <> struct CQelDListDeleter<SCounted> {
    static void Delete(SCounted* item) {
        ++SCounted::s_Released;
        delete item;
    }
};

TEST(QelDListTest, InsertionAtEitherEndKeepsOrder) {
    struct Case {
        const char* ops; // 'h' adds the next item at the head, 't' at the tail
        const char* order;
    };
    const Case cases[] = {
        {"h", "a"}, {"t", "a"}, {"tt", "ab"}, {"hh", "ba"}, {"thth", "dbac"}, {"ttht", "cabd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ops);
        CQelDList<SItem> list;
        std::vector<SItem> items;
        items.reserve(8);
        for (const char* op = c.ops; *op; ++op) {
            items.emplace_back(char('a' + items.size()));
            if (*op == 'h')
                list.AddHead(&items.back());
            else
                list.AddTail(&items.back());
        }
        EXPECT_EQ(Walk(list), c.order);
        EXPECT_EQ(WalkBack(list), c.order);
        EXPECT_EQ(list.GetHead()->m_Name, c.order[0]);
        EXPECT_EQ(list.GetTail()->m_Name, c.order[std::string(c.order).size() - 1]);
        for (SItem& item : items)
            CQelDList<SItem>::Unlink(&item);
        EXPECT_TRUE(list.IsEmpty());
    }
}

TEST(QelDListTest, UnlinkNeedsNoListAndClearsLinks) {
    CQelDList<SItem> list;
    SItem a('a'), b('b'), c('c'), loose('x');
    list.AddTail(&a);
    list.AddTail(&b);
    list.AddTail(&c);

    CQelDList<SItem>::Unlink(&b);
    EXPECT_EQ(Walk(list), "ac");
    EXPECT_EQ(WalkBack(list), "ac");
    EXPECT_EQ(b.next, nullptr);
    EXPECT_EQ(b.prev, nullptr);

    CQelDList<SItem>::Unlink(&loose); // in no list: nothing happens
    CQelDList<SItem>::Unlink(&b);     // unlinked twice: still nothing
    EXPECT_EQ(Walk(list), "ac");

    CQelDList<SItem>::Unlink(&a);
    CQelDList<SItem>::Unlink(&c);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetHead(), nullptr);
    EXPECT_EQ(list.GetTail(), nullptr);

    // The only item, unlinked, leaves the sentinel pointing at itself, so the
    // list takes new items as if new.
    list.AddHead(&b);
    EXPECT_EQ(list.GetHead(), &b);
    EXPECT_EQ(list.GetTail(), &b);
    CQelDList<SItem>::Unlink(&b);
    EXPECT_TRUE(list.IsEmpty());
    list.AddTail(&c);
    EXPECT_EQ(Walk(list), "c");
    CQelDList<SItem>::Unlink(&c);
}

TEST(QelDListTest, AutoDeletingListDeletesDetachedItemsInOrder) {
    std::vector<std::string> log;
    {
        CQelDListAD<SItem> list;
        EXPECT_TRUE(list.IsAutoDelete());
        list.AddTail(new SItem('b', &log));
        list.AddHead(new SItem('a', &log));
        list.AddTail(new SItem('c', &log));
    }
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(QelDListTest, EmptyListsDeleteNothing) {
    SCounted::s_Released = 0;
    { CQelDList<SCounted> plain; }
    { CQelDListAD<SCounted> owning; }
    {
        CQelDListAD<SCounted> emptied;
        emptied.AddTail(new SCounted);
        emptied.RemoveAll();
        EXPECT_EQ(SCounted::s_Released, 1);
        EXPECT_TRUE(emptied.IsEmpty());
    }
    EXPECT_EQ(SCounted::s_Released, 1);
}

TEST(QelDListTest, PlainListLeavesItsItemsAlone) {
    std::vector<std::string> log;
    SItem a('a', &log), b('b', &log);
    {
        CQelDList<SItem> list;
        EXPECT_FALSE(list.IsAutoDelete());
        list.AddTail(&a);
        list.AddTail(&b);
    }
    EXPECT_TRUE(log.empty());
    EXPECT_NE(a.next, nullptr); // still pointing where the list was: the owner's duty
    a.next = a.prev = b.next = b.prev = nullptr;
}

TEST(QelDListTest, RemoveAllUsesTheItemKindsDeleteWhateverTheFlag) {
    SCounted::s_Released = 0;
    CQelDList<SCounted> plain;
    for (int i = 0; i < 3; ++i)
        plain.AddTail(new SCounted);
    plain.RemoveAll();
    EXPECT_TRUE(plain.IsEmpty());
    EXPECT_EQ(SCounted::s_Released, 3);

    std::vector<std::string> log;
    CQelDList<SItem> named;
    named.AddTail(new SItem('x', &log));
    named.AddTail(new SItem('y', &log));
    named.RemoveAll();
    EXPECT_EQ(log, (std::vector<std::string>{"x", "y"}));
}

TEST(QelDListTest, PointerLinkRecordsLeaveTheirObjects) {
    std::vector<std::string> log;
    SItem target('t', &log);
    {
        CQelDListAD<CQelDLink_pItem<SItem>> list;
        list.AddTail(new CQelDLink_pItem<SItem>(&target));
        list.AddTail(new CQelDLink_pItem<SItem>(&target));
        EXPECT_EQ(list.GetHead()->m_pItem, &target);
    }
    EXPECT_TRUE(log.empty());
}
