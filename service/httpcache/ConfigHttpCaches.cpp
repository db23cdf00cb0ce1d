#include "service/httpcache/ConfigHttpCaches.h"

#include "service/config/Config.h"
#include "service/config/ConfigValues.h"

namespace {
std::function<CHttpDiskCacheBase*(const CQelString&)>& Lookup() {
    static std::function<CHttpDiskCacheBase*(const CQelString&)> lookup;
    return lookup;
}
} // namespace

void ZtSetHttpCacheLookup(std::function<CHttpDiskCacheBase*(const CQelString&)> lookup) {
    Lookup() = std::move(lookup);
}

CHttpDiskCacheBase* ZtTakeHttpCache(const CQelString& name) {
    if (Lookup())
        return Lookup()(name);
    static const CQelString place("ZtTakeHttpCache()");
    CZtGlobalHold hold(place);
    IZtHttpCache* held = g_pConfig ? g_pConfig->GetHttpCache(name) : nullptr;
    if (!held)
        return nullptr;
    CHttpDiskCacheBase* cache = nullptr;
    if (auto* own = dynamic_cast<CZtConfigHttpCache*>(held)) {
        cache = own->Cache();
        cache->AddRef();
    }
    held->Release();
    return cache;
}

int32_t CZtConfigListFiles::IsInListFile(const CQelString& fileName, const CQelString& host,
                                         const CQelString& url, uint32_t ip) {
    static const CQelString name("CZtConfigListFiles::IsInListFile()");
    CZtGlobalHold hold(name);
    return g_pConfig ? g_pConfig->IsInFileList(fileName, host, url, ip) : 0;
}

void CZtConfigHttpCache::Release() {
    if (m_nRefs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

void CZtConfigHttpCache::SetConfig(const CQelXmlNode& cache) {
    m_pCache->SetConfig(CQelXmlElement(cache));
}

CZtConfigHttpCache::~CZtConfigHttpCache() {
    m_pCache->Release();
}

IZtHttpCache* CZtConfigHttpCaches::Create(const CQelXmlNode& cache) {
    auto* disk = new CHttpDiskCache(CQelXmlElement(cache));
    disk->SetListFiles(&m_ListFiles);
    return new CZtConfigHttpCache(disk);
}

void ZtInstallConfigHttpCaches() {
    static CZtConfigHttpCaches caches;
    ZtConfigHooks().m_pHttpCaches = &caches;
}
