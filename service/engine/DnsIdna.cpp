#include "service/engine/DnsIdna.h"

#include <vector>

#include "foundation/core/QelIdn.h"
#include "service/config/Config.h"
#include "service/engine/Checksum.h"
#include "service/engine/DnsLog.h"
#include "service/engine/DnsName.h"
#include "service/engine/EngineLog.h"
#include "service/engine/PacketPool.h"
#include "service/engine/VpnNetwork.h"

int32_t CountCyrillicUtf8(const CQelString& text, bool stopAtFirst) {
    std::string_view s = text.View();
    int32_t n = 0;
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        uint8_t a = uint8_t(s[i]), b = uint8_t(s[i + 1]);
        if ((b & 0xC0) != 0x80 || (a & 0xE0) != 0xC0)
            continue;
        uint32_t cp = uint32_t(a & 0x1F) << 6 | (b & 0x3F);
        if ((cp >= 0x0410 && cp <= 0x044F) || cp == 0x0401 || cp == 0x0451) {
            ++n;
            if (stopAtFirst)
                return 1;
        }
        ++i;
    }
    return n;
}

bool ConvertDnsNameIdna(CQelString& name, int32_t direction, int32_t& count) {
    CQelString converted;
    bool done = false;
    if (direction > 0)
        done = CountCyrillicUtf8(name, true) > 0 && QelIdnToAscii(name, converted);
    else if (direction < 0)
        done = QelIdnToUnicode(name, converted);
    if (!done)
        return false;
    name = converted;
    ++count;
    return true;
}

namespace {

// Rebuilds a DNS message with its names converted; false when it cannot be
// rebuilt (malformed, a record of a kind it cannot rewrite, no room).
class CIdnaRebuild {
public:
    CIdnaRebuild(const uint8_t* message, int32_t length, uint8_t* out, int32_t room)
        : m_In{message, length}, m_Out(out), m_Room(room) {}

    bool Run(int32_t direction) {
        if (m_In.m_Length < 12 || m_Room < 12)
            return false;
        memcpy(m_Out, m_In.m_Message, 12);
        m_Length = 12;
        m_Direction = direction;
        for (int32_t section = 0; section < 4; ++section)
            for (int32_t i = 0; i < ZeDnsCount(m_In.m_Message, section); ++i)
                if (!Record(section == 0))
                    return false;
        return true;
    }
    int32_t Length() const { return m_Length; }
    int32_t Replaced() const { return m_Count; }

private:
    bool Name(ZeDnsCursor& from) {
        CQelString name;
        if (!from.Name(name))
            return false;
        ConvertDnsNameIdna(name, m_Direction, m_Count);
        int32_t n = DnsNameEncode(m_Out + m_Length, m_Room - m_Length, m_Out, name, m_Table);
        if (n < 0)
            return false;
        m_Length += n;
        return true;
    }
    bool Copy(const uint8_t* from, int32_t n) {
        if (n < 0 || m_Room - m_Length < n)
            return false;
        memcpy(m_Out + m_Length, from, size_t(n));
        m_Length += n;
        return true;
    }
    bool Unknown(uint16_t type, uint16_t klass, int32_t length) {
        ZeLog(0, "unknown RRField: Type = %04X, Class = %04X, RdLen = %d\n", int32_t(type), int32_t(klass),
              length);
        return false;
    }
    bool Record(bool question) {
        if (!Name(m_In))
            return false;
        const uint8_t* fixed = m_In.m_Message + m_In.m_Pos;
        uint16_t type = 0, klass = 0, length = 0;
        uint32_t ttl = 0;
        if (!m_In.U16(type) || !m_In.U16(klass))
            return false;
        if (!question && (!m_In.U32(ttl) || !m_In.U16(length) || !m_In.Left(length)))
            return false;
        if (klass != 1)
            return Unknown(type, klass, length);
        if (question) {
            if (type != 1 && type != 12 && type != 2) // A, PTR and NS questions carry no data
                return Unknown(type, 1, 0);
            return Copy(fixed, 4);
        }
        if (!Copy(fixed, 8)) // type, class, TTL
            return false;
        int32_t lengthAt = m_Length;
        if (!Copy(fixed + 8, 2))
            return false;
        const uint8_t* data = m_In.m_Message + m_In.m_Pos;
        ZeDnsCursor d{m_In.m_Message, m_In.m_Pos + length, m_In.m_Pos};
        int32_t start = m_Length;
        switch (type) {
        case 1: // A
            if (!Copy(data, length))
                return false;
            break;
        case 2:  // NS
        case 5:  // CNAME
        case 12: // PTR
            if (!Name(d) || !Copy(d.m_Message + d.m_Pos, d.m_Length - d.m_Pos))
                return false;
            break;
        case 6: // SOA
            if (!Name(d) || !Name(d) || d.m_Length - d.m_Pos < 20 || !Copy(d.m_Message + d.m_Pos, 20))
                return false;
            break;
        default:
            return Unknown(type, 1, length);
        }
        ZtPut16(m_Out + lengthAt, uint16_t(m_Length - start));
        m_In.m_Pos += length;
        return true;
    }

    ZeDnsCursor m_In;
    uint8_t* m_Out;
    int32_t m_Room;
    int32_t m_Length = 0;
    int32_t m_Direction = 0;
    int32_t m_Count = 0;
    ZeDnsCompression m_Table;
};

bool IdnaWanted(const RuleMatchInfo& match) {
    if (match.Filter != CQelString("DNS") || match.FilterData.IsNull())
        return false;
    CQelString attribute = g_pConfig ? g_pConfig->Names().FilterData_DNSUseIDNAUtf8AutoConvertion
                                     : CQelString("DNSUseIDNAUtf8AutoConvertion");
    return match.FilterData.GetAttribute(attribute) == CQelString("true");
}

} // namespace

bool AutoConvertIDNA(CZTIpPacket& packet, const CTcpHashKey&, RuleMatchInfo& match) {
    if (!IdnaWanted(match))
        return false;
    CZeltrane_Packet* first = packet.First();
    int32_t payload = packet.m_PayloadLength;
    if (!first || payload < 8 + 12)
        return false;
    std::vector<uint8_t> in(static_cast<size_t>(payload));
    packet.CopyOut(in.data(), 0, payload);
    int32_t udpLength = std::min<int32_t>(ZtGet16(in.data() + 4), payload);
    if (udpLength < 8 + 12)
        return false;
    int32_t direction = (in[8 + 2] & 0x80) ? -1 : +1;
    std::vector<uint8_t> out(65535 - 20);
    memcpy(out.data(), in.data(), 8);
    CIdnaRebuild rebuild(in.data() + 8, udpLength - 8, out.data() + 8, int32_t(out.size()) - 8);
    if (!rebuild.Run(direction) || rebuild.Replaced() == 0)
        return false;
    ZeLog(0, "making IDNA substitutions. Source packet:\n");
    DumpDns(packet, 0, 0, match.UserId);
    uint8_t ip[60];
    int32_t headerLength = (first->Ip()[0] & 0x0F) * 4;
    memcpy(ip, first->Ip(), size_t(headerLength));
    int32_t newLength = 8 + rebuild.Length();
    FinishUdpChecksums(ip, out.data(), uint16_t(newLength));
    int32_t mtu = 1500;
    if (!ZeAdapterMtu(first->m_Header.m_Adapter, &mtu)) {
        ZeLog(1, "udp dns AutoConvertIDNA: can not find adapter.\n");
        return false;
    }
    ZTPacketPool& pool = ZtThePacketPool();
    CZTIpPacket* built = MakeIpPacket(pool, *first, nullptr, ip, out.data(), mtu, newLength);
    if (!built || !built->First()) {
        if (built)
            pool.FreeIpPacket(built);
        return false;
    }
    packet.Swap(*built);
    pool.FreeIpPacket(built);
    ZeLog(0, "IDNA related changes are produced. Result packet:\n");
    DumpDns(packet, 0, 0, match.UserId);
    return true;
}
