#pragma once
// An ordered index of fixed-size items in the pages of a page store. Every page
// the tree touches is pinned through a PageRef for one step only, so a store
// may keep its pages anywhere. Items are ordered by K's operator<; each item
// is stored once.

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "foundation/core/QelBTreeAllocator.h"
#include "foundation/core/QelPtr.h"

template <class K> class CQelBTree {
public:
    using Store = CQelBTreeAllocator<K, char*>;
    static_assert(std::is_trivially_copyable_v<K>, "B-tree items are copied as bytes");
    static_assert(alignof(K) <= 8, "pages align items to 8 bytes");

    enum { eFind = 0, eInsert = 1, eFindNear = 2 };
    enum { eDone = 0, eSplit = 1, eFound = 2, eExists = 4, eNoneBefore = 8 };
    // eSplit also means "nothing found" (or "nothing after") in the nearest search.
    enum { eNotFound = 1 };

    // A pinned page: items numbered from 1, children from 0.
    class PageRef {
    public:
        PageRef(Store* store, uint64_t id) : m_pStore(store), m_Handle(store->IdToHandle(id)) {
            m_pPage = store->PinPage(id);
            if (!m_pPage)
                return;
            m_pCount = reinterpret_cast<int32_t*>(m_pPage + 4);
            m_pItems = reinterpret_cast<K*>(m_pPage + 8);
            m_pChildren = m_pPage + 8 + size_t(store->m_MaxKeys) * sizeof(K);
            int32_t c = *m_pCount;
            bool ok = c >= 0 && c <= store->m_MaxKeys;
            for (int32_t i = 0; ok && c >= 1 && i <= c; ++i)
                ok = store->CheckChild(Child(i));
            if (!ok) {
                Unpin();
                throw "Integrity error";
            }
        }
        ~PageRef() { Unpin(); }
        PageRef(const PageRef&) = delete;
        PageRef& operator=(const PageRef&) = delete;

        bool IsNull() const { return m_pPage == nullptr; }
        int32_t& Count() { return *m_pCount; }
        K& Item(int32_t i) { return m_pItems[i - 1]; }
        uint64_t Child(int32_t i) const {
            uint64_t id;
            std::memcpy(&id, m_pChildren + size_t(i) * 8, 8);
            return id;
        }
        void SetChild(int32_t i, uint64_t id) { std::memcpy(m_pChildren + size_t(i) * 8, &id, 8); }
        // Hands the page back to the store's free list; the reference forgets it.
        void Free() {
            m_pStore->FreePage(m_Handle, m_pPage);
            m_pPage = nullptr;
        }

    private:
        void Unpin() {
            if (m_pPage)
                m_pStore->UnpinPage(m_Handle, m_pPage);
            m_pPage = nullptr;
        }

        Store* m_pStore;
        uint64_t m_Handle;
        char* m_pPage = nullptr;
        int32_t* m_pCount = nullptr;
        K* m_pItems = nullptr;
        char* m_pChildren = nullptr;
    };

    // An item with the page on its right, passed up by a split.
    struct Pair {
        K item;
        uint64_t child;
    };

    explicit CQelBTree(Store* store)
        : m_Root(store->GetRoot()), m_pStore(store), m_pMinKeys(&store->m_MinKeys),
          m_pMaxKeys(&store->m_MaxKeys) {}

    // 0 inserted, 4 already present.
    int32_t Insert(const K& x) {
        m_Mode = eInsert;
        m_Direction = 0;
        Pair up{};
        int32_t r = InsertRec(x, m_Root, eDone, up);
        if (r == eSplit) {
            uint64_t id = m_pStore->AllocPage();
            PageRef root(m_pStore, id);
            root.Count() = 1;
            root.SetChild(0, m_Root);
            root.Item(1) = up.item;
            root.SetChild(1, up.child);
            m_Root = id;
            m_pStore->SetRoot(id);
            r = eDone;
        }
        return r;
    }

    // 4 and the item copied to out when an equal item is stored, else 0.
    int32_t Find(const K& x, K* out) {
        m_Mode = eFind;
        m_Direction = 0;
        Pair found{};
        int32_t r = InsertRec(x, m_Root, eDone, found);
        if (r == eExists && out)
            *out = found.item;
        return r;
    }

    // The nearest item at or before x (direction < 0) or at or after x
    // (direction > 0): 2 with the item copied out; 8 nothing before, 1 nothing
    // after. Direction 0: 4 found, 1 not found.
    int32_t FindNearest(const K& x, int32_t direction, K* out) {
        m_Mode = eFindNear;
        m_Direction = direction;
        Pair found{};
        int32_t r = InsertRec(x, m_Root, eDone, found);
        // An empty tree has no page to tell "nothing before" from "nothing".
        if (r == eNotFound && direction < 0)
            r = eNoneBefore;
        if ((r == eFound || r == eExists) && out)
            *out = found.item;
        return r;
    }

    // The number of items removed (0 or 1); the removed item goes to out.
    int32_t Remove(const K& x, K* out = nullptr) {
        int32_t removed = 0;
        K scratch{};
        if (RemoveRec(x, m_Root, removed, out ? *out : scratch)) {
            PageRef root(m_pStore, m_Root);
            if (!root.IsNull() && root.Count() == 0) {
                m_Root = root.Child(0);
                m_pStore->SetRoot(m_Root);
                root.Free();
            }
        }
        return removed;
    }

    // Empties the tree, root page by root page; answers the items removed.
    int32_t RemoveAll() {
        int32_t total = 0;
        // Throw mode 1: without room for the copy the removal cannot go on.
        CQelPtr<K> items(uint64_t(*m_pMaxKeys), 1);
        while (m_Root != m_pStore->m_NullId) {
            int32_t count;
            {
                PageRef root(m_pStore, m_Root);
                count = root.Count();
                for (int32_t i = 1; i <= count; ++i)
                    items[size_t(i - 1)] = root.Item(i);
            }
            for (int32_t i = 0; i < count; ++i)
                total += Remove(items[size_t(i)]);
        }
        return total;
    }

    uint64_t GetRoot() const { return m_Root; }

private:
    struct Place {
        int32_t lo, hi;
        bool found() const { return lo - hi == 2; }
    };

    Place Search(PageRef& page, const K& x) {
        int32_t lo = 1, hi = page.Count(), mid = 0;
        while (hi >= lo) {
            mid = (lo + hi) / 2;
            if (page.Item(mid) < x) {
                lo = mid + 1;
            } else {
                hi = mid - 1;
                if (!(x < page.Item(mid)))
                    lo = mid + 1;
            }
        }
        m_Pos = lo - hi == 2 ? mid : hi;
        m_Low = lo;
        return Place{lo, hi};
    }

    int32_t InsertRec(const K& x, uint64_t id, int32_t result, Pair& out) {
        if (id == m_pStore->m_NullId) {
            if (m_Mode == eFind)
                return result;
            out = Pair{x, m_pStore->m_NullId};
            return eSplit;
        }
        PageRef page(m_pStore, id);
        Place at = Search(page, x);
        if (at.found()) {
            out.item = page.Item(at.hi + 1);
            return m_Direction != 0 ? eFound : eExists;
        }
        int32_t r = InsertRec(x, page.Child(at.hi), result, out);
        if (r == eDone || r == eExists)
            return r;
        if (m_Mode == eInsert)
            return r == eSplit ? InsertIntoPage(page, at.hi + 1, out) : r;
        if (r == eFound)
            return r;
        if (m_Direction < 0) {
            if (at.hi >= 1) {
                out.item = page.Item(at.hi);
                return eFound;
            }
            return eNoneBefore;
        }
        if (m_Direction > 0 && at.lo <= page.Count()) {
            out.item = page.Item(at.lo);
            return eFound;
        }
        return r;
    }

    // Puts (item, right child) at position p; a full page splits and passes
    // its middle item up through io.
    int32_t InsertIntoPage(PageRef& page, int32_t p, Pair& io) {
        int32_t c = page.Count();
        if (c < *m_pMaxKeys) {
            for (int32_t i = c; i >= p; --i) {
                page.Item(i + 1) = page.Item(i);
                page.SetChild(i + 1, page.Child(i));
            }
            page.Item(p) = io.item;
            page.SetChild(p, io.child);
            page.Count() = c + 1;
            return eDone;
        }
        int32_t m = *m_pMinKeys;
        // The 2m + 1 items in order, with the new one at p.
        auto itemAt = [&](int32_t i) -> K {
            return i < p ? page.Item(i) : i == p ? io.item : page.Item(i - 1);
        };
        auto childAt = [&](int32_t i) {
            return i < p ? page.Child(i) : i == p ? io.child : page.Child(i - 1);
        };
        uint64_t id = m_pStore->AllocPage();
        PageRef right(m_pStore, id);
        K up = itemAt(m + 1);
        right.SetChild(0, childAt(m + 1));
        for (int32_t i = 1; i <= m; ++i) {
            right.Item(i) = itemAt(m + 1 + i);
            right.SetChild(i, childAt(m + 1 + i));
        }
        if (p <= m) {
            for (int32_t i = m - 1; i >= p; --i) {
                page.Item(i + 1) = page.Item(i);
                page.SetChild(i + 1, page.Child(i));
            }
            page.Item(p) = io.item;
            page.SetChild(p, io.child);
        }
        page.Count() = m;
        right.Count() = m;
        io = Pair{up, id};
        return eSplit;
    }

    // Answers whether the page underflowed (fewer than m items).
    bool RemoveRec(const K& x, uint64_t id, int32_t& removed, K& out) {
        if (id == m_pStore->m_NullId)
            return false;
        PageRef page(m_pStore, id);
        Place at = Search(page, x);
        if (!at.found()) {
            if (RemoveRec(x, page.Child(at.hi), removed, out))
                return FixUnderflow(page, at.hi);
            return false;
        }
        int32_t mid = at.hi + 1;
        ++removed;
        out = page.Item(mid);
        if (page.Child(mid - 1) == m_pStore->m_NullId) {
            int32_t c = page.Count();
            for (int32_t i = mid; i < c; ++i) {
                page.Item(i) = page.Item(i + 1);
                page.SetChild(i, page.Child(i + 1));
            }
            page.Count() = c - 1;
            return c - 1 < *m_pMinKeys;
        }
        if (RemoveFromSubtree(page.Child(mid - 1), page, mid))
            return FixUnderflow(page, mid - 1);
        return false;
    }

    // Moves the greatest item of subtree s into target's item pos.
    bool RemoveFromSubtree(uint64_t s, PageRef& target, int32_t pos) {
        PageRef page(m_pStore, s);
        int32_t c = page.Count();
        if (page.Child(c) == m_pStore->m_NullId) {
            target.Item(pos) = page.Item(c);
            page.Count() = c - 1;
            return c - 1 < *m_pMinKeys;
        }
        if (RemoveFromSubtree(page.Child(c), target, pos))
            return FixUnderflow(page, c);
        return false;
    }

    // Child j of parent holds m - 1 items: borrow from a sibling or merge.
    // Answers whether the parent underflowed.
    bool FixUnderflow(PageRef& parent, int32_t j) {
        PageRef child(m_pStore, parent.Child(j));
        if (j < parent.Count())
            return FixFromRight(parent, j, child);
        return FixFromLeft(parent, j, child);
    }

    bool FixFromRight(PageRef& parent, int32_t j, PageRef& child) {
        int32_t m = *m_pMinKeys;
        PageRef right(m_pStore, parent.Child(j + 1));
        int32_t r = right.Count();
        int32_t k = (r - m + 1) / 2;
        int32_t c = child.Count();
        child.Item(c + 1) = parent.Item(j + 1);
        child.SetChild(c + 1, right.Child(0));
        if (k > 0) {
            for (int32_t i = 1; i < k; ++i) {
                child.Item(c + 1 + i) = right.Item(i);
                child.SetChild(c + 1 + i, right.Child(i));
            }
            parent.Item(j + 1) = right.Item(k);
            right.SetChild(0, right.Child(k));
            for (int32_t i = 1; i <= r - k; ++i) {
                right.Item(i) = right.Item(i + k);
                right.SetChild(i, right.Child(i + k));
            }
            right.Count() = r - k;
            child.Count() = c + k;
            return false;
        }
        for (int32_t i = 1; i <= r; ++i) {
            child.Item(c + 1 + i) = right.Item(i);
            child.SetChild(c + 1 + i, right.Child(i));
        }
        child.Count() = c + 1 + r;
        int32_t pc = parent.Count();
        for (int32_t i = j + 1; i < pc; ++i) {
            parent.Item(i) = parent.Item(i + 1);
            parent.SetChild(i, parent.Child(i + 1));
        }
        parent.Count() = pc - 1;
        right.Free();
        return pc - 1 < m;
    }

    bool FixFromLeft(PageRef& parent, int32_t j, PageRef& child) {
        int32_t m = *m_pMinKeys;
        PageRef left(m_pStore, parent.Child(j - 1));
        int32_t l = left.Count();
        int32_t k = (l + 1 - m) / 2;
        int32_t c = child.Count();
        if (k > 0) {
            for (int32_t i = c; i >= 1; --i)
                child.Item(i + k) = child.Item(i);
            for (int32_t i = c; i >= 0; --i)
                child.SetChild(i + k, child.Child(i));
            child.Item(k) = parent.Item(j);
            for (int32_t i = 1; i < k; ++i) {
                child.Item(i) = left.Item(l + 1 - k + i);
                child.SetChild(i, left.Child(l + 1 - k + i));
            }
            child.SetChild(0, left.Child(l + 1 - k));
            parent.Item(j) = left.Item(l + 1 - k);
            left.Count() = l - k;
            child.Count() = c + k;
            return false;
        }
        left.Item(l + 1) = parent.Item(j);
        left.SetChild(l + 1, child.Child(0));
        for (int32_t i = 1; i <= c; ++i) {
            left.Item(l + 1 + i) = child.Item(i);
            left.SetChild(l + 1 + i, child.Child(i));
        }
        left.Count() = l + 1 + c;
        parent.Count() = j - 1;
        child.Free();
        return j - 1 < m;
    }

    uint64_t m_Root;
    int32_t m_Mode = eFind;
    int32_t m_Direction = 0;
    Store* m_pStore;
    int32_t m_Pos = 0;
    int32_t m_Low = 0;
    int32_t* m_pMinKeys;
    int32_t* m_pMaxKeys;
};
