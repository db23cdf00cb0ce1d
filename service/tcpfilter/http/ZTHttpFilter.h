#pragma once
// CZTHttpFilter: the HTTP filter, one object of the pair of proxy sockets
// of an intercepted HTTP connection. The server-facing object (made by the
// factory) reads requests out of the client-facing object's read buffer and
// writes them toward the server; the client-facing object (made when the
// listener has accepted the client) reads responses out of the
// server-facing object's read buffer, owns the queue of requests and writes
// the responses toward the client. The HTTP processing is CZtHttpFlow's;
// this class adds the sockets, the timers and the pair's life.
//
// m_Status: -1 server-facing, not yet connected; 0 relaying; 1 hands out
// what it holds, then closes; 3 failed before the server connection existed
// (its 20-second time-out ends it).

#include <cstdint>

#include "foundation/core/QelString.h"
#include "service/tcpfilter/ZTTcpFilterBase.h"
#include "service/tcpfilter/http/HtmlElementFilter.h"
#include "service/tcpfilter/http/HttpFlow.h"
#include "service/tcpfilter/http/HttpTrafficRecord.h"

class CZTHttpFilter : public CZTTcpFilterBase, public CZtHttpFlow {
public:
    static constexpr int64_t kHandOutLimit = 300000000; // microseconds a side in state 1 may take
    static constexpr int64_t kAcceptLimit = 20000000;   // microseconds a failed server side waits
    static constexpr int64_t kCloseAfterIdle = 90000000;

    CZTHttpFilter(CZtFilterSockThread* thread, uint32_t ip, int32_t port, CTcpConnInfo2* record);
    explicit CZTHttpFilter(CZTHttpFilter* serverSide);
    ~CZTHttpFilter() override;

    int32_t Notify_Read() override;
    int32_t Notify_Write() override;
    int32_t Notify_Accepted(uint32_t ip, int32_t port) override;
    int32_t Notify_Error2() override;
    void OnTimer(int32_t number) override;
    int32_t OnServerConnected() override;

    void FlowSetMode(int32_t change) override { SetFdMode(change); }
    void FlowRedirect(const CQelString& target) override;
    // Holds the events asked for while a redirected connect is under way.
    void SetFdMode(int32_t change) override;
    // Moves the server connection to target ("address[:port]", defaultPort
    // without one), which must be the loopback address or one of the
    // gateway's own; other targets close the connection, names that do not
    // resolve raise the resolver's error (ZTHttpFilterRedirect.cpp).
    void Redirect(const CQelString& target, int32_t defaultPort);
    [[noreturn]] void FlowClose(const char* reason) override;
    void FlowLog(const CQelString& line) override;
    void FlowSetUrlAndHost(const CHttpRequestInfo& request) override;
    void FlowMemoryWait() override { KeepStatisticsTicking(); }

    CZTHttpFilter* Partner() const { return static_cast<CZTHttpFilter*>(m_pOtherSide); }

    // The value of the header name (a C text with its colon and blank, compared
    // without regard to case) in the raw header lines at headers (the line
    // after the request or status line; an empty line or the end of the text
    // ends them). Continuation lines are joined without their first blank or
    // tab. With counter, every line of that name is counted and the value
    // stays the first one's.
    static void GetHeaderValue(CQelString& out, const char* headers, const char* name, int32_t* counter);
    // The body of an HTML page rewritten by the process-wide element rules.
    static std::string FilterHtml(const std::string& text) {
        return ZtFilterHtml(text, ZtGetHtmlFilterRules());
    }

    // -1 normal; 0 the socket is being replaced; 1 the redirected connect is
    // under way; else the held mode or the connected marker
    int32_t m_RedirectState = -1;
    CZtTrafficRecord m_Record; // the rule's traffic recording, off by default
    uint64_t m_nReadCalls = 0, m_nWriteCalls = 0, m_nSends = 0, m_nSendsMoved = 0;
    uint8_t m_bReadWait = 0; // reading stopped: the filters' memory refused the read block

private:
    // the callbacks' bodies; the callbacks dump the pair's state when one
    // ends by an exception
    int32_t ReadEvent();
    int32_t WriteEvent();
    void TimerEvent(int32_t number);
    void Dump(const CQelString& trace);
    [[noreturn]] void Close(const char* reason);
    void InitConnection();
    void MakeClientSide();
    void HandOver(CZTHttpFilter* partner);
    void Unlink();
    // After each event: the pair's empty buffers go back, and a side of the
    // pair that waits for memory tries again when one went.
    void EndEvent();
    void RetryWaiting();
    CQelSockTimerT<CZTHttpFilter> m_TimerSafeClose20;
};
