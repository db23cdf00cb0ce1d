#pragma once
// One attempt of the HTTP GET client (see QelHttpGetThread.h for the thread
// that makes them) and its request text. The request asks for no content
// coding: the client hands the body over as received and decodes none, so
// the server must send it plain.

#include <cstdint>

#include "foundation/core/QelString.h"
#include "foundation/net/QelHttpParser.h"
#include "foundation/net/QelSocketTimer.h"
#include "foundation/net/QelTcpSocket.h"

// The fixed header lines of every GET request.
inline constexpr const char* kQelHttpGetExtraHeader = "Cache-control: no-cache\r\nPragma: no-cache\r\n";

// One HTTP/1.1 GET for path on host (a name or address, optionally ":port").
// direct: the origin form, to the host itself; otherwise the absolute form
// "http://host path" for a proxy. extraHeader holds whole lines with their CR LF.
CQelString QelHttpGetRequest(const CQelString& host, const CQelString& path, bool direct,
                             const CQelString& extraHeader);

// One attempt of a GET, on the GET thread's socket set.
class CQelHttpGet : public CQelTcpSocket {
public:
    static constexpr int64_t kIdleMicros = 60 * 1000000LL;
    // The time-out of every attempt; tests shorten it (0 restores 60 s).
    static void SetIdleMicros(int64_t micros);
    static int64_t IdleMicros();

    CQelHttpGet(CQelFdSockets* set, const CQelString& host, const CQelString& path, const CQelString& proxy,
                bool direct, int32_t limit, const CQelString& method, const CQelString& extraHeader);
    // Hands the result to the thread, or starts the attempt through the proxy.
    ~CQelHttpGet() override;

    int32_t Notify_Read() override;
    int32_t Notify_Write() override;
    int32_t Notify_Error() override;
    int32_t Notify_Connected(uint32_t ip, int32_t port, const char* text) override;
    const char* GetName() override { return "CQelHttpGet"; }
    void OnTimer(int32_t number);

    CQelSockTimerT<CQelHttpGet> m_Timer{this, 0};
    CQelString m_Host, m_Path, m_Proxy, m_Method;
    CQelString m_HeaderOut, m_BodyOut;
    int32_t m_Limit;
    CQelString m_Request;
    int32_t m_ResultStatus = -1;
    int32_t m_ParserStatus = -1;
    bool m_bDirect;
    CQelHttpParser m_Parser{20};
    CQelString m_ExtraHeader;
};
