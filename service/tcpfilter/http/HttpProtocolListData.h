#pragma once
// CHttpProtocolListData: the service's HTTP log list, one row per request
// the HTTP filter has seen (and one for the extra request of forced NTLM
// authentication), which the GUI link streams to the GUI: new rows, and the
// identifiers of rows that changed since the last look. The list keeps the
// newest kMaxRows rows and at most kMaxUpdates queued identifiers, so a
// GUI that does not read costs bounded memory.
//
// HttpRequestRecord: one row. UpdateRec copies the fields a mask names:
// 0x1 status, 0x2 cache state, 0x4 both saved-byte counts (set), 0x8 the
// byte count (set), 0x10 only the flag (the response was stored), 0x20 the
// reason for not storing, 0x40 the content or object length, 0x80 the
// status of the cached reply, 0x100 the decision reason word, 0x200 both
// saved-byte counts (added; flag 0x4), 0x400 the byte count (added; flag
// 0x8), 0x1000 the version text, 0x2000 the age, 0x4000 the method text;
// the mask's bits join the row's flag word.

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "foundation/core/QelString.h"

struct HttpRequestRecord {
    int64_t m_Time = 0;
    CQelString m_Method, m_Url, m_Version, m_Host;
    uint32_t m_ClientIp = 0;
    int32_t m_ClientPort = 0;
    int32_t m_UserId = -1;
    uint32_t m_ServerIp = 0;
    int32_t m_ServerPort = 0;
    int32_t m_Status = -1;
    int32_t m_CacheState = -1;
    uint32_t m_Reason = 0;
    int32_t m_CachedStatus = -1;
    int32_t m_NotStoredReason = 0;
    int32_t m_Age = -1;
    int64_t m_Saved[2] = {0, 0};
    int64_t m_Bytes = 0;
    int64_t m_Length = 0;
    CQelString m_UserName;
    uint32_t m_Flags = 0; // the masks of the updates it received

    // Now as the time; texts empty; status, cache state, cached status and
    // age -1; reasons, counts and length 0.
    void Init();
};

class CHttpProtocolListData {
public:
    static constexpr int32_t kMaxRows = 10000;
    static constexpr int32_t kMaxUpdates = 20000;
    static constexpr uint32_t kUpdateSpacingMs = 4000;

    // Adds a row; answers its identifier (from 1 on).
    int32_t AddRec(const HttpRequestRecord& record, uint32_t tick);
    // Copies the masked fields into the row; 0 done, -1 dropped by the
    // update limit, -2 unknown row or empty mask.
    int32_t UpdateRec(int32_t id, const HttpRequestRecord& record, uint32_t mask, uint32_t tick);
    bool GetRec(int32_t id, HttpRequestRecord* out);
    // Rows added and identifiers of rows updated since the last call.
    void TakeChanges(std::vector<int32_t>* added, std::vector<int32_t>* updated);
    // With the limit on, a row's update less than 4000 ms after its last
    // accepted one is dropped whole.
    void SetUpdateLimit(bool on);

private:
    struct Row {
        HttpRequestRecord m_Record;
        uint32_t m_LastUpdate = 0;
        bool m_bUpdated = false;
    };
    Row* Find(int32_t id);

    std::mutex m_Lock;
    std::deque<Row> m_Rows;
    int32_t m_FirstId = 1; // the identifier of m_Rows.front()
    std::vector<int32_t> m_Added, m_Updated;
    bool m_bLimit = false;
};

// The service's one HTTP log list.
CHttpProtocolListData& ZtHttpLog();
