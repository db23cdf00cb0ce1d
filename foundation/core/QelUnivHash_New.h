#pragma once
// Chained hash tables. CQelUnivHash_New<K,V> maps keys to values; every entry
// lives in a node of a node pool that the table shares with the tables made
// from it. The table grows by doubling when its entry count reaches its
// threshold, relinking its nodes without copying them. Iterators register
// with their table: removing the entry under an iterator moves it on to the
// following entry, and any insertion ends every iterator of the table.
// CQelUnivHash_New_KeyIsClass<K,V> is the same table for keys that bring their
// own hash (a member `uint32_t Hash() const`).
//
// A table has no lock of its own: its owner serialises every call on it and on
// its iterators. Only a shared pool (lock mode 0 or more) takes the library
// global lock for its nodes, so tables on one shared pool may live on
// different threads.

#include <concepts>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "foundation/core/QelDList.h"
#include "foundation/core/QelGlobalLocks.h"
#include "foundation/core/QelNodePool.h"
#include "foundation/core/QelString.h"
#include "foundation/core/QelThrowFlag.h"

// The hash a plain table gives a key: CQelString's own hash, the value of a 32-bit key, the two halves of a
// 64-bit key (integers, pointers, 8-byte records) XORed, and for other records every byte in memory order
// folded in with a rotation by 7.
template <class K> uint32_t QelUnivHashKey(const K& key) {
    if constexpr (std::is_same_v<K, CQelString>) {
        return key.Hash();
    } else if constexpr (!std::is_trivially_copyable_v<K> && requires { key.Hash(); }) {
        // A key that owns resources cannot be hashed by its bytes; such keys
        // belong in a key-class table, which asks the key in the same way.
        return key.Hash();
    } else {
        static_assert(std::is_trivially_copyable_v<K>, "record keys are hashed by their bytes");
        // Padding bytes would give equal keys different hashes.
        static_assert(std::has_unique_object_representations_v<K> || std::is_pointer_v<K>,
                      "a record key must have no padding bytes");
        if constexpr (sizeof(K) == 4) {
            uint32_t v;
            std::memcpy(&v, &key, 4);
            return v;
        } else if constexpr (sizeof(K) == 8) {
            uint64_t v;
            std::memcpy(&v, &key, 8);
            return uint32_t(v) ^ uint32_t(v >> 32);
        } else {
            const unsigned char* p = reinterpret_cast<const unsigned char*>(&key);
            uint32_t h = 0;
            for (size_t i = 0; i < sizeof(K); ++i)
                h = ((h << 7) | (h >> 25)) ^ p[i];
            return h;
        }
    }
}

// Key equality: the key type's own, or byte equality for records without one.
template <class K> bool QelUnivHashKeyEqual(const K& a, const K& b) {
    if constexpr (std::equality_comparable<K>)
        return a == b;
    else
        return std::memcmp(&a, &b, sizeof(K)) == 0;
}

template <class K, class V> class CQelUnivHash_New {
public:
    // One entry, in one pool node.
    struct Node {
        Node* m_pNext;
        K m_Key;
        V m_Value;
    };
    using Pool = CQelNodePool<sizeof(Node)>;
    class iterator;

    // n: the size hint (threshold, at least 2); source: a table whose pool this
    // one shares; reserve mode: whether to prepare n nodes in the pool (by
    // default only for a table with its own pool); lock mode: for a new pool,
    // negative for a private pool, 0 or more for a shared one.
    explicit CQelUnivHash_New(uint64_t n = 16, CQelUnivHash_New* source = nullptr, int32_t reserveMode = 0,
                              int32_t lockMode = -1);
    CQelUnivHash_New(const CQelUnivHash_New&) = delete;
    CQelUnivHash_New& operator=(const CQelUnivHash_New&) = delete;

    virtual uint32_t Hash(const K& key) const { return QelUnivHashKey(key); }
    // Exchanges the whole contents; iterators follow the entries they point into.
    virtual void Swap(CQelUnivHash_New& other);
    // A new, empty table of the same type with size hint n, on source's pool.
    virtual CQelUnivHash_New* New(uint64_t n, CQelUnivHash_New* source) {
        return new CQelUnivHash_New(n, source, 0, -1);
    }
    virtual ~CQelUnivHash_New();
    virtual void Reserved() {}

    // Mode 0 adds only an absent key; mode 2 replaces a present entry by a new
    // node; any other mode assigns the value of a present entry in place.
    // 0: added or replaced; 1: present and kept; 2: out of memory.
    int32_t Add(const K& key, const V& value, int32_t mode = 0);
    // 0: found (value copied to out when given); 1: absent, or the table is not valid.
    int32_t Find(const K& key, V* out = nullptr) const;
    // The stored value of a key, for changing it in place, or null.
    V* Lookup(const K& key);
    // 0: removed (value copied to out when given); 1: absent, out untouched.
    // Entries stay where they are in memory.
    int32_t Remove(const K& key, V* out = nullptr);
    // Empties the table; a non-zero n also makes n its new size hint.
    void RemoveAll(uint64_t n = 0);

    iterator Begin();

    uint64_t GetCount() const { return m_nCount; }
    uint64_t GetBucketCount() const { return m_nBuckets; }
    uint64_t GetThreshold() const { return m_nThreshold; }
    bool IsValid() const { return m_bValid != 0; }
    Pool* GetPool() const { return m_pPool; }

protected:
    // A node walk that meets more nodes than this many beyond the entry count
    // is on a damaged chain.
    static constexpr uint64_t kChainSlack = 10;

    // The hash is 32-bit, so a bucket count that fits in 32 bits allows the
    // cheaper 32-bit division; the bucket is the same.
    Node** BucketOf(const K& key) const {
        uint32_t h = Hash(key);
        return &m_pBuckets[m_nBuckets <= UINT32_MAX ? h % uint32_t(m_nBuckets) : h % m_nBuckets];
    }
    Node* FindNode(const K& key) const;
    int32_t AddNew(const K& key, const V& value, int32_t mode);
    int32_t Grow(const K& key, const V& value, int32_t mode);
    void ShrinkIfSparse() noexcept;
    // Relinks every node into other, which is empty.
    void MoveNodesTo(CQelUnivHash_New& other);
    Node* MakeNode(const K& key, const V& value);
    void DropNode(Node* node);
    void DestroyAllNodes();
    void DetachIterators();

    Pool* m_pPool = nullptr;
    uint64_t m_nThreshold;
    // The threshold the table was made or last emptied with; it shrinks no lower.
    uint64_t m_nHint;
    uint64_t m_nCount = 0;
    uint64_t m_nBuckets;
    Node** m_pBuckets = nullptr;
    int32_t m_bValid = 0;
    CQelDList<iterator> m_Iterators;
};

template <class K, class V> class CQelUnivHash_New<K, V>::iterator : public CQelDLink {
public:
    iterator() = default;
    iterator(const iterator& other) { CopyFrom(other); }
    iterator& operator=(const iterator& other) {
        if (this != &other) {
            Detach();
            CopyFrom(other);
        }
        return *this;
    }
    ~iterator() { Detach(); }

    // Moves to the following entry; the copy answered is registered too.
    iterator operator++() {
        if (m_pTable) {
            if (!m_bMoved)
                Next();
            if (m_bMoved)
                m_bMoved = 0;
            else
                Detach();
        }
        return *this;
    }

    // An ended or detached iterator is not valid and reads nothing.
    bool IsValid() const { return m_pTable != nullptr; }
    const K& Key() const { return m_pNode->m_Key; }
    V& Value() const { return m_pNode->m_Value; }

private:
    friend class CQelUnivHash_New;

    // An iterator on a node of the table, registered at the front of its list.
    iterator(CQelUnivHash_New* table, Node* node, uint64_t bucket)
        : m_pTable(table), m_pNode(node), m_nBucket(bucket) {
        table->m_Iterators.AddHead(this);
    }

    void CopyFrom(const iterator& other) {
        m_pTable = other.m_pTable;
        m_pNode = other.m_pNode;
        m_nBucket = other.m_nBucket;
        m_bMoved = other.m_bMoved;
        if (m_pTable)
            m_pTable->m_Iterators.AddHead(this);
    }

    void Detach() {
        CQelDList<iterator>::Unlink(this);
        m_pTable = nullptr;
    }

    // Carries the iterator to the entry after its node; answers false and
    // detaches it when none follows.
    bool Next() {
        if (m_pTable && m_pNode) {
            Node* n = m_pNode->m_pNext;
            uint64_t b = m_nBucket;
            while (!n && ++b < m_pTable->m_nBuckets)
                n = m_pTable->m_pBuckets[b];
            if (n) {
                m_pNode = n;
                m_nBucket = b;
                m_bMoved = 1;
                return true;
            }
        }
        Detach();
        return false;
    }

    CQelUnivHash_New* m_pTable = nullptr;
    Node* m_pNode = nullptr;
    uint64_t m_nBucket = 0;
    uint8_t m_bMoved = 0;
};

template <class K, class V> class CQelUnivHash_New_KeyIsClass : public CQelUnivHash_New<K, V> {
public:
    using Base = CQelUnivHash_New<K, V>;
    explicit CQelUnivHash_New_KeyIsClass(uint64_t n = 16, Base* source = nullptr, int32_t reserveMode = 0,
                                         int32_t lockMode = -1)
        : Base(n, source, reserveMode, lockMode) {}

    uint32_t Hash(const K& key) const override { return key.Hash(); }
    Base* New(uint64_t n, Base* source) override { return new CQelUnivHash_New_KeyIsClass(n, source, 0, -1); }
};

// ---- table operations

template <class K, class V>
CQelUnivHash_New<K, V>::CQelUnivHash_New(uint64_t n, CQelUnivHash_New* source, int32_t reserveMode,
                                         int32_t lockMode) {
    constexpr uint64_t kMaxBuckets = (uint64_t(1) << 60) - 1;
    m_nThreshold = n < 2 ? 2 : n;
    m_nHint = m_nThreshold;
    uint64_t buckets = m_nThreshold + m_nThreshold / 10;
    m_nBuckets = buckets > kMaxBuckets || buckets < m_nThreshold ? kMaxBuckets : buckets;
    m_pBuckets = new Node*[m_nBuckets]();
    m_bValid = 1;
    try {
        m_pPool = source && source->m_pPool ? source->m_pPool : new Pool(lockMode);
        Pool::AddRef(m_pPool);
    } catch (...) {
        delete[] m_pBuckets;
        throw;
    }
    if ((!source && reserveMode >= 0) || reserveMode > 0) {
        try {
            CQelGlobalLockScope lock(!m_pPool->IsPrivate());
            if (!Pool::Reserve(m_pPool, n, 0, 0))
                m_bValid = 0;
        } catch (...) {
            Pool::Release(m_pPool, &m_pPool);
            delete[] m_pBuckets;
            throw;
        }
    }
}

template <class K, class V> CQelUnivHash_New<K, V>::~CQelUnivHash_New() {
    DetachIterators();
    if (m_nCount && m_pPool && m_pPool->IsPrivate() && m_pPool->m_RefCount == int64_t(m_nCount) + 1) {
        // A private pool held by this table alone, every node of it one of
        // these entries: the entries are destroyed and the pool goes whole,
        // without returning its nodes one by one.
        for (uint64_t b = 0; b < m_nBuckets; ++b) {
            while (Node* n = m_pBuckets[b]) {
                m_pBuckets[b] = n->m_pNext;
                n->m_Value.~V();
                n->m_Key.~K();
            }
        }
        m_nCount = 0;
        m_pPool->m_RefCount = 1;
    }
    if (m_nCount)
        DestroyAllNodes();
    delete[] m_pBuckets;
    m_pBuckets = nullptr;
    if (m_pPool)
        Pool::Release(m_pPool, &m_pPool);
    m_bValid = 0;
}

template <class K, class V> void CQelUnivHash_New<K, V>::DetachIterators() {
    while (iterator* it = m_Iterators.GetHead())
        it->Detach();
}

template <class K, class V>
typename CQelUnivHash_New<K, V>::Node* CQelUnivHash_New<K, V>::FindNode(const K& key) const {
    if (!m_bValid || !m_nCount)
        return nullptr;
    for (Node* n = *BucketOf(key); n; n = n->m_pNext)
        if (QelUnivHashKeyEqual(n->m_Key, key))
            return n;
    return nullptr;
}

template <class K, class V> int32_t CQelUnivHash_New<K, V>::Find(const K& key, V* out) const {
    Node* n = FindNode(key);
    if (!n)
        return 1;
    if (out)
        *out = n->m_Value;
    return 0;
}

template <class K, class V> V* CQelUnivHash_New<K, V>::Lookup(const K& key) {
    Node* n = FindNode(key);
    return n ? &n->m_Value : nullptr;
}

template <class K, class V> int32_t CQelUnivHash_New<K, V>::Add(const K& key, const V& value, int32_t mode) {
    DetachIterators();
    return AddNew(key, value, mode);
}

template <class K, class V>
int32_t CQelUnivHash_New<K, V>::AddNew(const K& key, const V& value, int32_t mode) {
    Node** head = BucketOf(key);
    Node** place = head;
    uint64_t visited = 0;
    for (Node* n = *place; n; place = &n->m_pNext, n = *place) {
        // A chain that loops or outgrows the table is damaged: report it in
        // throwing mode, otherwise stop walking it rather than loop for ever.
        if (++visited > m_nCount + kChainSlack || n->m_pNext == n) {
            if (g_QelThrowFlag)
                throw "Memory allocation error";
            break;
        }
        if (!QelUnivHashKeyEqual(n->m_Key, key))
            continue;
        if (mode == 0)
            return 1;
        if (mode != 2) {
            n->m_Value = value;
            return 0;
        }
        Node* fresh = MakeNode(key, value);
        if (!fresh)
            return 2;
        fresh->m_pNext = n->m_pNext;
        *place = fresh;
        DropNode(n);
        return 0;
    }
    if (m_nCount >= m_nThreshold)
        return Grow(key, value, mode);
    Node* fresh = MakeNode(key, value);
    if (!fresh)
        return 2;
    fresh->m_pNext = *head;
    *head = fresh;
    ++m_nCount;
    return 0;
}

template <class K, class V> int32_t CQelUnivHash_New<K, V>::Grow(const K& key, const V& value, int32_t mode) {
    CQelUnivHash_New* bigger = New(2 * m_nThreshold, this);
    if (!bigger || !bigger->IsValid()) {
        delete bigger;
        return 2;
    }
    MoveNodesTo(*bigger);
    // The entries now live in the bigger table: take them back whatever the
    // addition does, so that a key or value copy that throws loses nothing.
    int32_t r;
    try {
        r = bigger->AddNew(key, value, mode);
    } catch (...) {
        Swap(*bigger);
        delete bigger;
        throw;
    }
    Swap(*bigger);
    delete bigger;
    return r;
}

template <class K, class V> void CQelUnivHash_New<K, V>::MoveNodesTo(CQelUnivHash_New& other) {
    for (uint64_t b = 0; b < m_nBuckets; ++b) {
        while (Node* n = m_pBuckets[b]) {
            m_pBuckets[b] = n->m_pNext;
            --m_nCount;
            Node** to = other.BucketOf(n->m_Key);
            n->m_pNext = *to;
            *to = n;
            ++other.m_nCount;
        }
    }
}

template <class K, class V> void CQelUnivHash_New<K, V>::ShrinkIfSparse() noexcept {
    if (m_nThreshold <= m_nHint || m_nCount >= m_nThreshold / 8 || !m_Iterators.IsEmpty())
        return;
    const uint64_t n = m_nThreshold / 4 > m_nHint ? m_nThreshold / 4 : m_nHint;
    CQelUnivHash_New* smaller = nullptr;
    try {
        smaller = New(n, this);
    } catch (...) {
        // Without memory for the smaller array the table stays as it is.
    }
    if (!smaller || !smaller->IsValid()) {
        delete smaller;
        return;
    }
    MoveNodesTo(*smaller);
    Swap(*smaller);
    // The emptied table keeps this one's hint (the hint belongs to the object).
    delete smaller;
}

template <class K, class V>
typename CQelUnivHash_New<K, V>::Node* CQelUnivHash_New<K, V>::MakeNode(const K& key, const V& value) {
    void* mem;
    {
        CQelGlobalLockScope lock(!m_pPool->IsPrivate());
        mem = Pool::AllocNode(m_pPool, &m_pPool);
    }
    if (!mem)
        return nullptr;
    // A key or value copy that throws hands the node back to the pool.
    typename Pool::CNodeGuard guard(&mem, &m_pPool);
    Node* n = static_cast<Node*>(mem);
    new (&n->m_Key) K(key);
    try {
        new (&n->m_Value) V(value);
    } catch (...) {
        n->m_Key.~K();
        throw;
    }
    n->m_pNext = nullptr;
    guard.Keep();
    return n;
}

template <class K, class V> void CQelUnivHash_New<K, V>::DropNode(Node* n) {
    n->m_Value.~V();
    n->m_Key.~K();
    CQelGlobalLockScope lock(!m_pPool->IsPrivate());
    Pool::FreeNode(m_pPool, n, &m_pPool);
}

template <class K, class V> int32_t CQelUnivHash_New<K, V>::Remove(const K& key, V* out) {
    if (!m_bValid)
        return 1;
    Node** place = BucketOf(key);
    while (*place && !QelUnivHashKeyEqual((*place)->m_Key, key))
        place = &(*place)->m_pNext;
    Node* n = *place;
    if (!n)
        return 1;
    for (iterator* it = m_Iterators.GetHead(); it;) {
        iterator* following = m_Iterators.GetNext(it);
        if (it->m_pNode == n)
            it->Next();
        it = following;
    }
    if (out)
        *out = n->m_Value;
    *place = n->m_pNext;
    --m_nCount;
    DropNode(n);
    ShrinkIfSparse();
    return 0;
}

template <class K, class V> void CQelUnivHash_New<K, V>::DestroyAllNodes() {
    for (uint64_t b = 0; b < m_nBuckets; ++b) {
        while (Node* n = m_pBuckets[b]) {
            m_pBuckets[b] = n->m_pNext;
            DropNode(n);
        }
    }
    m_nCount = 0;
}

template <class K, class V> void CQelUnivHash_New<K, V>::RemoveAll(uint64_t n) {
    DetachIterators();
    if (n == 0) {
        DestroyAllNodes();
        return;
    }
    CQelUnivHash_New* empty = New(n, this);
    if (!empty) {
        DestroyAllNodes();
        return;
    }
    Swap(*empty);
    delete empty;
    m_nHint = m_nThreshold;
}

template <class K, class V> void CQelUnivHash_New<K, V>::Swap(CQelUnivHash_New& other) {
    std::swap(m_nThreshold, other.m_nThreshold);
    std::swap(m_nBuckets, other.m_nBuckets);
    std::swap(m_nCount, other.m_nCount);
    std::swap(m_pBuckets, other.m_pBuckets);
    std::swap(m_pPool, other.m_pPool);
    std::swap(m_bValid, other.m_bValid);
    // Each table's iterators go to the end of the other's list.
    CQelDList<iterator> mine;
    while (iterator* it = m_Iterators.GetHead()) {
        CQelDList<iterator>::Unlink(it);
        mine.AddTail(it);
    }
    while (iterator* it = other.m_Iterators.GetHead()) {
        CQelDList<iterator>::Unlink(it);
        m_Iterators.AddTail(it);
        it->m_pTable = this;
    }
    while (iterator* it = mine.GetHead()) {
        CQelDList<iterator>::Unlink(it);
        other.m_Iterators.AddTail(it);
        it->m_pTable = &other;
    }
}

template <class K, class V> typename CQelUnivHash_New<K, V>::iterator CQelUnivHash_New<K, V>::Begin() {
    for (uint64_t b = 0; m_pBuckets && b < m_nBuckets; ++b)
        if (m_pBuckets[b])
            return iterator(this, m_pBuckets[b], b);
    return iterator();
}
