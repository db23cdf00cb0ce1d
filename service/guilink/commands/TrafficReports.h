#pragma once
// The two traffic reports of the GUI's commands, drawn from the service's
// daily text logs in the program folder rather than from the journals:
//   Top30Traffic: the 30 TCP connections of the chosen users that received
//     the most and the 30 that sent the most in a period ("Logs/Tcp"), each
//     with the HTTP requests that went over it ("Logs/Http");
//   Top50HttpTraffic: the 50 largest HTTP responses of the chosen users from
//     one journal's access logs ("Logs/ApacheFormatted/<journal>").
// Both first ask the main object to write its pending lines (at most 3 s),
// read whole day files without any lock and answer one reply document.

#include <cstdint>

#include "foundation/core/QelString.h"
#include "foundation/core/QelXmlNode.h"

// One line of the TCP connection log (kind 1) or of the HTTP log (kind 2).
struct TrafficLogRecord {
    int32_t m_Kind = -2; // -2: an empty slot of a top list
    CQelString m_Raw;
    int64_t m_TimeFrom = 0, m_TimeTo = 0; // 0 when the time text does not convert
    int32_t m_UserId = -2;
    CQelString m_Journal;
    CQelString m_ConnKey; // "client-->server|user text"
    // The line's four counters, then bytes received (max of 0 and 2) and
    // bytes sent (max of 1 and 3); -1 when absent.
    int64_t m_Counters[6] = {-1, -1, -1, -1, -1, -1};
};

void ZtReadTcpLogLine(const CQelString& line, TrafficLogRecord& record);
void ZtReadHttpLogLine(const CQelString& line, TrafficLogRecord& record);
// The time of an access-log line, "dd/Mon/yyyy:hh:mm:ss +hhmm", as seconds
// since 1970; -1 when it does not convert.
int64_t ZtAccessLogTime(const CQelString& text);

// The reply documents (type 52) of the two commands.
CQelString ZtTop30TrafficReply(const CQelXmlNode& command);
CQelString ZtTop50HttpTrafficReply(const CQelXmlNode& command);

// Reads an int argument as "%d" does: leading blanks, an optional sign, the
// digits up to the first other character; false (value untouched) when the
// text does not start with a number.
bool ZtGuiParseInt(const CQelString& text, int32_t& value);
// The same for a time value: the whole signed 64-bit number, so that a span
// after January 2038 reads as written (a value out of range clamps).
bool ZtGuiParseTime(const CQelString& text, int64_t& value);
