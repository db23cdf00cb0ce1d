#pragma once
// Login and logout notices of the primary server. The registry queues a
// 9-byte item (id, VPN address, logged in or out; host order) on the links
// when a user comes or goes; each link sends what it has queued as
// eVpnLoggedInUsers records, one series per user id it carries, sealed with
// that user's session key. An entry tells the receiver the user's id and
// address, the pair keys for talking to it, its name and its LAN ranges.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr size_t kVpnNoticeItemSize = 9;
inline constexpr size_t kVpnNoticeMostRanges = 31; // sent of a longer list
inline constexpr size_t kVpnNoticeBodyMost = 65535;

// Appends one item to a queue.
void VpnAppendNotice(std::string& queue, int32_t id, uint32_t ip, bool loggedIn);

struct SVpnNoticeItem {
    int32_t m_Id = 0;
    uint32_t m_Ip = 0;
    bool m_LoggedIn = false;
};
// The items of a queue, in order (a cut item at the end is left out).
std::vector<SVpnNoticeItem> VpnNoticeItems(const std::string& queue);

// What one entry says of a user.
struct SVpnNoticeEntry {
    int32_t m_Id = 0;
    uint32_t m_Ip = 0; // sent as 0 for a logout
    bool m_LoggedIn = false;
    uint8_t m_PairKey[32] = {};
    uint8_t m_NextPairKey[32] = {}; // sent only during a key rotation
    std::string m_Name;
    std::string m_Ranges; // 8-byte entries, first and last address, host order
    ~SVpnNoticeEntry();
};

// The bytes the entry takes in a record's body.
size_t VpnNoticeEntrySize(const SVpnNoticeEntry& entry, bool rotation);
// Appends the entry: id and address big-endian, the pair key (and during a
// rotation the next one; zeros for a logout), the name cut to 255 bytes
// with its length byte, the ranges (none for a logout, the first 31 of a
// longer list) with their length byte.
void VpnAppendNoticeEntry(std::vector<uint8_t>& body, const SVpnNoticeEntry& entry, bool rotation);
