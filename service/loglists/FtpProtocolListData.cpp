#include "service/loglists/FtpProtocolListData.h"

#include "foundation/core/QelStringEdit.h"
#include "foundation/core/QelWin32Locker.h"

namespace {
bool MakesFileLine(const CQelString& command) {
    for (const char* c : {"STOR", "RETR", "USER"})
        if (QelAsciiEqualNoCase(command.View(), c))
            return true;
    return false;
}

CQelString WithoutLineEnd(const CQelString& text) {
    std::string_view v = text.View();
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n'))
        v.remove_suffix(1);
    return CQelString(v.data(), int32_t(v.size()));
}
} // namespace

CQelString CFtpProtocolListData::FileLine(const CData& row, const CQelString& userName) {
    if (!MakesFileLine(row.Cmd))
        return CQelString();
    const CQelString port = row.DestinPort == 21 ? CQelString() : CQelString::Format(":%d", row.DestinPort);
    return CQelString::Format("%s %I %s [%d] %s %I%s %s\r\n", ZtLogFileTime(row.time).CStr(),
                              uint32_t(row.SourceIp), userName.CStr(), row.Id, row.Cmd.CStr(),
                              uint32_t(row.DestinIp), port.CStr(), WithoutLineEnd(row.Param).CStr());
}

void CFtpProtocolListData::AddRec(const CData& row) {
    CQelWin32Locker locker(g_QelGlobalLock, "CFtpProtocolListData::AddRec()");
    locker.Lock(-1);
    if (!m_Limit.Accept()) {
        locker.UnLock();
        return;
    }
    BeginUpdate();
    try {
        const CQelString line =
            MakesFileLine(row.Cmd) ? FileLine(row, ZtLogListHost().GetUserName(row.Id)) : CQelString();
        if (line.Length() > 0)
            ZtAppendPendingFileText(m_PendingFileText, line);
        AddRow(row);
    } catch (...) {
        // an allocation failure loses the row
    }
    EndUpdate();
    ZtLogListHost().NotifyAll(6, 0);
    locker.UnLock();
}

CQelString CFtpProtocolListData::TakeFileText() {
    CQelString text = m_PendingFileText;
    m_PendingFileText = CQelString();
    return text;
}
