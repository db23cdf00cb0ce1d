// The HTTP log rows of CZtHttpFlow's requests: a row when a request is read
// (or the filter makes one of its own); when the request's entry goes, in
// one update, its status, cache decision and byte count if its answer has
// gone to the client, the request's and the answer's sizes, and the daily
// file line with them.

#include <utility>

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
        r->m_FileLine = CHttpFileLine(std::move(row));
}

void CHttpRequestInfo::EndLogRow() {
    if (m_LogRow < 0)
        return;
    CHttpLogRow answer;
    int32_t flags = 0;
    if (m_bAnswered) {
        answer.StatusCode = m_AccessLog.m_LogStatus;
        answer.ObjectLength = m_AccessLog.m_LogBytes;
        answer.CacheStatus = m_CacheType;
        flags = 0x1 | 0x2 | 0x8;
    }
    m_FileLine.SizeReq = m_RequestHeadBytes + m_BodySent;
    m_FileLine.Size = m_AnswerHeadBytes + m_AccessLog.m_LogBytes;
    try {
        g_HttpLog.EndRequest(m_LogRow, answer, flags, m_FileLine, PlatformTickCount());
    } catch (...) {
        // out of memory in the list or a notice: the entry's destruction goes on
    }
}
