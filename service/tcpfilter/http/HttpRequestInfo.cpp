#include "service/tcpfilter/http/HttpRequestInfo.h"

#include <mutex>

#include "foundation/core/QelUrl.h"
#include "service/tcpfilter/http/HtmlEntities.h"

CHttpRequestInfo::~CHttpRequestInfo() {
    if (m_pHttpDiskCache.Get() && m_CacheHandler > 0)
        m_pHttpDiskCache->CloseByHandler(m_CacheHandler);
    m_CacheHandler = -1;
    m_AccessLog.Write();
    EndLogRow();
}

void CHttpRequestInfo::SetMatchKeys(const CQelString& url, const CQelString& host) {
    m_MatchKeys[0] = QelUrlDecode(url);
    m_MatchKeys[1] = m_MatchKeys[0].ToLower(65001);
    m_MatchKeys[2] = CQelString::Utf8ToUnicode(ZtDecodeHtmlEntities(m_MatchKeys[0]), true);
    m_MatchKeys[3] = CQelString::Utf8ToUnicode(ZtDecodeHtmlEntities(m_MatchKeys[1]), true);
    m_MatchKeys[4] = host;
    m_MatchKeys[5] = host.ToLower(65001);
    m_MatchKeys[6] = CQelString::Utf8ToUnicode(ZtDecodeHtmlEntities(m_MatchKeys[4]), true);
    m_MatchKeys[7] = CQelString::Utf8ToUnicode(ZtDecodeHtmlEntities(m_MatchKeys[5]), true);
}

void CHttpRequestInfo::CopyMatchKeys(const CHttpRequestInfo* other) {
    for (int32_t i = 0; i < 8; i++) {
        if (other)
            m_MatchKeys[i] = other->m_MatchKeys[i];
        else
            m_MatchKeys[i].Empty();
    }
}
