#pragma once
// The HTTP filter's side of its caches, kept by the client-facing object:
// the cache that owns its open handles, the write handle of the response
// being stored and the read handle of a stored object being served.
// Requests keep their own read handles (CHttpRequestInfo::m_CacheHandler)
// until their answer is due. What is done with them is HttpFlowCache.cpp.

#include <cstdint>

#include "service/tcpfilter/http/HttpDiskCacheBase.h"

struct CZtFlowCache {
    CZtFlowCache() = default;
    ~CZtFlowCache() { CloseAll(); }
    CZtFlowCache(const CZtFlowCache&) = delete;
    CZtFlowCache& operator=(const CZtFlowCache&) = delete;

    // Closes both handles through the current cache (a store cut short
    // keeps what arrived as a partial object).
    void CloseAll() {
        if (m_StoreHandle > 0)
            m_pCache->CloseByHandler(m_StoreHandle);
        if (m_ReadHandle > 0)
            m_pCache->CloseByHandler(m_ReadHandle);
        m_StoreHandle = m_ReadHandle = -1;
    }

    CZtCacheRef m_pCache;
    int32_t m_StoreHandle = -1;
    int32_t m_ReadHandle = -1;
    bool m_bCloseWhenServed = false; // the served object ends the connection
};
