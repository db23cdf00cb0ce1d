#pragma once
// The output side that the three kinds of VPN link share: a fixed buffer of
// 71680 bytes and, behind it, an overflow of control records that did not
// fit. Data records are sent unforced and are dropped when they do not fit,
// or while the overflow holds anything (so they never overtake earlier
// records); control records are sent forced and wait in the overflow. The
// overflow is capped: a peer that stops reading while control records keep
// coming gets its link closed instead of growing the service's memory.
//
// Not locked: the link holds the VPN lock around every call, and lets it go
// around the socket send, sending from what Pending() shows and reporting
// the bytes with Sent().

#include <cstddef>
#include <cstdint>
#include <string>

#include "service/vpn/core/VpnRecord.h"

class CVpnLinkOutput {
public:
    // The most the overflow may hold before the link is closed.
    static constexpr size_t kOverflowMost = 4u << 20;

    enum EQueued {
        eQueued,       // appended to the buffer or the overflow
        eDropped,      // unforced and no room, or behind a waiting overflow
        eOverflowFull, // forced, but the overflow is at its cap: close the link
    };

    // Starts the buffer with the greeting a server link sends first.
    explicit CVpnLinkOutput(std::string_view greeting = {});

    // Queues one or more whole records back to back.
    EQueued Queue(const uint8_t* begin, const uint8_t* end, bool force);

    // The bytes to send next: the unsent part of the buffer, or once it is
    // all out, the front of the overflow.
    std::string_view Pending() const;
    // Takes n bytes of what Pending() showed as sent.
    void Sent(size_t n);
    // Moves the unsent part of the buffer to its start, when a drain ends
    // with output still waiting.
    void Compact();

    bool Empty() const { return m_Sent == m_Fill && m_Overflow.size() == m_OverflowSent; }
    // Everything waiting: the buffer's unsent part and the overflow.
    size_t Waiting() const { return (m_Fill - m_Sent) + (m_Overflow.size() - m_OverflowSent); }
    size_t OverflowSize() const { return m_Overflow.size() - m_OverflowSent; }

private:
    uint8_t m_Buffer[kVpnLinkBufferSize];
    size_t m_Fill = 0, m_Sent = 0;
    std::string m_Overflow;
    size_t m_OverflowSent = 0;
};

// Whether a range of records is a data or broadcast record that a link may
// divert to UDP or block: longer than 24 bytes and of kind eVpnData or
// eVpnBroadcast.
inline bool VpnIsDataRange(const uint8_t* begin, const uint8_t* end) {
    return end - begin > 24 && (begin[0] == eVpnData || begin[0] == eVpnBroadcast);
}
