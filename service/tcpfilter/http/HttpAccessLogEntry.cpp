#include "service/tcpfilter/http/HttpAccessLogEntry.h"

#include <mutex>

#include "foundation/core/QelDateTime.h"
#include "foundation/core/QelFile.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

namespace {
struct CAccessLogFile {
    std::mutex m_Lock;
    CQelString m_Path;
    CQelFile m_File;
};

CAccessLogFile& LogFile() {
    static CAccessLogFile* file = new CAccessLogFile;
    return *file;
}

CQelString Dashed(const CQelString& s) {
    if (s.Length() == 0)
        return CQelString("-");
    CQelString out = s;
    out.Replace("\"", "%22");
    return out;
}
} // namespace

CQelString ZtAbsoluteLogUrl(const CQelString& url, const CQelString& host) {
    CQelString lower = url.Left(8).ToLower(1251);
    if (lower.Find("http://") == 0 || lower.Find("ftp://") == 0 || lower.Find("https://") == 0)
        return url;
    if (url.Length() > 0 && url[0] == '/')
        return CQelString("http://") + host + url;
    return CQelString("http://") + host + "/" + url;
}

CQelString CHttpAccessLogEntry::FormatLine() const {
    CQelString url = m_LogUrl;
    url.Replace("\"", "%22");
    return CQelString::Format("%I - %S [%S] \"%S %S %S\" %d %D \"%S\" \"%S\"\n", m_ClientAddress, m_LogUser,
                              QelFormatLogTime(m_LogTime), m_LogMethod, url, m_LogVersion, m_LogStatus,
                              m_LogBytes, Dashed(m_LogReferer), Dashed(m_LogUserAgent));
}

void CHttpAccessLogEntry::Write() {
    if (!m_bLogPending)
        return;
    m_bLogPending = 0;
    if (m_LogStatus <= 0)
        return;
    m_LogTime = PlatformTimeNow();
    CQelString day = QelFormatDateIso(m_LogTime); // "yyyy\mm\dd"
    m_LogPath = CQelString::Format("%S\\%S.txt", m_LogPath, day);
    CQelString line = FormatLine();
    CAccessLogFile& f = LogFile();
    std::lock_guard<std::mutex> hold(f.m_Lock);
    if (!f.m_File.IsOpen() || !(f.m_Path == m_LogPath)) {
        f.m_File.Close();
        CQelString full = CQelFile::CombinePath(m_LogPath, CQelString(PlatformProgramFolder().c_str()));
        f.m_File = CQelFile(full, "ACD|SrSw");
        f.m_Path = m_LogPath;
    }
    if (f.m_File.IsOpen())
        f.m_File.WriteString(line);
}

void CHttpAccessLogEntry::CloseFile() {
    CAccessLogFile& f = LogFile();
    std::lock_guard<std::mutex> hold(f.m_Lock);
    f.m_File.Close();
    f.m_Path.Empty();
}
