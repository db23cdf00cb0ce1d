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

CQelString FormatTcpLogLine(const CTcpConnInfo2& r, const CQelString& userName, int64_t endTime) {
    const std::tm a = Local(r.m_nCreationTime), b = Local(endTime);
    const CTcpHashKey& c = r.m_Side[0].m_Key;
    const CTcpHashKey& s = r.m_Side[1].m_Key;
    return CQelString::Format("%02d:%02d:%02d %2d.%02d.%d - %02d:%02d:%02d %2d.%02d.%d, %s [%d], %s, %I:%d "
                              "--> %I:%d | %I:%d --> %I:%d, "
                              "%D %D | %D %D, %s, %s, %s\r\n",
                              a.tm_hour, a.tm_min, a.tm_sec, a.tm_mday, a.tm_mon + 1, a.tm_year + 1900,
                              b.tm_hour, b.tm_min, b.tm_sec, b.tm_mday, b.tm_mon + 1, b.tm_year + 1900,
                              userName.CStr(), r.m_Rule.UserId, r.m_Rule.JournalName.CStr(), c.ip_a,
                              int32_t(c.port_a), c.ip_b, int32_t(c.port_b), s.ip_a, int32_t(s.port_a), s.ip_b,
                              int32_t(s.port_b), Count(r.m_nClientSent), Count(r.m_nClientReceived),
                              Count(r.m_nServerReceived), Count(r.m_nServerSent), r.m_Rule.Filter.CStr(),
                              r.m_Rule.RuleName.CStr(), r.m_Rule.ProtocolName.CStr());
}
