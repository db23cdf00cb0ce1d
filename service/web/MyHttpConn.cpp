#include "service/web/MyHttpConn.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <malloc.h>

#include "foundation/core/QelDateTime.h"
#include "foundation/core/QelLogging.h"
#include "foundation/core/XVRKError.h"
#include "foundation/net/QelFdSockets.h"
#include "service/vpn/core/VpnRecord.h"
#include "service/web/MyHttpServer.h"
#include "service/web/WebMessages.h"

namespace {
constexpr int32_t kReadMode = eRead | eDisableWrite;  // 513
constexpr int32_t kWriteMode = eWrite | eDisableRead; // 258
constexpr size_t kFileChunk = 200000;
constexpr size_t kBigBody = 1 << 20;
// What a streamed body holds of the server's budget: the fed bytes waiting
// for the program, the batch it writes and one read.
constexpr int64_t kStreamedHold = 2 * int64_t(CZwCgiRun::kFeedMost) + 65536;
} // namespace

CMyHttpConn::CMyHttpConn(CQelFdSockets* set, CMyHttpServer* server)
    : CQelTcpSocket(set), m_pRef(server->m_pRef),
      m_Handler(m_pRef->m_Site, m_pRef->m_pUsers, m_pRef->m_pGuard) {
    for (auto& t : m_Timers)
        t.Attach(set);
    m_Handler.SetSecurePortal(&m_pRef->m_SecureSessions, [this] { CloseSoon(); });
    m_Handler.SetMessageWake([this] { m_Timers[5].SetTimer(1, 2); });
}

CMyHttpConn::~CMyHttpConn() {
    m_pCgi.reset(); // a program still running is ended, before the timers go
    if (m_BodyHeld)
        m_pRef->GiveBody(m_BodyHeld);
    m_BodyHeld = 0;
    if (m_BodyMost > kBigBody) {
        std::string().swap(m_Request);
        ::malloc_trim(0);
    }
    // while the timers are still attached: a later logon may close this one
    m_Handler.EndSecureSession();
    if (m_bAdmitted)
        m_pRef->Leave(this, m_Ip);
    for (auto& t : m_Timers)
        t.Detach();
    CloseFile();
}

void CMyHttpConn::CloseFile() {
    if (m_pFile)
        std::fclose(m_pFile);
    m_pFile = nullptr;
    m_nFileLeft = 0;
    m_nReadPos = m_nReadCount = 0;
}

void CMyHttpConn::CloseByExeption(const std::string& text) {
    if (!text.empty() && QelLogOn(EQelLogLevel::eDetails))
        QelLogKindLine(0, CQelString(("CMyHttpConn::CloseByExeption(\"" + text + "\")\n").c_str()));
    throw XVRKSockErr(text.c_str(), this, nullptr, 0, 0);
}

void CMyHttpConn::RestartTimeout() {
    if (m_Handler.m_SessionUserId != -1)
        m_Timers[1].Stop(); // the session timer bounds the wait
    else
        m_Timers[1].SetTimer(m_pRef->m_Limits.m_RequestWaitMs * 1000, 0);
}

int32_t CMyHttpConn::Notify_Accepted(uint32_t ip, int32_t port) {
    m_Ip = ip;
    if (!m_pRef->Admit(this, ip))
        throw XVRKSockErr("refused", this, nullptr, 0, 0);
    m_bAdmitted = true;
    uint32_t localIp = 0, peerIp = 0;
    int32_t localPort = 0, peerPort = 0;
    GetAddresses(&localIp, &localPort, &peerIp, &peerPort);
    if (m_pRef->m_Limits.m_ServesLocal && !m_pRef->m_Limits.m_ServesLocal(localIp))
        throw XVRKSockErr("refused", this, nullptr, 0, 0);
    m_Handler.SetAddresses(ip, port, localIp, localPort);
    if (QelLogOn(EQelLogLevel::eDetails))
        QelLogKindLine(0, CQelString::Format("CMyHttpConn::Notify_Accepted(%u.%u.%u.%u, %d)\n", ip >> 24,
                                             (ip >> 16) & 255, (ip >> 8) & 255, ip & 255, port));
    RestartTimeout();
    return kReadMode;
}

int32_t CMyHttpConn::Notify_Read() {
    char buffer[16384];
    int32_t n = Recv(buffer, int32_t(sizeof buffer));
    if (IsRecvClosed(n))
        CloseByExeption("closing connection");
    if (n == 0)
        return 0; // a receive shaper holds the bytes back for now
    if (m_BodyToCome > 0 || m_pCgi)
        return ReadStreamedBody(buffer, size_t(n));
    m_Request.append(buffer, size_t(n));
    bool complete = ZwIsRequestComplete(m_Request, &m_Scan);
    bool stream = false;
    if (m_Scan.m_HeadEnd && !m_Scan.m_Limited) {
        // the body's bound comes from the request's path, known once the head is in
        m_Scan.m_Limited = true;
        m_Scan.m_BodyMost = m_Handler.BodyMost(m_Request.substr(0, m_Scan.m_HeadEnd));
        complete = ZwIsRequestComplete(m_Request, &m_Scan);
        // a CGI body of a known length goes to its program as it comes
        stream = !complete && m_Scan.m_Post && !m_Scan.m_Chunked && !m_Scan.m_NoLength &&
                 m_Scan.m_BodyMost == kZwCgiBodyMost && m_Scan.m_Length <= m_Scan.m_BodyMost;
    }
    if (!HoldBody())
        return AnswerBusy();
    if (stream) {
        static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        if (ZwWantsContinue(m_Request))
            Send(kContinue, int32_t(sizeof kContinue - 1));
        m_Handler.m_StreamBody = true;
        return Answer();
    }
    if (!complete) {
        // the request wait runs on from its start: a trickle of bytes does not extend it
        if (!m_bContinueSent && m_Scan.m_HeadEnd) {
            m_bContinueSent = true; // asked once per request, when its head is in
            static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            if (ZwWantsContinue(m_Request))
                Send(kContinue, int32_t(sizeof kContinue - 1));
        }
        return kReadMode;
    }
    return Answer();
}

int32_t CMyHttpConn::Answer() {
    m_nSent = 0;
    CloseFile();
    m_bContinueSent = false;
    m_Scan = SZwRequestScan();
    SZwWebAnswer answer;
    bool ok;
    try {
        ok = m_Handler.ParseRequest(m_Request, &answer);
    } catch (...) {
        ok = false;
    }
    m_Handler.m_StreamBody = false;
    if (!ok)
        CloseByExeption("Parse request error");
    m_BodyToCome = answer.m_BodyToCome;
    if (answer.m_pCgi)
        return StartCgi(std::move(answer.m_pCgi));
    if (m_BodyToCome == 0) // else once the rest of the body is read
        GiveBodyBack();
    if (m_Handler.m_ArmSessionTimer) {
        m_Handler.m_ArmSessionTimer = false;
        m_Timers[2].SetTimer(m_pRef->m_Limits.m_SecureSessionMs * 1000, 0);
    }
    m_Send = std::move(answer.m_Send);
    if (!answer.m_FilePath.empty() && answer.m_FileCount > 0) {
        m_pFile = std::fopen(answer.m_FilePath.c_str(), "rb");
        if (!m_pFile || std::fseek(m_pFile, long(answer.m_FileOffset), SEEK_SET) != 0)
            CloseByExeption("File: Read 0 bytes");
        m_nFileLeft = answer.m_FileCount;
    }
    if (QelLogOn(EQelLogLevel::eDetails))
        QelLogKindLine(0, CQelString(("Http header:\n" + answer.m_LogHead + "\nresponce:\n" +
                                      m_Send.substr(0, m_Send.find("\r\n\r\n")) + "\n\n")
                                         .c_str()));
    RestartTimeout();
    return kWriteMode;
}

bool CMyHttpConn::HoldBody() {
    if (!m_Scan.m_Post || !m_Scan.m_Limited)
        return true;
    size_t want = 0;
    if (m_Scan.m_HeadEnd && m_Request.size() < m_Scan.m_Needed && !m_Scan.m_Chunked && !m_Scan.m_NoLength &&
        m_Scan.m_BodyMost == kZwCgiBodyMost && m_Scan.m_Length <= m_Scan.m_BodyMost)
        want = size_t(std::min<int64_t>(int64_t(m_Scan.m_Length), kStreamedHold)); // streamed
    else if (m_Scan.m_Chunked)
        want = m_Request.size() - std::min(m_Request.size(), m_Scan.m_HeadEnd);
    else if (!m_Scan.m_NoLength && m_Scan.m_Length <= m_Scan.m_BodyMost)
        want = m_Scan.m_Length;
    if (int64_t(want) <= m_BodyHeld)
        return true;
    if (!m_pRef->TakeBody(int64_t(want) - m_BodyHeld))
        return false;
    m_BodyHeld = int64_t(want);
    m_BodyMost = std::max(m_BodyMost, want);
    return true;
}

void CMyHttpConn::GiveBodyBack() {
    if (m_BodyHeld)
        m_pRef->GiveBody(m_BodyHeld);
    m_BodyHeld = 0;
    // a large body's buffer goes back to the system, not only to the heap
    if (m_BodyMost > kBigBody) {
        m_BodyMost = 0;
        std::string(m_Request).swap(m_Request);
        ::malloc_trim(0);
    }
}

int32_t CMyHttpConn::AnswerBusy() {
    static const char kBusy[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nRetry-After: 5\r\n"
                                "Connection: close\r\n\r\n";
    if (QelLogOn(EQelLogLevel::eDetails))
        QelLogKindLine(0, "CMyHttpConn: request body refused, the server holds its most of bodies\n");
    m_Request.clear();
    m_Scan = SZwRequestScan();
    m_Handler.m_KeepAlive = false;
    m_Send.assign(kBusy, sizeof kBusy - 1);
    m_nSent = 0;
    RestartTimeout();
    return kWriteMode;
}

int32_t CMyHttpConn::Notify_Write() {
    for (;;) {
        if (m_nSent < m_Send.size()) {
            size_t want = std::min<size_t>(m_Send.size() - m_nSent, 1 << 20);
            int32_t n = Send(m_Send.data() + m_nSent, int32_t(want));
            if (n <= 0)
                break;
            m_nSent += size_t(n);
            m_Timers[1].Stop();
            continue;
        }
        m_Send.clear();
        m_nSent = 0;
        if (m_pFile && (m_nReadPos < m_nReadCount || m_nFileLeft > 0)) {
            if (m_nReadPos >= m_nReadCount) {
                size_t want = size_t(std::min<int64_t>(m_nFileLeft, int64_t(kFileChunk)));
                if (m_ReadBuffer.size() < want)
                    m_ReadBuffer.resize(want);
                size_t got = std::fread(m_ReadBuffer.data(), 1, want, m_pFile);
                if (got == 0)
                    CloseByExeption("File: Read 0 bytes");
                m_nReadPos = 0;
                m_nReadCount = got;
                m_nFileLeft -= int64_t(got);
            }
            int32_t n = Send(m_ReadBuffer.data() + m_nReadPos, int32_t(m_nReadCount - m_nReadPos));
            if (n <= 0)
                break;
            m_nReadPos += size_t(n);
            m_Timers[1].Stop();
            continue;
        }
        // the answer is out
        CloseFile();
        if (m_pCgi) // an interim answer: the program still runs, and may take more of its body
            return m_BodyToCome > 0 && !m_BodyPaused ? eDisableWrite | eRead : eDisableWrite;
        if (!m_Handler.m_KeepAlive && m_BodyToCome == 0)
            CloseByExeption(std::string());
        RestartTimeout();
        if (!m_Handler.m_KeepAlive) {
            m_CloseAfterBody = true; // the body's bytes are read first, so the client sees the answer
            return kReadMode;
        }
        if (m_BodyToCome > 0)
            return kReadMode;
        if (!m_Request.empty() && ZwIsRequestComplete(m_Request, &m_Scan))
            return Answer(); // a pipelined request
        return kReadMode;
    }
    // a send would block: the stall time starts unless a wait already runs
    if (!m_Timers[1].IsEnabled())
        m_Timers[1].SetTimer(m_pRef->m_Limits.m_ZeroDataSentMs * 1000, 0);
    return 0;
}

int32_t CMyHttpConn::Notify_Error() {
    CloseByExeption(std::string());
}

size_t CMyHttpConn::TakeBodyBytes(const char* data, size_t size) {
    const size_t take = size_t(std::min<int64_t>(m_BodyToCome, int64_t(size)));
    if (take == 0)
        return 0;
    if (m_pCgi)
        m_pCgi->Feed(data, take);
    m_BodyToCome -= int64_t(take);
    return take;
}

// Reading while a program runs or a streamed body's bytes come: the body's
// go to the program (or nowhere), the rest waits for the next request. A
// program's run reads no further once its body is in.
int32_t CMyHttpConn::ReadStreamedBody(const char* data, size_t size) {
    const size_t took = TakeBodyBytes(data, size);
    m_Request.append(data + took, size - took);
    // a body that no program takes holds its share of the budget until it is all read
    if (m_BodyToCome == 0 && !m_pCgi)
        GiveBodyBack();
    if (m_BodyToCome == 0 && m_CloseAfterBody)
        CloseByExeption(std::string());
    if (m_pCgi) {
        if (m_BodyToCome == 0) {
            m_Timers[1].Stop(); // the body is in: the CGI time-out bounds the wait
            return eDisableRead;
        }
        if (m_pCgi->FeedFull()) {
            m_BodyPaused = true; // the program's room (timer 6) reads on
            return eDisableRead;
        }
        return 0;
    }
    if (m_BodyToCome > 0)
        return 0;
    if (!m_Request.empty() && ZwIsRequestComplete(m_Request, &m_Scan))
        return Answer(); // a request behind the dropped body
    return kReadMode;
}

void CMyHttpConn::ResumeBody() {
    m_Timers[6].Stop();
    if (!m_BodyPaused)
        return;
    m_BodyPaused = false;
    if (m_BodyToCome > 0)
        SetFdMode(eRead);
}

int32_t CMyHttpConn::StartCgi(std::shared_ptr<SZwCgiRequest> req) {
    const SZwWebLimits& limits = m_pRef->m_Limits;
    // armed before the start: the end may make it due at once
    m_Timers[3].SetTimer(std::max<int64_t>(limits.m_Cgi.m_PollMs, 1) * 1000, 0);
    m_pCgi = std::make_unique<CZwCgiRun>(req, limits.m_Cgi, m_pRef->m_pUsers,
                                         [this] { m_Timers[3].SetTimer(1, 2); });
    m_pCgi->SetOnRoom([this] { m_Timers[6].SetTimer(1, 2); });
    std::string error;
    if (!m_pCgi->Start(&error)) {
        QelLogKindLine(
            1, CQelString(("CMyHttpConn::ParseRequest(): Error creating process: " + error + "\n").c_str()));
        m_pCgi.reset();
        m_BodyPaused = false;
        if (m_BodyToCome == 0)
            GiveBodyBack();
        m_Timers[3].Stop();
        m_Send = ZwCgiFailure(*req, &m_Handler.m_KeepAlive);
        RestartTimeout();
        return kWriteMode;
    }
    // the CGI time-out bounds the wait now; a streamed body must still come
    // within the request wait, as a body read whole before the start did
    if (m_BodyToCome == 0)
        m_Timers[1].Stop();
    m_Timers[4].SetTimer(limits.m_CgiTimeOutMs * 1000, 0);
    // a streamed body is read on while the program runs
    return m_BodyToCome > 0 ? eRead | eDisableWrite : eDisableRead | eDisableWrite;
}

void CMyHttpConn::PollCgi() {
    m_Timers[3].Stop();
    if (!m_pCgi)
        return;
    if (m_pCgi->Ended()) {
        // what an interim answer still has to send goes first
        std::string kept = m_Send.substr(std::min(m_nSent, m_Send.size()));
        m_Send = kept +
                 ZwCgiAnswer(m_pCgi->Request(), m_pCgi->ExitCode(), m_pCgi->Output(), &m_Handler.m_KeepAlive);
        m_nSent = 0;
        m_pCgi.reset();
        m_BodyPaused = false; // what is left of the body is dropped as it comes
        if (m_BodyToCome == 0)
            GiveBodyBack();
        m_Timers[4].Stop();
        RestartTimeout();
        SetFdMode(kWriteMode);
        return;
    }
    m_Timers[3].SetTimer(std::max<int64_t>(m_pRef->m_Limits.m_Cgi.m_PollMs, 1) * 1000, 1);
    // "100 Continue" only to the clients that know it
    if (m_nSent >= m_Send.size() && m_pCgi->Request().m_Version == "HTTP/1.1") {
        m_Send = "HTTP/1.1 100 Continue\r\nDate: " +
                 std::string(QelFormatHttpDate(int64_t(std::time(nullptr))).View()) +
                 "\r\nServer: ZeltraneWebServer/1.1\r\nAccept-Ranges: bytes\r\nContent-Length: 0\r\n"
                 "Connection: Keep-Alive\r\n\r\n";
        m_nSent = 0;
        SetFdMode(m_BodyToCome > 0 && !m_BodyPaused ? eWrite : eWrite | eDisableRead);
    }
}

void CMyHttpConn::SendUserMessage() {
    m_Timers[5].Stop(); // once per queued text
    std::string datagram = m_Handler.UserMessageDatagram();
    if (datagram.empty())
        return; // no secure session
    if (ZwSendUserMessage(m_pSet, m_Handler.m_SessionIp, m_pRef->m_Limits.m_MessagePort, datagram))
        QelLogKindLine(0,
                       CQelString::Format("Message sent to user id=%d, len = %d\n", m_Handler.m_SessionUserId,
                                          int32_t(datagram.size()) - kVpnHeaderSize));
}

void CMyHttpConn::OnTimer(int32_t number) {
    if (number == 5)
        return SendUserMessage();
    if (number == 6)
        return ResumeBody();
    if (number == 0)
        CloseByExeption("OnTimer(0)");
    if (number == 3)
        return PollCgi();
    if (number == 4) {
        char text[80];
        std::snprintf(text, sizeof text, "cgi time out (%.3lf sec)", double(m_Timers[4].GetPeriod()) / 1e6);
        CloseByExeption(text);
    }
    if (number == 2) {
        char text[80];
        std::snprintf(text, sizeof text, "Time out - user is disconnected (%.3lf sec)",
                      double(m_Timers[2].GetPeriod()) / 1e6);
        CloseByExeption(text);
    }
    double seconds = double(m_Timers[1].GetPeriod()) / 1e6;
    char text[64];
    std::snprintf(text, sizeof text, "Time out (%.3lf sec)", seconds);
    CloseByExeption(text);
}
