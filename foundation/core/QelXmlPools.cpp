#include "foundation/core/QelXmlPools.h"

#include <new>

#include "foundation/core/QelGlobalLocks.h"
#include "foundation/core/QelNodePool.h"

namespace {

// One global slot per record kind; a slot's pool lives while one of its nodes
// is in use and is made again by the next take.
template <class T> struct SXmlPool {
    using Pool = CQelNodePool<sizeof(T)>;
    static inline Pool* s_slot = nullptr;

    static T* New() {
        void* block = Pool::AllocNodeCreate(&s_slot, true);
        return block != nullptr ? new (block) T() : nullptr;
    }
    static void Free(T* record) {
        if (record == nullptr)
            return;
        record->~T();
        CQelGlobalLockScope lock;
        Pool::FreeNode(s_slot, record, &s_slot);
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
