#pragma once
// CFtpProtocolListData: the FTP command log, one row per command the FTP
// filter logged (notice code 6). STOR, RETR and USER also make a line of
// the daily FTP log file, kept pending (its user's name asked when the main
// object takes the text to write it). SuppressLog takes at most one row per 4000 ms.

#include <cstdint>

#include "foundation/core/QelString.h"
#include "service/loglists/LogListHost.h"
#include "service/loglists/LogWindow.h"

struct CFtpLogRow {
    int64_t time = 0;
    CQelString Cmd, Param;
    int32_t SourceIp = 0, Id = -1, DestinIp = 0, DestinPort = 0;
};

class CFtpProtocolListData : public CZtLogWindow<CFtpLogRow> {
public:
    using CData = CFtpLogRow;
    void AddRec(const CData& row);
    // The daily file line of a row ("" for commands that make none).
    static CQelString FileLine(const CData& row, const CQelString& userName);
    static CQelString FileLineBefore(const CData& row);
    static CQelString FileLineAfter(const CData& row);
    // The pending daily file text with the users' names, emptied (the
    // global lock held, which the names need).
    CQelString TakeFileText();

private:
    CZtPendingFileLines m_PendingFile;
    CZtLogLimit m_Limit;
};
