#include "service/tcpfilter/smtp/ZTSmtpFilter.h"

#include <algorithm>
#include <atomic>

#include "foundation/net/QelHostName.h"
#include "service/config/Config.h"
#include "service/config/TrString.h"

namespace {
std::atomic<bool> g_bSmtpRussianTexts{false};

// RemEscSmtpStr="yes" in the configuration's "Settings"; under the global lock.
bool RemovesEscapedLines() {
    if (!g_pConfig)
        return false;
    CQelXmlNode root = g_pConfig->GetDocument().GetRootElement();
    if (root.IsNull())
        return false;
    CQelXmlNode settings = root.FindChild(ConfigNames.Settings);
    return !settings.IsNull() && settings.GetAttribute(ConfigNames.Settings_RemEscSmtpStr) == ConfigNames.Yes;
}
} // namespace

bool SmtpUsesRussianTexts() {
    return CQelString(TrString("Language", "Smtp")) == "Russian";
}

void SetSmtpRussianTexts(bool russian) {
    g_bSmtpRussianTexts = russian;
}

CZTSmtpFilter::CZTSmtpFilter(CZtFilterSockThread* thread, uint32_t ip, int32_t port, CTcpConnInfo2* record)
    : Base(thread, ip, port, record) {
    CQelGlobalHold hold("CZTSmtpFilter::CZTSmtpFilter()");
    m_Dialogue.m_bRemoveEscaped = RemovesEscapedLines() ? 1 : 0;
    SmtpSender& s = m_Dialogue.m_Sender;
    s.m_ClientIp = record->m_Side[0].m_Key.ip_a;
    s.m_ClientPort = record->m_Side[0].m_Key.port_a;
    s.m_SourceIp = record->m_Side[1].m_Key.ip_a; // 0 until the server side connects
    s.m_bNat = record->m_Rule.NatSet != 0;
    s.m_UserId = record->m_Rule.UserId;
    m_Dialogue.m_bRussian = g_bSmtpRussianTexts;
    m_Dialogue.m_HostName = QelGetHostName();
    m_Dialogue.m_bFollowReplies = 1;
    // the server side's socket gets its local address after this object is made
    m_Dialogue.m_SourceOf = [record] {
        CQelGlobalHold source("CZTSmtpFilter::ProcessClientData()");
        return record->m_Side[1].m_Key.ip_a;
    };
}

CZTSmtpFilter::CZTSmtpFilter(CZTSmtpFilter* serverSide) : Base(serverSide) {
    m_Dialogue.m_bRemoveEscaped = serverSide->m_Dialogue.m_bRemoveEscaped;
}

bool CZTSmtpFilter::ProcessClientData() {
    int32_t& inLength = InputLength();
    CSmtpDialogue::Step step = m_Dialogue.Process(Input(), inLength, m_WBuf + m_WLen, kBufSize - m_WLen);
    if (step.m_Failure != CSmtpDialogue::eNone)
        End(CSmtpDialogue::FailureText(step.m_Failure));
    m_WLen += step.m_Written;
    if (step.m_Consumed > 0)
        Consume(step.m_Consumed);
    else if (step.m_Written > 0)
        SetFdMode(eWrite);
    return step.m_bProgress;
}

bool CZTSmtpFilter::ProcessServerData() {
    const int32_t n = std::min(InputLength(), kBufSize - m_WLen);
    if (n > 0 && m_pOtherSide && m_pOtherSide->m_Dialogue.OnServerReply(Input(), n))
        m_pOtherSide->SetFdMode(eWrite); // the content after DATA may go now
    return PassThrough();
}

int32_t CZTSmtpFilter::Notify_Error2() {
    return EndUnlessWatched("CZTSmtpFilter::Notify_Error()");
}
