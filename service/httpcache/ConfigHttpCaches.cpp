#include "service/httpcache/ConfigHttpCaches.h"

#include "service/config/Config.h"
#include "service/config/ConfigValues.h"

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
