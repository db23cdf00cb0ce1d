#include "service/vpn/core/VpnLinkOutput.h"

#include <cstring>

CVpnLinkOutput::CVpnLinkOutput(std::string_view greeting) {
    m_Fill = greeting.size() < sizeof m_Buffer ? greeting.size() : sizeof m_Buffer;
    if (m_Fill > 0)
        memcpy(m_Buffer, greeting.data(), m_Fill);
}

CVpnLinkOutput::EQueued CVpnLinkOutput::Queue(const uint8_t* begin, const uint8_t* end, bool force) {
    if (begin >= end)
        return eDropped;
    const size_t n = size_t(end - begin);
    // once records wait in the overflow, later ones go behind them or not at all
    const bool behind = OverflowSize() > 0;
    if (!behind && sizeof m_Buffer - m_Fill >= n) {
        memcpy(m_Buffer + m_Fill, begin, n);
        m_Fill += n;
        return eQueued;
    }
    if (!force)
        return eDropped;
    if (OverflowSize() + n > kOverflowMost)
        return eOverflowFull;
    if (m_OverflowSent > 0 && m_OverflowSent >= m_Overflow.size() / 2) {
        m_Overflow.erase(0, m_OverflowSent);
        m_OverflowSent = 0;
    }
    m_Overflow.append(reinterpret_cast<const char*>(begin), n);
    return eQueued;
}

std::string_view CVpnLinkOutput::Pending() const {
    if (m_Sent < m_Fill)
        return std::string_view(reinterpret_cast<const char*>(m_Buffer) + m_Sent, m_Fill - m_Sent);
    return std::string_view(m_Overflow).substr(m_OverflowSent);
}

void CVpnLinkOutput::Sent(size_t n) {
    if (m_Sent < m_Fill) {
        m_Sent += n < m_Fill - m_Sent ? n : m_Fill - m_Sent;
        if (m_Sent == m_Fill)
            m_Sent = m_Fill = 0;
        return;
    }
    m_OverflowSent += n < OverflowSize() ? n : OverflowSize();
    if (m_OverflowSent == m_Overflow.size()) {
        m_Overflow.clear();
        m_Overflow.shrink_to_fit();
        m_OverflowSent = 0;
    }
}

void CVpnLinkOutput::Compact() {
    if (m_Sent == 0)
        return;
    memmove(m_Buffer, m_Buffer + m_Sent, m_Fill - m_Sent);
    m_Fill -= m_Sent;
    m_Sent = 0;
}
