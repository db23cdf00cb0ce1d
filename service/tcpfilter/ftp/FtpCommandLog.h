#pragma once
// IZtFtpCommandLog: the service's FTP command log (streamed to the GUI and
// written to the daily FTP log), to which the FTP filter adds one row per
// logged command. The GUI link's log lists implement it and install it in
// the filter host; without one the rows are dropped.

#include <cstdint>

#include "foundation/core/QelString.h"

struct CFtpCommandRow {
    int64_t m_Time = 0; // seconds since 1970
    CQelString m_Command;
    CQelString m_Parameter; // empty for PASS
    uint32_t m_ClientIp = 0;
    int32_t m_UserId = -1;
    uint32_t m_ServerIp = 0;
    int32_t m_ServerPort = 0;
};

class IZtFtpCommandLog {
public:
    virtual ~IZtFtpCommandLog() = default;
    virtual void AddRec(const CFtpCommandRow& row) = 0;
};
