// The cache's UrlList rules: which list of the cache's element applies to a
// request, by URL and host masks and by the configuration store's list files.
#include "service/httpcache/HttpDiskCache.h"

#include "foundation/core/QelWildcard.h"

namespace {

constexpr int kUtf8 = 65001;

CQelString WideLower(const CQelString& text) {
    return CQelString::Utf8ToUnicode(text.ToLower(kUtf8), false);
}

bool MaskMatches(const CQelString& wideText, const CQelString& mask) {
    return QelWildcardMatchWide(wideText, WideLower(mask));
}

} // namespace

CQelXmlElement CHttpDiskCache::MatchUrlList(const CQelString& url, uint32_t ip, CQelString* listFile,
                                            CQelString* listKind) {
    return MatchUrlListFrom(m_Config.FindChild("UrlList"), url, ip, listFile, listKind);
}

CHttpDiskCache::CUrlMatchKeys CHttpDiskCache::CUrlMatchKeys::Of(const CQelString& url) {
    CUrlMatchKeys k;
    int32_t from = url.Length() > 0 && url[0] == '/' ? 1 : 7;
    int32_t slash = url.FindCharFrom(from, '/');
    CQelString host = url.Mid(from, slash < 0 ? -1 : slash - from).ToLower(kUtf8);
    k.m_Url = url.FormDecode().ToLower(kUtf8);
    k.m_Host = host.FormDecode().ToLower(kUtf8);
    k.m_WideUrl = CQelString::Utf8ToUnicode(k.m_Url, false);
    k.m_WideHost = CQelString::Utf8ToUnicode(k.m_Host, false);
    return k;
}

CQelXmlElement CHttpDiskCache::MatchUrlListFrom(CQelXmlNode first, const CQelString& url, uint32_t ip,
                                                CQelString* listFile, CQelString* listKind) {
    return MatchUrlListFrom(first, CUrlMatchKeys::Of(url), ip, listFile, listKind);
}

CQelXmlElement CHttpDiskCache::MatchUrlListFrom(CQelXmlNode first, const CUrlMatchKeys& keys, uint32_t ip,
                                                CQelString* listFile, CQelString* listKind) {
    const CQelString &matchUrl = keys.m_Url, &matchHost = keys.m_Host;
    const CQelString &wideUrl = keys.m_WideUrl, &wideHost = keys.m_WideHost;

    for (CQelXmlNode list = first; !list.IsNull(); list = list.NextWithSameName()) {
        for (CQelXmlNode child = list.GetFirstChild(); !child.IsNull(); child = child.GetNextSibling()) {
            if (child.GetKind() != CQelXmlNode::eKindElement)
                continue;
            CQelString name = child.GetName();
            bool match = false;
            if (name == "Url") {
                match = MaskMatches(wideUrl, child.GetAttribute("Mask"));
            } else if (name == "Domain") {
                match = MaskMatches(wideHost, child.GetAttribute("DomainMask"));
            } else if (name == "DomainListFromFile" || name == "UrlListFromFile") {
                bool domain = name == "DomainListFromFile";
                CQelString file = child.GetAttribute(domain ? "DomainFileName" : "UrlFileName");
                match = m_pListFiles && m_pListFiles->IsInListFile(file, matchHost, matchUrl, ip) != 0;
                if (match) {
                    if (listFile)
                        *listFile = file;
                    if (listKind)
                        *listKind = domain ? "domain" : "url";
                }
            }
            if (match)
                return CQelXmlElement(list);
        }
    }
    return CQelXmlElement();
}
