#pragma once
// One web connection, served by a socket thread of its own: it receives a
// request until it is complete (ZwIsRequestComplete), has it answered by the
// request handler (WebRequest.h), sends the answer and streams any file
// behind it, then waits for the next request on a keep-alive connection or
// closes. The whole head must arrive within the request wait, counted from
// the accept or from the end of the previous answer (partial reads do not
// restart it), and a client that takes no data for the send stall is closed.
//
// Timers (each fires on the connection's thread): 0 close now, 1 the
// request wait and the send stall, 2 the secure session's time-out (while a
// secure session is held, it alone bounds the wait between requests, since
// the user's client sends its keep-alive far less often than the request
// wait), 3 the CGI poll (the interim answer while a program runs, made due
// at once when it ends), 4 the CGI time-out, 5 the message timer (made due at
// once when a message to the user's client is queued; it sends the datagram,
// WebMessages.h).

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "foundation/net/QelSocketTimer.h"
#include "foundation/net/QelTcpSocket.h"
#include "service/web/CgiHost.h"
#include "service/web/WebRequest.h"

class CMyHttpServer;
class CMyHttpRef;

class CMyHttpConn : public CQelTcpSocket {
public:
    CMyHttpConn(CQelFdSockets* set, CMyHttpServer* server);
    ~CMyHttpConn() override;

    int32_t Notify_Read() override;
    int32_t Notify_Write() override;
    int32_t Notify_Error() override;
    int32_t Notify_Accepted(uint32_t ip, int32_t port) override;
    void OnTimer(int32_t number);
    // From any thread: the connection closes on its own thread.
    void CloseSoon() { m_Timers[0].SetTimer(1, 2); }

private:
    [[noreturn]] void CloseByExeption(const std::string& text);
    int32_t Answer();
    void RestartTimeout();
    void CloseFile();
    int32_t StartCgi(std::shared_ptr<SZwCgiRequest> req);
    void PollCgi();
    // Takes the budget for the body of the request being received; false
    // when it does not fit (the request is then answered 503).
    bool HoldBody();
    void GiveBodyBack();
    int32_t AnswerBusy();
    // Hands the bytes that belong to a streamed body on (or drops them);
    // answers how many were the body's.
    size_t TakeBodyBytes(const char* data, size_t size);
    int32_t ReadStreamedBody(const char* data, size_t size);
    void ResumeBody();

    std::shared_ptr<CMyHttpRef> m_pRef;
    CZwRequestHandler m_Handler;
    std::string m_Request;
    SZwRequestScan m_Scan;  // of the request at the front of m_Request
    int64_t m_BodyHeld = 0; // bytes of the server's body budget this connection holds
    size_t m_BodyMost = 0;  // the most any of its bodies held, to give memory back
    std::string m_Send;
    size_t m_nSent = 0;
    std::FILE* m_pFile = nullptr;
    int64_t m_nFileLeft = 0;
    std::vector<char> m_ReadBuffer;
    size_t m_nReadPos = 0, m_nReadCount = 0;
    uint32_t m_Ip = 0;
    bool m_bAdmitted = false;
    bool m_bContinueSent = false;
    int64_t m_BodyToCome = 0;          // bytes of a streamed body still to come from the client
    bool m_CloseAfterBody = false;     // the answer is out and closes once the body's bytes are read
    bool m_BodyPaused = false;         // reading stopped until the program takes its fed bytes
    std::unique_ptr<CZwCgiRun> m_pCgi; // the CGI program this connection runs, if any
    CQelSockTimerT<CMyHttpConn> m_Timers[7] = {{this, 0}, {this, 1}, {this, 2}, {this, 3},
                                               {this, 4}, {this, 5}, {this, 6}};
    void SendUserMessage();
};
