#pragma once
// CHttpDiskCacheBase: the interface of every HTTP disk cache and, on its own,
// a cache that stores nothing (the firewall core keeps one for filters that
// no named cache has taken yet). CHttpDiskCache (HttpDiskCache.h) is the
// cache with a file. Reference-counted: the configuration store holds each
// named cache and every filter using it holds a reference.

#include <cstdint>

#include "foundation/core/QelString.h"
#include "foundation/core/QelWin32Lock.h"
#include "foundation/core/QelXmlNode.h"
#include "service/httpcache/CacheRequestState.h"

// The nine counters, in the order the state report shows them.
struct HttpCacheStatistics {
    int64_t FileSize = 0;
    int64_t UsedSize = 0;
    int64_t nFiles = 0;
    int64_t CompletedSize = 0;
    int64_t CompletedFiles = 0;
    int64_t InCompletedSize = 0;
    int64_t InCompletedFiles = 0;
    int64_t SegmentsListsSize = 0;
    int64_t nSegmentsListsFiles = 0;
};

class CHttpDiskCacheBase : public CQelReference {
public:
    // Copies the cache's configuration element ("Cache" with Name, FileName,
    // Size and its UrlList children).
    explicit CHttpDiskCacheBase(const CQelXmlElement& config);
    ~CHttpDiskCacheBase() override = default;
    CHttpDiskCacheBase(const CHttpDiskCacheBase&) = delete;
    CHttpDiskCacheBase& operator=(const CHttpDiskCacheBase&) = delete;

    virtual bool SetConfig(const CQelXmlElement& config);
    // The decision on a request (a CacheRequestResult): header may be
    // rewritten by the rule; reply and *handle carry an answer made here,
    // newRequest what goes to the server instead. The base cache forwards
    // every request unchanged (-1) and issues no handle.
    virtual int32_t ProcessRequest(CQelString& header, const CQelString& url, uint32_t ip, int32_t port,
                                   const CQelString& ifModifiedSince, CQelString& reply, int32_t* handle,
                                   CQelString& newRequest, int32_t* reason, CHttpCacheRequestState* entry,
                                   int32_t marker);
    // Turns a stored reply head into a 206 reply for bytes first..last (-1:
    // open) and narrows the handle; false leaves the handle when the reply
    // cannot carry a range, and closes it (-1) when the range cannot be met.
    virtual bool MakeRangeReply(CQelString& reply, int32_t& handle, int64_t first, int64_t last);
    // Reads the counters without the lock.
    virtual void GetStatistics(HttpCacheStatistics& out) const;
    virtual void Prune() {}
    virtual void Cleanup() {}
    virtual bool RemoveFromHttpCache(const CQelString& url, uint32_t ip, uint16_t port, int32_t kind);
    virtual bool CheckResponse(const CQelString& url, uint32_t ip, uint16_t port, const CQelString& head,
                               const CQelString& body, int32_t kind, int64_t totalLength, int32_t* reason);
    virtual int32_t OpenStoreHandle(const CQelString& url, uint32_t ip, uint16_t port, const CQelString& head,
                                    int32_t* reason, int64_t length);
    virtual bool Write(int32_t id, const void* data, int32_t length);
    virtual bool WriteString(int32_t id, const CQelString& data);
    virtual int64_t GetLength(int32_t id);
    virtual bool SetRange(int32_t id, int64_t start, int64_t end);
    virtual int32_t Read(int32_t id, void* buffer, int32_t length);
    virtual bool CloseByHandler(int32_t id);
    virtual bool IsEof(int32_t id);
    virtual CQelString GetTempName();
    virtual void Lock();
    virtual void Unlock();
    virtual int64_t GetMaxObjectSize() const { return 0; }

    const CQelXmlElement& GetConfig() const { return m_Config; }

    // The process-wide base cache, with a reference taken for the caller.
    static CHttpDiskCacheBase* TakeBase();

protected:
    CQelWin32Lock m_Lock;
    HttpCacheStatistics m_Stats;
    CQelXmlElement m_Config;
};
