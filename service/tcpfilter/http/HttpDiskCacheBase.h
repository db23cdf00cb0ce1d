#pragma once
// The HTTP filter's hold on an HTTP disk cache: the caches' interface
// (service/httpcache/HttpDiskCacheBase.h), whose base cache stores nothing
// and forwards every request, and a reference to a cache that the filter
// keeps while one of its requests or handles uses it.

#include "service/httpcache/HttpDiskCacheBase.h"

// A reference to a cache, released when it goes; the base cache at first.
class CZtCacheRef {
public:
    CZtCacheRef() : m_p(CHttpDiskCacheBase::TakeBase()) {}
    ~CZtCacheRef() {
        if (m_p)
            m_p->Release();
    }
    CZtCacheRef(const CZtCacheRef&) = delete;
    CZtCacheRef& operator=(const CZtCacheRef&) = delete;
    CHttpDiskCacheBase* operator->() const { return m_p; }
    CHttpDiskCacheBase* Get() const { return m_p; }
    // Keeps cache (taking a reference) and releases the one held before.
    void Set(CHttpDiskCacheBase* cache) {
        if (cache)
            cache->AddRef();
        if (m_p)
            m_p->Release();
        m_p = cache;
    }

private:
    CHttpDiskCacheBase* m_p;
};
