// The engine's TCP reset: numbers, flags, addresses, checksums, direction and
// hardware addresses; and the fast-path record: learning, registration,
// withdrawal and the small driver calls.
#include "service/engine/tcp/TcpReset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "service/engine/frame/Checksum.h"
#include "service/engine/core/Cleaner.h"
#include "service/engine/core/Engine.h"
#include "service/engine/tcp/FastPath.h"
#include "service/engine/core/Journals.h"
#include "service/engine/frame/MibII.h"
#include "service/records/base/ZeltranePacket.h"
#include "service/engine/tests/FakeDevice.h"
#include "service/engine/tests/OwnAddress.h"

namespace {

constexpr uint32_t kClient = 0x0A4D0102, kServer = 0x0A4D0202, kWanOwn = 0x0A4D0201;
const uint8_t kMacA[6] = {2, 0, 0, 0, 0, 0xA}, kMacB[6] = {2, 0, 0, 0, 0, 0xB};

// One TCP segment in a frame: addresses, ports, numbers, flags, payload.
CZeltrane_Packet Segment(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, uint32_t seq,
                         uint32_t ack, uint8_t flags, int payload, bool up) {
    CZeltrane_Packet p;
    memcpy(p.m_Frame, kMacB, 6);
    memcpy(p.m_Frame + 6, kMacA, 6);
    ZtPut16(p.m_Frame + 12, 0x0800);
    uint8_t* ip = p.Ip();
    memset(ip, 0, 40 + size_t(payload));
    ip[0] = 0x45;
    ZtPut16(ip + 2, uint16_t(40 + payload));
    ip[8] = 33;
    ip[9] = 6;
    ZtPut32(ip + 12, src);
    ZtPut32(ip + 16, dst);
    uint8_t* t = ip + 20;
    ZtPut16(t, sport);
    ZtPut16(t + 2, dport);
    ZtPut32(t + 4, seq);
    ZtPut32(t + 8, ack);
    t[12] = 0x50;
    t[13] = flags;
    ZtPut16(t + 14, 1000);
    FinishTcpChecksums(ip, t);
    p.m_Header.m_Adapter = 3;
    p.m_Header.m_Status = up ? ZT_PKT_UP : 0;
    p.m_Header.m_NdisFlags = 7;
    p.m_Header.m_Length = uint32_t(54 + payload);
    return p;
}

bool ChecksumsValid(uint8_t* ip) {
    if (ChecksumAdd(ip, 20, 0) != 0xFFFF)
        return false;
    uint8_t copy[64];
    memcpy(copy, ip, 40);
    uint16_t want = ZtGet16(copy + 36);
    FinishTcpChecksums(copy, copy + 20);
    return ZtGet16(copy + 36) == want;
}

TEST(TcpResetTest, NumbersAndFlagsAnswerTheSegment) {
    struct Case {
        const char* name;
        uint32_t seq, ack;
        uint8_t flags;
        int payload;
        uint32_t wantSeq, wantAck;
        uint8_t wantFlags;
    } cases[] = {
        {"SYN without payload", 1000, 777, 0x02, 0, 777, 1001, 0x14},
        {"ACK 5000", 1, 5000, 0x10, 0, 5000, 0, 0x04},
        {"data with ACK", 9, 5000, 0x18, 100, 5000, 0, 0x04},
        {"FIN with payload, no ACK", 2000, 0, 0x01, 10, 0, 2011, 0x14},
        {"NULL scan", 0xFFFFFFFF, 0, 0x00, 0, 0, 0xFFFFFFFF, 0x14},
        {"Xmas scan", 50, 60, 0x29, 0, 60, 51, 0x14},
        {"SYN wrapping", 0xFFFFFFFF, 0, 0x02, 0, 0, 0, 0x14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CZeltrane_Packet p = Segment(kClient, kServer, 40000, 80, c.seq, c.ack, c.flags, c.payload, true);
        uint8_t tcp[20];
        memcpy(tcp, p.Ip() + 20, 20);
        CTcpHashKey key{kClient, kServer, 40000, 80};
        EXPECT_EQ(MakeTcpReset(p.Ip(), tcp, key, p), 40);
        const uint8_t* ip = p.Ip();
        const uint8_t* t = ip + 20;
        EXPECT_EQ(ZtGet32(t + 4), c.wantSeq);
        EXPECT_EQ(ZtGet32(t + 8), c.wantAck);
        EXPECT_EQ(t[13], c.wantFlags);
        EXPECT_EQ(t[12], 0x50);
        EXPECT_EQ(ZtGet16(t + 14), 0); // window
        EXPECT_EQ(ZtGet32(ip + 12), kServer);
        EXPECT_EQ(ZtGet32(ip + 16), kClient);
        EXPECT_EQ(ZtGet16(t), 80);
        EXPECT_EQ(ZtGet16(t + 2), 40000);
        EXPECT_EQ(ip[0], 0x45);
        EXPECT_EQ(ip[8], 64);
        EXPECT_EQ(ZtGet16(ip + 2), 40);
        EXPECT_EQ(ZtGet16(ip + 6), 0);
        EXPECT_TRUE(ChecksumsValid(p.Ip()));
        EXPECT_EQ(p.m_Header.m_Length, 54u);
        EXPECT_EQ(p.m_Header.m_NdisFlags, 0u);
    }
}

TEST(TcpResetTest, GoesBackTheWayTheSegmentCame) {
    ZeClearMibII();
    // From an adapter: sent down, Ethernet addresses exchanged, adapter kept.
    CZeltrane_Packet p = Segment(kClient, kServer, 1, 2, 0, 0, 0x02, 0, true);
    p.m_Header.m_Status |= ZT_PKT_FROM_TUNNEL;
    uint8_t tcp[20];
    memcpy(tcp, p.Ip() + 20, 20);
    MakeTcpReset(p.Ip(), tcp, CTcpHashKey{kClient, kServer, 1, 2}, p);
    EXPECT_EQ(p.m_Header.m_Status, ZT_PKT_FROM_TUNNEL); // down, the tunnel bit kept
    EXPECT_EQ(memcmp(p.m_Frame, kMacA, 6), 0);
    EXPECT_EQ(memcmp(p.m_Frame + 6, kMacB, 6), 0);
    EXPECT_EQ(p.m_Header.m_Adapter, 3u);
    // From the own stack: indicated up.
    CZeltrane_Packet q = Segment(kWanOwn, kServer, 1, 2, 0, 5, 0x10, 0, false);
    memcpy(tcp, q.Ip() + 20, 20);
    MakeTcpReset(q.Ip(), tcp, CTcpHashKey{kWanOwn, kServer, 1, 2}, q);
    EXPECT_EQ(q.m_Header.m_Status, ZT_PKT_UP);
    EXPECT_EQ(memcmp(q.m_Frame, kMacA, 6), 0);
}

TEST(TcpResetTest, OnAWanLinkTakesTheLinksAdapterAndAddresses) {
    ZeClearMibII();
    auto nic = std::make_unique<CMibII::NicInfo>();
    ZTAdapterNode node;
    node.m_Info.m_AdapterIndex = 9;
    const uint8_t own[6] = {2, 9, 9, 9, 9, 9}, peer[6] = {2, 8, 8, 8, 8, 8};
    memcpy(node.m_Info.m_CurrentMac, own, 6);
    memcpy(nic->m_DestMac, peer, 6);
    nic->m_IsWan = 1;
    nic->m_Ip = kWanOwn;
    nic->m_UserPtr = &node;
    ZeTestOwnAddress(kWanOwn, nic.get());
    uint8_t tcp[20];
    // Travelling down toward the peer: the router's address is the destination.
    CZeltrane_Packet p = Segment(kServer, kWanOwn, 1, 2, 0, 0, 0x02, 0, true);
    memcpy(tcp, p.Ip() + 20, 20);
    MakeTcpReset(p.Ip(), tcp, CTcpHashKey{kServer, kWanOwn, 1, 2}, p);
    EXPECT_EQ(p.m_Header.m_Adapter, 9u);
    EXPECT_EQ(memcmp(p.m_Frame, peer, 6), 0);
    EXPECT_EQ(memcmp(p.m_Frame + 6, own, 6), 0);
    // Travelling up to the own stack: the router's address is the source.
    CZeltrane_Packet q = Segment(kWanOwn, kServer, 1, 2, 0, 9, 0x10, 0, false);
    memcpy(tcp, q.Ip() + 20, 20);
    MakeTcpReset(q.Ip(), tcp, CTcpHashKey{kWanOwn, kServer, 1, 2}, q);
    EXPECT_EQ(q.m_Header.m_Adapter, 9u);
    EXPECT_EQ(memcmp(q.m_Frame, own, 6), 0);
    EXPECT_EQ(memcmp(q.m_Frame + 6, peer, 6), 0);
    ZeClearMibII();
}

// A device that keeps the fast-path requests it got.
class CFastPathDevice : public CFakeDevice {
public:
    std::vector<ZTTcpOptRequest> m_Requests;
    std::vector<std::pair<uint32_t, uint32_t>> m_Logins;
    int32_t IoControl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                      uint32_t* returned) override {
        if (code == ZT_IOCTL_TCP_OPTIMIZE) {
            ZTTcpOptRequest r;
            memcpy(&r, in, sizeof r);
            m_Requests.push_back(r);
        } else if (code == ZT_IOCTL_LOGIN_LOGOUT) {
            uint32_t v[2];
            memcpy(v, in, 8);
            m_Logins.emplace_back(v[0], v[1]);
        } else if (code == ZT_IOCTL_GET_JOURNAL_RECS) {
            auto* reply = static_cast<ZTJournalReply*>(out);
            reply->m_Count = 2;
            reply->m_Recs[0] = ZTJournalRec{5, 1, kClient, 100, 200};
            *returned = sizeof *reply;
            return 1;
        }
        return CFakeDevice::IoControl(code, in, inSize, out, outSize, returned);
    }
};

TEST(FastPathTest, AFreshRecordHasNoKeysAndNoDriverState) {
    ZTTcpOptRecord r;
    memset(&r, 0x5A, sizeof r);
    InitFastPathRecord(r);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(uint32_t(r.m_Target[i]), 0xFFFFFFFFu);
        EXPECT_EQ(int32_t(r.m_MaxIpLength[i]), -1);
        EXPECT_EQ(uint32_t(r.m_NextSeq[i]), 0u);
    }
    EXPECT_EQ(int32_t(r.m_Ttl2), -1);
    EXPECT_EQ(uint32_t(r.m_UserId), 0xFFFFFFFFu);
    EXPECT_EQ(int32_t(r.m_JournalId), -1);
    EXPECT_EQ(FastPathKeyBits(r), 0u);
    EXPECT_FALSE(FastPathRegistered(r));
    EXPECT_FALSE(FastPathNeverRegister(r));
}

TEST(FastPathTest, LearningCollectsEachKeyOnce) {
    ZTTcpOptRecord r;
    InitFastPathRecord(r);
    uint8_t ether[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_FALSE(LearnFastPathKey(r, 2, 7, 0, ether));
    EXPECT_EQ(uint32_t(r.m_Target[2]), 7u);
    EXPECT_EQ(int32_t(r.m_MaxIpLength[2]), 1500); // 0 stands for 1500
    EXPECT_EQ(memcmp(r.m_Mac[2], ether, 12), 0);
    EXPECT_FALSE(LearnFastPathKey(r, 0, 3, 576, ether));
    EXPECT_EQ(int32_t(r.m_MaxIpLength[0]), 576);
    EXPECT_FALSE(LearnFastPathKey(r, 3, 3, 1500, ether));
    EXPECT_EQ(FastPathKeyBits(r), 0xDu);
    EXPECT_TRUE(LearnFastPathKey(r, 1, 3, 1500, ether));
    EXPECT_FALSE(LearnFastPathKey(r, 4, 3, 1500, ether));
    SetFastPathSynSequence(r, 3, 4242);
    EXPECT_EQ(uint32_t(r.m_NextSeq[3]), 4242u);
    EXPECT_EQ(uint32_t(r.m_Ack[3]), 4242u);
}

TEST(FastPathTest, RegistrationFillsTheRecordTheDriverReads) {
    CFastPathDevice dev;
    ZTTcpOptRecord r;
    InitFastPathRecord(r);
    ZeFastPathConnection c;
    c.m_Keys[0] = {kClient, kServer, 40000, 80};
    c.m_Keys[1] = {0x0A4D0101, kClient, 10001, 5000};
    c.m_Keys[2] = {kWanOwn, kServer, 33000, 80};
    c.m_Keys[3] = {kServer, kWanOwn, 80, 6000};
    c.m_Up[0] = 1;
    c.m_Up[3] = 1;
    c.m_KeyFlags = 0x0F | 0x20 | 0x40;
    c.m_HasJournal = 1;
    c.m_JournalServerLeg = 1;
    c.m_Side2ToNetwork = 1;
    c.m_Kind = 2;
    c.m_Ttl = 63;
    c.m_UserAddress = kClient;
    c.m_UserId = 12;
    c.m_JournalId = 5;
    RegisterFastPath(r, c, &dev);
    ASSERT_EQ(dev.m_Requests.size(), 1u);
    const ZTTcpOptRequest& q = dev.m_Requests[0];
    EXPECT_EQ(uint32_t(q.m_Operation), ZT_TCPOPT_REGISTER);
    EXPECT_EQ(q.m_Record.m_KeySides, 0x60);
    EXPECT_EQ(uint32_t(q.m_Record.m_Key1.m_SrcAddr), 0x0A4D0101u);
    EXPECT_EQ(uint32_t(q.m_Record.m_Key1.m_DstPort), 5000u);
    EXPECT_EQ(uint32_t(q.m_Record.m_Key3.m_SrcPort), 80u);
    EXPECT_EQ(q.m_Record.m_Key0Up, 1);
    EXPECT_EQ(q.m_Record.m_Key1Up, 0);
    EXPECT_EQ(q.m_Record.m_Key3Up, 1);
    EXPECT_EQ(q.m_Record.m_CountJournal, 1);
    // the client's side is counted, in the server side's directions
    EXPECT_EQ(q.m_Record.m_CountPair23, 0);
    EXPECT_EQ(q.m_Record.m_Direction2, 1);
    EXPECT_EQ(q.m_Record.m_Direction0, 1);
    EXPECT_EQ(int32_t(q.m_Record.m_Ttl2), 63);
    EXPECT_EQ(uint32_t(q.m_Record.m_UserId), 12u);
    EXPECT_EQ(int32_t(q.m_Record.m_JournalId), 5);
    EXPECT_TRUE(FastPathRegistered(r));
    EXPECT_EQ(FastPathKeyBits(r), 0x6Fu);
    // a journal of the primary interface: the client side's own directions
    {
        ZeFastPathConnection primary = c;
        primary.m_JournalServerLeg = 0;
        CFastPathDevice other;
        ZTTcpOptRecord record;
        InitFastPathRecord(record);
        RegisterFastPath(record, primary, &other);
        ASSERT_EQ(other.m_Requests.size(), 1u);
        EXPECT_EQ(other.m_Requests[0].m_Record.m_Direction0, 0); // routed, not the gateway's own
        EXPECT_EQ(other.m_Requests[0].m_Record.m_CountPair23, 0);
    }
    c.m_Kind = 0;
    UnregisterFastPath(r, &dev);
    EXPECT_FALSE(FastPathRegistered(r));
    RegisterFastPath(r, c, nullptr); // no driver: the intent is kept all the same
    EXPECT_TRUE(FastPathRegistered(r));
    EXPECT_EQ(r.m_Direction0, 1);
    ASSERT_EQ(dev.m_Requests.size(), 2u);
    EXPECT_EQ(uint32_t(dev.m_Requests[1].m_Operation), ZT_TCPOPT_REMOVE);
}

TEST(FastPathTest, LoginsAndJournalRecords) {
    CFastPathDevice dev;
    EXPECT_EQ(DriverLoginIp(kClient, 7, nullptr), kClient);
    DriverLoginIp(kClient, 7, &dev);
    DriverLogoutIp(kClient, &dev);
    DriverLogoutIp(kClient, nullptr);
    ASSERT_EQ(dev.m_Logins.size(), 2u);
    EXPECT_EQ(dev.m_Logins[0], std::make_pair(kClient, 7u));
    EXPECT_EQ(dev.m_Logins[1], std::make_pair(kClient, ZT_NO_USER));
    auto buffer = std::make_unique<ZTJournalReply>();
    buffer->m_Count = 99;
    FetchJournalRecs(*buffer, nullptr);
    EXPECT_EQ(buffer->m_Count, 0u);
    FetchJournalRecs(*buffer, &dev);
    EXPECT_EQ(buffer->m_Count, 2u);
    EXPECT_EQ(buffer->m_Recs[0].m_Counter1, 200u);
}

// A driver holding 1500 journal records hands them out in batches of 1010.
class CJournalDevice : public CFakeDevice {
public:
    uint32_t m_Left = 1500;
    int32_t m_Fetches = 0;
    int32_t IoControl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                      uint32_t* returned) override {
        if (code != ZT_IOCTL_GET_JOURNAL_RECS)
            return CFakeDevice::IoControl(code, in, inSize, out, outSize, returned);
        ++m_Fetches;
        auto* reply = static_cast<ZTJournalReply*>(out);
        reply->m_Count = m_Left < ZT_JOURNAL_BATCH ? m_Left : ZT_JOURNAL_BATCH;
        for (uint32_t i = 0; i < reply->m_Count; ++i)
            reply->m_Recs[i] = ZTJournalRec{3, i % 2 ? 7u : 8u, i % 3 ? 0u : kClient, i, 2 * i};
        m_Left -= reply->m_Count;
        *returned = sizeof *reply;
        return 1;
    }
};

class CCountingJournals : public IZeJournals {
public:
    int32_t m_Adds = 0;
    uint64_t m_Second = 0;
    std::vector<int32_t> m_Active;
    int32_t GetId(const CQelString&) override { return 3; }
    void Add(const CQelString&, int32_t, uint32_t, uint32_t, uint32_t, uint8_t) override {}
    void AddById(int32_t id, int32_t, uint32_t, uint32_t, uint32_t second, uint8_t direction,
                 const char* place, int32_t) override {
        EXPECT_EQ(id, 3);
        EXPECT_EQ(direction, 1);
        EXPECT_STREQ(place, "Cleaner");
        ++m_Adds;
        m_Second += second;
    }
    void UserIdActivity(int32_t user) override { m_Active.push_back(user); }
};

TEST(FastPathTest, TheDriversJournalRecordsReachTheJournalsInBatches) {
    CJournalDevice dev;
    CCountingJournals journals;
    g_pZeltraneApi = &dev;
    ZeSetJournals(&journals);
    CMyCleaner::MoveFastPathTraffic();
    EXPECT_EQ(dev.m_Fetches, 2); // 1010, then 490
    EXPECT_EQ(journals.m_Adds, 1500);
    uint64_t want = 0;
    for (uint32_t i = 0; i < 1010; ++i)
        want += 2 * i;
    for (uint32_t i = 0; i < 490; ++i)
        want += 2 * i;
    EXPECT_EQ(journals.m_Second, want);
    // Records without an address mark their user active once per batch.
    EXPECT_EQ(journals.m_Active, (std::vector<int32_t>{7, 8, 7, 8}));
    CMyCleaner::MoveFastPathTraffic(); // nothing left: one empty fetch
    EXPECT_EQ(dev.m_Fetches, 3);
    EXPECT_EQ(journals.m_Adds, 1500);
    ZeSetJournals(nullptr);
    g_pZeltraneApi = nullptr;
}

// The driver of a stopping engine, which deletes its object: it notes in
// the test's flags whether its fast-path table was cleared and whether a
// journal record was asked for after that.
class CStoppingDevice : public CJournalDevice {
public:
    bool* m_pCleared = nullptr;
    bool* m_pFetchedAfterClear = nullptr;
    int32_t IoControl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                      uint32_t* returned) override {
        if (code == ZT_IOCTL_TCP_OPTIMIZE) {
            ZTTcpOptRequest r;
            memcpy(&r, in, sizeof r);
            if (uint32_t(r.m_Operation) == ZT_TCPOPT_CLEAR)
                *m_pCleared = true;
        } else if (code == ZT_IOCTL_GET_JOURNAL_RECS && *m_pCleared) {
            *m_pFetchedAfterClear = true;
        }
        return CJournalDevice::IoControl(code, in, inSize, out, outSize, returned);
    }
};

TEST(FastPathTest, TheEnginesStopMovesTheLastCountsBeforeItClearsTheFastPath) {
    bool cleared = false, fetchedAfterClear = false;
    auto* dev = new CStoppingDevice;
    dev->m_pCleared = &cleared;
    dev->m_pFetchedAfterClear = &fetchedAfterClear;
    CCountingJournals journals;
    g_pZeltraneApi = dev;
    ZeSetJournals(&journals);
    EXPECT_EQ(MainCleanup(), 0);
    EXPECT_EQ(g_pZeltraneApi, nullptr);
    EXPECT_TRUE(cleared);
    EXPECT_EQ(journals.m_Adds, 1500); // every record the driver still held, before the clear
    EXPECT_FALSE(fetchedAfterClear);
    ZeSetJournals(nullptr);
}

} // namespace
