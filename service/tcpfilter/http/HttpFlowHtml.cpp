// The filtered-HTML stages of the response side of CZtHttpFlow: a response
// to a request marked for filtering is collected whole instead of being
// written out (Out feeds it to the CZtHtmlResponse), and once it has ended
// its rewritten form goes out through m_PendingOut. Until then no further
// response head is taken and no cache reply goes out, so answers keep their
// order.

#include "service/tcpfilter/http/HttpFlow.h"

#include "foundation/net/QelSocket.h"

void CZtHttpFlow::StartHtml(CHttpRequestInfo* r, int32_t status) {
    if (m_HtmlFilterFlags != 0 || !(r->m_RequestFlags & CHttpRequestInfo::kFilterHtml))
        return;
    // interim answers, tunnels and answers without a body pass as they are
    if ((status >= 100 && status < 200) || status == 204 || status == 304)
        return;
    if (r->m_MethodUpper == "CONNECT" || r->m_MethodUpper == "HEAD")
        return;
    m_pHtml = std::make_unique<CZtHtmlResponse>(r->m_MethodUpper);
    m_HtmlFilterFlags = r->m_RequestFlags & ~(kHtmlComplete | kHtmlProduced);
}

bool CZtHttpFlow::HtmlOutputStage() {
    if (!(m_HtmlFilterFlags & kHtmlComplete))
        return false;
    if (!(m_HtmlFilterFlags & kHtmlProduced)) {
        std::string out;
        const char* why = "";
        if (!m_pHtml->Produce(m_Conn.m_Html, m_ServerContentLength == kUntilClose, out, &why)) {
            m_HtmlFilterFlags = 0;
            m_pHtml.reset();
            FlowClose(why);
        }
        m_HtmlFilterFlags |= kHtmlProduced;
        m_pHtml.reset();
        m_PendingOut.append(out);
        return true;
    }
    if (m_PendingOut.empty()) {
        m_HtmlFilterFlags = 0;
        if (m_pOtherSide)
            m_pOtherSide->FlowSetMode(eWrite);
        return true;
    }
    return false;
}
