#pragma once
// CHttpAccessLogEntry: one request's line of the access log, in the combined
// format of common web servers, written into daily files per journal below
// the program folder ("Logs\ApacheFormatted\<journal>\yyyy\mm\dd.txt"). The
// request side fills it, the response side adds the status and the body
// bytes, and the line is written once, when the request's queue entry goes.
// The file of the last line stays open under a process-wide lock, so a line
// costs one write, not an open and a close.

#include <cstdint>

#include "foundation/core/QelString.h"

class CHttpAccessLogEntry {
public:
    // Writes the line once, when it is pending and has a status above 0.
    void Write();
    // The line as it is written (without the time field filled for tests).
    CQelString FormatLine() const;
    // Closes the open log file (the next line opens it again).
    static void CloseFile();

    CQelString m_LogPath; // the journal's log folder; the file's path once written
    uint32_t m_ClientAddress = 0;
    CQelString m_LogUser;
    int64_t m_LogTime = 0;
    CQelString m_LogMethod;
    CQelString m_LogUrl;
    CQelString m_LogVersion;
    int32_t m_LogStatus = -1;
    int64_t m_LogBytes = 0;
    CQelString m_LogReferer;
    CQelString m_LogUserAgent;
    uint8_t m_bLogPending = 0;
};

// The request target made absolute for the log: kept when it starts with
// "http://", "ftp://" or "https://" (any case); else "http://" + host, then
// "/" unless the target starts with one, then the target.
CQelString ZtAbsoluteLogUrl(const CQelString& url, const CQelString& host);
