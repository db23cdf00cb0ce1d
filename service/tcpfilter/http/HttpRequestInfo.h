#pragma once
// CHttpRequestInfo: one request of an HTTP filter pair, queued on the
// client-facing object from the moment its head is read until its answer
// has been delivered: what still goes to the server, the request as read,
// a reply made without the server, its body's framing, its access log line
// and the end of its HTTP log row (its answer's status and byte count, its
// sizes and its daily file line), which are written when the entry is
// destroyed.

#include <cstdint>

#include "foundation/core/QelString.h"
#include "service/loglists/HttpProtocolListData.h"
#include "service/tcpfilter/http/HttpAccessLogEntry.h"
#include "service/tcpfilter/http/HttpDiskCacheBase.h"

class CZtHttpFlow;

class CHttpRequestInfo : public CHttpCacheRequestState {
public:
    explicit CHttpRequestInfo(CZtHttpFlow* owner) : m_pOwner(owner) {}
    ~CHttpRequestInfo();
    CHttpRequestInfo(const CHttpRequestInfo&) = delete;
    CHttpRequestInfo& operator=(const CHttpRequestInfo&) = delete;

    // The match keys: url and host percent-decoded, lower-cased, and their
    // UTF-16 forms after HTML entities are decoded.
    void SetMatchKeys(const CQelString& url, const CQelString& host);
    void CopyMatchKeys(const CHttpRequestInfo* other);
    // The end of the HTTP log row (HttpFlowRows.cpp); throws nothing, the
    // destructor calls it.
    void EndLogRow();

    CZtCacheRef m_pHttpDiskCache;
    CZtHttpFlow* m_pOwner;
    CQelString m_CacheRequest;         // text still to go to the server
    CQelString m_OriginalCacheRequest; // the head as read
    CQelString m_CacheReply;           // an answer made without the server
    CQelString m_CacheUrl;
    CQelString m_RevalidationReply;
    int32_t m_CacheType = -1;
    int64_t m_HeaderDelta = 0;
    int64_t m_BodyLeft = 0;    // counted body bytes still to forward
    int64_t m_BodyLength = -1; // Content-Length, -1 none
    int64_t m_BodySent = 0;
    uint8_t m_bChunkedBody = 0;
    uint8_t m_bBodyDone = 1; // the body (if any) has been forwarded whole
    uint8_t m_bTunnel = 0;   // CONNECT or an Upgrade: nothing is read after it until it is answered
    int32_t m_LogRow = -1;
    // What the row's daily file line needs (its texts, addresses and user),
    // written when the entry goes with the bytes read from the client (head
    // and body) and given to it (head and body), which the row takes too.
    CHttpFileLine m_FileLine;
    uint8_t m_bAnswered = 0; // the answer has gone whole: the row takes its status and byte count
    int64_t m_RequestHeadBytes = 0;
    int64_t m_AnswerHeadBytes = 0; // the final answer's head; interim ones count with the body
    int32_t m_CacheHandler = -1;
    CQelString m_Method;
    CQelString m_MethodUpper;
    uint8_t m_bClientClose = 0;
    CQelString m_MatchKeys[8];
    CHttpAccessLogEntry m_AccessLog;
};
