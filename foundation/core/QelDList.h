#pragma once
// Intrusive doubly linked lists. Every item carries its own two links (it
// derives from CQelDLink), so the list allocates nothing and an item is in at
// most one list of a kind at a time. The list has a sentinel link and no count;
// it never locks: its owner serialises every access.

#include <cstdint>

// The two links of a list item; both null while the item is in no list.
class CQelDLink {
public:
    CQelDLink* next = nullptr;
    CQelDLink* prev = nullptr;
};

// A link record standing for an object that carries no links of its own.
// Deleting the record leaves the object alone.
template <class T> class CQelDLink_pItem : public CQelDLink {
public:
    explicit CQelDLink_pItem(T* item = nullptr) : m_pItem(item) {}
    T* m_pItem;
};

// How a list disposes of an item it gives up. The default frees the item with
// its destructor (virtual or not); item kinds that must do more before they go
// specialise this template.
template <class T> struct CQelDListDeleter {
    static void Delete(T* item) { delete item; }
};

// Items on the stack (a hash table's iterators, for one) are linked into lists
// that outlive them and unlink themselves when they go; GCC's dangling-pointer
// check cannot see the unlinking and warns about every such insertion.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif

template <class T> class CQelDList {
public:
    CQelDList() { m_Head.next = m_Head.prev = &m_Head; }
    CQelDList(const CQelDList&) = delete;
    CQelDList& operator=(const CQelDList&) = delete;

    // A plain list leaves its items and their links as they are; the owner
    // empties it first. The automatic-deletion form deletes what is left.
    virtual ~CQelDList() {
        if (m_AutoDelete)
            DetachAll();
    }

    // Disposes of one item the list gives up.
    virtual void DeleteItem(T* item) { CQelDListDeleter<T>::Delete(item); }

    void AddTail(T* item) {
        CQelDLink* l = LinkOf(item);
        l->prev = m_Head.prev;
        l->next = &m_Head;
        m_Head.prev->next = l;
        m_Head.prev = l;
    }

    void AddHead(T* item) {
        CQelDLink* l = LinkOf(item);
        l->prev = &m_Head;
        l->next = m_Head.next;
        m_Head.next->prev = l;
        m_Head.next = l;
    }

    // Takes an item out of whatever list holds it; harmless for an item in no list.
    static void Unlink(T* item) { UnlinkLink(LinkOf(item)); }
    static void UnlinkLink(CQelDLink* l) {
        if (l->prev)
            l->prev->next = l->next;
        if (l->next)
            l->next->prev = l->prev;
        l->next = l->prev = nullptr;
    }

    bool IsEmpty() const { return m_Head.next == &m_Head; }
    T* GetHead() const { return ItemOf(m_Head.next); }
    T* GetTail() const { return ItemOf(m_Head.prev); }
    T* GetNext(const T* item) const { return ItemOf(LinkOf(item)->next); }
    T* GetPrev(const T* item) const { return ItemOf(LinkOf(item)->prev); }

    // Detaches every item from the front and deletes it, whatever the flag.
    void RemoveAll() { DetachAll(); }

    bool IsAutoDelete() const { return m_AutoDelete != 0; }

protected:
    explicit CQelDList(int32_t autoDelete) : CQelDList() { m_AutoDelete = autoDelete; }

private:
    static CQelDLink* LinkOf(T* item) { return static_cast<CQelDLink*>(item); }
    static const CQelDLink* LinkOf(const T* item) { return static_cast<const CQelDLink*>(item); }
    // The sentinel is never turned into an item pointer: the ends read as null.
    T* ItemOf(CQelDLink* l) const { return l == &m_Head || !l ? nullptr : static_cast<T*>(l); }

    void DetachAll() {
        for (CQelDLink* first = m_Head.next; first != &m_Head; first = m_Head.next) {
            first->next->prev = &m_Head;
            m_Head.next = first->next;
            first->next = first->prev = nullptr;
            DeleteItem(static_cast<T*>(first));
        }
    }

    CQelDLink m_Head;
    int32_t m_AutoDelete = 0;
};

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif

// The list that deletes the items still in it when it is destroyed.
template <class T> class CQelDListAD : public CQelDList<T> {
public:
    CQelDListAD() : CQelDList<T>(1) {}
    // Runs here so that the items are deleted while this object is still whole.
    ~CQelDListAD() override { this->RemoveAll(); }
    void DeleteItem(T* item) override { CQelDListDeleter<T>::Delete(item); }
};
