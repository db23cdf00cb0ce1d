#include "service/engine/dnsdhcp/DnsIdna.h"

#include <iterator>
#include <list>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/core/QelIdn.h"
#include "foundation/core/QelStringEdit.h"
#include "platform/Clock.h"
#include "service/config/Config.h"
#include "service/engine/frame/Checksum.h"
#include "service/records/conn/ConnTables.h"
#include "service/engine/dnsdhcp/DnsLog.h"
#include "service/engine/dnsdhcp/DnsName.h"
#include "service/records/base/EngineLog.h"
#include "service/engine/frame/PacketPool.h"
#include "service/engine/core/VpnNetwork.h"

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

constexpr uint32_t kQueryLifeMs = 30000; // an idle UDP connection lives as long
constexpr size_t kMaxQueries = 4096;

// A rewritten query: the client's key as it arrived and its DNS id.
struct CQueryId {
    CTcpHashKey m_Key;
    uint16_t m_Id = 0;
    bool operator==(const CQueryId&) const = default;
};
struct CQueryIdHash {
    size_t operator()(const CQueryId& q) const {
        uint64_t h = (uint64_t(q.m_Key.ip_a) << 32 | q.m_Key.ip_b) * 0x9E3779B97F4A7C15ull;
        h ^= (uint64_t(q.m_Key.port_a) << 32 | uint64_t(q.m_Key.port_b) << 16 | q.m_Id) *
             0xC2B2AE3D27D4EB4Full;
        return size_t(h ^ h >> 29);
    }
};

// The rewritten queries waiting for their answers, oldest first; the
// oldest go when the table is full, and every one after kQueryLifeMs.
class CRewrittenQueries {
public:
    void Remember(const CQueryId& id, ZeIdnaNames names) {
        uint32_t now = PlatformTickCount();
        Age(now);
        auto it = m_Queries.find(id);
        if (it != m_Queries.end()) {
            m_Order.splice(m_Order.end(), m_Order, it->second.m_Place);
        } else {
            if (m_Queries.size() >= kMaxQueries)
                Erase(m_Order.front());
            m_Order.push_back(id);
            it = m_Queries.emplace(id, Entry{}).first;
            it->second.m_Place = std::prev(m_Order.end());
        }
        it->second.m_Tick = now;
        it->second.m_Names = std::move(names);
    }
    const ZeIdnaNames* Find(const CQueryId& id) {
        if (m_Queries.empty())
            return nullptr;
        Age(PlatformTickCount());
        auto it = m_Queries.find(id);
        return it == m_Queries.end() ? nullptr : &it->second.m_Names;
    }
    void Erase(const CQueryId& id) {
        auto it = m_Queries.find(id);
        if (it == m_Queries.end())
            return;
        m_Order.erase(it->second.m_Place);
        m_Queries.erase(it);
    }
    size_t Count() const { return m_Queries.size(); }
    void Clear() {
        m_Queries.clear();
        m_Order.clear();
    }

private:
    struct Entry {
        uint32_t m_Tick = 0;
        ZeIdnaNames m_Names;
        std::list<CQueryId>::iterator m_Place;
    };
    void Age(uint32_t now) {
        while (!m_Order.empty()) {
            auto it = m_Queries.find(m_Order.front());
            if (uint32_t(now - it->second.m_Tick) <= kQueryLifeMs)
                break;
            Erase(m_Order.front());
        }
    }
    std::unordered_map<CQueryId, Entry, CQueryIdHash> m_Queries;
    std::list<CQueryId> m_Order;
};
CRewrittenQueries g_Rewritten;

// Rebuilds a DNS message with its names converted; false when it cannot be
// rebuilt (malformed, a record of a kind it cannot rewrite, no room). A
// query's names with Cyrillic letters are put into ASCII form, and each
// change is kept; an answer's names that one of the given changes made are
// given back in the client's form, and every other name stays as it is.
// Every name is written anew with a fresh compression table, so pointers
// land on the names they stand for however the lengths before them changed.
class CIdnaRebuild {
public:
    CIdnaRebuild(const uint8_t* message, int32_t length, uint8_t* out, int32_t room)
        : m_In{message, length}, m_Out(out), m_Room(room) {}

    // restore null: a query to put into ASCII form; else the answer to it.
    bool Run(const ZeIdnaNames* restore) {
        if (m_In.m_Length < 12 || m_Room < 12)
            return false;
        memcpy(m_Out, m_In.m_Message, 12);
        m_Length = 12;
        m_pRestore = restore;
        for (int32_t section = 0; section < 4; ++section)
            for (int32_t i = 0; i < ZeDnsCount(m_In.m_Message, section); ++i)
                if (!Record(section == 0))
                    return false;
        return true;
    }
    int32_t Length() const { return m_Length; }
    int32_t Replaced() const { return m_Count; }
    // The query's changes: ASCII form sent, the client's form.
    ZeIdnaNames& Changes() { return m_Changes; }

private:
    void Convert(CQelString& name) {
        if (m_pRestore) {
            CQelString client = ZeIdnaClientForm(m_pRestore, name);
            if (client.View() != name.View()) {
                name = client;
                ++m_Count;
            }
            return;
        }
        CQelString asked = name;
        if (!ConvertDnsNameIdna(name, +1, m_Count))
            return;
        for (const auto& change : m_Changes)
            if (change.first.View() == name.View() && change.second.View() == asked.View())
                return;
        m_Changes.emplace_back(name, asked);
    }
    bool Name(ZeDnsCursor& from) {
        CQelString name;
        if (!from.Name(name))
            return false;
        Convert(name);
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
    const ZeIdnaNames* m_pRestore = nullptr;
    int32_t m_Count = 0;
    ZeIdnaNames m_Changes;
    ZeDnsCompression m_Table;
};

bool IdnaWanted(const RuleMatchInfo& match) {
    if (match.Filter != CQelString("DNS") || match.FilterData.IsNull())
        return false;
    CQelString attribute = g_pConfig ? g_pConfig->Names().FilterData_DNSUseIDNAUtf8AutoConvertion
                                     : CQelString("DNSUseIDNAUtf8AutoConvertion");
    return match.FilterData.GetAttribute(attribute) == CQelString("true");
}

// The key with which the query that an answer (arrival key) answers came
// in: the other key of the UDP connection the answer belongs to; without
// one (no translation between them) the answer's key reversed.
CTcpHashKey QueryKeyOf(const CZeltrane_Packet& first, const CTcpHashKey& answer) {
    CConnHash& table = first.IsUp() ? g_hUdpRRedirs : g_hUdpSRedirs;
    CTcpHashData hit;
    if (table.Find(answer, &hit) == 0 && hit.p && (hit.b == 0 || hit.b == 1))
        return hit.Udp()->Key(1 - hit.b);
    return CTcpHashKey{answer.ip_b, answer.ip_a, answer.port_b, answer.port_a};
}

// Puts the rebuilt datagram (UDP header and message) in place of the
// packet's frames.
bool ReplaceDatagram(CZTIpPacket& packet, uint8_t* udp, int32_t length, const RuleMatchInfo& match) {
    ZeLog(0, "making IDNA substitutions. Source packet:\n");
    DumpDns(packet, 0, 0, match.UserId);
    CZeltrane_Packet* first = packet.First();
    uint8_t ip[60];
    int32_t headerLength = (first->Ip()[0] & 0x0F) * 4;
    memcpy(ip, first->Ip(), size_t(headerLength));
    FinishUdpChecksums(ip, udp, uint16_t(length));
    int32_t mtu = 1500;
    if (!ZeAdapterMtu(first->m_Header.m_Adapter, &mtu)) {
        ZeLog(1, "udp dns AutoConvertIDNA: can not find adapter.\n");
        return false;
    }
    ZTPacketPool& pool = ZtThePacketPool();
    CZTIpPacket* built = MakeIpPacket(pool, *first, nullptr, ip, udp, mtu, length);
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

} // namespace

const ZeIdnaNames* ZeIdnaRewrittenNames(const CTcpHashKey& queryKey, uint16_t id) {
    return g_Rewritten.Find(CQueryId{queryKey, id});
}

CQelString ZeIdnaClientForm(const ZeIdnaNames* names, const CQelString& name) {
    if (names)
        for (const auto& [sent, client] : *names)
            if (QelAsciiEqualNoCase(sent.View(), name.View()))
                return client;
    return name;
}

void ZeIdnaForgetQuery(const CTcpHashKey& queryKey, uint16_t id) {
    g_Rewritten.Erase(CQueryId{queryKey, id});
}

size_t ZeIdnaWaitingQueries() {
    return g_Rewritten.Count();
}

void ZeIdnaClearQueries() {
    g_Rewritten.Clear();
}

bool AutoConvertIDNA(CZTIpPacket& packet, const CTcpHashKey& key, RuleMatchInfo& match) {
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
    const uint8_t* message = in.data() + 8;
    const bool answer = (message[2] & 0x80) != 0;
    const uint16_t id = ZtGet16(message);
    // An answer is rewritten only when the query it answers was.
    CQueryId query{answer ? QueryKeyOf(*first, key) : key, id};
    const ZeIdnaNames* restore = nullptr;
    if (answer) {
        restore = g_Rewritten.Find(query);
        if (!restore)
            return false;
    }
    std::vector<uint8_t> out(65535 - 20);
    memcpy(out.data(), in.data(), 8);
    CIdnaRebuild rebuild(message, udpLength - 8, out.data() + 8, int32_t(out.size()) - 8);
    bool rebuilt = rebuild.Run(restore) && rebuild.Replaced() > 0;
    if (answer)
        g_Rewritten.Erase(query); // the client takes the first answer
    if (!rebuilt)
        return false;
    if (!ReplaceDatagram(packet, out.data(), 8 + rebuild.Length(), match))
        return false;
    if (!answer)
        g_Rewritten.Remember(query, std::move(rebuild.Changes()));
    return true;
}
