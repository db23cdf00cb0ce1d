#include "service/tcpfilter/http/HtmlResponse.h"

#include "foundation/core/QelFile.h"
#include "foundation/core/QelLogging.h"
#include "foundation/core/QelStringEdit.h"
#include "foundation/net/QelHttpFields.h"
#include "platform/Paths.h"
#include "service/tcpfilter/http/GzipCoding.h"
#include "service/tcpfilter/http/HtmlElementFilter.h"
#include "service/tcpfilter/http/HttpHeaders.h"

std::atomic<int32_t> CZtHtmlResponse::s_nChangedPages{0};

namespace {
std::string Bytes(const CQelString& s) {
    return std::string(s.CStr(), size_t(s.Length()));
}

CQelString Text(const std::string& s) {
    return s.empty() ? CQelString("") : CQelString(s.data(), int32_t(s.size()));
}

void SaveCopy(int32_t number, const char* kind, const std::string& text) {
    CQelString name = CQelString::Format("Filtered\\%04d_%s.htm", number, kind);
    CQelFile f(CQelFile::CombinePath(name, CQelString(PlatformProgramFolder().c_str())), "WCD|SrSw");
    if (f.IsOpen())
        f.Write(text.data(), int32_t(text.size()));
}
} // namespace

void ZtReadHtmlFilterSettings(const CQelXmlNode& rule, ZtHtmlFilterSettings& settings) {
    CQelString max = rule.GetAttribute("HtmlFilterMaxDecodedSize");
    int64_t v = 0;
    if (max.Length() > 0 && QelParseInt64(max.CStr(), &v, max.Length()) && v > 0)
        settings.m_MaxDecoded = v;
    settings.m_bSavePages = rule.GetAttribute("SaveFilteredPages") == "true" ? 1 : 0;
    ZtHtmlFilterRules rules;
    if (ZtReadHtmlFilterRules(rule, rules))
        settings.m_pRules = std::make_shared<const ZtHtmlFilterRules>(std::move(rules));
}

void CZtHtmlResponse::Feed(const char* data, int32_t length) {
    if (m_Result != 0 || length <= 0)
        return;
    if (!m_Memory.Grow(length)) {
        LogPrintf(nullptr, "HTML filter: the filters hold %D bytes of their %D: the page is not collected\n",
                  CZtFilterMemory::Used(), CZtFilterMemory::Cap());
        m_Error = "the filters' memory is full";
        m_Result = -1;
        return;
    }
    try {
        m_Result = m_Parser.Parse(m_Method, data, length, kMessageLimit);
    } catch (const CQelString& e) {
        m_Error = e;
        m_Result = -1;
    }
}

bool CZtHtmlResponse::Produce(const ZtHtmlFilterSettings& settings, bool withClose, std::string& out,
                              const char** why) {
    *why = "CZTHttpFilter::ProcessServer(): Data parsing error";
    CQelString head, body;
    int32_t status = -1;
    if (m_Result == 1) {
        head = m_Parser.ResHeader();
        body = m_Parser.ResBody();
        status = m_Parser.ResStatus();
        LogDetailPrintf(
            nullptr,
            "CZTHttpFilter::ProcessServer(): filtering of http data received, Status=%d, %d bytes of "
            "header, %d bytes of html data\n",
            status, head.Length(), body.Length());
        Filter(settings, head, body);
    } else {
        LogDetailPrintf(nullptr, "CZTHttpFilter::ProcessServer(): Data parsing error %d\n", m_Result);
        if (m_Result != 0) {
            if (m_Error.Length() > 0)
                LogDetailPrintf(nullptr, "%S", m_Error);
            return false;
        }
        int32_t complete = m_Parser.IsComplete(head, body, status);
        LogDetailPrintf(
            nullptr,
            "CZTHttpFilter::ProcessServer(): unexpected: Status=%d, %d bytes of header, %d bytes of html "
            "data\n",
            status, head.Length(), body.Length());
        if (status == -1)
            return false;
        // a body delimited by the server's close is whole: filter it too
        if (withClose && complete == 3)
            Filter(settings, head, body);
    }
    out.assign(head.CStr(), size_t(head.Length()));
    out.append(body.CStr(), size_t(body.Length()));
    return true;
}

void CZtHtmlResponse::Filter(const ZtHtmlFilterSettings& settings, CQelString& head, CQelString& body) {
    // any spelling of the fields ("Content-Type:text/html" too)
    CQelString type = QelHttpField(head, "Content-Type").ToLower(1251);
    if (type.Find("text/html") < 0 || body.Length() == 0)
        return;
    CQelString coding = QelHttpField(head, "Content-Encoding").ToLower(1251);
    bool gzip = coding == "gzip";
    if (!gzip && coding.Length() > 0)
        return;
    std::string page = Bytes(body);
    if (gzip) {
        std::string decoded;
        int32_t rc = ZtGzipDecode(page, decoded, size_t(settings.m_MaxDecoded));
        if (rc != eGzipOk) {
            if (rc == eGzipTooLong)
                LogPrintf(
                    nullptr,
                    "CZTHttpFilter::ProcessServer(): gzip body decodes past %D bytes, passed unfiltered\n",
                    settings.m_MaxDecoded);
            return;
        }
        page.swap(decoded);
        LogDetailPrintf(nullptr, "CZTHttpFilter::ProcessServer(): gzip decoded to %d bytes\n",
                        int32_t(page.size()));
    }
    std::string filtered = settings.m_pRules ? ZtFilterHtml(page, *settings.m_pRules)
                                             : ZtFilterHtml(page, ZtGetHtmlFilterRules());
    if (filtered != page && settings.m_bSavePages) {
        int32_t n = s_nChangedPages.fetch_add(1) + 1;
        if (n <= kMaxSavedPages) {
            SaveCopy(n, "src", page);
            SaveCopy(n, "dst", filtered);
        }
    }
    LogDetailPrintf(nullptr, "CZTHttpFilter::ProcessServer(): Filtered to %d html data bytes\n",
                    int32_t(filtered.size()));
    if (gzip) {
        std::string coded;
        if (ZtGzipEncode(filtered, coded) == eGzipOk) {
            filtered.swap(coded);
            LogDetailPrintf(nullptr, "CZTHttpFilter::ProcessServer(): gzip encoded to %d bytes\n",
                            int32_t(filtered.size()));
        } else {
            head = SetHttpHeader(head, CQelString("Content-Encoding: "), CQelString(), true);
        }
    }
    body = Text(filtered);
    head = SetHttpHeader(head, CQelString("Content-Length: "),
                         CQelString::Format("Content-Length: %d\r\n", int32_t(filtered.size())), false);
}
