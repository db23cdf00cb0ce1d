#pragma once
// The connection log line of one finished filtered connection: start and end
// in local time, the user, the rule's journal, the client-side and
// server-side addresses, the byte counts of both sides (unmeasured as 0) and
// the rule's filter, rule and protocol names, ended by CR LF.

#include <cstdint>

#include "foundation/core/QelString.h"
#include "service/engine/conn/TcpConnInfo2.h"

CQelString FormatTcpLogLine(const CTcpConnInfo2& record, const CQelString& userName, int64_t endTime);
