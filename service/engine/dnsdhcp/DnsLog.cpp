#include "service/engine/dnsdhcp/DnsLog.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/core/QelIp.h"
#include "foundation/core/QelKeyedHash.h"
#include "platform/Clock.h"
#include "service/engine/dnsdhcp/DnsName.h"
#include "service/records/base/EngineLog.h"
#include "service/engine/frame/PacketPool.h"

namespace {

IZeDnsLog* g_pDnsLog = nullptr;
// The name cache: address -> owner name and TTL of an A answer. The
// addresses come from outside (any DNS server's answers), so the maps hash
// them with the process's key and hold at most kMaxCachedNames; a full cache
// starts over.
constexpr size_t kMaxCachedNames = 65536;
std::unordered_map<uint32_t, CQelString, QelKeyedHasher<uint32_t>> g_DnsNames;
std::unordered_map<uint32_t, uint32_t, QelKeyedHasher<uint32_t>> g_DnsTtls;

const char* const kSectionNames[4] = {"Query", "Answer", "Name Server", "Authorization Record"};

enum EParse { eParsed, eNotFullyProcessed, eParseError };

// The message's text for the details log, built by appending (a message may
// have many records, and every query the responder answers is logged
// twice); below the details level nothing is appended, since the text is
// not written.
struct CDumpText {
    bool m_bOn = ZeLogOn(3);
    std::string m_Text;
    CDumpText& operator+=(std::string_view piece) {
        if (m_bOn)
            m_Text.append(piece);
        return *this;
    }
    CDumpText& operator+=(char c) {
        if (m_bOn)
            m_Text += c;
        return *this;
    }
};

void Append(CDumpText& text, const CQelString& piece) {
    text += std::string_view(piece.CStr(), size_t(piece.Length()));
}

void AppendIp(CDumpText& text, uint32_t ip) {
    char b[kQelIpTextSize];
    text += QelIpToString(b, ip);
}

void AppendIp(std::string& text, uint32_t ip) {
    char b[kQelIpTextSize];
    text += QelIpToString(b, ip);
}

void AppendHex(CDumpText& text, const char* layout, int32_t a, int32_t b) {
    if (!text.m_bOn)
        return;
    char buffer[64];
    snprintf(buffer, sizeof buffer, layout, a, b);
    text += buffer;
}

// The record data of a class 1 record; false on a malformed name.
bool DescribeData(ZeDnsCursor& c, uint16_t type, int32_t dataLength, uint32_t ttl, bool question,
                  uint16_t flags, ZeDnsLogRow& row, CDumpText& text, bool& fully) {
    const uint8_t* m = c.m_Message;
    int32_t start = c.m_Pos, end = c.m_Pos + dataLength;
    ZeDnsCursor data{m, end, start};
    auto target = [&](CQelString& name) { return data.Name(name); };
    std::string addresses;
    switch (type) {
    case 1: // A
        for (int32_t i = 0; start + 4 * (i + 1) <= end; ++i) {
            uint32_t ip = ZtGet32(m + start + 4 * i);
            text += i == 0 ? " Ip = " : ", ";
            AppendIp(text, ip);
            if (i > 0)
                addresses += ", ";
            AppendIp(addresses, ip);
            if (i == 0) {
                if (g_DnsNames.size() >= kMaxCachedNames && !g_DnsNames.count(ip)) {
                    g_DnsNames.clear();
                    g_DnsTtls.clear();
                }
                g_DnsNames[ip] = row.m_Name;
                g_DnsTtls[ip] = ttl;
            }
            if (i < 4)
                row.m_Ips[i] = ip;
        }
        if (!addresses.empty())
            row.m_Name2 = CQelString(addresses.data(), int32_t(addresses.size()));
        row.m_Kind = question ? (flags == 0x0100 ? 0 : -1) : 3;
        return true;
    case 2: // NS
        if (question) {
            row.m_Kind = flags == 0x0100 ? 0 : -1;
            return true;
        }
        if (!target(row.m_Name2))
            return false;
        text += ", Server = ";
        Append(text, row.m_Name2);
        row.m_Kind = 2;
        return true;
    case 5: // CNAME
    case 6: // SOA
        if (question)
            break;
        if (dataLength > 0) {
            if (!target(row.m_Name2))
                return false;
            if (type == 5) {
                text += ", alias ";
                Append(text, row.m_Name2);
            } else {
                if (!target(row.m_Name3))
                    return false;
                text += ", server = ";
                Append(text, row.m_Name2);
                text += ", root server = ";
                Append(text, row.m_Name3);
            }
        }
        row.m_Kind = type == 5 ? 4 : 5;
        return true;
    case 12: // PTR
        if (question) {
            row.m_Kind = 0;
            return true;
        }
        if (dataLength > 0) {
            if (!target(row.m_Name2))
                return false;
            text += ", is ";
            Append(text, row.m_Name2);
        }
        row.m_Kind = 1;
        return true;
    default:
        break;
    }
    AppendHex(text, ", RRField: Type = %04X, Class = %04X", int32_t(type), 1);
    row.m_Kind = 6;
    fully = false;
    return true;
}

EParse Parse(const uint8_t* m, int32_t n, const ZeDnsLogRow& base, CDumpText& text) {
    if (n < 12) {
        text += "DNS message shorter than its header";
        return eParseError;
    }
    uint16_t id = ZtGet16(m), flags = ZtGet16(m + 2);
    text += flags == 0x0100 ? "DNS request: " : "DNS responce: ";
    AppendHex(text, "Id = %04X, code = %04x", int32_t(id), int32_t(flags));
    ZeDnsCursor c{m, n};
    bool fully = true, accepted = false;
    for (int32_t section = 0; section < 4; ++section) {
        for (int32_t i = 0; i < ZeDnsCount(m, section); ++i) {
            text += '\n';
            text += kSectionNames[section];
            text += '[';
            if (text.m_bOn)
                text += std::to_string(i + 1);
            text += "] ";
            ZeDnsLogRow row = base;
            row.m_Id = id;
            row.m_Flags = flags;
            row.m_Section = section;
            row.m_Number = i;
            if (!c.Name(row.m_Name))
                return eParseError;
            text += "Name = ";
            Append(text, row.m_Name);
            uint16_t type = 0, klass = 0, length = 0;
            uint32_t ttl = 0;
            if (!c.U16(type) || !c.U16(klass))
                return eParseError;
            if (section > 0 && (!c.U32(ttl) || !c.U16(length) || !c.Left(length)))
                return eParseError;
            row.m_Type = type;
            row.m_Class = klass;
            if (klass == 1) {
                if (!DescribeData(c, type, length, ttl, section == 0, flags, row, text, fully))
                    return eParseError;
            } else {
                AppendHex(text, "RRField: Type = %04X, Class = %04X", int32_t(type), int32_t(klass));
                row.m_Kind = 6;
                fully = false;
            }
            c.m_Pos += length;
            if (accepted)
                row.m_Time = -1;
            if (g_pDnsLog && g_pDnsLog->AddRec(row))
                accepted = true;
        }
    }
    return fully ? eParsed : eNotFullyProcessed;
}

} // namespace

void ZeSetDnsLog(IZeDnsLog* log) {
    g_pDnsLog = log;
}

void DumpDns(const CZTIpPacket& packet, uint32_t clientIp, uint32_t serverIp, int32_t userId) {
    const CZeltrane_Packet* first = packet.First();
    if (!first)
        return;
    int32_t payload = packet.m_PayloadLength;
    if (payload < 8)
        return;
    std::vector<uint8_t> udp(static_cast<size_t>(payload));
    packet.CopyOut(udp.data(), 0, payload);
    int32_t udpLength = ZtGet16(udp.data() + 4);
    if (payload < udpLength) {
        ZeLog(0, "DumpDns: len > a.m_End: %d > %d", udpLength, payload);
        return;
    }
    const uint8_t* ip = first->Ip();
    uint32_t src = ZtGet32(ip + 12), dst = ZtGet32(ip + 16);
    ZeDnsLogRow base;
    base.m_Time = PlatformTimeNow();
    base.m_UserId = userId;
    base.m_ClientIp = clientIp ? clientIp : src;
    base.m_ServerIp = serverIp ? serverIp : dst;
    CDumpText text;
    EParse r = Parse(udp.data() + 8, udpLength - 8, base, text);
    const char* way = first->IsUp() ? "recv" : "send";
    ZeLog(3, "::::udp %s %s\n%s\n", way,
          CQelString::Format("%I:%d --> %I:%d, pktlen:%d, hdrlen:%d, %: --> %:", src,
                             int32_t(ZtGet16(udp.data())), dst, int32_t(ZtGet16(udp.data() + 2)), payload,
                             udpLength, first->m_Frame + 6, first->m_Frame)
              .CStr(),
          text.m_Text.c_str());
    if (r == eParseError)
        ZeLog(1, "Error parsing DNS packet\n");
    if (r != eParsed)
        ZeLog(0, "udp %s packet was not fully processed\n", way);
}

bool ZeDnsCachedName(uint32_t ip, CQelString* name, uint32_t* ttl) {
    auto it = g_DnsNames.find(ip);
    if (it == g_DnsNames.end())
        return false;
    if (name)
        *name = it->second;
    if (ttl)
        *ttl = g_DnsTtls[ip];
    return true;
}

void ZeDnsClearCache() {
    g_DnsNames.clear();
    g_DnsTtls.clear();
}
