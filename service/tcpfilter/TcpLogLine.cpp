#include "service/tcpfilter/TcpLogLine.h"

#include <ctime>

namespace {
std::tm Local(int64_t t) {
    std::time_t v = std::time_t(t);
    std::tm out{};
    localtime_r(&v, &out);
    return out;
}

int64_t Count(int64_t n) {
    return n < 0 ? 0 : n;
}
} // namespace

CTcpLogEntry TcpLogEntryOf(const CTcpConnInfo2& r, const CQelString& userName) {
    CTcpLogEntry e;
    e.m_nCreationTime = r.m_nCreationTime;
    e.m_Client = r.m_Side[0].m_Key;
    e.m_Server = r.m_Side[1].m_Key;
    e.m_nClientSent = r.m_nClientSent;
    e.m_nClientReceived = r.m_nClientReceived;
    e.m_nServerReceived = r.m_nServerReceived;
    e.m_nServerSent = r.m_nServerSent;
    e.m_UserId = r.m_Rule.UserId;
    e.m_User = userName;
    e.m_Journal = r.m_Rule.JournalName;
    e.m_Filter = r.m_Rule.Filter;
    e.m_Rule = r.m_Rule.RuleName;
    e.m_Protocol = r.m_Rule.ProtocolName;
    return e;
}

CQelString FormatTcpLogLine(const CTcpLogEntry& e, int64_t endTime) {
    const std::tm a = Local(e.m_nCreationTime), b = Local(endTime);
    const CTcpHashKey& c = e.m_Client;
    const CTcpHashKey& s = e.m_Server;
    return CQelString::Format(
        "%02d:%02d:%02d %2d.%02d.%d - %02d:%02d:%02d %2d.%02d.%d, %s [%d], %s, %I:%d "
        "--> %I:%d | %I:%d --> %I:%d, "
        "%D %D | %D %D, %s, %s, %s\r\n",
        a.tm_hour, a.tm_min, a.tm_sec, a.tm_mday, a.tm_mon + 1, a.tm_year + 1900, b.tm_hour, b.tm_min,
        b.tm_sec, b.tm_mday, b.tm_mon + 1, b.tm_year + 1900, e.m_User.CStr(), e.m_UserId, e.m_Journal.CStr(),
        c.ip_a, int32_t(c.port_a), c.ip_b, int32_t(c.port_b), s.ip_a, int32_t(s.port_a), s.ip_b,
        int32_t(s.port_b), Count(e.m_nClientSent), Count(e.m_nClientReceived), Count(e.m_nServerReceived),
        Count(e.m_nServerSent), e.m_Filter.CStr(), e.m_Rule.CStr(), e.m_Protocol.CStr());
}
