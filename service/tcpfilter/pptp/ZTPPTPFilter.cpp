#include "service/tcpfilter/pptp/ZTPPTPFilter.h"

#include "service/tcpfilter/pptp/PptpControl.h"

bool CZTPPTPFilter::Process(bool clientToServer) {
    char* in = Input();
    const int32_t count = InputLength();
    int32_t used = 0;
    try {
        while (used < count && m_WLen < kBufSize) {
            int32_t written = 0;
            int32_t n = PptpProcessControl(
                *m_pData, clientToServer, reinterpret_cast<const uint8_t*>(in + used), count - used,
                reinterpret_cast<uint8_t*>(m_WBuf + m_WLen), kBufSize - m_WLen, &written);
            m_WLen += written;
            if (n == 0)
                break;
            used += n;
        }
    } catch (const CQelString&) { // the refusal is logged already
        End("CZTPPTPFilter: control message refused");
    }
    if (used > 0)
        Consume(used);
    return used > 0;
}

int32_t CZTPPTPFilter::Notify_Error2() {
    return EndUnlessWatched("CZTPPTPFilter::Notify_Error()");
}
