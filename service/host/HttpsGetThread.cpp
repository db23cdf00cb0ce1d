#include "service/host/HttpsGetThread.h"

#include <memory>

#include "foundation/core/XVRKError.h"
#include "foundation/net/QelHttpGet.h"
#include "foundation/net/QelHttpParser.h"
#include "foundation/net/QelTcpFile.h"
#include "foundation/net/ZTNotify.h"
#include "platform/Thread.h"
#include "service/host/TlsChannel.h"

namespace {
constexpr int32_t kReadTotalMs = 60000;
constexpr int32_t kReadIdleMs = 30000;
constexpr int32_t kChunk = 20480;
} // namespace

CZtHttpsGetThread::CZtHttpsGetThread(const CQelString& host, int32_t port, const CQelString& path,
                                     const CQelString& caFile, int32_t limit)
    : CQelHttpGetThread(host, path, CQelString(), limit, "GET", SNoStart{}), m_Port(port), m_CaFile(caFile) {
    if (!Start())
        throw XVRKSockErr("CZtHttpsGetThread: can't start thread", nullptr, nullptr, -1, 0);
}

CZtHttpsGetThread::~CZtHttpsGetThread() {
    {
        CQelGlobalHold hold("CZtHttpsGetThread::~CZtHttpsGetThread()");
        m_bDeleting = true; // the request ends unnotified
    }
    m_Interrupt.Set();
    StopAndWait();
}

int32_t CZtHttpsGetThread::Run() {
    PlatformSetThreadName(0, "CZtHttpsGetThrd");
    Fetch();
    bool notify;
    {
        CQelGlobalHold hold("CZtHttpsGetThread::Run()");
        notify = !m_bDeleting;
    }
    if (notify)
        PostZTNotify(12, CQelString(""));
    return 0;
}

bool CZtHttpsGetThread::Fetch() {
    const CQelString host = m_Host.Terminated();
    // the Host line names a port other than the scheme's own
    CQelString hostLine = m_Port == 443 ? host : CQelString::Format("%S:%d", host, m_Port);
    CQelString request = QelHttpGetRequest(hostLine, m_Path, true, kQelHttpGetExtraHeader);
    CQelString error;
    try {
        CQelTcpFile file(true);
        file.SetInterruptEvent(&m_Interrupt, 1000);
        if (!file.Open(host, m_Port)) {
            error = CQelString::Format("cannot connect to %S:%d", host, m_Port);
        } else {
            CZtTlsChannel tls(file, kReadTotalMs, kReadIdleMs);
            if (!tls.Handshake(host.CStr(), m_CaFile.Terminated().CStr())) {
                error = CQelString(tls.Error().c_str());
            } else if (tls.Write(request) < request.Length()) {
                error = "the request could not be sent";
            } else {
                CQelHttpParser parser(20);
                std::unique_ptr<char[]> buffer(new char[kChunk]);
                CQelString method = "GET";
                for (;;) {
                    int32_t n = tls.Read(buffer.get(), kChunk);
                    if (n < 0) {
                        // a close ends a body that the close delimits
                        CQelString header, body;
                        int32_t status = -1;
                        if (parser.IsComplete(header, body, status) == 3) {
                            m_ResultStatus = status;
                            m_ResultHeader = header;
                            m_ResultBody = body;
                            return true;
                        }
                        error = "the connection ended before the answer was complete";
                        break;
                    }
                    if (n == 0) {
                        error = "time-out waiting for the answer";
                        break;
                    }
                    int32_t r = parser.Parse(method, buffer.get(), n, m_Limit);
                    if (r == 1) {
                        m_ResultStatus = parser.ResStatus();
                        m_ResultHeader = parser.ResHeader();
                        m_ResultBody = parser.ResBody();
                        return true;
                    }
                    if (r < 0) {
                        error = "the answer is not HTTP or is too long";
                        break;
                    }
                }
            }
        }
    } catch (const XVRKError& e) {
        error = CQelString(e.GetMsg() ? e.GetMsg() : "socket error");
    } catch (const char* text) {
        error = CQelString(text);
    } catch (...) {
        error = "unknown error";
    }
    m_ResultStatus = -1;
    m_ResultError = error;
    return false;
}

CQelHttpGetThread* ZtStartHttpsGet(const CQelString& host, int32_t port, const CQelString& path,
                                   const CQelString& caFile) {
    try {
        return new CZtHttpsGetThread(host, port, path, caFile, 102400);
    } catch (...) {
        return nullptr;
    }
}
