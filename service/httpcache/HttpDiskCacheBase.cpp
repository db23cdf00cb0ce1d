#include "service/httpcache/HttpDiskCacheBase.h"

#include "service/httpcache/CacheDecisionReason.h"

CHttpDiskCacheBase::CHttpDiskCacheBase(const CQelXmlElement& config) : m_Config(config) {}

bool CHttpDiskCacheBase::SetConfig(const CQelXmlElement& config) {
    m_Config = config;
    return true;
}

void CHttpDiskCacheBase::GetStatistics(HttpCacheStatistics& out) const {
    out = m_Stats;
}

CHttpDiskCacheBase* CHttpDiskCacheBase::TakeBase() {
    static CHttpDiskCacheBase* base = [] {
        auto* b = new CHttpDiskCacheBase(CQelXmlElement());
        b->AddRef(); // the process keeps its own reference
        return b;
    }();
    base->AddRef();
    return base;
}

int32_t CHttpDiskCacheBase::ProcessRequest(CQelString&, const CQelString&, uint32_t, int32_t,
                                           const CQelString&, CQelString&, int32_t* handle, CQelString&,
                                           int32_t* reason, CHttpCacheRequestState*, int32_t) {
    *handle = -1;
    *reason = eReasonNone;
    return -1;
}

bool CHttpDiskCacheBase::MakeRangeReply(CQelString&, int32_t&, int64_t, int64_t) {
    return false;
}

bool CHttpDiskCacheBase::RemoveFromHttpCache(const CQelString&, uint32_t, uint16_t, int32_t) {
    return false;
}

bool CHttpDiskCacheBase::CheckResponse(const CQelString&, uint32_t, uint16_t, const CQelString&,
                                       const CQelString&, int32_t, int64_t, int32_t* reason) {
    if (reason)
        *reason = eReasonNone;
    return false;
}

int32_t CHttpDiskCacheBase::OpenStoreHandle(const CQelString&, uint32_t, uint16_t, const CQelString&,
                                            int32_t* reason, int64_t) {
    if (reason)
        *reason = eReasonNone;
    return -1;
}

bool CHttpDiskCacheBase::Write(int32_t, const void*, int32_t) {
    return false;
}

bool CHttpDiskCacheBase::WriteString(int32_t, const CQelString&) {
    return false;
}

int64_t CHttpDiskCacheBase::GetLength(int32_t) {
    return 0;
}

bool CHttpDiskCacheBase::SetRange(int32_t, int64_t, int64_t) {
    return false;
}

int32_t CHttpDiskCacheBase::Read(int32_t, void*, int32_t) {
    return -1;
}

bool CHttpDiskCacheBase::CloseByHandler(int32_t) {
    return false;
}

bool CHttpDiskCacheBase::IsEof(int32_t) {
    return true;
}

CQelString CHttpDiskCacheBase::GetTempName() {
    return "tmp.tmp";
}

void CHttpDiskCacheBase::Lock() {
    m_Lock.Lock(-1);
}

void CHttpDiskCacheBase::Unlock() {
    m_Lock.UnLock();
}
