#pragma once
// The HTTP disk caches as the configuration store makes and keeps them: the
// store's cache factory hook over CHttpDiskCache, and the store's list files
// as the caches' DomainListFromFile / UrlListFromFile look-up.
//
// The store counts its caches through IZtHttpCache, whose AddRef/Release
// answer nothing while the disk cache's answer its count; so each cache the
// store holds is a small handle with its own count that holds one reference
// of the disk cache and gives it back when the handle's last reference goes.

#include <atomic>
#include <cstdint>
#include <functional>

#include "service/config/ConfigHooks.h"
#include "service/httpcache/HttpDiskCache.h"

// Asks the current configuration store (g_pConfig) whether a list file
// lists the host or the URL; never matches without a store.
class CZtConfigListFiles : public IZtCacheListFiles {
public:
    int32_t IsInListFile(const CQelString& fileName, const CQelString& host, const CQelString& url,
                         uint32_t ip) override;
};

// One cache as the store holds it.
class CZtConfigHttpCache : public IZtHttpCache {
public:
    // Takes over the caller's reference of cache.
    explicit CZtConfigHttpCache(CHttpDiskCache* cache) : m_pCache(cache) {}
    void AddRef() override { m_nRefs.fetch_add(1, std::memory_order_relaxed); }
    void Release() override;
    void SetConfig(const CQelXmlNode& cache) override;
    // The disk cache, for as long as the caller holds a reference of this handle.
    CHttpDiskCache* Cache() const { return m_pCache; }

private:
    ~CZtConfigHttpCache() override;
    CHttpDiskCache* m_pCache;
    std::atomic<int32_t> m_nRefs{1};
};

// The store's cache factory: a new disk cache from its "Cache" element, its
// list-file look-up set; throws what the cache's constructor throws.
class CZtConfigHttpCaches : public IZtHttpCaches {
public:
    IZtHttpCache* Create(const CQelXmlNode& cache) override;

private:
    CZtConfigListFiles m_ListFiles;
};

// Installs the factory in the configuration hooks (once; the service's
// start-up, before the store is built).
void ZtInstallConfigHttpCaches();

// The cache of that name as the configuration store holds it, with a
// reference taken for the caller (Release it), or null: what the HTTP
// filter asks for each Cache element of its rule.
CHttpDiskCacheBase* ZtTakeHttpCache(const CQelString& name);
// Tests: a look-up in place of the store's (an empty function restores it).
void ZtSetHttpCacheLookup(std::function<CHttpDiskCacheBase*(const CQelString&)> lookup);
