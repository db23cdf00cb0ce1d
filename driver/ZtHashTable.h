#pragma once
// The daemon's hash table: a fixed pool of nodes with chained buckets (10 %
// more buckets than nodes), doubled when an insert finds the pool empty.
// Inserts allocate nothing until the table is full. Not thread-safe: every
// table of the daemon is used under the global lock.

#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

// h = (h rotated left by 7) XOR byte, over the bytes in order.
uint32_t ZtRotateXorHash(const void* bytes, size_t length);

enum EZtHashResult : int { eHashStored = 0, eHashPresent = 1, eHashFull = 2 };

template <class K, class V, class Traits> class CZtHashTable {
public:
    explicit CZtHashTable(uint32_t capacity = 16) { Init(capacity < 2 ? 2 : capacity); }

    bool IsOk() const { return m_Ok; }
    uint32_t Capacity() const { return m_Capacity; }
    uint32_t BucketCount() const { return uint32_t(m_Heads.size()); }
    uint32_t Count() const { return m_Count; }

    // 0 stored, 1 key present and replace not asked, 2 full and could not grow.
    int Insert(const K& key, const V& value, bool replace) {
        if (!m_Free)
            return Grow(key, value, replace);
        Node** head = &m_Heads[Traits::Hash(key) % m_Heads.size()];
        for (Node* n = *head; n; n = n->m_Next) {
            if (Traits::Equal(n->m_Key, key)) {
                if (!replace)
                    return eHashPresent;
                n->m_Value = value;
                return eHashStored;
            }
        }
        Node* n = m_Free;
        m_Free = n->m_Next;
        n->m_Key = key;
        n->m_Value = value;
        n->m_Used = true;
        n->m_Next = *head;
        *head = n;
        ++m_Count;
        return eHashStored;
    }

    V* Find(const K& key) {
        if (m_Heads.empty())
            return nullptr;
        for (Node* n = m_Heads[Traits::Hash(key) % m_Heads.size()]; n; n = n->m_Next)
            if (Traits::Equal(n->m_Key, key))
                return &n->m_Value;
        return nullptr;
    }

    // 0 removed, 1 absent.
    int Remove(const K& key) {
        if (m_Heads.empty())
            return 1;
        for (Node** p = &m_Heads[Traits::Hash(key) % m_Heads.size()]; *p; p = &(*p)->m_Next) {
            if (Traits::Equal((*p)->m_Key, key)) {
                Node* n = *p;
                *p = n->m_Next;
                Release(n);
                return 0;
            }
        }
        return 1;
    }

    // Visits the entries bucket by bucket; f(key, value) answers true to
    // remove the entry it was shown.
    template <class F> void Walk(F f) {
        for (auto& head : m_Heads) {
            for (Node** p = &head; *p;) {
                Node* n = *p;
                if (f(n->m_Key, n->m_Value)) {
                    *p = n->m_Next;
                    Release(n);
                } else {
                    p = &n->m_Next;
                }
            }
        }
    }

    void Swap(CZtHashTable& other) {
        std::swap(m_Capacity, other.m_Capacity);
        std::swap(m_Count, other.m_Count);
        std::swap(m_Free, other.m_Free);
        std::swap(m_Ok, other.m_Ok);
        m_Pool.swap(other.m_Pool);
        m_Heads.swap(other.m_Heads);
    }

    // Replaces the contents by an empty table of the given capacity.
    void MakeEmpty(uint32_t capacity) {
        CZtHashTable fresh(capacity);
        if (fresh.IsOk())
            Swap(fresh);
    }

private:
    struct Node {
        Node* m_Next = nullptr;
        K m_Key{};
        V m_Value{};
        bool m_Used = false;
    };

    void Init(uint32_t capacity) {
        m_Capacity = capacity;
        try {
            m_Pool.resize(capacity);
            m_Heads.assign(capacity + capacity / 10, nullptr);
        } catch (const std::bad_alloc&) {
            m_Pool.clear();
            m_Heads.clear();
            return;
        }
        for (uint32_t i = capacity; i-- > 0;) {
            m_Pool[i].m_Next = m_Free;
            m_Free = &m_Pool[i];
        }
        m_Ok = true;
    }

    void Release(Node* n) {
        n->m_Used = false;
        n->m_Key = K{};
        n->m_Value = V{};
        n->m_Next = m_Free;
        m_Free = n;
        --m_Count;
    }

    int Grow(const K& key, const V& value, bool replace) {
        if (m_Capacity > (1u << 30))
            return eHashFull;
        CZtHashTable bigger(m_Capacity * 2);
        if (!bigger.IsOk())
            return eHashFull;
        for (auto& n : m_Pool)
            if (n.m_Used)
                bigger.Insert(n.m_Key, n.m_Value, false);
        int result = bigger.Insert(key, value, replace);
        Swap(bigger);
        return result;
    }

    uint32_t m_Capacity = 0;
    uint32_t m_Count = 0;
    Node* m_Free = nullptr;
    std::vector<Node> m_Pool;
    std::vector<Node*> m_Heads;
    bool m_Ok = false;
};

// Key kinds of the daemon's tables.
struct CZtU32Traits {
    static uint32_t Hash(uint32_t k) { return k; }
    static bool Equal(uint32_t a, uint32_t b) { return a == b; }
};

// Adapter device names: hashed over their UTF-16 bytes and terminating zero.
struct CZtNameTraits {
    static uint32_t Hash(const std::u16string& name);
    static bool Equal(const std::u16string& a, const std::u16string& b) { return a == b; }
};
