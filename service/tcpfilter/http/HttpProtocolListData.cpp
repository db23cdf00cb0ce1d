#include "service/tcpfilter/http/HttpProtocolListData.h"

#include "platform/Clock.h"

void HttpRequestRecord::Init() {
    *this = HttpRequestRecord();
    m_Time = PlatformTimeNow();
}

CHttpProtocolListData& ZtHttpLog() {
    static CHttpProtocolListData list;
    return list;
}

CHttpProtocolListData::Row* CHttpProtocolListData::Find(int32_t id) {
    if (id < m_FirstId || id - m_FirstId >= int32_t(m_Rows.size()))
        return nullptr;
    return &m_Rows[size_t(id - m_FirstId)];
}

int32_t CHttpProtocolListData::AddRec(const HttpRequestRecord& record, uint32_t tick) {
    std::lock_guard<std::mutex> hold(m_Lock);
    if (int32_t(m_Rows.size()) >= kMaxRows) {
        m_Rows.pop_front();
        m_FirstId++;
    }
    m_Rows.push_back(Row{record, tick - kUpdateSpacingMs, false}); // its first update always passes
    int32_t id = m_FirstId + int32_t(m_Rows.size()) - 1;
    if (int32_t(m_Added.size()) < kMaxUpdates)
        m_Added.push_back(id);
    return id;
}

int32_t CHttpProtocolListData::UpdateRec(int32_t id, const HttpRequestRecord& r, uint32_t mask,
                                         uint32_t tick) {
    std::lock_guard<std::mutex> hold(m_Lock);
    Row* row = Find(id);
    if (!row || mask == 0)
        return -2;
    if (m_bLimit && uint32_t(tick - row->m_LastUpdate) < kUpdateSpacingMs)
        return -1;
    HttpRequestRecord& d = row->m_Record;
    if (mask & 0x1)
        d.m_Status = r.m_Status;
    if (mask & 0x2)
        d.m_CacheState = r.m_CacheState;
    if (mask & 0x4) {
        d.m_Saved[0] = r.m_Saved[0];
        d.m_Saved[1] = r.m_Saved[1];
    }
    if (mask & 0x8)
        d.m_Bytes = r.m_Bytes;
    if (mask & 0x20)
        d.m_NotStoredReason = r.m_NotStoredReason;
    if (mask & 0x40)
        d.m_Length = r.m_Length;
    if (mask & 0x80)
        d.m_CachedStatus = r.m_CachedStatus;
    if (mask & 0x100)
        d.m_Reason = r.m_Reason;
    if (mask & 0x200) {
        d.m_Saved[0] += r.m_Saved[0];
        d.m_Saved[1] += r.m_Saved[1];
        d.m_Flags |= 0x4;
    }
    if (mask & 0x400) {
        d.m_Bytes += r.m_Bytes;
        d.m_Flags |= 0x8;
    }
    if (mask & 0x1000)
        d.m_Version = r.m_Version;
    if (mask & 0x2000)
        d.m_Age = r.m_Age;
    if (mask & 0x4000)
        d.m_Method = r.m_Method;
    d.m_Flags |= mask;
    row->m_LastUpdate = tick;
    if (!row->m_bUpdated && int32_t(m_Updated.size()) < kMaxUpdates) {
        row->m_bUpdated = true;
        m_Updated.push_back(id);
    }
    return 0;
}

bool CHttpProtocolListData::GetRec(int32_t id, HttpRequestRecord* out) {
    std::lock_guard<std::mutex> hold(m_Lock);
    Row* row = Find(id);
    if (!row)
        return false;
    *out = row->m_Record;
    return true;
}

void CHttpProtocolListData::TakeChanges(std::vector<int32_t>* added, std::vector<int32_t>* updated) {
    std::lock_guard<std::mutex> hold(m_Lock);
    added->swap(m_Added);
    updated->swap(m_Updated);
    m_Added.clear();
    m_Updated.clear();
    for (int32_t id : *updated)
        if (Row* row = Find(id))
            row->m_bUpdated = false;
}

void CHttpProtocolListData::SetUpdateLimit(bool on) {
    std::lock_guard<std::mutex> hold(m_Lock);
    m_bLimit = on;
}
