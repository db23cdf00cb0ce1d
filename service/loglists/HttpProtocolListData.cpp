#include "service/loglists/HttpProtocolListData.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "foundation/core/QelStringEdit.h"

CQelString CHttpProtocolListData::FileLineBefore(const CHttpLineFields& row) {
    return CQelString::Format("%s %I:%d ", ZtLogFileTime(row.time).CStr(), row.SourceIp, row.SourcePort);
}

CQelString CHttpProtocolListData::FileLineAfter(const CHttpLineFields& row) {
    return CQelString::Format(" [%d] %D %D %s %I:%d %s %s %s\r\n", row.Id, row.Size, row.SizeReq,
                              row.Method.CStr(), row.DestinIp, row.DestinPort, row.Host.CStr(),
                              row.Url.CStr(), row.Version.CStr());
}

CQelString CHttpProtocolListData::FileLine(const CData& row, const CQelString& userName) {
    return FileLineBefore(row) + userName + FileLineAfter(row);
}

int32_t CHttpProtocolListData::AddRec(const CData& row) {
    {
        CHold hold(*this);
        if (!m_Limit.Accept())
            return -1;
    }
    return Add(row, true);
}

int32_t CHttpProtocolListData::AddRecWithoutFileLine(const CData& row) {
    {
        CHold hold(*this);
        if (!m_Limit.Accept())
            return -1;
    }
    return Add(row, true, false);
}

int32_t CHttpProtocolListData::EndRequest(int32_t number, const CData& update, int32_t flags,
                                          const CHttpFileLine& line, uint32_t tick) {
    CQelString before, after;
    try {
        before = FileLineBefore(line);
        after = FileLineAfter(line);
    } catch (...) {
        // no line for the daily file
    }
    bool post = false, accepted = false, merged = false;
    {
        CHold hold(*this);
        try {
            if (after.Length() > 0)
                post = m_PendingFile.Append(std::move(before), line.Id, std::move(after));
        } catch (...) {
            // an allocation failure loses the line
        }
        accepted = m_Limit.Accept();
        if (accepted) {
            merged = MergeLocked(number, update, flags, &line);
            if (merged)
                InProgressFrom(number, tick);
        }
    }
    if (post)
        ZtLogListHost().PostFileNotice();
    if (!accepted)
        return -1;
    ZtLogListHost().NotifyAll(8, number);
    return merged ? 1 : 0;
}

int32_t CHttpProtocolListData::UpdateRec(int32_t number, const CData& update, int32_t flags, uint32_t tick) {
    bool merged = false;
    {
        CHold hold(*this);
        if (!m_Limit.Accept())
            return -1;
        merged = MergeLocked(number, update, flags);
        if (merged)
            InProgressFrom(number, tick);
    }
    ZtLogListHost().NotifyAll(8, number);
    return merged ? 1 : 0;
}

void CHttpProtocolListData::InProgressFrom(int32_t number, uint32_t tick) {
    if (int64_t* t = m_InProgress.Lookup(number))
        *t = tick;
    else
        m_InProgress.Add(number, tick);
    m_nInProgress.store(int32_t(m_InProgress.GetCount()), std::memory_order_relaxed);
}

int32_t CHttpProtocolListData::AddRecOrig(const CData& row) {
    return Add(row, false);
}

int32_t CHttpProtocolListData::Add(const CData& row, bool age, bool fileLine) {
    // the daily file line before the list's hold, its user's name when it is written
    CQelString before, after;
    try {
        if (fileLine) {
            before = FileLineBefore(row);
            after = FileLineAfter(row);
        }
    } catch (...) {
        // no line for the daily file
    }
    std::vector<CData> dropped; // let go after the hold
    int32_t number = -1;
    bool post = false;
    {
        CHold hold(*this);
        BeginUpdate();
        try {
            if (after.Length() > 0)
                post = m_PendingFile.Append(std::move(before), row.Id, std::move(after));
            // the oldest row stays past the window while it is in progress
            number = AddRow(row, GetRowCount() >= kCapacity && InProgress(First()), &dropped);
        } catch (...) {
            // an allocation failure loses the row
        }
        EndUpdate();
        if (age)
            AgeLocked(-2, &dropped);
    }
    if (post)
        ZtLogListHost().PostFileNotice();
    ZtLogListHost().NotifyAll(7, 0);
    return number;
}

namespace {
void Merge(CHttpLogRow& row, const CHttpLogRow& u, int32_t flags) {
    if (flags == -1) {
        const CQelString url = row.Url, authorization = row.Authorization;
        row = u;
        row.Url = url;
        row.Authorization = authorization;
        row.Flags |= flags;
        return;
    }
    if (flags & 0x1)
        row.StatusCode = u.StatusCode;
    if (flags & 0x2)
        row.CacheStatus = u.CacheStatus;
    if (flags & 0x4)
        row.EconomySend = u.EconomySend, row.EconomyRecv = u.EconomyRecv;
    if (flags & 0x8)
        row.ObjectLength = u.ObjectLength;
    if (flags & 0x20)
        row.SaveStatus = u.SaveStatus;
    if (flags & 0x40)
        row.ContentLength = u.ContentLength;
    if (flags & 0x80)
        row.NewStatusCode = u.NewStatusCode;
    if (flags & 0x100)
        row.CacheStatusEx = u.CacheStatusEx;
    if (flags & 0x200) {
        row.EconomySend += u.EconomySend, row.EconomyRecv += u.EconomyRecv;
        row.Flags |= 0x4;
    }
    if (flags & 0x400) {
        row.ObjectLength += u.ObjectLength;
        row.Flags |= 0x8;
    }
    if (flags & 0x1000)
        row.Version = u.Version;
    if (flags & 0x2000)
        row.Age = u.Age;
    if (flags & 0x4000)
        row.Method = u.Method;
    row.Flags |= flags;
}
} // namespace

bool CHttpProtocolListData::UpdateRecOrig(int32_t number, const CData& update, int32_t flags) {
    bool result = false;
    {
        CHold hold(*this);
        result = MergeLocked(number, update, flags);
    }
    ZtLogListHost().NotifyAll(8, number);
    return result;
}

bool CHttpProtocolListData::MergeLocked(int32_t number, const CData& update, int32_t flags,
                                        const CHttpFileLine* sizes) {
    BeginUpdate();
    bool result = false;
    if (InWindow(number) || InProgress(number)) {
        if (CData* row = Row(number); row && (flags != 0 || sizes)) {
            if (flags != 0)
                Merge(*row, update, flags);
            if (sizes) {
                row->SizeReq = sizes->SizeReq;
                row->Size = sizes->Size;
            }
            result = true;
        }
    }
    EndUpdate();
    return result;
}

void CHttpProtocolListData::Forget(int32_t number, std::vector<CData>* dropped) {
    m_InProgress.Remove(number);
    const int32_t offset = number - First();
    if (offset < 0 || offset > kCapacity)
        RemoveRow(number, dropped);
}

bool CHttpProtocolListData::Age(int32_t timeout) {
    std::vector<CData> dropped; // let go after the hold
    CHold hold(*this);
    return AgeLocked(timeout, &dropped);
}

bool CHttpProtocolListData::AgeLocked(int32_t timeout, std::vector<CData>* dropped) {
    if (timeout == -2) {
        if (int32_t(m_InProgress.GetCount()) < kKept)
            return false;
        timeout = kInProgressTimeoutMs;
    } else if (timeout == -1) {
        timeout = kInProgressTimeoutMs;
    }
    const uint32_t now = ZtLogListHost().TickCount();
    const int32_t before = m_nKept;
    try {
        std::vector<std::pair<uint64_t, int32_t>> kept; // (key, number)
        std::vector<int32_t> expired;
        for (auto it = m_InProgress.Begin(); it.IsValid(); ++it) {
            const int32_t age = int32_t(now - uint32_t(it.Value()));
            if (age >= timeout) {
                expired.push_back(it.Key());
                continue;
            }
            const uint64_t key =
                (uint64_t(0x7FFFFFFF - std::max(age, 0)) << 32) + uint32_t(it.Key() - First());
            kept.emplace_back(key, it.Key());
        }
        for (int32_t number : expired)
            Forget(number, dropped);
        if (int32_t(kept.size()) >= kKept) {
            // The least recently updated go (lower numbers first among equal
            // ages), down to the low mark: the next trim waits until as many
            // more rows are in progress, so adds between trims walk nothing.
            const size_t drop = kept.size() - size_t(kLowMark);
            std::nth_element(kept.begin(), kept.begin() + ptrdiff_t(drop), kept.end());
            for (size_t i = 0; i < drop; i++)
                Forget(kept[i].second, dropped);
        }
        m_nKept = int32_t(m_InProgress.GetCount());
        m_nInProgress.store(m_nKept, std::memory_order_relaxed);
    } catch (...) {
        // no memory for the ordering: every entry leaves
        std::vector<int32_t> all;
        try {
            for (auto it = m_InProgress.Begin(); it.IsValid(); ++it)
                all.push_back(it.Key());
            for (int32_t number : all)
                Forget(number, nullptr);
        } catch (...) {
        }
        m_InProgress.RemoveAll();
        m_nKept = 0;
        m_nInProgress.store(0, std::memory_order_relaxed);
    }
    return m_nKept != before;
}

CQelString CHttpProtocolListData::TakeFileText() {
    std::vector<CZtPendingFileLines::CLine> lines;
    {
        CHold hold(*this);
        lines = m_PendingFile.TakeLines();
    }
    return CZtPendingFileLines::Text(lines);
}

CQelString ZtHttpLogAuthorization(const CQelString& value) {
    std::string_view v = value.View();
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
        v.remove_prefix(1);
    const size_t blank = v.find_first_of(" \t");
    const std::string_view scheme = v.substr(0, blank);
    CQelString result(scheme.data(), int32_t(scheme.size()));
    if (blank == std::string_view::npos || !QelAsciiEqualNoCase(scheme, "Basic"))
        return result;
    std::string_view credentials = v.substr(blank);
    while (!credentials.empty() && (credentials.front() == ' ' || credentials.front() == '\t'))
        credentials.remove_prefix(1);
    bool ok = false;
    const CQelString decoded = CQelString(credentials.data(), int32_t(credentials.size())).FromBase64(&ok);
    if (!ok)
        return result;
    const std::string_view plain = decoded.View();
    const std::string_view user = plain.substr(0, plain.find(':'));
    result += " ";
    result += CQelString(user.data(), int32_t(user.size()));
    return result;
}
