#pragma once
// The HTTP filter's side of its caches, kept by the client-facing object:
// the cache that owns its open handles, the write handle of the response
// being stored and the read handle of a stored object being served.
// Requests keep their own read handles (CHttpRequestInfo::m_CacheHandler)
// until their answer is due. What is done with them is HttpFlowCache.cpp.

#include <cstdint>
#include <string>

#include "service/httpcache/CacheFile.h"
#include "service/tcpfilter/http/HttpDiskCacheBase.h"

struct CZtFlowCache {
    CZtFlowCache() = default;
    ~CZtFlowCache() { CloseAll(); }
    CZtFlowCache(const CZtFlowCache&) = delete;
    CZtFlowCache& operator=(const CZtFlowCache&) = delete;

    // Closes both handles through the current cache (a store cut short
    // keeps what arrived as a partial object) and drops a chunked body
    // collected for storing.
    void CloseAll() {
        if (m_StoreHandle > 0)
            m_pCache->CloseByHandler(m_StoreHandle);
        if (m_ReadHandle > 0)
            m_pCache->CloseByHandler(m_ReadHandle);
        m_StoreHandle = m_ReadHandle = -1;
        DropChunked();
    }
    // Forgets a chunked body collected for storing and deletes its temporary file.
    void DropChunked();

    CZtCacheRef m_pCache;
    int32_t m_StoreHandle = -1;
    int32_t m_ReadHandle = -1;
    int64_t m_ReadLeft = 0;          // bytes of the served object still to read
    bool m_bCloseWhenServed = false; // the served object ends the connection

    // A chunked response is stored at its end, when its length is known:
    // its text as received (size lines, data, CR LFs) collects here, all
    // but the last 102400 bytes or so in a temporary file of the cache.
    static constexpr size_t kSpillAbove = 102400;
    bool m_bChunked = false;
    bool m_bSpilled = false;
    std::string m_ServerBody;
    CQelString m_StoreUrl, m_StoreHead;
    CHttpCacheFile m_TempFile;
    CQelString m_TempFileName;
    int64_t m_TempLength = 0;
};
