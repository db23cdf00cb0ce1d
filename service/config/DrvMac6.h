#pragma once
// CDrvMac6: an Ethernet MAC address as a table key. Equal when all six bytes
// are. A key-class table hashes it through Hash(): the first four bytes as a
// little-endian word XOR the last two as a little-endian 16-bit word,
// sign-extended. A plain table hashes its six bytes (rotate left by 7, XOR
// each byte), which the table does by itself for a record of this size.

#include <cstdint>
#include <cstring>

struct CDrvMac6 {
    uint8_t m_Mac[6] = {};

    uint32_t Hash() const {
        uint32_t word = uint32_t(m_Mac[0]) | uint32_t(m_Mac[1]) << 8 | uint32_t(m_Mac[2]) << 16 |
                        uint32_t(m_Mac[3]) << 24;
        int16_t last = int16_t(uint16_t(m_Mac[4] | m_Mac[5] << 8));
        return word ^ uint32_t(int32_t(last));
    }
    bool operator==(const CDrvMac6& o) const { return std::memcmp(m_Mac, o.m_Mac, 6) == 0; }
};
static_assert(sizeof(CDrvMac6) == 6);
