#pragma once
// The connection log line of one finished filtered connection: start and end
// in local time, the user, the rule's journal, the client-side and
// server-side addresses, the byte counts of both sides (unmeasured as 0) and
// the rule's filter, rule and protocol names, ended by CR LF.

#include <cstdint>

#include "foundation/core/QelString.h"
#include "service/records/conn/TcpConnInfo2.h"

// What the line tells of a record, copied while the record may be read (the
// global lock held), so that the line is formatted once the lock is let go.
struct CTcpLogEntry {
    int64_t m_nCreationTime = 0;
    CTcpHashKey m_Client{}, m_Server{};
    int64_t m_nClientSent = 0, m_nClientReceived = 0, m_nServerReceived = 0, m_nServerSent = 0;
    int32_t m_UserId = 0;
    CQelString m_User, m_Journal, m_Filter, m_Rule, m_Protocol;
};

CTcpLogEntry TcpLogEntryOf(const CTcpConnInfo2& record, const CQelString& userName);
CQelString FormatTcpLogLine(const CTcpLogEntry& entry, int64_t endTime);
