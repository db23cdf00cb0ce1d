#pragma once
// CZtHttpFlow: the HTTP processing of one object of an HTTP filter pair,
// apart from its socket, so that the whole state machine runs the same over
// real sockets (CZTHttpFilter) and over the in-memory pair of the tests.
//
// Route of the bytes (the server-facing object S, the client-facing C):
//  1. C's socket fills C.m_RBuf (ZTHttpFilter.cpp, Notify_Read).
//  2. S.ProcessClient cuts C.m_RBuf into requests: each head is checked for
//     its framing (HttpFraming.cpp), queued on C (CHttpRequestInfo) and
//     written with its body into S.m_WBuf; a refused head queues a reply
//     made here (400, 431, 505) and no further byte is read.
//  3. S's socket drains S.m_WBuf toward the server (Notify_Write).
//  4. S's socket fills S.m_RBuf with the server's bytes.
//  5. C.ProcessServer holds each response head until it is complete, reads
//     its framing, writes it as received into C.m_WBuf and then the body as
//     it comes (counted, chunked, or until the server closes; an answer
//     other than HTTP/1.1 is read the same when its length is known); the
//     answered request leaves the queue and its access log line is written.
//  6. C's socket drains C.m_WBuf toward the client.
//  With forced NTLM authentication toward an upstream proxy, the first
//  request waits behind the filter's own exchange requests, whose answers
//  never reach the client (HttpFlowNtlm.cpp). A response to a request marked
//  for filtering is collected whole and goes out rewritten in step 5
//  (HttpFlowHtml.cpp, HtmlResponse.cpp). Each request leaves a row in the
//  HTTP log list for the GUI (HttpFlowRows.cpp).
//  After CONNECT answered with 2xx, a 101 answer, or an answer whose body
//  runs to the server's close, both directions pass raw until the close.
// Back-pressure: a full read buffer switches its socket's reading off and
// ProcessAll switches it on once room is made; a request head is read only
// while fewer than 100 bytes wait in S.m_WBuf, and the queue holds at most
// 21 requests.
// Memory: the buffers hold their blocks (FilterMemory.h, CZtFilterBuffer)
// only while they hold bytes. The socket side takes its read block before it
// reads; ProcessAll takes the output block before it processes, and when the
// filters' memory cap refuses it the input waits where it is (m_bWorkWait,
// FlowMemoryWait) until a later call finds room. TrimBuffers gives the
// pair's empty buffers back once an event is over.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "foundation/core/QelString.h"
#include "foundation/crypto/NtlmProxyAuth.h"
#include "service/tcpfilter/FilterMemory.h"
#include "service/tcpfilter/http/HtmlResponse.h"
#include "foundation/core/QelXmlNode.h"
#include "service/tcpfilter/http/HttpFlowCache.h"
#include "service/tcpfilter/http/HttpFraming.h"
#include "service/tcpfilter/http/HttpRequestInfo.h"

// The connection's values that requests and their log lines take.
struct ZtHttpConnection {
    uint32_t m_ClientIp = 0;
    int32_t m_ClientPort = 0;
    uint32_t m_ServerIp = 0;
    int32_t m_ServerPort = 0;
    int32_t m_UserId = -1;
    CQelString m_Journal; // empty: no access log
    bool m_bAutoConvert = false;
    bool m_bHttpToHttpProxyConverter = false; // requests leave in the absolute form an HTTP proxy expects
    int32_t m_hClient = -1, m_hServer = -1;   // socket handles for log lines
    ZtHtmlFilterSettings m_Html;
    // forced NTLM authentication toward an upstream proxy (the password is
    // never logged)
    uint8_t m_bForcedNTLMProxyAuth = 0;
    CQelString m_NtlmHost, m_NtlmDomain, m_NtlmUser, m_NtlmPassword;
    CQelXmlNode m_FilterData; // the rule's filter element: its Cache children name the caches
};

class CZtHttpFlow {
public:
    static constexpr int32_t kBufSize = 65536;
    static constexpr int32_t kWindow = 100;
    static constexpr int32_t kMaxRequestHead = 65436;
    static constexpr int32_t kMaxResponseHead = 65536;
    static constexpr int32_t kMaxQueue = 20;

    explicit CZtHttpFlow(bool serverSide);
    virtual ~CZtHttpFlow();
    CZtHttpFlow(const CZtHttpFlow&) = delete;
    CZtHttpFlow& operator=(const CZtHttpFlow&) = delete;

    // Runs this object's processing until it makes no more progress and
    // switches the events of both sockets; true when anything moved.
    bool ProcessAll();
    bool ProcessClient();
    bool ProcessServer();
    // The object has written the last response of a connection that closes.
    bool IsFinished() const {
        return m_WLen == 0 && m_bFlushAndClose && m_ServerContentLength == kHeadExpected &&
               m_PendingOut.empty() && m_Cache.m_ReadHandle <= 0;
    }
    int32_t InputLevel() const;

    // ---- the edges: the socket's events, its close, the log
    virtual void FlowSetMode(int32_t change) = 0;
    [[noreturn]] virtual void FlowClose(const char* reason) = 0;
    virtual void FlowLog(const CQelString& /*line*/) {}
    virtual void FlowSetUrlAndHost(const CHttpRequestInfo& /*request*/) {}
    // A cache rule sends the connection to a local address ("address[:port]").
    virtual void FlowRedirect(const CQelString& /*target*/) {}
    // ProcessAll found no memory for the output block: the socket side
    // arranges to try again.
    virtual void FlowMemoryWait() {}

    // Gives back the blocks of this object's and its partner's buffers that
    // hold no bytes; true when one went.
    bool TrimBuffers();

    CZtHttpFlow* m_pOtherSide = nullptr;
    uint8_t m_bServerSide;
    int32_t m_Status;
    uint8_t m_bCloseAfter = 0;
    uint8_t m_bFlushAndClose = 0;
    ZtHttpConnection m_Conn;

    static_assert(kBufSize == CZtFilterBuffer::kSize);
    CZtFilterBuffer m_RBuf; // kBufSize bytes and a terminator, held while it holds bytes
    CZtFilterBuffer m_WBuf;
    int32_t m_RLen = 0;
    int32_t m_WLen = 0;
    int32_t m_HeldLen = 0;
    uint8_t m_bWorkWait = 0; // ProcessAll waits for an output block

    // ---- the request side (server-facing object)
    uint8_t m_bRefused = 0;  // a refused head ended reading
    uint8_t m_bBodyDone = 1; // the newest request's body has been forwarded
    uint8_t m_bBodyChunked = 0;
    int64_t m_ReqBodyLeft = 0;
    CZtChunkReader m_ReqChunks;
    CHttpRequestInfo* m_pBodyEntry = nullptr; // the request whose body is under way, while queued
    // how far the request head that starts the client's buffer has been read
    // without finding its end, so that each read scans only the new bytes
    ZtHeadScan m_HeadScan;

    // ---- the response side (client-facing object)
    int32_t m_RequestCount = 0;
    std::deque<std::unique_ptr<CHttpRequestInfo>> m_Requests;
    // the length of the response under way in bytes, or one of these
    static constexpr int64_t kHeadExpected = -3; // its head is read
    static constexpr int64_t kUntilClose = -2;   // the body (or a tunnel) runs to the server's close
    static constexpr int64_t kChunkedBody = -1;
    int64_t m_ServerContentLength = kHeadExpected;
    int64_t m_ServerBodyReceived = 0;
    int64_t m_ChunkedReceived = 0;
    CZtChunkReader m_ServerChunks;
    std::string m_PendingOut;
    std::string m_ServerHdr;
    int32_t m_HdrLineLength = 0;
    int32_t m_PrevHttpStatus = -1;
    int32_t m_HttpStatus = -1;
    // a filtered HTML response (HtmlResponse.h): these bits, 0 none under way
    static constexpr uint32_t kHtmlCollected = 0x1000000; // the response is collected
    static constexpr uint32_t kHtmlComplete = 0x2000000;  // it has ended
    static constexpr uint32_t kHtmlProduced = 0x4000000;  // its filtered form is made
    uint32_t m_HtmlFilterFlags = 0;
    std::unique_ptr<CZtHtmlResponse> m_pHtml;
    // forced NTLM authentication of the connection (HttpFlowNtlm.cpp): 0 not
    // started, 1 negotiate sent, 2 authenticate sent on an extra HEAD; -1
    // off, -10 and -11 done, -100 given up
    int32_t m_NtlmPhase = 0;
    std::unique_ptr<CNtlmProxyAuth> m_pNtlmAuth;
    CQelString m_ProxyHost;
    uint8_t m_bNtlmCollect = 0; // the answer under way is held back from the client
    std::string m_NtlmAnswer;   // its head and body as received
    int32_t m_NtlmHeadLength = 0;

    CZtFlowCache m_Cache; // the response side's cache handles

    // statistics (processing microseconds are kept by the socket object)
    uint64_t m_nRequests = 0, m_nResponses = 0;

private:
    // request side
    bool ForwardTexts(CZtHttpFlow* c, bool* progress);
    int32_t TakeRequest(CZtHttpFlow* c, const char* head, int32_t length);
    void Refuse(CZtHttpFlow* c, int32_t status, const char* why);
    int32_t ForwardBody(const char* data, int32_t length);
    bool TunnelPending() const;
    // response side
    int32_t HeaderStage(CHttpRequestInfo* r, const char* data, int32_t length);
    void AnalyseHeader(CHttpRequestInfo* r);
    // An answer other than HTTP/1.1 whose end is known without the server's
    // close: a final HTTP/1.x answer with one Content-Length and no transfer
    // coding, or one without a body.
    bool LengthKnownBeforeClose(const CHttpRequestInfo* r, const ZtResponseHead& h) const;
    void BadGateway(CHttpRequestInfo* r, const char* why);
    void EndResponse(CHttpRequestInfo* r);
    void PopRequest();
    void Out(const char* data, int32_t length);
    bool OutputStage();
    void StartHtml(CHttpRequestInfo* r, int32_t status);
    bool NtlmInProgress() const;
    void NtlmStart(CZtHttpFlow* c);
    CHttpRequestInfo* NtlmHeader(CHttpRequestInfo* x, const ZtResponseHead& h, const std::string& head);
    void NtlmAnswerEnd();
    void NtlmDeliver(CHttpRequestInfo* rr);
    void RemoveRequestAt(size_t index);
    // the HTTP log rows (HttpFlowRows.cpp)
    void AddLogRow(CHttpRequestInfo* r, const CQelString& url, const CQelString& host,
                   const CQelString& version, const CQelString& user);
    bool HtmlOutputStage();
    void HandOverKeys();
    // the caches (HttpFlowCache.cpp)
    void CacheDecision(CZtHttpFlow* c, CHttpRequestInfo* r, const ZtRequestHead& h, const CQelString& url,
                       const CQelString& host, bool candidate);
    int32_t ConsultHttpCaches(CHttpRequestInfo* r, CQelString& header, const CQelString& cacheUrl,
                              const CQelString& ifModifiedSince, CQelString& reply, CQelString& newRequest,
                              int32_t* reason, int32_t marker);
    bool CacheResponseHead(CHttpRequestInfo* r, const ZtResponseHead& h, bool http11,
                           const std::string& head);
    void CacheStoreBody(const char* data, int32_t length);
    void CacheStoreChunked(const char* data, int32_t length);
    void CacheEndResponse();
    bool CacheServe();
    void ServeFromCache(CHttpRequestInfo* r, const CQelString& replyHead);
};

// The reason phrase of a status the filter answers with.
const char* ZtHttpReasonPhrase(int32_t status);
