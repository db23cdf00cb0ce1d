// Forced NTLM authentication of CZtHttpFlow toward an upstream proxy. The
// first request R of a connection is preceded by an entry X of the filter's
// own: a keep-alive copy of R (type -1001), or a HEAD request for the root of
// R's host when R has a body (type -1000). While the exchange runs, only
// such entries reach the proxy and R waits; their answers are held back from
// the client. A 407 offering NTLM is answered with the negotiate message, the
// challenge with the authenticate message (NTLMv2), which rides on R itself
// or on one more HEAD request; then R goes out on the authenticated
// connection. A proxy that does not ask as expected makes the flow give up
// (R goes out unauthenticated) or deliver its answer to the client as R's.
// NTLM authenticates the TCP connection, so this runs once per connection.

#include <cstring>

#include "foundation/core/QelLogging.h"
#include "foundation/net/QelHostName.h"
#include "foundation/net/QelHttpFields.h"
#include "foundation/net/QelSocket.h"
#include "service/tcpfilter/http/HttpFlow.h"
#include "service/tcpfilter/http/HttpHeaders.h"

namespace {
constexpr int64_t kMaxAnswer = 1048576;

CQelString Text(std::string_view v) {
    return v.empty() ? CQelString("") : CQelString(v.data(), int32_t(v.size()));
}

// The text with line (without its CR LF) placed right after the first line.
CQelString InsertLine(const CQelString& text, const CQelString& line) {
    int32_t eol = text.Find("\r\n");
    if (eol < 0)
        return text;
    return text.Left(eol + 2) + line + CQelString("\r\n") + text.Mid(eol + 2);
}

CQelString HeadRequest(const CQelString& host, const CQelString& line) {
    if (line.Length() == 0)
        return CQelString::Format("HEAD http://%S/ HTTP/1.1\r\nHost: %S\r\nConnection: "
                                  "Keep-Alive\r\nProxy-Connection: Keep-Alive\r\n\r\n",
                                  host, host);
    return CQelString::Format("HEAD http://%S/ HTTP/1.1\r\nHost: %S\r\n%S\r\nConnection: "
                              "Keep-Alive\r\nProxy-Connection: Keep-Alive\r\n\r\n",
                              host, host, line);
}

// The challenge line with the target name's security buffer emptied when it
// points outside the message, as some proxies (Squid's fake NTLM helper)
// send it: the responses never use the name, so such a challenge is answered.
CQelString MendChallenge(const CQelString& line) {
    const int32_t prefix = 25; // "Proxy-Authenticate: NTLM "
    bool ok = false;
    CQelString msg = line.Mid(prefix).Trim(true, true, CQelString(" ")).FromBase64(&ok);
    if (!ok || msg.Length() < 40)
        return line;
    const auto* b = reinterpret_cast<const uint8_t*>(msg.CStr());
    uint32_t length = uint32_t(b[12]) | uint32_t(b[13]) << 8;
    uint32_t offset = uint32_t(b[16]) | uint32_t(b[17]) << 8 | uint32_t(b[18]) << 16 | uint32_t(b[19]) << 24;
    if (uint64_t(offset) + length <= uint64_t(msg.Length()))
        return line;
    std::string m(msg.CStr(), size_t(msg.Length()));
    std::memset(m.data() + 12, 0, 8);
    return line.Left(prefix) + CQelString(m.data(), int32_t(m.size())).ToBase64(0);
}

// The request head asks for the connection's close.
bool AsksClose(const CQelString& head) {
    return QelHttpListHas(QelHttpFieldList(head, "Connection").View(), "close") ||
           QelHttpListHas(QelHttpFieldList(head, "Proxy-Connection").View(), "close");
}
} // namespace

bool CZtHttpFlow::NtlmInProgress() const {
    return m_Conn.m_bForcedNTLMProxyAuth && m_NtlmPhase >= 0;
}

void CZtHttpFlow::RemoveRequestAt(size_t index) {
    std::unique_ptr<CHttpRequestInfo> r = std::move(m_Requests[index]);
    m_Requests.erase(m_Requests.begin() + std::ptrdiff_t(index));
    m_RequestCount--;
    if (m_pOtherSide && m_pOtherSide->m_pBodyEntry == r.get())
        m_pOtherSide->m_pBodyEntry = nullptr;
}

void CZtHttpFlow::NtlmStart(CZtHttpFlow* c) {
    CHttpRequestInfo* r = c->m_Requests.back().get();
    const CQelString host = r->m_MatchKeys[4];
    c->m_pNtlmAuth.reset();
    try {
        CQelString workstation =
            m_Conn.m_NtlmHost.Length() > 0 ? m_Conn.m_NtlmHost : CQelString(QelGetHostName());
        c->m_pNtlmAuth = std::make_unique<CNtlmv2ProxyAuth>(workstation, m_Conn.m_NtlmDomain,
                                                            m_Conn.m_NtlmUser, m_Conn.m_NtlmPassword);
    } catch (...) {
        c->m_NtlmPhase = -1;
        return;
    }
    auto x = std::make_unique<CHttpRequestInfo>(c);
    x->SetMatchKeys(CQelString::Format("http://%S/", host), host);
    CQelString server = m_Conn.m_ServerPort == 80
                            ? CQelString::Format(" %I ", m_Conn.m_ServerIp)
                            : CQelString::Format(" %I:%d ", m_Conn.m_ServerIp, m_Conn.m_ServerPort);
    const CQelString& original = r->m_OriginalCacheRequest;
    int32_t eol = original.Find("\r\n");
    CQelString line = eol > 0 ? original.Left(eol) : original;
    int32_t sp = line.FindChar(' ');
    if (QelLogOn(EQelLogLevel::eDetails)) // the request row of the HTTP log list is written anyway
        FlowLog(CQelString::Format("(%d,%d) (Forced NTLM Authentification req 1) http: %S%S%S %S\n",
                                   m_Conn.m_hClient, m_Conn.m_hServer, r->m_Method, server, host,
                                   sp >= 0 ? line.Mid(sp + 1) : line));
    bool hasBody = r->m_BodyLength > 0 || r->m_bChunkedBody;
    if (r->m_MethodUpper == "CONNECT") {
        x->m_CacheRequest = InsertLine(r->m_CacheRequest, c->m_pNtlmAuth->GetNegotiateHeader(true));
        c->m_NtlmPhase = 1;
        x->m_CacheType = -1001;
        x->m_Method = r->m_Method;
        x->m_bTunnel = 1;
    } else if (!hasBody) {
        CQelString t = SetHttpHeader(r->m_CacheRequest, CQelString("Connection: "),
                                     CQelString("Connection: Keep-Alive\r\n"), false);
        x->m_CacheRequest = SetHttpHeader(t, CQelString("Proxy-Connection: "),
                                          CQelString("Proxy-Connection: Keep-Alive\r\n"), false);
        x->m_CacheType = -1001;
        x->m_Method = r->m_Method;
    } else {
        x->m_CacheRequest = HeadRequest(host, CQelString());
        x->m_CacheType = -1000;
        x->m_Method = CQelString("HEAD");
    }
    x->m_MethodUpper = x->m_Method.ToUpper(1251);
    x->m_OriginalCacheRequest = x->m_CacheRequest;
    {
        CQelString method = x->m_Method;
        x->m_Method = CQelString("NTLM AUTH");
        AddLogRow(x.get(), CQelString::Format("http://%S/", host), host, r->m_AccessLog.m_LogVersion,
                  CQelString());
        x->m_Method = method;
    }
    c->m_ProxyHost = host;
    c->m_Requests.insert(c->m_Requests.end() - 1, std::move(x));
    c->m_RequestCount++;
}

CHttpRequestInfo* CZtHttpFlow::NtlmHeader(CHttpRequestInfo* x, const ZtResponseHead& h,
                                          const std::string& head) {
    if (!h.m_bHttp11) {
        LogPrintf(nullptr, "Error: forced NTLM authorization is supported for HTTP/1.1 proxy only\n");
        FlowClose("Error: forced NTLM authorization is supported for HTTP/1.1 proxy only");
    }
    CHttpRequestInfo* r = m_Requests.size() > 1 ? m_Requests[1].get() : nullptr;
    const int32_t status = h.m_Status;
    if (r && x->m_MethodUpper == "CONNECT" && status >= 200 && status < 300) {
        // the tunnel opened at once: X's text stands for R's
        r->m_CacheRequest.Empty();
        m_NtlmPhase = -1;
        PopRequest();
        return r;
    }
    if (r && status != 407 && x->m_CacheType == -1001) {
        // the proxy answered the copy of R without asking: it is R's answer
        r->m_CacheRequest.Empty();
        m_NtlmPhase = -11;
        PopRequest();
        if (AsksClose(r->m_OriginalCacheRequest))
            r->m_bClientClose = 1;
        if (r->m_bClientClose) {
            CQelString t = SetHttpHeader(Text(m_ServerHdr), CQelString("Connection: "),
                                         CQelString("Connection: close\r\n"), true);
            m_ServerHdr.assign(t.CStr(), size_t(t.Length()));
            m_bCloseAfter = 1;
        }
        return r;
    }
    if (h.m_ContentLength > kMaxAnswer)
        FlowClose("Too long reply in NTLM authentification phase");
    m_bNtlmCollect = 1;
    m_NtlmAnswer.clear();
    m_NtlmHeadLength = int32_t(head.size());
    return x;
}

void CZtHttpFlow::NtlmDeliver(CHttpRequestInfo* r) {
    std::string head = m_NtlmAnswer.substr(0, size_t(m_NtlmHeadLength));
    std::string body = m_NtlmAnswer.substr(size_t(m_NtlmHeadLength));
    if (r) {
        if (AsksClose(r->m_OriginalCacheRequest))
            r->m_bClientClose = 1;
        if (r->m_bClientClose || !r->m_bBodyDone)
            m_bCloseAfter = 1; // a body still unsent cannot follow an answer already given
        r->m_AccessLog.m_LogStatus = m_HttpStatus;
        r->m_AccessLog.m_LogBytes = int64_t(body.size());
        RemoveRequestAt(1);
        if (m_bCloseAfter) {
            CQelString t = SetHttpHeader(Text(head), CQelString("Connection: "),
                                         CQelString("Connection: close\r\n"), true);
            head.assign(t.CStr(), size_t(t.Length()));
        }
    }
    m_PendingOut.append(head);
    m_PendingOut.append(body);
    m_NtlmPhase = -100;
}

void CZtHttpFlow::NtlmAnswerEnd() {
    m_bNtlmCollect = 0;
    CHttpRequestInfo* x = m_Requests.front().get();
    CHttpRequestInfo* r = m_Requests.size() > 1 ? m_Requests[1].get() : nullptr;
    const int32_t status = m_HttpStatus;
    const std::string head = m_NtlmAnswer.substr(0, size_t(m_NtlmHeadLength));
    const CQelString lower = Text(head).ToLower(1251);
    const bool chunked = lower.Find("\r\ntransfer-encoding:") >= 0;
    auto insertAfterX = [&](std::unique_ptr<CHttpRequestInfo> n) {
        n->m_OriginalCacheRequest = n->m_CacheRequest;
        n->m_MethodUpper = n->m_Method.ToUpper(1251);
        n->CopyMatchKeys(x);
        m_Requests.insert(m_Requests.begin() + 1, std::move(n));
        m_RequestCount++;
        m_bCloseAfter = m_bFlushAndClose = 0;
        if (m_pOtherSide)
            m_pOtherSide->FlowSetMode(eWrite);
    };
    switch (m_NtlmPhase) {
    case 0:
        if (status == 407 && lower.Find("\r\nproxy-authenticate: ntlm\r\n") >= 0) {
            auto n = std::make_unique<CHttpRequestInfo>(this);
            CQelString line = m_pNtlmAuth->GetNegotiateHeader(true);
            if (x->m_CacheType == -1000) {
                n->m_CacheRequest = HeadRequest(m_ProxyHost, line);
                n->m_CacheType = -1000;
            } else {
                n->m_CacheRequest = InsertLine(x->m_OriginalCacheRequest, line);
                n->m_CacheType = -1001;
            }
            n->m_Method = x->m_Method;
            m_NtlmPhase = 1;
            insertAfterX(std::move(n));
        } else if (x->m_CacheType == -1000) {
            m_NtlmPhase = -100; // given up: R goes on without authentication
        } else {
            NtlmDeliver(r);
        }
        break;
    case 1: {
        int32_t at = lower.Find("\r\nproxy-authenticate: ntlm ");
        if (status == 407 && at >= 0 && r) {
            int32_t end = lower.FindFrom(at + 2, "\r\n");
            CQelString line = Text(head).Mid(at + 2, end > at ? end - at - 2 : -1);
            if (!m_pNtlmAuth->ParseChallenge(MendChallenge(line), true, false)) {
                NtlmDeliver(r);
                break;
            }
            CQelString auth = m_pNtlmAuth->GetAuthenticateHeader(true);
            if (!chunked || x->m_CacheType == -1001 || r->m_MethodUpper == "POST") {
                r->m_CacheRequest = InsertLine(r->m_CacheRequest, auth);
                m_NtlmPhase = -11;
            } else {
                auto n = std::make_unique<CHttpRequestInfo>(this);
                n->m_CacheRequest = HeadRequest(m_ProxyHost, auth);
                n->m_CacheType = -1000;
                n->m_Method = CQelString("HEAD");
                m_NtlmPhase = 2;
                insertAfterX(std::move(n));
            }
        } else if (x->m_CacheType == -1000) {
            m_NtlmPhase = -100;
        } else {
            NtlmDeliver(r);
        }
        break;
    }
    case 2:
        m_NtlmPhase = -10;
        m_bCloseAfter = m_bFlushAndClose = 0;
        break;
    default:
        NtlmDeliver(r);
    }
    m_NtlmAnswer.clear();
    if (m_pOtherSide)
        m_pOtherSide->FlowSetMode(eWrite);
}
