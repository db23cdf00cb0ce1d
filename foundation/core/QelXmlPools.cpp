#include "foundation/core/QelXmlPools.h"

#include <new>

#include "foundation/core/QelNodeCache.h"

namespace {

// One global slot per record kind; a slot's pool lives while one of its nodes
// is in use or cached by a thread, and is made again by the next take.
template <class T> struct SXmlPool {
    using Pool = CQelNodePool<sizeof(T)>;
    static inline Pool* s_slot = nullptr;

    static Pool** Slot() { return &s_slot; }
    static Pool* Acquire() {
        if (!s_slot)
            s_slot = new Pool(0);
        return s_slot;
    }
    using Nodes = CQelNodeCache<SXmlPool, sizeof(T)>;

    static T* New() {
        void* block = Nodes::Alloc();
        return block != nullptr ? new (block) T() : nullptr;
    }
    static void Free(T* record) {
        if (record == nullptr)
            return;
        record->~T();
        Nodes::Free(record);
    }
};

} // namespace

CQelXmlNodeImpl* QelXmlNewRecord() {
    return SXmlPool<CQelXmlNodeImpl>::New();
}

void QelXmlFreeRecord(CQelXmlNodeImpl* record) {
    SXmlPool<CQelXmlNodeImpl>::Free(record);
}

CQelXmlLink* QelXmlNewLink() {
    return SXmlPool<CQelXmlLink>::New();
}

void QelXmlFreeLink(CQelXmlLink* link) {
    SXmlPool<CQelXmlLink>::Free(link);
}

CQelXmlNodeImpl::Attr* QelXmlNewAttr() {
    return SXmlPool<CQelXmlNodeImpl::Attr>::New();
}

void QelXmlFreeAttr(CQelXmlNodeImpl::Attr* attr) {
    SXmlPool<CQelXmlNodeImpl::Attr>::Free(attr);
}

void CQelDListDeleter<CQelXmlAttrEntry>::Delete(CQelXmlAttrEntry* entry) {
    QelXmlFreeAttr(entry);
}
