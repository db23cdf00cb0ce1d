#pragma once
// A log-list host for tests: notices recorded, names from a table, the
// SuppressLog switch and both clocks set by the test. Installed for its life.

#include <map>
#include <utility>
#include <vector>

#include "service/loglists/LogListHost.h"

class CFakeLogListHost : public IZtLogListHost {
public:
    CFakeLogListHost() { ZtSetLogListHost(this); }
    ~CFakeLogListHost() override { ZtSetLogListHost(nullptr); }
    void NotifyAll(int32_t code, int32_t value) override { m_Notices.emplace_back(code, value); }
    CQelString GetUserName(int32_t id) override { return m_Names.count(id) ? m_Names[id] : CQelString(); }
    void PostFileNotice() override { m_nFileNotices++; }
    bool SuppressLog() override { return m_bSuppress; }
    uint32_t TickCount() override { return m_Tick; }
    int64_t TimeNow() override { return m_Time; }

    std::vector<std::pair<int32_t, int32_t>> m_Notices;
    std::map<int32_t, CQelString> m_Names;
    int32_t m_nFileNotices = 0;
    bool m_bSuppress = false;
    uint32_t m_Tick = 100000;
    int64_t m_Time = 1700000000;
};
