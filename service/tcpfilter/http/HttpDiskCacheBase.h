#pragma once
// CHttpDiskCacheBase: what the HTTP filter asks of an HTTP disk cache, and
// the firewall's base cache, which stores nothing: every request is
// forwarded (-1), no handle is ever issued, and closing a handle does
// nothing. The named disk caches derive from it and fill these places:
// the request decision, range replies, reading a served object out, and
// storing a response through a write handle.

#include <cstdint>

#include "foundation/core/QelString.h"

class CHttpRequestInfo;

class CHttpDiskCacheBase : public CQelReference {
public:
    // The decision on a request (its CacheRequestResult); -1 forwards it
    // unchanged and stores nothing.
    virtual int32_t ProcessRequest(CQelString& /*header*/, const CQelString& /*cacheUrl*/,
                                   uint32_t /*serverIp*/, int32_t /*serverPort*/,
                                   const CQelString& /*ifModifiedSince*/, CQelString& /*reply*/,
                                   int32_t* handle, CQelString& /*newRequest*/, int32_t* reason,
                                   CHttpRequestInfo* /*entry*/, int32_t /*marker*/) {
        *handle = -1;
        *reason = 0;
        return -1;
    }
    // Bytes of a served object from its read handle: the count, 0 at the end, -1 on failure.
    virtual int32_t Read(int32_t /*handle*/, void* /*buffer*/, int32_t /*count*/) { return 0; }
    // Bytes of a response to store under a write handle.
    virtual void Store(int32_t /*handle*/, const char* /*data*/, int32_t /*count*/) {}
    virtual int64_t GetLength(int32_t /*handle*/) { return -1; }
    virtual void CloseByHandler(int32_t /*handle*/) {}

    // The process-wide base cache, with a reference taken for the caller.
    static CHttpDiskCacheBase* TakeBase();
};

// A reference to a cache, released when it goes.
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

private:
    CHttpDiskCacheBase* m_p;
};
