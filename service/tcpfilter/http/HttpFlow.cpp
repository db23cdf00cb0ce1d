#include "service/tcpfilter/http/HttpFlow.h"

#include <algorithm>
#include <cstring>

#include "foundation/core/QelLogging.h"
#include "foundation/net/QelSocket.h"
#include "service/tcpfilter/http/HtmlElementFilter.h"
#include "service/tcpfilter/http/HttpHeaders.h"

namespace {
int32_t Min3(int64_t a, int64_t b, int64_t c) {
    return int32_t(std::min(a, std::min(b, c)));
}

bool HasToken(std::string_view list, std::string_view token) {
    CQelString lower = CQelString(list.data(), int32_t(list.size())).ToLower(1251);
    std::string_view l = lower.View();
    size_t at = 0;
    while ((at = l.find(token, at)) != std::string_view::npos) {
        bool startOk = at == 0 || l[at - 1] == ',' || l[at - 1] == ' ' || l[at - 1] == '\t';
        size_t e = at + token.size();
        bool endOk = e == l.size() || l[e] == ',' || l[e] == ' ' || l[e] == '\t';
        if (startOk && endOk)
            return true;
        at = e;
    }
    return false;
}

CQelString Text(std::string_view v) {
    return v.empty() ? CQelString("") : CQelString(v.data(), int32_t(v.size()));
}

// The user name of Basic credentials, empty for any other scheme or bad text.
CQelString BasicUser(std::string_view authorization) {
    if (authorization.size() < 6)
        return CQelString();
    if (!(Text(authorization.substr(0, 6)).ToLower(1251) == "basic "))
        return CQelString();
    bool ok = false;
    CQelString decoded = Text(authorization.substr(6)).Trim(true, true, " ").FromBase64(&ok);
    int32_t colon = decoded.FindChar(':');
    if (!ok || colon < 0)
        return CQelString();
    return decoded.Left(colon);
}
} // namespace

const char* ZtHttpReasonPhrase(int32_t status) {
    switch (status) {
    case 400:
        return "Bad Request";
    case 414:
        return "URI Too Long";
    case 431:
        return "Request Header Fields Too Large";
    case 502:
        return "Bad Gateway";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Error";
    }
}

CZtHttpFlow::CZtHttpFlow(bool serverSide) : m_bServerSide(serverSide ? 1 : 0), m_Status(serverSide ? -1 : 0) {
    m_RBuf[0] = m_WBuf[0] = 0;
}

CZtHttpFlow::~CZtHttpFlow() {
    m_Requests.clear();
}

int32_t CZtHttpFlow::InputLevel() const {
    return m_pOtherSide ? m_pOtherSide->m_RLen : m_HeldLen;
}

void CZtHttpFlow::HandOverKeys() {
    CZtHttpFlow* c = m_bServerSide ? m_pOtherSide : this;
    if (c && !c->m_Requests.empty())
        FlowSetUrlAndHost(*c->m_Requests.front());
}

bool CZtHttpFlow::TrimBuffers() {
    bool freed = false;
    for (CZtHttpFlow* f : {this, m_pOtherSide}) {
        if (!f)
            continue;
        if (f->m_RBuf.Held() && f->m_RLen == 0 && f->m_HeldLen == 0) {
            f->m_RBuf.Give();
            freed = true;
        }
        if (f->m_WBuf.Held() && f->m_WLen == 0) {
            f->m_WBuf.Give();
            freed = true;
        }
    }
    return freed;
}

bool CZtHttpFlow::ProcessAll() {
    int32_t level = InputLevel();
    HandOverKeys();
    bool any = false;
    // the processing writes only into this object's output: without its
    // block the input waits where it is
    m_bWorkWait = m_WBuf.Take() ? 0 : 1;
    if (m_bWorkWait)
        FlowMemoryWait();
    else
        while (m_bServerSide ? ProcessClient() : ProcessServer())
            any = true;
    if (m_WLen > 0)
        FlowSetMode(eWrite);
    if (m_pOtherSide && m_pOtherSide->m_WLen > 0)
        m_pOtherSide->FlowSetMode(eWrite);
    if (InputLevel() != level && m_pOtherSide && level >= kBufSize)
        m_pOtherSide->FlowSetMode(eRead);
    HandOverKeys();
    return any;
}

// ---------------------------------------------------------------- requests

bool CZtHttpFlow::TunnelPending() const {
    for (const auto& r : m_Requests)
        if (r->m_bTunnel)
            return true;
    return false;
}

bool CZtHttpFlow::ForwardTexts(CZtHttpFlow* c, bool* progress) {
    if (c) {
        for (auto& r : c->m_Requests) {
            if (r->m_CacheType > -1000 && c->NtlmInProgress())
                return false; // requests wait until the authentication is over
            int32_t n = r->m_CacheRequest.Length();
            if (n == 0)
                continue;
            int32_t k = std::min(n, kBufSize - m_WLen);
            if (k > 0) {
                std::memcpy(m_WBuf + m_WLen, r->m_CacheRequest.CStr(), size_t(k));
                m_WLen += k;
                r->m_CacheRequest = r->m_CacheRequest.Mid(k);
                *progress = true;
            }
            if (r->m_CacheRequest.Length() > 0)
                return false;
        }
    }
    return true;
}

int32_t CZtHttpFlow::ForwardBody(const char* data, int32_t length) {
    int32_t room = kBufSize - m_WLen;
    int32_t k;
    if (m_bBodyChunked) {
        k = m_ReqChunks.Feed(data, std::min(length, room));
        if (m_ReqChunks.Error())
            FlowClose(m_ReqChunks.ErrorText());
        if (m_ReqChunks.IsDone())
            m_bBodyDone = 1;
    } else {
        k = Min3(length, room, m_ReqBodyLeft);
        m_ReqBodyLeft -= k;
        if (m_ReqBodyLeft == 0)
            m_bBodyDone = 1;
    }
    std::memcpy(m_WBuf + m_WLen, data, size_t(k));
    m_WLen += k;
    if (m_pBodyEntry) {
        m_pBodyEntry->m_BodySent += k;
        m_pBodyEntry->m_BodyLeft = m_ReqBodyLeft;
        m_pBodyEntry->m_bBodyDone = m_bBodyDone;
    }
    if (m_bBodyDone)
        m_pBodyEntry = nullptr;
    return k;
}

void CZtHttpFlow::Refuse(CZtHttpFlow* c, int32_t status, const char* why) {
    LogPrintf(nullptr, "HTTP: request refused with %d: %s\n", status, why);
    auto r = std::make_unique<CHttpRequestInfo>(c);
    r->m_CacheType = 1; // answered without the server
    r->m_CacheReply = CQelString::Format("HTTP/1.1 %d %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                                         status, ZtHttpReasonPhrase(status));
    r->m_bClientClose = 1;
    r->m_AccessLog.m_LogStatus = status;
    c->m_Requests.push_back(std::move(r));
    c->m_RequestCount++;
    m_bRefused = 1;
    c->FlowSetMode(eWrite);
}

int32_t CZtHttpFlow::TakeRequest(CZtHttpFlow* c, const char* text, int32_t length) {
    ZtRequestHead h;
    ZtParseRequestHead(text, length, h);
    if (h.m_Verdict) {
        Refuse(c, h.m_Verdict, h.m_Reason);
        return length;
    }
    if (m_Conn.m_bHttpToHttpProxyConverter && !h.m_Url.empty() && h.m_Url[0] == '/' &&
        !ZtHostFitsUrl(h.m_Host)) {
        // the request line toward the proxy is built from the Host value
        Refuse(c, 400, "Host unfit for the request line");
        return length;
    }
    auto r = std::make_unique<CHttpRequestInfo>(c);
    r->m_RequestHeadBytes = length;
    CQelString head(text, length);
    if (m_Conn.m_bForcedNTLMProxyAuth) // the filter authenticates the connection itself
        head = SetHttpHeader(head, CQelString("Proxy-Authorization: "), CQelString(), true);
    r->m_Method = Text(h.m_Method);
    r->m_MethodUpper = r->m_Method.ToUpper(1251);
    CQelString url = Text(h.m_Url), host = Text(h.m_Host);
    CQelString version = Text(h.m_Version);
    if (m_Conn.m_bAutoConvert && version.ToUpper(1251) == "HTTP/1.0") {
        int32_t eol = head.Find("\r\n");
        head[eol - 1] = '1';
        version = CQelString("HTTP/1.1");
        LogDetailPrintf(nullptr, "autoconverting http header request to %S\n", version);
    }
    r->m_OriginalCacheRequest = head;
    r->m_CacheRequest = head;
    r->m_BodyLength = h.m_ContentLength;
    r->m_bChunkedBody = h.m_bChunked ? 1 : 0;
    r->m_bBodyDone = h.m_bChunked || h.m_ContentLength > 0 ? 0 : 1;
    r->m_BodyLeft = h.m_ContentLength > 0 ? h.m_ContentLength : 0;
    r->m_bTunnel =
        r->m_MethodUpper == "CONNECT" || (!h.m_Upgrade.empty() && HasToken(h.m_Connection, "upgrade"));

    CHttpAccessLogEntry& a = r->m_AccessLog;
    a.m_LogPath = CQelString("Logs\\ApacheFormatted\\") +
                  (m_Conn.m_Journal.Length() > 0 ? m_Conn.m_Journal : CQelString("no jurnal"));
    a.m_ClientAddress = m_Conn.m_ClientIp;
    a.m_LogUser = CQelString::Format("%d", m_Conn.m_UserId);
    a.m_LogMethod = r->m_Method;
    a.m_LogUrl = r->m_MethodUpper == "CONNECT" ? url : ZtAbsoluteLogUrl(url, host);
    a.m_LogVersion = version;
    a.m_LogReferer = Text(h.m_Referer);
    a.m_LogUserAgent = Text(h.m_UserAgent);
    a.m_bLogPending = m_Conn.m_Journal.Length() > 0 ? 1 : 0;
    r->SetMatchKeys(a.m_LogUrl, host);
    if (ZtHtmlPageFiltered(std::string(a.m_LogUrl.View()), m_Conn.m_Html.m_pRules.get()))
        r->m_RequestFlags |= CHttpRequestInfo::kFilterHtml;
    CQelString user = BasicUser(h.m_Authorization);

    CQelString server = m_Conn.m_ServerPort == 80
                            ? CQelString::Format(" %I ", m_Conn.m_ServerIp)
                            : CQelString::Format(" %I:%d ", m_Conn.m_ServerIp, m_Conn.m_ServerPort);
    if (QelLogOn(EQelLogLevel::eDetails)) // the request row of the HTTP log list is written anyway
        FlowLog(CQelString::Format("(%d,%d) http: %S%S%S %S %S%s%S\n", m_Conn.m_hClient, m_Conn.m_hServer,
                                   r->m_Method, server, host, url, version, user.Length() > 0 ? " user " : "",
                                   user));
    AddLogRow(r.get(), url, host, version, user);

    // the caches named by the rule decide (without any, everything is forwarded)
    CacheDecision(c, r.get(), h, url, host, r->m_MethodUpper == "GET" && version.ToUpper(1251) == "HTTP/1.1");

    m_bBodyDone = r->m_bBodyDone;
    m_bBodyChunked = r->m_bChunkedBody;
    m_ReqBodyLeft = r->m_BodyLeft;
    m_ReqChunks.Reset();
    m_pBodyEntry = m_bBodyDone ? nullptr : r.get();
    m_nRequests++;
    c->m_Requests.push_back(std::move(r));
    c->m_RequestCount++;
    if (m_Conn.m_bForcedNTLMProxyAuth && c->m_NtlmPhase == 0)
        NtlmStart(c);
    return length;
}

bool CZtHttpFlow::ProcessClient() {
    CZtHttpFlow* c = m_pOtherSide;
    if (m_bCloseAfter)
        FlowClose("CZTHttpFilter::ProcessClient(): !m_pOtherSide");
    char* in = c ? c->m_RBuf : m_RBuf;
    int32_t len = c ? c->m_RLen : m_HeldLen;
    int32_t used = 0;
    bool progress = false;
    bool textsSent = ForwardTexts(c, &progress);
    bool headPending = false; // the loop stopped inside a head it has scanned
    while (textsSent && used < len && m_WLen < kBufSize) {
        int32_t avail = len - used;
        if (m_bRefused || (c && c->m_bFlushAndClose && m_bBodyDone)) {
            used =
                len; // nothing after a refused head, or once the client's connection ends, reaches the server
            progress = true;
            break;
        }
        if (!m_bBodyDone) {
            used += ForwardBody(in + used, avail);
            progress = true;
            continue;
        }
        if (!c)
            break; // without the queue's owner no further request is read
        if (c->m_ServerContentLength == kUntilClose) {
            // the answer runs until the server closes (a tunnel, an upgrade,
            // a response without length): the client's bytes pass raw
            while (c->m_Requests.size() > 1) {
                c->m_Requests.pop_back();
                c->m_RequestCount--;
            }
            int32_t k = std::min(avail, kBufSize - m_WLen);
            std::memcpy(m_WBuf + m_WLen, in + used, size_t(k));
            m_WLen += k;
            used += k;
            progress = true;
            continue;
        }
        if (m_WLen >= kWindow || c->m_RequestCount > kMaxQueue || c->TunnelPending())
            break;
        if (in[used] == '\r' || in[used] == '\n') {
            // empty lines before a request line are skipped
            if (in[used] == '\r' && avail < 2)
                break;
            used += in[used] == '\r' && in[used + 1] == '\n' ? 2 : 1;
            progress = true;
            continue;
        }
        // a head left unended by the last call starts the buffer; a head
        // behind bytes taken now is new
        if (used > 0)
            m_HeadScan.Reset();
        int32_t end = m_HeadScan.Scan(in + used, avail, false);
        if (end == 0) {
            if (avail > kMaxRequestHead || m_HeadScan.LongestLine() > ZtHttp::kMaxHeaderLine) {
                Refuse(c, 431, "request head too long");
                used = len;
                progress = true;
            } else if (m_Status == 1) {
                used = len;
                progress = true;
            } else {
                headPending = true;
            }
            break;
        }
        m_HeadScan.Reset();
        if (end > kMaxRequestHead) {
            Refuse(c, 431, "request head too long");
            used = len;
            progress = true;
            break;
        }
        used += TakeRequest(c, in + used, end);
        textsSent = ForwardTexts(c, &progress);
        progress = true;
    }
    if (used > 0 && !headPending)
        m_HeadScan.Reset(); // the bytes the scan had read are gone
    if (used > 0) {
        bool wasFull = len >= kBufSize;
        std::memmove(in, in + used, size_t(len - used));
        if (c) {
            c->m_RLen = len - used;
            if (wasFull)
                c->FlowSetMode(eRead);
        } else {
            m_HeldLen = len - used;
        }
    }
    if (progress && m_WLen > 0)
        FlowSetMode(eWrite);
    return progress;
}

// ---------------------------------------------------------------- responses

void CZtHttpFlow::Out(const char* data, int32_t length) {
    if (length <= 0)
        return;
    if (m_bNtlmCollect) {
        m_NtlmAnswer.append(data, size_t(length));
        if (int64_t(m_NtlmAnswer.size()) - m_NtlmHeadLength > 1048576)
            FlowClose("Too long chunk data for NTLM Auth answer");
        return;
    }
    if (m_HtmlFilterFlags & kHtmlCollected) {
        m_pHtml->Feed(data, length);
        if (m_pHtml->Failed()) // the rest of a faulty or too long page is not read
            FlowClose("CZTHttpFilter::ProcessServer(): Data parsing error");
        return;
    }
    if (!m_PendingOut.empty()) {
        m_PendingOut.append(data, size_t(length));
        return;
    }
    int32_t k = std::min(length, kBufSize - m_WLen);
    std::memcpy(m_WBuf + m_WLen, data, size_t(k));
    m_WLen += k;
    if (k < length)
        m_PendingOut.append(data + k, size_t(length - k));
}

void CZtHttpFlow::PopRequest() {
    std::unique_ptr<CHttpRequestInfo> r = std::move(m_Requests.front());
    m_Requests.pop_front();
    m_RequestCount--;
    if (m_pOtherSide && m_pOtherSide->m_pBodyEntry == r.get()) {
        // answered before its body was sent: the request side still knows
        // where the body ends and forwards the rest of it
        m_pOtherSide->m_pBodyEntry = nullptr;
    }
    m_nResponses++;
    r->m_bAnswered = 1;
    r.reset(); // writes the access log line and ends the log row
    if (m_pOtherSide)
        m_pOtherSide->FlowSetMode(eWrite);
}

void CZtHttpFlow::EndResponse(CHttpRequestInfo*) {
    if (m_bNtlmCollect)
        NtlmAnswerEnd();
    if (m_HtmlFilterFlags & kHtmlCollected)
        m_HtmlFilterFlags |= kHtmlComplete;
    CacheEndResponse();
    if (m_bCloseAfter)
        m_bFlushAndClose = 1;
    m_ServerContentLength = kHeadExpected;
    m_ServerHdr.clear();
    m_HdrLineLength = 0;
    m_ServerBodyReceived = 0;
    PopRequest();
}

void CZtHttpFlow::BadGateway(CHttpRequestInfo* r, const char* why) {
    LogDetailPrintf(nullptr, "CloseByException(%s)\n", why);
    m_PendingOut.clear();
    m_HtmlFilterFlags = 0;
    m_pHtml.reset();
    m_bNtlmCollect = 0;
    m_NtlmAnswer.clear();
    Out("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 66);
    r->m_AccessLog.m_LogStatus = 502;
    m_bCloseAfter = 1;
    EndResponse(r);
}

int32_t CZtHttpFlow::HeaderStage(CHttpRequestInfo* r, const char* data, int32_t length) {
    int32_t i = 0;
    if (m_ServerHdr.empty()) {
        // empty lines before a status line are dropped
        while (i < length && (data[i] == '\r' || data[i] == '\n'))
            i++;
        if (i == length)
            return length;
    }
    int32_t old = int32_t(m_ServerHdr.size());
    m_ServerHdr.append(data + i, size_t(length - i));
    int32_t from = old > 3 ? old - 3 : 0;
    int32_t end = ZtFindHeadEnd(m_ServerHdr.data() + from, int32_t(m_ServerHdr.size()) - from, true);
    if (end == 0) {
        for (int32_t j = i; j < length; j++)
            m_HdrLineLength = data[j] == '\n' ? 0 : m_HdrLineLength + 1;
        if (int32_t(m_ServerHdr.size()) >= kMaxResponseHead)
            BadGateway(r, "Too long Server header size");
        else if (m_HdrLineLength > ZtHttp::kMaxHeaderLine)
            BadGateway(r, "Too long Server header line");
        return length;
    }
    end += from;
    int32_t taken = i + (end - old);
    m_ServerHdr.resize(size_t(end));
    AnalyseHeader(r);
    return taken;
}

void CZtHttpFlow::AnalyseHeader(CHttpRequestInfo* r) {
    ZtResponseHead h;
    ZtParseResponseHead(m_ServerHdr.data(), int32_t(m_ServerHdr.size()), h);
    if (r->m_CacheType <= -1000 && NtlmInProgress())
        r = NtlmHeader(r, h, m_ServerHdr);
    m_PrevHttpStatus = m_HttpStatus;
    m_HttpStatus = -1;
    if (h.m_bLineTooLong) {
        m_ServerHdr.clear();
        return BadGateway(r, "Too long Server header line");
    }
    if (h.m_bClose)
        m_bCloseAfter = 1;
    bool http11 = h.m_bHttp11;
    if (!http11 && m_Conn.m_bAutoConvert && m_ServerHdr.size() >= 8 &&
        CQelString(m_ServerHdr.data(), 8).ToUpper(1251) == "HTTP/1.0") {
        CQelString lower = CQelString(m_ServerHdr.data(), int32_t(m_ServerHdr.size())).ToLower(1251);
        if (lower.Find("\nlast-modified:") >= 0 || lower.Find("\netag") >= 0) {
            http11 = true;
            LogDetailPrintf(nullptr, "autoconverting http header responce to %s\n", "HTTP/1.1");
        }
    }
    const std::string head = std::move(m_ServerHdr);
    if (h.m_Status < 100 || h.m_Status >= 200)
        r->m_AnswerHeadBytes += int64_t(head.size());
    m_ServerHdr.clear();
    m_HdrLineLength = 0;
    StartHtml(r, h.m_Status);
    if (!http11) {
        if (CacheResponseHead(r, h, false, head))
            return;
        if (!LengthKnownBeforeClose(r, h)) {
            // the body runs to the server's close, and the connection with it
            r->m_AccessLog.m_LogStatus = h.m_Status >= 0 ? h.m_Status : 0;
            Out(head.data(), int32_t(head.size()));
            m_ServerContentLength = kUntilClose;
            return;
        }
        // read like any answer, so that the requests after it on the
        // connection are still read, logged, filtered and cached; an
        // HTTP/1.0 server closes after it unless it keeps the connection
        if (!h.m_bKeepAlive)
            m_bCloseAfter = 1;
    }
    const int32_t status = h.m_Status;
    m_HttpStatus = status;
    if (status >= 0)
        r->m_AccessLog.m_LogStatus = status;
    if (status == 101 || (r->m_MethodUpper == "CONNECT" && status >= 200 && status < 300)) {
        Out(head.data(), int32_t(head.size()));
        m_ServerContentLength = kUntilClose; // a tunnel: both directions pass raw until close
        if (m_pOtherSide)
            m_pOtherSide->FlowSetMode(eWrite);
        return;
    }
    if (status >= 100 && status < 200) {
        // an interim answer: the request waits for its final one; its bytes
        // count with the body, as web servers count them in their logs
        Out(head.data(), int32_t(head.size()));
        r->m_AccessLog.m_LogBytes += int64_t(head.size());
        return;
    }
    if (http11 && CacheResponseHead(r, h, true, head))
        return;
    if (r->m_MethodUpper == "HEAD" || status == 204 || status == 304) {
        Out(head.data(), int32_t(head.size()));
        EndResponse(r);
        return;
    }
    if (h.m_TransferEncodingCount > 0) {
        if (!h.m_bChunked) {
            LogDetailPrintf(nullptr, "Unknown transfer encoding: %s\n", h.m_TransferEncoding.c_str());
            return BadGateway(r, "unknown transfer encoding");
        }
        m_ServerContentLength = kChunkedBody;
        m_ChunkedReceived = 0;
        m_ServerChunks.Reset();
        Out(head.data(), int32_t(head.size()));
        return;
    }
    if (h.m_ContentLength == -2)
        return BadGateway(r, "Content-Length error");
    Out(head.data(), int32_t(head.size()));
    if (h.m_ContentLength >= 0) {
        m_ServerContentLength = h.m_ContentLength;
        m_ServerBodyReceived = 0;
        if (h.m_ContentLength == 0)
            EndResponse(r);
        return;
    }
    m_ServerContentLength = kUntilClose; // the body ends when the server closes
}

bool CZtHttpFlow::LengthKnownBeforeClose(const CHttpRequestInfo* r, const ZtResponseHead& h) const {
    if (h.m_Status < 200 || !(h.m_Version.size() == 8 && h.m_Version.substr(0, 7) == "HTTP/1."))
        return false; // no status, another version, or an interim answer
    if (r->m_MethodUpper == "CONNECT" || h.m_TransferEncodingCount > 0 || h.m_ContentLength == -2)
        return false;
    return h.m_ContentLength >= 0 || r->m_MethodUpper == "HEAD" || h.m_Status == 204 || h.m_Status == 304;
}

bool CZtHttpFlow::OutputStage() {
    bool progress = false;
    if (!m_PendingOut.empty()) {
        int32_t k = std::min(int32_t(m_PendingOut.size()), kBufSize - m_WLen);
        if (k > 0) {
            std::memcpy(m_WBuf + m_WLen, m_PendingOut.data(), size_t(k));
            m_WLen += k;
            m_PendingOut.erase(0, size_t(k));
            progress = true;
        }
    }
    if (m_PendingOut.empty() && m_HtmlFilterFlags == 0 && m_Cache.m_ReadHandle <= 0 && !m_Requests.empty() &&
        m_Requests.front()->m_CacheReply.Length() > 0) {
        CHttpRequestInfo* r = m_Requests.front().get();
        int32_t n = r->m_CacheReply.Length();
        int32_t k = std::min(n, kBufSize - m_WLen);
        if (k > 0) {
            std::memcpy(m_WBuf + m_WLen, r->m_CacheReply.CStr(), size_t(k));
            m_WLen += k;
            r->m_CacheReply = k == n ? CQelString() : r->m_CacheReply.Mid(k);
            progress = true;
        }
        if (r->m_CacheReply.Length() == 0) {
            if (r->m_CacheHandler > 0) {
                // the body of a stored object follows through its read handle
                m_Cache.m_pCache.Set(r->m_pHttpDiskCache.Get());
                m_Cache.m_ReadHandle = r->m_CacheHandler;
                m_Cache.m_bCloseWhenServed = r->m_bClientClose != 0;
                r->m_CacheHandler = -1;
                m_Cache.m_ReadLeft = r->m_CacheLength >= 0
                                         ? r->m_CacheLength
                                         : m_Cache.m_pCache->GetLength(m_Cache.m_ReadHandle);
                r->m_AccessLog.m_LogBytes += m_Cache.m_ReadLeft;
            } else if (r->m_bClientClose) {
                m_bCloseAfter = m_bFlushAndClose = 1;
            }
            PopRequest();
        }
    }
    if (CacheServe())
        progress = true;
    if (progress)
        FlowSetMode(eWrite);
    return progress;
}

bool CZtHttpFlow::ProcessServer() {
    CZtHttpFlow* s = m_pOtherSide;
    char* in = s ? s->m_RBuf : m_RBuf;
    int32_t len = s ? s->m_RLen : m_HeldLen;
    int32_t used = 0;
    bool progress = false;
    bool hold = m_bFlushAndClose && m_PendingOut.empty() &&
                (m_Requests.empty() || m_Requests.front()->m_CacheReply.Length() == 0);
    while (!hold && !(m_HtmlFilterFlags & kHtmlComplete) && used < len && m_WLen < kBufSize &&
           m_PendingOut.empty() && m_Cache.m_ReadHandle <= 0) {
        if (m_Requests.empty())
            FlowClose("Responce with out of request");
        CHttpRequestInfo* r = m_Requests.front().get();
        if (r->m_CacheReply.Length() > 0) {
            if (m_bFlushAndClose)
                FlowClose("m_bFlushAndClose");
            break;
        }
        const char* p = in + used;
        int32_t piece = std::min(len - used, kBufSize - m_WLen);
        int32_t k;
        if (m_ServerContentLength == kHeadExpected) {
            k = HeaderStage(r, p, piece);
        } else if (m_ServerContentLength == kUntilClose) {
            k = piece;
            Out(p, k);
            r->m_AccessLog.m_LogBytes += k;
        } else if (m_ServerContentLength >= 0) {
            k = Min3(piece, piece, m_ServerContentLength - m_ServerBodyReceived);
            Out(p, k);
            CacheStoreBody(p, k);
            m_ServerBodyReceived += k;
            r->m_AccessLog.m_LogBytes += k;
            if (m_ServerBodyReceived == m_ServerContentLength)
                EndResponse(r);
        } else {
            k = m_ServerChunks.Feed(p, piece);
            if (m_ServerChunks.Error()) {
                LogDetailPrintf(nullptr, "CloseByException(%s)\n", m_ServerChunks.ErrorText());
                FlowClose(m_ServerChunks.ErrorText());
            }
            Out(p, k);
            CacheStoreChunked(p, k);
            m_ChunkedReceived += k;
            r->m_AccessLog.m_LogBytes += k;
            if (m_ServerChunks.IsDone())
                EndResponse(r);
        }
        used += k;
        progress = true;
        hold = m_bFlushAndClose && m_PendingOut.empty() &&
               (m_Requests.empty() || m_Requests.front()->m_CacheReply.Length() == 0);
    }
    if (!s && used == len && m_ServerContentLength == kUntilClose && (m_HtmlFilterFlags & kHtmlCollected)) {
        // the server has closed: the filtered response ends with what it held
        m_HtmlFilterFlags |= kHtmlComplete;
    }
    if (HtmlOutputStage())
        progress = true;
    if (OutputStage())
        progress = true;
    if (used > 0) {
        bool wasFull = len >= kBufSize;
        std::memmove(in, in + used, size_t(len - used));
        if (s) {
            s->m_RLen = len - used;
            if (wasFull)
                s->FlowSetMode(eRead);
        } else {
            m_HeldLen = len - used;
        }
    }
    if (progress && m_WLen > 0)
        FlowSetMode(eWrite);
    return progress;
}
