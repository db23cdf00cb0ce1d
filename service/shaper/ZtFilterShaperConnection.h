#pragma once
// CZtFilterShaperConnection<Filter>: IZtShaperConnection over one side of a
// filtered connection, read from the members that the TCP filter base keeps
// (m_ShaperOrder, the socket's m_SendShaper, m_RecvShaper and m_History, the
// UTF-16 URL and host texts, the rule's user id in m_pInfo->m_Rule). A
// template, so that this folder needs no header of the filter base; the
// filter base holds one and wires its shaper hook to the condition pass:
//
//   CZtFilterShaperConnection<CZTTcpFilterBase> m_ShaperConnection{this};
//   void AttachHook(CQelTcpShaper* node) override { ApplyShapers(node); }
//   void ApplyShapers(CQelTcpShaper* node) override {
//       ApplyShaperConditions(m_ShaperConnection, node, g_pQelSocketsLibrary->ShaperThread());
//   }
//
// Everything is read on the shaper thread under the global lock, under which
// the filter base also replaces its URL and host texts.

#include <cstdint>

#include "foundation/core/QelString.h"
#include "service/shaper/ZtShaperConnection.h"

template <class Filter> class CZtFilterShaperConnection : public IZtShaperConnection {
public:
    explicit CZtFilterShaperConnection(Filter* filter) : m_pFilter(filter) {}

    int32_t GetShaperOrder() const override { return m_pFilter->m_ShaperOrder; }
    CQelTcpLLShaper* GetSendLink() override { return &m_pFilter->m_SendShaper; }
    CQelTcpLLShaper* GetRecvLink() override { return &m_pFilter->m_RecvShaper; }
    const CQelSocketRateHistory* GetRateHistory() const override { return &m_pFilter->m_History; }
    void RestartSinceAttachedHistory() override { m_pFilter->RestartRateHistory(true); }
    CQelString GetUrlWide(bool lowerCase) const override {
        return Unterminated(lowerCase ? m_pFilter->m_LowerWideUrl : m_pFilter->m_WideUrl);
    }
    CQelString GetHostWide(bool lowerCase) const override {
        return Unterminated(lowerCase ? m_pFilter->m_LowerWideHost : m_pFilter->m_WideHost);
    }
    int32_t GetUserId() const override { return m_pFilter->m_pInfo ? m_pFilter->m_pInfo->m_Rule.UserId : -1; }
    CZtShaperMatchState& GetMatchState() override { return m_Match; }
    int32_t SetConnectionSpeed(int32_t first, int32_t second, int32_t fixed) override {
        return m_pFilter->SetConnectionSpeed(first, second, fixed);
    }

    // The wide forms may carry a closing zero unit; the subject of a match
    // is the text without it.
    static CQelString Unterminated(const CQelString& wide) {
        int32_t n = wide.Length();
        if (n >= 2 && wide.CStr()[n - 1] == 0 && wide.CStr()[n - 2] == 0)
            return wide.MidShared(0, n - 2);
        return wide;
    }

private:
    Filter* m_pFilter;
    CZtShaperMatchState m_Match;
};
