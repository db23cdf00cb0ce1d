#pragma once
// Fakes at the edges of the shaper conditions: a connection with its two
// links, byte counters and rate histories; the configuration's rule
// counters; a clock the test moves; and a log sink that keeps the lines.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/core/QelLogging.h"
#include "foundation/net/QelConnectionInTimeCharacteristics.h"
#include "foundation/net/QelTcpShaper.h"
#include "service/shaper/ZtShaperConnection.h"

class CFakeShaperConnection : public IZtShaperConnection, public CQelShaperClient {
public:
    CFakeShaperConnection() {
        const int32_t sizes[4] = {120, 120, 120, 183};
        m_History.Create(sizes, 0, 0);
    }
    int32_t GetShaperOrder() const override { return m_Order; }
    CQelTcpLLShaper* GetSendLink() override { return &m_Send; }
    CQelTcpLLShaper* GetRecvLink() override { return &m_Recv; }
    const CQelSocketRateHistory* GetRateHistory() const override { return &m_History; }
    void RestartSinceAttachedHistory() override {
        ++m_Restarts;
        m_History.Restart(true, m_Sent, m_Received);
    }
    // The UTF-16 forms are made once per text, as the filter base keeps them.
    CQelString GetUrlWide(bool lower) const override { return m_UrlForms.Get(m_Url, lower); }
    CQelString GetHostWide(bool lower) const override { return m_HostForms.Get(m_Host, lower); }
    int32_t GetUserId() const override { return m_UserId; }
    CZtShaperMatchState& GetMatchState() override { return m_Match; }
    void OnShaperAttach(CQelTcpShaper* node) override {
        ++m_Asked;
        if (m_OnAttach)
            m_OnAttach(node);
    }

    // One second of traffic: the byte counts grow and every history takes a sample.
    void Second(int64_t sent, int64_t received) {
        m_Sent += sent;
        m_Received += received;
        m_History.Update(m_Sent, m_Received);
    }

    struct SForms {
        CQelString Get(const CQelString& utf8, bool lower) const {
            if (!m_Made || utf8 != m_Source) {
                m_Source = utf8;
                m_Wide[0] = Wide(utf8, false);
                m_Wide[1] = Wide(utf8, true);
                m_Made = true;
            }
            return m_Wide[lower ? 1 : 0];
        }
        mutable bool m_Made = false;
        mutable CQelString m_Source, m_Wide[2];
    };

    static CQelString Wide(const CQelString& utf8, bool lower) {
        return CQelString::Utf8ToUnicode(lower ? utf8.ToLower(65001) : utf8, false);
    }

    int32_t m_Order = 1;
    CQelTcpLLShaper m_Send{this};
    CQelTcpLLShaper m_Recv{this};
    CQelSocketRateHistory m_History;
    int64_t m_Sent = 0, m_Received = 0;
    CQelString m_Url, m_Host;
    SForms m_UrlForms, m_HostForms;
    int32_t m_UserId = 0;
    CZtShaperMatchState m_Match;
    int32_t m_Restarts = 0;
    int32_t m_Asked = 0;
    std::function<void(CQelTcpShaper*)> m_OnAttach;
};

class CFakeRuleCounters : public IZtShaperRuleCounters {
public:
    bool GetRuleConnCounters(const CQelString& rule, int32_t* connections, int32_t*, uint32_t*,
                             int32_t* users) override {
        auto it = m_Rules.find(std::string(rule.View()));
        if (it == m_Rules.end())
            return false;
        *connections = it->second.first;
        *users = it->second.second;
        return true;
    }
    std::map<std::string, std::pair<int32_t, int32_t>> m_Rules; // connections, users
};

// The test's clock, in milliseconds.
inline uint32_t g_FakeTicks = 100000;
inline uint32_t FakeTicks() {
    return g_FakeTicks;
}

// Keeps every log line while it lives.
class CLogCapture {
public:
    CLogCapture() {
        Lines().clear();
        QelSetLogSink(&Sink);
    }
    ~CLogCapture() { QelSetLogSink(nullptr); }
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> s_Lines;
        return s_Lines;
    }

private:
    static int32_t Sink(CProtocolListData*, const CQelString& line) {
        Lines().emplace_back(line.View());
        return 0;
    }
};
