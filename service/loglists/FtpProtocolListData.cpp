#include "service/loglists/FtpProtocolListData.h"

#include <vector>

#include "foundation/core/QelStringEdit.h"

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

// The daily file line around the user's name.
CQelString CFtpProtocolListData::FileLineBefore(const CData& row) {
    return CQelString::Format("%s %I ", ZtLogFileTime(row.time).CStr(), uint32_t(row.SourceIp));
}

CQelString CFtpProtocolListData::FileLineAfter(const CData& row) {
    const CQelString port = row.DestinPort == 21 ? CQelString() : CQelString::Format(":%d", row.DestinPort);
    return CQelString::Format(" [%d] %s %I%s %s\r\n", row.Id, row.Cmd.CStr(), uint32_t(row.DestinIp),
                              port.CStr(), WithoutLineEnd(row.Param).CStr());
}

CQelString CFtpProtocolListData::FileLine(const CData& row, const CQelString& userName) {
    if (!MakesFileLine(row.Cmd))
        return CQelString();
    return FileLineBefore(row) + userName + FileLineAfter(row);
}

void CFtpProtocolListData::AddRec(const CData& row) {
    {
        CHold hold(*this);
        if (!m_Limit.Accept())
            return;
    }
    // the daily file line before the list's hold, its user's name when it is written
    CQelString before, after;
    try {
        if (MakesFileLine(row.Cmd)) {
            before = FileLineBefore(row);
            after = FileLineAfter(row);
        }
    } catch (...) {
        // no line for the daily file
    }
    std::vector<CData> dropped; // let go after the hold
    bool post = false;
    {
        CHold hold(*this);
        BeginUpdate();
        try {
            if (after.Length() > 0)
                post = m_PendingFile.Append(std::move(before), row.Id, std::move(after));
            AddRow(row, false, &dropped);
        } catch (...) {
            // an allocation failure loses the row
        }
        EndUpdate();
    }
    if (post)
        ZtLogListHost().PostFileNotice();
    ZtLogListHost().NotifyAll(6, 0);
}

CQelString CFtpProtocolListData::TakeFileText() {
    std::vector<CZtPendingFileLines::CLine> lines;
    {
        CHold hold(*this);
        lines = m_PendingFile.TakeLines();
    }
    return CZtPendingFileLines::Text(lines);
}
