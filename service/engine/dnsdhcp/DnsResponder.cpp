#include "service/engine/dnsdhcp/DnsResponder.h"

#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "foundation/core/QelIdn.h"
#include "foundation/core/QelWin32Locker.h"
#include "service/config/Config.h"
#include "service/config/EngineSwitches.h"
#include "service/engine/frame/Checksum.h"
#include "service/engine/dnsdhcp/DnsIdna.h"
#include "service/engine/dnsdhcp/DnsLog.h"
#include "service/engine/dnsdhcp/DnsName.h"
#include "service/records/base/EngineLog.h"
#include "service/engine/frame/MibII.h"
#include "service/engine/frame/PacketPool.h"
#include "service/engine/core/VpnNetwork.h"
#include "service/engine/driver/ZeltraneApi.h"

namespace {

IZeDnsDirectory* g_pDirectory = nullptr;

constexpr int32_t kMaxEntries = 10;
constexpr int32_t kTtl = 60;
constexpr int32_t kAnswerRoom = 65535 - 20 - 8;

enum : int32_t { eOwnAnswer = -1, eNoName = -2 };

// The calling thread's room for an answer (8 bytes of UDP header, then the
// message), made at its first answer; null when that allocation fails. A
// room of a whole datagram allocated for each query, and freed in the
// global lock's hold, made the allocator sweep its lists of small blocks at
// every free (blocks of 64 KB and more do so).
uint8_t* AnswerRoom() {
    thread_local std::unique_ptr<uint8_t[]> room;
    if (!room)
        room.reset(new (std::nothrow) uint8_t[size_t(8 + kAnswerRoom)]);
    return room.get();
}

// One question the responder answers.
struct Entry {
    CQelString m_Asked; // the name as the client wrote it: the answer's question and owner
    CQelString m_Name;  // the name looked up, in UTF-8
    uint16_t m_Type = 0;
    uint16_t m_Class = 0;
    uint32_t m_Ip = 0;
    int32_t m_Marker = eNoName; // or a user id answered with the user's logon addresses
    CQelString m_PtrName;
};

// The ASCII form of a name with Cyrillic letters; the name itself otherwise.
CQelString AsciiForm(const CQelString& name) {
    CQelString ascii;
    if (CountCyrillicUtf8(name, true) > 0 && QelIdnToAscii(name, ascii))
        return ascii;
    return name;
}

bool EndsWith(const CQelString& lower, std::string_view tail, CQelString* rest) {
    std::string_view s = lower.View();
    if (s.size() < tail.size() || s.substr(s.size() - tail.size()) != tail)
        return false;
    *rest = CQelString(s.data(), int32_t(s.size() - tail.size()));
    return true;
}

// The smallest id other than -1 of a user whose login is the text (lower case).
int32_t UserOfLogin(const CQelString& login) {
    if (!g_pConfig || login.Length() == 0)
        return -1;
    const CXmlNames& n = g_pConfig->Names();
    CQelXmlNode root = g_pConfig->GetDocument().GetRootElement();
    CQelXmlNode lists = root.IsNull() ? CQelXmlNode() : root.FindChild(n.UsersLists);
    int32_t best = -1;
    for (CQelXmlNode u = lists.IsNull() ? CQelXmlNode() : lists.FindChild(n.User); !u.IsNull();
         u = u.NextWithSameName()) {
        if (u.GetAttribute(n.User_Login).ToLower(65001) != login)
            continue;
        int32_t id = -1;
        if (sscanf(u.GetAttribute(n.User_Id).Terminated().CStr(), "%d", &id) != 1 || id == -1)
            continue;
        if (best == -1 || id < best)
            best = id;
    }
    return best;
}

// d.c.b.a.in-addr.arpa: the address a.b.c.d; false for any other name.
bool ReverseAddress(const CQelString& lower, uint32_t* ip) {
    CQelString rest;
    if (!EndsWith(lower, ".in-addr.arpa", &rest))
        return false;
    std::string s(rest.View());
    uint32_t part[4];
    int used = 0;
    if (sscanf(s.c_str(), "%u.%u.%u.%u%n", &part[3], &part[2], &part[1], &part[0], &used) != 4 ||
        size_t(used) != s.size())
        return false;
    for (uint32_t p : part)
        if (p > 255)
            return false;
    for (char c : s)
        if (c != '.' && (c < '0' || c > '9'))
            return false;
    *ip = part[0] << 24 | part[1] << 16 | part[2] << 8 | part[3];
    return true;
}

bool InVpnRange(uint32_t ip) {
    return ip >= g_VpnFirstIp && ip <= g_VpnLastIp;
}

// The entry for a question, false when the responder leaves it alone.
bool Classify(Entry& e) {
    if (e.m_Class != 1)
        return false;
    CQelString lower = e.m_Name.ToLower(65001), rest;
    if (e.m_Type == 1) {
        if (EndsWith(lower, ".vpn", &rest)) {
            int32_t peer = -1;
            if (g_pDirectory && g_pDirectory->FindVpnPeer(rest, &peer) &&
                g_pDirectory->VpnPeerAddress(peer, &e.m_Ip))
                e.m_Marker = eOwnAnswer;
            return true;
        }
        if (EndsWith(lower, ".l", &rest)) {
            int32_t id = UserOfLogin(rest);
            e.m_Marker = id >= 0 ? id : eNoName;
            return true;
        }
        return false;
    }
    uint32_t ip = 0;
    if (e.m_Type != 12 || !ReverseAddress(lower, &ip))
        return false;
    if (!InVpnRange(ip) || g_VpnAdapterNumber < 0) {
        int32_t user = g_pDirectory ? g_pDirectory->LogonUserOf(ip) : -1;
        if (user < 0)
            return false;
        e.m_Marker = user;
        e.m_PtrName = AsciiForm(CQelString::Format("%S.l", GetUserName(user).ToLower(65001)));
        return true;
    }
    e.m_Marker = eOwnAnswer;
    CQelString peer;
    if (g_pDirectory && g_pDirectory->VpnPeerNameAt(ip, &peer))
        e.m_PtrName = AsciiForm(CQelString::Format("%S.vpn", peer.ToLower(65001)));
    else
        e.m_PtrName = "unknown.vpn";
    return true;
}

// Writes the answer message; false when it does not fit.
class CAnswerWriter {
public:
    CAnswerWriter(uint8_t* out, int32_t room) : m_Out(out), m_Room(room) {}

    bool Header(const uint8_t* query) {
        if (m_Room < 12)
            return false;
        memcpy(m_Out, query, 2);
        memset(m_Out + 2, 0, 10);
        ZtPut16(m_Out + 2, 0x8180);
        m_Length = 12;
        return true;
    }
    void SetFlags(uint16_t flags) { ZtPut16(m_Out + 2, flags); }
    void Count(int32_t section) {
        ZtPut16(m_Out + 4 + 2 * section, uint16_t(ZeDnsCount(m_Out, section) + 1));
    }
    bool Name(const CQelString& name) {
        int32_t n = DnsNameEncode(m_Out + m_Length, m_Room - m_Length, m_Out, name, m_Table);
        if (n < 0)
            return false;
        m_Length += n;
        return true;
    }
    bool U16(uint16_t v) {
        if (m_Room - m_Length < 2)
            return false;
        ZtPut16(m_Out + m_Length, v);
        m_Length += 2;
        return true;
    }
    bool U32(uint32_t v) {
        if (m_Room - m_Length < 4)
            return false;
        ZtPut32(m_Out + m_Length, v);
        m_Length += 4;
        return true;
    }
    bool Question(const Entry& e) {
        Count(0);
        return Name(e.m_Asked) && U16(e.m_Type) && U16(e.m_Class);
    }
    // A record of the section; its data written by data() after the length.
    template <class F> bool Record(int32_t section, const CQelString& owner, uint16_t type, F data) {
        Count(section);
        if (!Name(owner) || !U16(type) || !U16(1) || !U32(kTtl) || !U16(0))
            return false;
        int32_t lengthAt = m_Length - 2;
        if (!data())
            return false;
        ZtPut16(m_Out + lengthAt, uint16_t(m_Length - lengthAt - 2));
        return true;
    }
    bool A(int32_t section, const CQelString& owner, uint32_t ip) {
        return Record(section, owner, 1, [&] { return U32(ip); });
    }
    bool Target(int32_t section, const CQelString& owner, uint16_t type, const CQelString& target) {
        return Record(section, owner, type, [&] { return Name(target); });
    }
    int32_t Length() const { return m_Length; }

private:
    uint8_t* m_Out;
    int32_t m_Room;
    int32_t m_Length = 0;
    ZeDnsCompression m_Table;
};

bool WriteAnswer(CAnswerWriter& w, const uint8_t* query, const std::vector<Entry>& entries) {
    static const CQelString ns1 = AsciiForm("ns1.l"), ns2 = AsciiForm("ns2.l");
    static const CQelString hostmaster = AsciiForm("hostmaster.l");
    if (!w.Header(query))
        return false;
    for (const Entry& e : entries)
        if (!w.Question(e))
            return false;
    for (const Entry& e : entries) {
        if (e.m_Marker == eOwnAnswer) {
            bool ok = e.m_Type == 1
                          ? w.A(1, e.m_Asked, e.m_Ip)
                          : w.Target(1, e.m_Asked, 12, e.m_PtrName.Length() ? e.m_PtrName : "unknown.l");
            if (!ok)
                return false;
        } else if (e.m_Marker >= 0) {
            std::vector<uint32_t> ips;
            if (g_pDirectory)
                g_pDirectory->LogonAddressesOf(e.m_Marker, ips);
            for (uint32_t ip : ips) {
                if (ip == 0x7F000001)
                    continue;
                if (!(e.m_Type == 1 ? w.A(1, e.m_Asked, ip) : w.Target(1, e.m_Asked, 12, e.m_PtrName)))
                    return false;
            }
        }
    }
    bool anyKnown = false;
    for (const Entry& e : entries) {
        if (e.m_Marker == eNoName) {
            w.SetFlags(0x8183);
            bool ok = w.Record(2, e.m_Type == 12 ? "in-addr.arpa" : "l", 6, [&] {
                return w.Name(ns1) && w.Name(hostmaster) && w.U32(1) && w.U32(kTtl) && w.U32(kTtl) &&
                       w.U32(kTtl) && w.U32(kTtl);
            });
            if (!ok)
                return false;
        } else {
            anyKnown = true;
            if (!w.Target(2, e.m_Asked, 2, ns1) || !w.Target(2, e.m_Asked, 2, ns2))
                return false;
        }
    }
    if (anyKnown)
        for (const CQelString* server : {&ns1, &ns2})
            for (const auto& nic : g_MibII.m_NicList)
                if (nic->m_Ip != 0 && nic->m_Ip != 0x7F000001 && !w.A(3, *server, nic->m_Ip))
                    return false;
    return true;
}

} // namespace

void ZeSetDnsDirectory(IZeDnsDirectory* directory) {
    g_pDirectory = directory;
}

IZeDnsDirectory* ZeDnsDirectory() {
    return g_pDirectory;
}

bool DnsResponder(CZTIpPacket& packet, const CTcpHashKey& key, RuleMatchInfo& match) {
    if (match.Filter != CQelString("DNS"))
        return false;
    CZeltrane_Packet* first = packet.First();
    int32_t payload = packet.m_PayloadLength;
    if (!first || payload < 8 + 12)
        return false;
    std::vector<uint8_t> udp(static_cast<size_t>(payload));
    packet.CopyOut(udp.data(), 0, payload);
    int32_t udpLength = ZtGet16(udp.data() + 4);
    if (udpLength < 8 + 12 || udpLength > payload)
        return false;
    const uint8_t* query = udp.data() + 8;
    if (ZtGet16(query + 2) != 0x0100)
        return false;
    ZeDnsCursor c{query, udpLength - 8};
    std::vector<Entry> entries;
    // A query that the IDNA rewrite put into ASCII form is answered with the
    // names the client wrote.
    const uint16_t id = ZtGet16(query);
    const ZeIdnaNames* rewritten = ZeIdnaRewrittenNames(key, id);
    for (int32_t i = 0; i < ZeDnsCount(query, 0) && int32_t(entries.size()) < kMaxEntries; ++i) {
        Entry e;
        if (!c.Name(e.m_Name) || !c.U16(e.m_Type) || !c.U16(e.m_Class))
            return false;
        e.m_Asked = ZeIdnaClientForm(rewritten, e.m_Name);
        CQelString unicode;
        if (QelIdnToUnicode(e.m_Name, unicode))
            e.m_Name = unicode;
        if (Classify(e))
            entries.push_back(e);
    }
    if (entries.empty())
        return false;
    const bool wasRewritten = rewritten != nullptr; // the table may change while the lock is released
    // Not zeroed: the writer fills what it uses (the room is a whole datagram).
    uint8_t* answer = AnswerRoom();
    if (!answer)
        return false;
    CAnswerWriter w(answer + 8, kAnswerRoom);
    if (!WriteAnswer(w, query, entries))
        return false;

    DumpDns(packet, 0, 0, match.UserId);
    int32_t mtu = 1500;
    if (!ZeAdapterMtu(first->m_Header.m_Adapter, &mtu)) {
        ZeLog(1, "udp dns responser: can not find adapter.\n");
        return false;
    }
    uint8_t mac[6];
    memcpy(mac, first->m_Frame, 6);
    memcpy(first->m_Frame, first->m_Frame + 6, 6);
    memcpy(first->m_Frame + 6, mac, 6);
    first->m_Header.m_Status ^= ZT_PKT_UP;
    uint8_t ip[60];
    int32_t headerLength = (first->Ip()[0] & 0x0F) * 4;
    memcpy(ip, first->Ip(), size_t(headerLength));
    memcpy(ip + 12, first->Ip() + 16, 4);
    memcpy(ip + 16, first->Ip() + 12, 4);
    ZtPut16(answer, ZtGet16(udp.data() + 2));
    ZtPut16(answer + 2, ZtGet16(udp.data()));
    int32_t length = 8 + w.Length();
    FinishUdpChecksums(ip, answer, uint16_t(length));
    ZTPacketPool& pool = ZtThePacketPool();
    CZTIpPacket* built = MakeIpPacket(pool, *first, nullptr, ip, answer, mtu, length);
    if (!built)
        return false;
    DumpDns(*built, 0, 0, match.UserId);
    static const CQelString name("DnsResponder()");
    CQelWin32Locker lock(g_QelGlobalLock, name);
    lock.SetMode(true);
    lock.UnLock();
    if (built->First() && g_pZeltraneApi)
        built->PutAll(*g_pZeltraneApi, match.VpnBroadcastDup);
    lock.Lock(-1);
    pool.FreeIpPacket(built);
    if (wasRewritten)
        ZeIdnaForgetQuery(key, id); // answered here: no answer comes from the server
    return true;
}
