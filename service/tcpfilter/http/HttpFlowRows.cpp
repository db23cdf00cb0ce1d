// The HTTP log rows of CZtHttpFlow's requests: a row when a request is read
// (or the filter makes one of its own), its status, cache decision and byte
// count when its answer has gone to the client; the daily file line, with
// the request's and the answer's sizes, when the request's entry goes.

#include "foundation/core/QelWin32Locker.h"
#include "platform/Clock.h"
#include "service/loglists/LogLists.h"
#include "service/tcpfilter/http/HttpFlow.h"

void CZtHttpFlow::AddLogRow(CHttpRequestInfo* r, const CQelString& url, const CQelString& host,
                            const CQelString& version, const CQelString& user) {
    CHttpLogRow row;
    row.time = PlatformTimeNow();
    row.Method = r->m_Method;
    row.Url = url;
    row.Version = version;
    row.Host = host;
    row.SourceIp = m_Conn.m_ClientIp;
    row.SourcePort = m_Conn.m_ClientPort;
    row.Id = m_Conn.m_UserId;
    row.DestinIp = m_Conn.m_ServerIp;
    row.DestinPort = m_Conn.m_ServerPort;
    // the scheme and the user name, never the password
    if (user.Length() > 0)
        row.Authorization = "Basic " + user;
    // the daily file line waits for the request's end, when its sizes are known
    r->m_LogRow = g_HttpLog.AddRecWithoutFileLine(row);
    if (r->m_LogRow >= 0)
        r->m_pFileRow = std::make_unique<CHttpLogRow>(row);
}

void CZtHttpFlow::AnswerLogRow(const CHttpRequestInfo* r) {
    if (r->m_LogRow < 0)
        return;
    CHttpLogRow row;
    row.StatusCode = r->m_AccessLog.m_LogStatus;
    row.ObjectLength = r->m_AccessLog.m_LogBytes;
    row.CacheStatus = r->m_CacheType;
    g_HttpLog.UpdateRec(r->m_LogRow, row, 0x1 | 0x2 | 0x8, PlatformTickCount());
}
