#pragma once
// The page store of one B-tree, kept in memory. A page is a block of
// max x (item size + 8) + 16 bytes: a pin count, the key count, the items and
// the child ids. Page ids are the pages' addresses; the null id is 0. Freed
// pages go on a free list and are handed out again zeroed.

#include <cstdint>
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

template <class K, class PAGE = char*> class CQelBTreeAllocator {
public:
    // minKeys is m: every page but the root holds m to 2m items.
    explicit CQelBTreeAllocator(int32_t minKeys) : m_MinKeys(minKeys), m_MaxKeys(2 * minKeys) {}
    CQelBTreeAllocator(const CQelBTreeAllocator&) = delete;
    CQelBTreeAllocator& operator=(const CQelBTreeAllocator&) = delete;

    // Frees every page it handed out, those still in a tree included, so that
    // dropping a store never leaks the tree it held.
    virtual ~CQelBTreeAllocator() {
        for (PAGE page : m_AllPages)
            ::operator delete(page);
    }

    virtual uint64_t GetRoot() { return m_Root; }
    virtual void SetRoot(uint64_t id) { m_Root = id; }

    virtual PAGE PinPage(uint64_t id) {
        if (id == m_NullId)
            return nullptr;
        PAGE page = reinterpret_cast<PAGE>(static_cast<uintptr_t>(id));
        ++*reinterpret_cast<uint32_t*>(page);
        m_Pinned.insert(page);
        return page;
    }

    virtual uint64_t AllocPage() {
        PAGE page;
        if (!m_FreeList.empty()) {
            page = m_FreeList.back();
            m_FreeList.pop_back();
        } else {
            page = static_cast<PAGE>(::operator new(PageSize(), std::nothrow));
            if (!page)
                throw "Memory allocation error";
            try {
                m_AllPages.insert(page);
            } catch (...) {
                ::operator delete(page);
                throw "Memory allocation error";
            }
        }
        std::memset(page, 0, PageSize());
        ++m_PagesInUse;
        return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(page));
    }

    virtual void UnpinPage(uint64_t, PAGE page) {
        if (!page)
            return;
        uint32_t& pins = *reinterpret_cast<uint32_t*>(page);
        if (pins > 0 && --pins == 0)
            m_Pinned.erase(page);
    }

    virtual void FreePage(uint64_t, PAGE page) {
        if (!page)
            return;
        m_Pinned.erase(page);
        *reinterpret_cast<uint32_t*>(page) = 0;
        m_FreeList.push_back(page);
        --m_PagesInUse;
    }

    virtual uint64_t IdToHandle(uint64_t id) { return id; }
    virtual bool CheckChild(uint64_t) { return true; }

    size_t PageSize() const { return size_t(m_MaxKeys) * (sizeof(K) + 8) + 16; }
    int64_t PagesInUse() const { return m_PagesInUse; }
    size_t PinnedPages() const { return m_Pinned.size(); }

    int32_t m_MinKeys;
    int32_t m_MaxKeys;
    uint64_t m_NullId = 0;
    uint64_t m_Root = 0;

private:
    int64_t m_PagesInUse = 0;
    std::unordered_set<PAGE> m_Pinned;
    std::unordered_set<PAGE> m_AllPages;
    std::vector<PAGE> m_FreeList;
};
