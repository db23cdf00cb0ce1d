#include "service/loglists/HttpProtocolListData.h"

#include <algorithm>
#include <vector>

#include "foundation/core/QelStringEdit.h"
#include "foundation/core/QelWin32Locker.h"

CQelString CHttpProtocolListData::FileLine(const CData& row, const CQelString& userName) {
    return CQelString::Format("%s %I:%d %s [%d] %D %D %s %I:%d %s %s %s\r\n", ZtLogFileTime(row.time).CStr(),
                              row.SourceIp, row.SourcePort, userName.CStr(), row.Id, row.Size, row.SizeReq,
                              row.Method.CStr(), row.DestinIp, row.DestinPort, row.Host.CStr(),
                              row.Url.CStr(), row.Version.CStr());
}

int32_t CHttpProtocolListData::AddRec(const CData& row) {
    {
        CQelWin32Locker locker(g_QelGlobalLock, "CHttpProtocolListData::AddRec()");
        locker.Lock(-1);
        const bool take = m_Limit.Accept();
        locker.UnLock();
        if (!take)
            return -1;
    }
    const int32_t number = AddRecOrig(row);
    CQelWin32Locker locker(g_QelGlobalLock, "CHttpProtocolListData::AddRec()");
    locker.Lock(-1);
    Age(-2);
    locker.UnLock();
    return number;
}

int32_t CHttpProtocolListData::UpdateRec(int32_t number, const CData& update, int32_t flags, uint32_t tick) {
    CQelWin32Locker locker(g_QelGlobalLock, "CHttpProtocolListData::AddRec()");
    locker.Lock(-1);
    if (!m_Limit.Accept()) {
        locker.UnLock();
        return -1;
    }
    const bool merged = UpdateRecOrig(number, update, flags);
    if (merged) {
        if (int64_t* t = m_InProgress.Lookup(number))
            *t = tick;
        else
            m_InProgress.Add(number, tick);
    }
    locker.UnLock();
    return merged ? 1 : 0;
}

int32_t CHttpProtocolListData::AddRecOrig(const CData& row) {
    CQelWin32Locker locker(g_QelGlobalLock, "CHttpProtocolListData::AddRecOrig()");
    locker.Lock(-1);
    int32_t number = -1;
    BeginUpdate();
    try {
        ZtAppendPendingFileText(m_PendingFileText, FileLine(row, ZtLogListHost().GetUserName(row.Id)));
        // the oldest row stays past the window while it is in progress
        number = AddRow(row, GetRowCount() >= kCapacity && InProgress(First()));
    } catch (...) {
        // an allocation failure loses the row
    }
    EndUpdate();
    ZtLogListHost().NotifyAll(7, 0);
    locker.UnLock();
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
    CQelWin32Locker locker(g_QelGlobalLock, "CHttpProtocolListData::UpdateRecOrig()");
    locker.Lock(-1);
    BeginUpdate();
    bool result = false;
    if (InWindow(number) || InProgress(number)) {
        if (CData* row = Row(number); row && flags != 0) {
            Merge(*row, update, flags);
            result = true;
        }
    }
    EndUpdate();
    ZtLogListHost().NotifyAll(8, number);
    locker.UnLock();
    return result;
}

void CHttpProtocolListData::Forget(int32_t number) {
    m_InProgress.Remove(number);
    const int32_t offset = number - First();
    if (offset < 0 || offset > kCapacity)
        RemoveRow(number);
}

bool CHttpProtocolListData::Age(int32_t timeout) {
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
            Forget(number);
        if (int32_t(kept.size()) > kKept) {
            // the least recently updated go (lower numbers first among equal ages)
            const size_t drop = kept.size() - size_t(kKept);
            std::nth_element(kept.begin(), kept.begin() + ptrdiff_t(drop), kept.end());
            for (size_t i = 0; i < drop; i++)
                Forget(kept[i].second);
        }
        m_nKept = int32_t(m_InProgress.GetCount());
    } catch (...) {
        // no memory for the ordering: every entry leaves
        std::vector<int32_t> all;
        try {
            for (auto it = m_InProgress.Begin(); it.IsValid(); ++it)
                all.push_back(it.Key());
            for (int32_t number : all)
                Forget(number);
        } catch (...) {
        }
        m_InProgress.RemoveAll();
        m_nKept = 0;
    }
    return m_nKept != before;
}

CQelString CHttpProtocolListData::TakeFileText() {
    CQelString text = m_PendingFileText;
    m_PendingFileText = CQelString();
    return text;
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
