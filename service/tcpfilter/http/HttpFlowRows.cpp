// The HTTP log rows of CZtHttpFlow's requests: a row when a request is read
// (or the filter makes one of its own), its status and byte count when its
// answer has gone to the client.

#include "platform/Clock.h"
#include "service/tcpfilter/http/HttpFlow.h"
#include "service/tcpfilter/http/HttpProtocolListData.h"

void CZtHttpFlow::AddLogRow(CHttpRequestInfo* r, const CQelString& url, const CQelString& host,
                            const CQelString& version, const CQelString& user) {
    HttpRequestRecord row;
    row.Init();
    row.m_Method = r->m_Method;
    row.m_Url = url;
    row.m_Version = version;
    row.m_Host = host;
    row.m_ClientIp = m_Conn.m_ClientIp;
    row.m_ClientPort = m_Conn.m_ClientPort;
    row.m_UserId = m_Conn.m_UserId;
    row.m_ServerIp = m_Conn.m_ServerIp;
    row.m_ServerPort = m_Conn.m_ServerPort;
    row.m_UserName = user;
    row.m_Length = r->m_BodyLength > 0 ? r->m_BodyLength : 0;
    r->m_LogRow = ZtHttpLog().AddRec(row, PlatformTickCount());
}

void CZtHttpFlow::AnswerLogRow(const CHttpRequestInfo* r) {
    if (r->m_LogRow <= 0)
        return;
    HttpRequestRecord row;
    row.m_Status = r->m_AccessLog.m_LogStatus;
    row.m_Bytes = r->m_AccessLog.m_LogBytes;
    row.m_CacheState = r->m_CacheType;
    ZtHttpLog().UpdateRec(r->m_LogRow, row, 0x1 | 0x2 | 0x8, PlatformTickCount());
}
