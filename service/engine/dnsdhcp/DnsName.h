#pragma once
// The DNS name codec of the engine's DNS paths: labels and compression
// pointers (two bytes whose top two bits are set, with 14 bits of offset from
// the start of the message), and a small cursor over a message that never
// reads past its end. The decoder allows 100 nested pointers and 1024 bytes
// of labels per name; the encoder compresses to earlier names anywhere a
// pointer reaches (the first 16 KiB), so a rebuilt message of any size keeps
// its pointers on the names they stood for.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "foundation/core/QelString.h"

// Remaining name -> its offset in the message being written.
using ZeDnsCompression = std::unordered_map<std::string, int32_t>;

// Appends the labels at pos (left bytes up to the end of the message) to the
// text, separated by "."; answers the bytes the name takes at pos (a pointer
// ends it and counts 2), or -1 when it is malformed (a label of more than 63
// bytes, the label types 0x40 and 0x80 included).
int32_t DnsNameDecode(const uint8_t* pos, int32_t left, const uint8_t* message, CQelString& text);
// Writes the name at out (room bytes), compressing to the table's earlier
// names and entering its own; answers the bytes written, or -1 when it does
// not fit or a label is empty or longer than 63 bytes.
int32_t DnsNameEncode(uint8_t* out, int32_t room, const uint8_t* message, const CQelString& text,
                      ZeDnsCompression& table);

// A read cursor over one DNS message.
struct ZeDnsCursor {
    const uint8_t* m_Message;
    int32_t m_Length;
    int32_t m_Pos = 12;

    bool Left(int32_t n) const { return n >= 0 && m_Length - m_Pos >= n; }
    bool Name(CQelString& text) {
        int32_t n = DnsNameDecode(m_Message + m_Pos, m_Length - m_Pos, m_Message, text);
        if (n < 0)
            return false;
        m_Pos += n;
        return true;
    }
    bool U16(uint16_t& v) {
        if (!Left(2))
            return false;
        v = uint16_t(m_Message[m_Pos] << 8 | m_Message[m_Pos + 1]);
        m_Pos += 2;
        return true;
    }
    bool U32(uint32_t& v) {
        if (!Left(4))
            return false;
        const uint8_t* p = m_Message + m_Pos;
        v = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        m_Pos += 4;
        return true;
    }
};

// The header's four counts: questions, answers, authority, additional.
inline uint16_t ZeDnsCount(const uint8_t* message, int32_t section) {
    return uint16_t(message[4 + 2 * section] << 8 | message[5 + 2 * section]);
}
