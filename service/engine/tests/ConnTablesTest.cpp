// The connection records and their tables: where each key of a TCP, UDP and
// ICMP record goes (S or R, the key-1 twin, the rule's bidirectional and
// relay settings), adds that fail halfway leaving nothing behind, removal
// by mask, what a record gives back when it ends, the ageing of every list
// on an injected clock, and a load of 200,000 flows opened, looked up and
// aged at random; the port pools' random picks; the keyed hash against keys
// chosen to share a chain, the bounds of the records, and the ended TCP
// record's client side given back after its hand-over.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "platform/Clock.h"
#include "service/records/conn/ConnBudget.h"
#include "service/records/conn/ConnTables.h"
#include "service/engine/core/Firewall.h"

namespace {

struct FakeHooks : IZeConnRecordHooks {
    std::vector<int32_t> tcpPorts, udpPorts, icmpIds, closed;
    std::vector<uint32_t> antiSyn;
    int withdrawn = 0;
    void FreeTcpPort(int32_t p) override { tcpPorts.push_back(p); }
    void FreeUdpPort(int32_t p) override { udpPorts.push_back(p); }
    void FreeIcmpId(int32_t id) override { icmpIds.push_back(id); }
    void AntiSynRelease(uint32_t ip) override { antiSyn.push_back(ip); }
    void WithdrawFastPath(CTcpConnInfo2&) override { ++withdrawn; }
    bool FireCloseTimer(CZTTcpFilterBase* s) override {
        closed.push_back(int32_t(reinterpret_cast<intptr_t>(s)));
        return true;
    }
};

uint64_t AllEntries() {
    uint64_t n = 0;
    for (CConnHash* t : {&g_hTcpSRedirs, &g_hTcpRRedirs, &g_hUdpSRedirs, &g_hUdpRRedirs, &g_hIcmpSRedirs,
                         &g_hIcmpRRedirs, &g_hPingSRedirs, &g_hPingRRedirs})
        n += t->GetCount();
    return n;
}

class ConnTables : public ::testing::Test {
protected:
    void SetUp() override {
        PlatformSetClock(&m_Clock);
        ZeSetConnRecordHooks(&m_Hooks);
    }
    void TearDown() override {
        ClearConnectionRecords();
        for (auto* l : {&g_TcpConnInfo2SynList, &g_TcpConnInfo2WaitForAcceptList})
            while (CTcpConnInfo2* r = l->GetHead())
                delete r;
        EXPECT_EQ(AllEntries(), 0u);
        ZeSetConnRecordHooks(nullptr);
        PlatformSetClock(nullptr);
    }
    CPlatformFakeClock m_Clock;
    FakeHooks m_Hooks;
};

CTcpHashKey K(uint32_t a, uint32_t b, uint16_t pa, uint16_t pb) {
    return {a, b, pa, pb};
}
CTcpHashKey Rev(const CTcpHashKey& k) {
    return {k.ip_b, k.ip_a, k.port_b, k.port_a};
}

const CTcpHashKey kClient = K(0xC0A80002, 0x08080808, 40000, 80);
const CTcpHashKey kToClient = K(0xC0A80001, 0xC0A80002, 10001, 30001);

CTcpConnInfo2* Side1(bool primaryTaken, bool k1Up) {
    auto* r = new CTcpConnInfo2(6);
    r->m_Side1.k0 = kClient;
    r->m_Side1.k1 = kToClient;
    r->m_Side1.m_bK1Up = k1Up;
    r->m_Match.CCPrimary.Taken = primaryTaken;
    return r;
}

TEST_F(ConnTables, TcpSide1KeysGoWhereTheRelayAndDirectionSay) {
    struct Case {
        bool primaryTaken, k1Up;
        uint64_t s, r;  // entries in S and R
        uint32_t flags; // m_KeyFlags after the add
    } cases[] = {
        {false, true, 3, 0, 0x3 | 0x10 | 0x20},
        {false, false, 2, 1, 0x3 | 0x20},
        {true, true, 1, 1, 0x3 | 0x10},
        {true, false, 0, 2, 0x3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "taken=" << c.primaryTaken << " k1Up=" << c.k1Up);
        CTcpConnInfo2* r = Side1(c.primaryTaken, c.k1Up);
        ASSERT_EQ(r->AddToHashes(true), 0);
        EXPECT_EQ(g_hTcpSRedirs.GetCount(), c.s);
        EXPECT_EQ(g_hTcpRRedirs.GetCount(), c.r);
        EXPECT_EQ(r->m_KeyFlags, c.flags);
        CTcpHashData d;
        CConnHash& k1Table = c.primaryTaken ? g_hTcpRRedirs : g_hTcpSRedirs;
        ASSERT_EQ(k1Table.Find(kToClient, &d), 0);
        EXPECT_EQ(d.b, 1);
        EXPECT_EQ(d.Tcp(), r);
        EXPECT_EQ(g_hTcpSRedirs.Find(K(0, kToClient.ip_b, kToClient.port_a, kToClient.port_b)),
                  c.primaryTaken ? 1 : 0);
        // Twice: refused, nothing changes.
        EXPECT_EQ(r->AddToHashes(true), -1);
        EXPECT_EQ(g_hTcpSRedirs.GetCount() + g_hTcpRRedirs.GetCount(), c.s + c.r);
        // Key 1 alone takes its twin with it.
        EXPECT_EQ(r->RemoveFromHashes(0x2), 0);
        EXPECT_EQ(r->m_KeyFlags & 0x22, 0u);
        EXPECT_EQ(g_hTcpSRedirs.GetCount() + g_hTcpRRedirs.GetCount(), 1u);
        delete r;
        EXPECT_EQ(AllEntries(), 0u);
    }
}

TEST_F(ConnTables, TcpAddsThatFailLeaveNothingOfTheSide) {
    // Key 0 of side 1 is taken by another record: key 1 and its twin go again.
    CTcpConnInfo2* other = Side1(false, false);
    other->m_Side1.k1 = K(1, 2, 3, 4);
    ASSERT_EQ(other->AddToHashes(true), 0);
    uint64_t before = AllEntries();
    CTcpConnInfo2* r = Side1(false, false);
    EXPECT_EQ(r->AddToHashes(true), 1);
    EXPECT_EQ(r->m_KeyFlags, 0u);
    EXPECT_EQ(AllEntries(), before);

    // Key 3 of side 2 is taken: key 2 goes again.
    r->m_Side2.k0 = K(0xC0A80001, 0x08080808, 30001, 80);
    r->m_Side2.k1 = other->m_Side1.k1;
    r->m_Side2.m_bK0Up = 1; // delivered up to the own stack: key 3 comes from it (S)
    other->m_Side2.k0 = K(9, 9, 9, 9);
    other->m_Side2.k1 = r->m_Side2.k1; // already in S as key 1 of other
    EXPECT_EQ(r->AddToHashes(false), 1);
    EXPECT_EQ(r->m_KeyFlags, 0u);
    EXPECT_EQ(AllEntries(), before);
    // A side-2 key pair of its own: key 2 in R when the second relay side is taken.
    r->m_Side2.k1 = K(0x08080808, 0xC0A80001, 80, 30001);
    r->m_Match.CCSecondary.Taken = 1;
    ASSERT_EQ(r->AddToHashes(false), 0);
    EXPECT_EQ(r->m_KeyFlags, 0xCu | 0x80u);
    EXPECT_EQ(g_hTcpRRedirs.Find(r->m_Side2.k0), 0);
    EXPECT_EQ(g_hTcpSRedirs.Find(r->m_Side2.k1), 0);
    EXPECT_EQ(r->AddToHashes(false), -1);
    // Removing a mask with a key not in the table reports it and goes on.
    r->m_KeyFlags |= 0x3;
    EXPECT_EQ(r->RemoveFromHashes(0xF), 1);
    EXPECT_EQ(r->m_KeyFlags & 0xC, 0u);
    delete r;
    delete other;
}

TEST_F(ConnTables, TcpRecordGivesItsPortsAndCountBackWhenItEnds) {
    {
        CTcpConnInfo2 never; // never added: nothing to report
        EXPECT_EQ(never.m_Ttl, -1);
        EXPECT_EQ(never.m_ProxyPort, -1);
        EXPECT_EQ(int32_t(never.m_OptRecord.m_JournalId), -1);    // a packed field: read by value
        EXPECT_EQ(never.m_Rule.Verdict, RuleMatchInfo::eDefault); // one storage, two names
        never.m_nState = CTcpConnInfo2::eStateSynReleased;
        EXPECT_EQ(never.m_State, 3);
        never.m_Side[1].m_Key.ip_b = 7;
        EXPECT_EQ(never.m_Side2.k0.ip_b, 7u);
    }
    EXPECT_TRUE(m_Hooks.tcpPorts.empty());
    CTcpConnInfo2* r = Side1(false, true);
    ASSERT_EQ(r->AddToHashes(true), 0);
    r->m_ProxyPort = 30001;
    r->m_ProxyPort2 = 30002;
    r->m_bAntiSynCounted = 1;
    r->m_bFastPathRegistered = 1;
    gAllConnectionsList.AddTail(r);
    MoveTcpRecord(r, CTcpConnInfo2::eListRemove);
    EXPECT_EQ(gAllConnectionsList.GetHead(), r);
    delete r;
    EXPECT_EQ(m_Hooks.tcpPorts, (std::vector<int32_t>{30001, 30002}));
    EXPECT_EQ(m_Hooks.antiSyn, (std::vector<uint32_t>{kClient.ip_a}));
    EXPECT_EQ(m_Hooks.withdrawn, 1);
    EXPECT_EQ(gAllConnectionsList.GetCount(), 0u);
    EXPECT_TRUE(g_TcpConnInfo2RemoveList.IsEmpty());
}

// A report walks the list of all connections in parts with a cursor: the
// records that stay are each visited once, in order, whatever records end
// or arrive between two holds (an ended record under the cursor, or the
// list's last one, included); other walks and the count never see a
// cursor, and two walks keep their own places.
TEST_F(ConnTables, AWalkInPartsKeepsItsPlaceWhileRecordsComeAndGo) {
    std::vector<std::unique_ptr<CTcpConnInfo2>> records;
    auto add = [&](int32_t id) {
        records.push_back(std::make_unique<CTcpConnInfo2>(6));
        records.back()->m_ProxyPort2 = id; // the record's name in this test
        gAllConnectionsList.AddTail(records.back().get());
        return records.back().get();
    };
    auto end = [&](CTcpConnInfo2* r) {
        for (auto& p : records)
            if (p.get() == r)
                p.reset();
    };
    for (int32_t i = 0; i < 10; ++i)
        add(i);
    CTcpConnInfo2Link first, second;
    std::vector<int32_t> seen, other;
    auto note = [](std::vector<int32_t>& list) {
        return [&list](CTcpConnInfo2* r) { list.push_back(r->m_ProxyPort2); };
    };
    EXPECT_TRUE(ZeVisitConnections(first, 3, note(seen)));
    EXPECT_TRUE(ZeVisitConnections(second, 1, note(other)));
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(gAllConnectionsList.GetCount(), 10u);
    // The other walks step over both cursors.
    int32_t walked = 0;
    for (CTcpConnInfo2* r = gAllConnectionsList.GetHead(); r; r = CZeAllConnectionsList::GetNext(r))
        EXPECT_EQ(r->m_ProxyPort2, walked++);
    EXPECT_EQ(walked, 10);
    // Between two holds: the record the cursor follows ends, the next one
    // too, the first ends (the second cursor's place), one arrives.
    end(records[2].get());
    end(records[3].get());
    end(records[0].get());
    add(10);
    EXPECT_TRUE(ZeVisitConnections(first, 4, note(seen)));
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 1, 2, 4, 5, 6, 7}));
    // The list's last record ends; the walk finds the arrival and stops.
    end(records[9].get());
    EXPECT_FALSE(ZeVisitConnections(first, 10, note(seen)));
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 1, 2, 4, 5, 6, 7, 8, 10}));
    EXPECT_FALSE(first.IsLinked());
    EXPECT_FALSE(ZeVisitConnections(second, 100, note(other)));
    EXPECT_EQ(other, (std::vector<int32_t>{0, 1, 4, 5, 6, 7, 8, 10}));
    // A walk that stops early takes its cursor out; the list is whole.
    CTcpConnInfo2Link early;
    EXPECT_TRUE(ZeVisitConnections(early, 2, [](CTcpConnInfo2*) {}));
    gAllConnectionsList.Remove(early);
    EXPECT_FALSE(early.IsLinked());
    walked = 0;
    for (CTcpConnInfo2* r = gAllConnectionsList.GetHead(); r; r = CZeAllConnectionsList::GetNext(r))
        ++walked;
    EXPECT_EQ(walked, 7);
    EXPECT_EQ(gAllConnectionsList.GetCount(), 7u);
    records.clear();
    EXPECT_EQ(gAllConnectionsList.GetHead(), nullptr);
}

TEST_F(ConnTables, UdpAndIcmpKeysFollowTheRuleAndTheSides) {
    struct Case {
        bool icmp, ping, bidirectional, k0InS, k1InS;
        CConnHash *s, *r;
    } cases[] = {
        {false, false, false, false, false, &g_hUdpSRedirs, &g_hUdpRRedirs},
        {false, false, true, false, true, &g_hUdpSRedirs, &g_hUdpRRedirs},
        {false, false, true, true, false, &g_hUdpSRedirs, &g_hUdpRRedirs},
        {true, true, true, false, false, &g_hPingSRedirs, &g_hPingRRedirs},
        {true, false, true, true, true, &g_hIcmpSRedirs, &g_hIcmpRRedirs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "icmp=" << c.icmp << " ping=" << c.ping << " bi=" << c.bidirectional);
        CUdpConnInfo1* u = c.icmp ? nullptr : new CUdpConnInfo1;
        CIcmpConnInfo1* i = c.icmp ? new CIcmpConnInfo1(c.ping) : nullptr;
        CConnInfo1T<CUdpConnInfo1>* bu = u;
        CConnInfo1T<CIcmpConnInfo1>* bi = i;
        auto set = [&](auto* b) {
            b->k0 = kClient;
            b->k1 = Rev(kClient);
            b->m_bK0InS = c.k0InS;
            b->m_bK1InS = c.k1InS;
            b->m_Match.Bidirectional = c.bidirectional;
            b->m_NatPort = 31000;
        };
        if (u)
            set(bu);
        else
            set(bi);
        ASSERT_EQ(u ? u->AddToHashes() : i->AddToHashes(), 0);
        EXPECT_EQ(u ? u->AddToHashes() : i->AddToHashes(), -1);
        CTcpHashData d;
        ASSERT_EQ((c.k0InS ? c.s : c.r)->Find(kClient, &d), 0);
        EXPECT_EQ(d.b, 0);
        EXPECT_EQ(d.p, u ? static_cast<void*>(u) : static_cast<void*>(i));
        EXPECT_EQ((c.k1InS ? c.s : c.r)->Find(Rev(kClient)), c.bidirectional ? 0 : 1);
        EXPECT_EQ(AllEntries(), c.bidirectional ? 2u : 1u);
        // The path took the keys out already: the destructor must not take
        // out the same keys again when a newer record holds them.
        EXPECT_EQ(u ? u->RemoveFromHashes() : i->RemoveFromHashes(), 0);
        CUdpConnInfo1 newer;
        newer.k0 = kClient;
        newer.m_bK0InS = c.k0InS;
        newer.m_Match.Bidirectional = 0;
        if (!c.icmp) {
            ASSERT_EQ(newer.AddToHashes(), 0);
        }
        delete u;
        delete i;
        if (!c.icmp) {
            EXPECT_EQ((c.k0InS ? c.s : c.r)->Find(kClient), 0);
        }
        EXPECT_EQ(c.icmp ? m_Hooks.icmpIds.back() : m_Hooks.udpPorts.back(), 31000);
    }
}

TEST_F(ConnTables, UdpSecondKeyThatFailsTakesTheFirstOut) {
    CUdpConnInfo1 holder;
    holder.k0 = Rev(kClient);
    holder.m_Match.Bidirectional = 0;
    ASSERT_EQ(holder.AddToHashes(), 0);
    CUdpConnInfo1 r;
    r.k0 = kClient;
    r.k1 = Rev(kClient);
    EXPECT_EQ(r.AddToHashes(), 1);
    EXPECT_EQ(r.m_KeyFlags, 0u);
    EXPECT_EQ(g_hUdpRRedirs.GetCount(), 1u);
}

// Ageing: each list is walked from its oldest record and stops at the first
// one that is not due.
TEST_F(ConnTables, ListsAgeAtTheirTimes) {
    struct Case {
        const char* list;
        uint32_t ageMs;
    } cases[] = {{"udp", kUdpAgeMs},
                 {"icmp", kIcmpAgeMs},
                 {"remove", kTcpRemoveAgeMs},
                 {"fast1", kTcpRemoveFast1AgeMs},
                 {"fast2", kTcpRemoveFast2AgeMs}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        std::string name = c.list;
        auto count = [&]() -> uint64_t {
            if (name == "udp")
                return g_UdpConnInfo1RemoveList.GetCount();
            if (name == "icmp")
                return g_IcmpConnInfo1RemoveList.GetCount();
            if (name == "remove")
                return g_TcpConnInfo2RemoveList.GetCount();
            if (name == "fast1")
                return g_TcpConnInfo2RemoveListFast1.GetCount();
            return g_TcpConnInfo2RemoveListFast2.GetCount();
        };
        auto add = [&](uint16_t port) {
            uint32_t now = PlatformTickCount();
            if (name == "udp") {
                auto* r = new CUdpConnInfo1;
                r->k0 = K(1, 2, port, 53);
                r->m_Match.Bidirectional = 0;
                ASSERT_EQ(r->AddToHashes(), 0);
                r->m_LastUseTick = now;
                g_UdpConnInfo1RemoveList.AddTail(r);
            } else if (name == "icmp") {
                auto* r = new CIcmpConnInfo1(true);
                r->k0 = K(1, 2, port, 0);
                r->m_Match.Bidirectional = 0;
                ASSERT_EQ(r->AddToHashes(), 0);
                r->m_LastUseTick = now;
                g_IcmpConnInfo1RemoveList.AddTail(r);
            } else {
                auto* r = new CTcpConnInfo2;
                r->m_Side1.k0 = K(1, 2, port, 80);
                r->m_Side1.k1 = K(2, 1, 80, port);
                ASSERT_EQ(r->AddToHashes(true), 0);
                r->m_LastUseTick = now;
                MoveTcpRecord(r, name == "remove"  ? CTcpConnInfo2::eListRemove
                                 : name == "fast1" ? CTcpConnInfo2::eListRemoveFast
                                                   : CTcpConnInfo2::eListRemoveFast2);
            }
        };
        add(1);
        m_Clock.AdvanceMs(c.ageMs / 2);
        add(2);
        m_Clock.AdvanceMs(c.ageMs / 2 - 1);
        AgeConnectionRecords(PlatformTickCount());
        EXPECT_EQ(count(), 2u); // 1 ms short of the first one's age
        m_Clock.AdvanceMs(1);
        AgeConnectionRecords(PlatformTickCount());
        EXPECT_EQ(count(), 1u);
        m_Clock.AdvanceMs(c.ageMs / 2);
        AgeConnectionRecords(PlatformTickCount());
        EXPECT_EQ(count(), 0u);
        EXPECT_EQ(AllEntries(), 0u);
    }
}

// Ended records keep their translation ports, in the order they ended,
// until a new connection takes one (with the client side's keys) or their
// time is up; a record that gave its port up gives nothing back at its end.
TEST_F(ConnTables, EndedRecordsHoldTheirPortsUntilTakenOrAged) {
    std::vector<CTcpConnInfo2*> ended;
    const int32_t lists[3] = {CTcpConnInfo2::eListRemove, CTcpConnInfo2::eListRemoveFast,
                              CTcpConnInfo2::eListRemove};
    for (int i = 0; i < 3; ++i) {
        auto* r = new CTcpConnInfo2(6);
        r->m_Side1.k0 = K(0xC0A80002, 0x08080808, uint16_t(40000 + i), 80);
        r->m_Side1.k1 = K(0xC0A80001, 0xC0A80002, 10001, uint16_t(30001 + i));
        r->m_Side2.k0 = K(0x0A000001, 0x08080808, uint16_t(50000 + i), 80);
        r->m_Side2.k1 = Rev(r->m_Side2.k0);
        ASSERT_EQ(r->AddToHashes(true), 0);
        ASSERT_EQ(r->AddToHashes(false), 0);
        r->m_ProxyPort = 30001 + i;
        r->m_LastUseTick = PlatformTickCount();
        MoveTcpRecord(r, lists[i]);
        ended.push_back(r);
    }
    CTcpConnInfo2 live(6); // on no removal list: keeps its port
    live.m_ProxyPort = 30009;
    MoveTcpRecord(&live, CTcpConnInfo2::eListSyn);
    EXPECT_EQ(g_TcpEndedPortHolders.GetCount(), 3u);

    EXPECT_EQ(ZeTakeEndedTcpPort(), 30001);
    EXPECT_EQ(ended[0]->m_ProxyPort, -1);
    EXPECT_EQ(ended[0]->m_KeyFlags & 0xFu, CTcpConnInfo2::KeyIn(2) | CTcpConnInfo2::KeyIn(3));
    EXPECT_EQ(g_hTcpRRedirs.Lookup(ended[0]->m_Side1.k0), nullptr);
    m_Clock.AdvanceMs(kTcpRemoveFast1AgeMs);
    AgeConnectionRecords(PlatformTickCount()); // the second one's time is up
    EXPECT_EQ(m_Hooks.tcpPorts, (std::vector<int32_t>{30002}));
    EXPECT_EQ(g_TcpEndedPortHolders.GetCount(), 1u);
    EXPECT_EQ(ZeTakeEndedTcpPort(), 30003);
    EXPECT_EQ(ZeTakeEndedTcpPort(), -1);
    m_Clock.AdvanceMs(kTcpRemoveAgeMs);
    AgeConnectionRecords(PlatformTickCount());
    EXPECT_EQ(m_Hooks.tcpPorts, (std::vector<int32_t>{30002}));
    EXPECT_EQ(AllEntries(), 0u);
    MoveTcpRecord(&live, CTcpConnInfo2::eListNone);
    live.m_ProxyPort = -1;
}

TEST_F(ConnTables, WaitForAcceptAgeingClosesTheHandOverAndKeepsTheRecord) {
    auto* late = reinterpret_cast<CZTTcpFilterBase*>(intptr_t(5));
    auto* r = new CTcpConnInfo2;
    r->m_Side1.k0 = kClient;
    r->m_Side1.k1 = kToClient;
    r->m_Side2.k0 = K(3, 4, 5, 6);
    r->m_Side2.k1 = K(4, 3, 6, 5);
    ASSERT_EQ(r->AddToHashes(true), 0);
    ASSERT_EQ(r->AddToHashes(false), 0);
    r->m_pThread = reinterpret_cast<CQelSockThread*>(r); // any non-null thread
    r->m_pSideA = late;
    r->m_LastUseTick = PlatformTickCount();
    MoveTcpRecord(r, CTcpConnInfo2::eListWaitForAccept);
    m_Clock.AdvanceMs(kTcpWaitForAcceptAgeMs - 1);
    AgeConnectionRecords(PlatformTickCount());
    EXPECT_EQ(r->m_nList, CTcpConnInfo2::eListWaitForAccept);
    m_Clock.AdvanceMs(1);
    AgeConnectionRecords(PlatformTickCount());
    EXPECT_EQ(r->m_nList, CTcpConnInfo2::eListNone);
    EXPECT_EQ(r->m_KeyFlags & 0x3, 0u);   // keys 0 and 1 out
    EXPECT_EQ(r->m_KeyFlags & 0xC, 0xCu); // the server side stays for the hand-over
    EXPECT_EQ(r->m_bCloseReason0, 1);
    EXPECT_EQ(m_Hooks.closed, (std::vector<int32_t>{5}));

    // A record without a socket thread is taken off and the walk stops.
    auto* orphan = new CTcpConnInfo2;
    auto* young = new CTcpConnInfo2;
    young->m_pThread = reinterpret_cast<CQelSockThread*>(young);
    MoveTcpRecord(orphan, CTcpConnInfo2::eListWaitForAccept);
    MoveTcpRecord(young, CTcpConnInfo2::eListWaitForAccept);
    AgeConnectionRecords(PlatformTickCount() + kTcpWaitForAcceptAgeMs);
    EXPECT_EQ(orphan->m_nList, CTcpConnInfo2::eListNone);
    EXPECT_EQ(young->m_nList, CTcpConnInfo2::eListWaitForAccept);
    delete orphan;
    delete young;
    delete r;
}

// A hand-over whose server-facing side has connected for the connect age
// without success is taken off the SYN list and closed (the walk goes past
// a record still waiting for its filter, which is left to the filter
// thread); younger ones stay.
TEST_F(ConnTables, ConnectingHandOversAgeOffTheSynList) {
    auto* waiting = new CTcpConnInfo2; // handed over, no filter made yet
    auto* connecting = new CTcpConnInfo2;
    auto* young = new CTcpConnInfo2;
    for (CTcpConnInfo2* r : {waiting, connecting}) {
        r->m_pThread = reinterpret_cast<CQelSockThread*>(r);
        r->m_LastUseTick = PlatformTickCount();
        MoveTcpRecord(r, CTcpConnInfo2::eListSyn);
    }
    connecting->m_pSideB = reinterpret_cast<CZTTcpFilterBase*>(intptr_t(9));
    m_Clock.AdvanceMs(kTcpConnectAgeMs / 2);
    young->m_pThread = reinterpret_cast<CQelSockThread*>(young);
    young->m_pSideB = reinterpret_cast<CZTTcpFilterBase*>(intptr_t(10));
    young->m_LastUseTick = PlatformTickCount();
    MoveTcpRecord(young, CTcpConnInfo2::eListSyn);
    m_Clock.AdvanceMs(kTcpConnectAgeMs / 2 - 1);
    AgeConnectionRecords(PlatformTickCount());
    EXPECT_EQ(g_TcpConnInfo2SynList.GetCount(), 3u);
    m_Clock.AdvanceMs(1);
    AgeConnectionRecords(PlatformTickCount());
    EXPECT_EQ(connecting->m_nList, CTcpConnInfo2::eListNone);
    EXPECT_EQ(connecting->m_bCloseReason0, 1);
    EXPECT_EQ(waiting->m_nList, CTcpConnInfo2::eListSyn);
    EXPECT_EQ(young->m_nList, CTcpConnInfo2::eListSyn);
    EXPECT_EQ(m_Hooks.closed, (std::vector<int32_t>{9}));
    connecting->m_pSideB = nullptr;
    young->m_pSideB = nullptr;
    delete connecting;
}

// A keystream of a fixed seed: the picks of a pool that draws from it are
// the same in every run.
bool FixedSeed(void* buf, size_t len) {
    auto* p = static_cast<uint8_t*>(buf);
    for (size_t i = 0; i < len; ++i)
        p[i] = uint8_t(i * 7 + 1);
    return true;
}

TEST(PortPool, ExhaustedPoolAnswersMinusOneUntilAValueIsFreed) {
    CCryptRandom random(CCryptRandom::eUseKeystream, FixedSeed);
    CPortPool pool(100, 103, &random);
    std::set<int32_t> got;
    for (int i = 0; i < 4; ++i)
        got.insert(pool.Alloc());
    EXPECT_EQ(got, (std::set<int32_t>{100, 101, 102, 103}));
    EXPECT_EQ(pool.Alloc(), -1);
    EXPECT_EQ(pool.InUse(), 4);
    EXPECT_TRUE(pool.Free(102));
    EXPECT_FALSE(pool.Free(102));
    EXPECT_EQ(pool.Alloc(), 102);
    EXPECT_EQ(pool.Alloc(), -1);
}

// Over a range of several map blocks: every value once and nothing outside
// the range; the values given back are exactly those handed out again.
TEST(PortPool, PicksCoverTheRangeAcrossTheMap) {
    for (int32_t high : {30199, 32047, 60000}) {
        SCOPED_TRACE(high);
        CPortPool pool(30000, high);
        std::set<int32_t> got;
        for (int32_t i = 0; i < pool.Size(); ++i) {
            int32_t v = pool.Alloc();
            ASSERT_GE(v, 30000);
            ASSERT_LE(v, high);
            got.insert(v);
        }
        EXPECT_EQ(got.size(), size_t(pool.Size()));
        EXPECT_EQ(pool.Alloc(), -1);
        std::set<int32_t> back = {30003, 30070, 30140, high};
        for (int32_t v : back)
            EXPECT_TRUE(pool.Free(v));
        EXPECT_FALSE(pool.Free(29999));
        EXPECT_FALSE(pool.Free(high + 1));
        std::set<int32_t> again;
        for (size_t i = 0; i < back.size(); ++i)
            again.insert(pool.Alloc());
        EXPECT_EQ(again, back);
        EXPECT_EQ(pool.Alloc(), -1);
        EXPECT_EQ(pool.InUse(), pool.Size());
    }
}

// The ports of successive flows are no sequence: of 30 picks from the
// engine's own source, hardly any pair of neighbours differs by one (a
// round-robin pool gives 29 such pairs), and they spread over the range.
TEST(PortPool, SuccessivePicksAreNoSequence) {
    CPortPool pool(30000, 60000);
    std::vector<int32_t> got;
    for (int i = 0; i < 30; ++i)
        got.push_back(pool.Alloc());
    int steps = 0;
    for (size_t i = 1; i < got.size(); ++i)
        steps += std::abs(got[i] - got[i - 1]) == 1;
    EXPECT_LT(steps, 3);
    auto [lo, hi] = std::minmax_element(got.begin(), got.end());
    EXPECT_GT(*hi - *lo, 1000);
}

// Uniform among the free values, whatever lies next to them: with the lower
// three quarters of a pool taken, each free value comes up about as often,
// the one right after the taken run no more than the others (a scan from a
// random start would give it 49 picks in 64), and a pick does not tell the
// next one (a round-robin pool gives the successor every time).
TEST(PortPool, PicksAreUniformAmongTheFreeValues) {
    CCryptRandom random(CCryptRandom::eUseKeystream, FixedSeed);
    CPortPool pool(0, 63, &random);
    for (int i = 0; i < 64; ++i)
        pool.Alloc();
    for (int32_t v = 48; v < 64; ++v)
        pool.Free(v);
    std::map<int32_t, int> count;
    int successors = 0;
    int32_t last = -1;
    constexpr int kPicks = 16000;
    for (int i = 0; i < kPicks; ++i) {
        int32_t v = pool.Alloc();
        ASSERT_GE(v, 48);
        ++count[v];
        successors += last != -1 && v == (last == 63 ? 48 : last + 1);
        last = v;
        pool.Free(v);
    }
    EXPECT_EQ(count.size(), 16u);
    for (const auto& [v, n] : count) {
        SCOPED_TRACE(v);
        EXPECT_GT(n, 800); // 1000 expected, a standard deviation of 31
        EXPECT_LT(n, 1200);
    }
    EXPECT_LT(successors, kPicks / 16 + 300);
}

// 200,000 UDP flows opened, looked up and aged at random; every look-up
// finds its own record and the tables hold exactly the live keys.
TEST_F(ConnTables, TwoHundredThousandFlows) {
    constexpr uint32_t kFlows = 200000;
    std::mt19937 rng(17);
    auto heap = [] {
        struct mallinfo2 m = mallinfo2();
        return m.uordblks + m.hblkhd;
    };
    size_t heapBefore = heap();
    std::vector<CUdpConnInfo1*> live;
    live.reserve(kFlows);
    auto key = [](uint32_t i) {
        return K(0x0A000000 + (i >> 8), 0x08080808, uint16_t(1024 + (i & 0xFF)), 53);
    };
    for (uint32_t i = 0; i < kFlows; ++i) {
        auto* r = new CUdpConnInfo1;
        r->k0 = key(i);
        r->k1 = K(0x08080808, 0xC0A80001, 53, uint16_t(i % 60000));
        r->k1.ip_b += i / 60000;
        ASSERT_EQ(r->AddToHashes(), 0);
        r->m_LastUseTick = PlatformTickCount();
        g_UdpConnInfo1RemoveList.AddTail(r);
        live.push_back(r);
        if ((i & 1023) == 0)
            m_Clock.AdvanceMs(1);
    }
    size_t heapAfter = heap();
    EXPECT_EQ(g_hUdpRRedirs.GetCount(), 2 * uint64_t(kFlows));
    if (heapAfter > heapBefore) {
        double perRecord = double(heapAfter - heapBefore) / kFlows;
        printf("memory per UDP record with its two keys: %.0f bytes (record %zu, node %zu)\n", perRecord,
               sizeof(CUdpConnInfo1), sizeof(CConnHash::Node));
        RecordProperty("BytesPerRecord", int(perRecord));
    }
    // Random look-ups of both keys; random touches move records to the tail.
    std::uniform_int_distribution<uint32_t> pick(0, kFlows - 1);
    for (int n = 0; n < 400000; ++n) {
        uint32_t i = pick(rng);
        CTcpHashData d;
        const CUdpConnInfo1* r = live[i];
        ASSERT_EQ(g_hUdpRRedirs.Find(r->Key(n & 1), &d), 0);
        ASSERT_EQ(d.p, r);
        ASSERT_EQ(d.b, n & 1);
        if (n % 8 == 0) {
            live[i]->m_LastUseTick = PlatformTickCount();
            g_UdpConnInfo1RemoveList.MoveToTail(live[i]);
        }
    }
    // Age half the time out: the touched records survive longer.
    m_Clock.AdvanceMs(kUdpAgeMs - 100);
    AgeConnectionRecords(PlatformTickCount());
    uint64_t left = g_UdpConnInfo1RemoveList.GetCount();
    EXPECT_GT(left, 0u);
    EXPECT_EQ(g_hUdpRRedirs.GetCount(), 2 * left);
    m_Clock.AdvanceMs(kUdpAgeMs);
    AgeConnectionRecords(PlatformTickCount());
    EXPECT_EQ(g_UdpConnInfo1RemoveList.GetCount(), 0u);
    EXPECT_EQ(g_hUdpRRedirs.GetCount(), 0u);
}

// Keys that share one hash under the byte-folding hash of the plain tables:
// one LAN client to one server, varying the source and destination ports and
// two octets of the server's address in pairs of bits that the rotations by 7
// fold onto the same bit of the hash. 13 pairs give 8,192 keys.
std::vector<CTcpHashKey> CollidingKeys() {
    // Byte i of the 12-byte key is rotated left by 7 * (11 - i) (mod 32).
    auto target = [](int byte, int bit) { return (bit + 7 * (11 - byte)) % 32; };
    const int variable[] = {4, 5, 8, 9, 10, 11}; // two octets of ip_b, both ports
    std::vector<std::pair<int, int>> used;
    std::vector<std::pair<std::pair<int, int>, std::pair<int, int>>> pairs;
    auto isUsed = [&](std::pair<int, int> p) { return std::find(used.begin(), used.end(), p) != used.end(); };
    for (int a : variable)
        for (int ab = 0; ab < 8; ++ab)
            for (int b : variable)
                for (int bb = 0; bb < 8; ++bb) {
                    std::pair<int, int> x{a, ab}, y{b, bb};
                    if (pairs.size() < 13 && a < b && target(a, ab) == target(b, bb) && !isUsed(x) &&
                        !isUsed(y)) {
                        used.push_back(x);
                        used.push_back(y);
                        pairs.push_back({x, y});
                    }
                }
    EXPECT_EQ(pairs.size(), 13u);
    std::vector<CTcpHashKey> keys;
    for (uint32_t mask = 0; mask < (1u << pairs.size()); ++mask) {
        CTcpHashKey k = K(0x0A4D0102, 0x0A4D0202, 40000, 80);
        auto* bytes = reinterpret_cast<unsigned char*>(&k);
        for (size_t i = 0; i < pairs.size(); ++i)
            if (mask & (1u << i)) {
                bytes[pairs[i].first.first] ^= uint8_t(1u << pairs[i].first.second);
                bytes[pairs[i].second.first] ^= uint8_t(1u << pairs[i].second.second);
            }
        keys.push_back(k);
    }
    return keys;
}

// The fullest bucket and the share of the buckets in use of a table holding keys.
std::pair<uint64_t, double> BucketUse(const CConnHash& t, const std::vector<CTcpHashKey>& keys) {
    std::map<uint64_t, uint64_t> load;
    for (const CTcpHashKey& k : keys)
        ++load[t.Hash(k) % t.GetBucketCount()];
    uint64_t fullest = 0;
    for (const auto& [bucket, n] : load)
        fullest = std::max(fullest, n);
    return {fullest, double(load.size()) / double(t.GetBucketCount())};
}

TEST(ConnHashes, ChosenKeysAndPlainTrafficSpreadOverTheBuckets) {
    // The colliding set: one hash value under the plain tables' hash ...
    const std::vector<CTcpHashKey> colliding = CollidingKeys();
    ASSERT_EQ(colliding.size(), 8192u);
    auto less = [](const CTcpHashKey& a, const CTcpHashKey& b) { return memcmp(&a, &b, sizeof a) < 0; };
    const std::set<CTcpHashKey, decltype(less)> distinct(colliding.begin(), colliding.end(), less);
    ASSERT_EQ(distinct.size(), colliding.size());
    for (const CTcpHashKey& k : colliding)
        ASSERT_EQ(QelUnivHashKey(k), QelUnivHashKey(colliding[0]));
    // ... and no long chain in a connection table.
    CConnHash t(16);
    for (const CTcpHashKey& k : colliding)
        ASSERT_EQ(t.Add(k, {0, nullptr}), 0);
    auto [fullest, share] = BucketUse(t, colliding);
    EXPECT_LE(fullest, 12u); // a random spread of this load: 6 or 7
    printf("colliding keys: fullest bucket %llu of %llu buckets, %.0f%% in use\n",
           (unsigned long long)fullest, (unsigned long long)t.GetBucketCount(), 100 * share);

    // Plain traffic: 64 LAN hosts, each with 32 connections from its
    // ephemeral ports to each of four servers: near the share of buckets a
    // random spread fills (1 - e^-load); byte folding fills about half that.
    std::vector<CTcpHashKey> plain;
    for (uint32_t host = 0; host < 64; ++host)
        for (uint32_t n = 0; n < 32; ++n)
            for (uint32_t server = 0; server < 4; ++server)
                plain.push_back(K(0x0A4D0100 + host, 0x5DB8D822 + server, uint16_t(32768 + 7 * n), 443));
    CConnHash p(16);
    CQelUnivHash_New<CTcpHashKey, CTcpHashData> folded(16);
    for (const CTcpHashKey& k : plain) {
        ASSERT_EQ(p.Add(k, {0, nullptr}), 0);
        folded.Add(k, {0, nullptr});
    }
    auto [plainFullest, plainShare] = BucketUse(p, plain);
    const double expected = 1 - std::exp(-double(plain.size()) / double(p.GetBucketCount()));
    EXPECT_GT(plainShare, 0.95 * expected);
    EXPECT_LE(plainFullest, 12u);
    std::set<uint64_t> foldedBuckets;
    for (const CTcpHashKey& k : plain)
        foldedBuckets.insert(folded.Hash(k) % folded.GetBucketCount());
    printf("plain traffic: keyed %.0f%% of the buckets in use (random spread %.0f%%), byte-folding %.0f%%\n",
           100 * plainShare, 100 * expected,
           100.0 * double(foldedBuckets.size()) / double(folded.GetBucketCount()));
}

// The bounds of the records: per kind, per source address, and what a
// release gives back.
TEST(ConnBudget, RefusesPastEachBoundAndTakesBackWhatEnds) {
    CZeConnBudget b;
    b.SetLimits(4, 3, 1, 2);
    CZeConnCharge c[8];
    EXPECT_EQ(b.Charge(c[0], eZeConnUdp, 1), eZeDropCount);
    EXPECT_EQ(b.Charge(c[0], eZeConnUdp, 1), eZeDropCount); // charged once only
    EXPECT_EQ(b.Charge(c[1], eZeConnTcp, 1), eZeDropCount);
    EXPECT_EQ(b.Charge(c[2], eZeConnUdp, 1), eZeDropConnAddressLimit); // address 1 holds two
    EXPECT_FALSE(c[2].m_bTotal || c[2].m_bAddress);
    EXPECT_EQ(b.Charge(c[2], eZeConnUdp, 2), eZeDropCount);
    EXPECT_EQ(b.Charge(c[3], eZeConnUdp, 3), eZeDropCount);
    EXPECT_EQ(b.Charge(c[4], eZeConnUdp, 4), eZeDropConnTableFull); // three UDP records
    EXPECT_EQ(b.Charge(c[4], eZeConnIcmp, 4), eZeDropCount);
    EXPECT_EQ(b.Charge(c[5], eZeConnIcmp, 5), eZeDropConnTableFull);
    EXPECT_EQ(b.Count(eZeConnUdp), 3u);
    EXPECT_EQ(b.CountOf(1), 2u);
    EXPECT_EQ(b.Addresses(), 4u);
    // The address's share alone: room for the address, not for the kind.
    b.ReleaseAddress(c[1]);
    EXPECT_EQ(b.CountOf(1), 1u);
    EXPECT_EQ(b.Count(eZeConnTcp), 1u);
    b.Release(c[1]);
    b.Release(c[1]);
    EXPECT_EQ(b.Count(eZeConnTcp), 0u);
    EXPECT_EQ(b.CountOf(1), 1u);
    b.Release(c[0]);
    EXPECT_EQ(b.CountOf(1), 0u);
    EXPECT_EQ(b.Charge(c[5], eZeConnUdp, 5), eZeDropCount);
    for (CZeConnCharge& x : c)
        b.Release(x);
    EXPECT_EQ(b.Addresses(), 0u);
    for (EZeConnKind k : {eZeConnTcp, eZeConnUdp, eZeConnIcmp})
        EXPECT_EQ(b.Count(k), 0u);
}

// An ended TCP record gives its address's share back as it ends, and its
// client side soon after: its keys 0 and 1 and its translation port to the
// pool; its server side stays for the rest of its age.
TEST_F(ConnTables, EndedTcpRecordGivesItsClientSideBackAfterTheHandOver) {
    auto* r = new CTcpConnInfo2(6);
    r->m_Side1.k0 = K(0xC0A80002, 0x08080808, 40000, 80);
    r->m_Side1.k1 = K(0xC0A80001, 0xC0A80002, 10001, 30001);
    r->m_Side2.k0 = K(0x0A000001, 0x08080808, 50000, 80);
    r->m_Side2.k1 = Rev(r->m_Side2.k0);
    ASSERT_EQ(g_ZeConnBudget.Charge(r->m_Charge, eZeConnTcp, r->m_Side1.k0.ip_a), eZeDropCount);
    ASSERT_EQ(r->AddToHashes(true), 0);
    ASSERT_EQ(r->AddToHashes(false), 0);
    r->m_ProxyPort = 30001;
    r->m_LastUseTick = PlatformTickCount();
    MoveTcpRecord(r, CTcpConnInfo2::eListRemove);
    const uint64_t tcpBefore = g_ZeConnBudget.Count(eZeConnTcp);
    EXPECT_EQ(g_ZeConnBudget.CountOf(0xC0A80002), 0u);

    m_Clock.AdvanceMs(kTcpEndedClientKeysAgeMs - 1);
    AgeConnectionRecords(PlatformTickCount());
    EXPECT_NE(g_hTcpRRedirs.Lookup(r->m_Side1.k0), nullptr);
    m_Clock.AdvanceMs(1);
    AgeConnectionRecords(PlatformTickCount());
    EXPECT_EQ(g_hTcpRRedirs.Lookup(r->m_Side1.k0), nullptr);
    EXPECT_EQ(r->m_KeyFlags & 0xFu, CTcpConnInfo2::KeyIn(2) | CTcpConnInfo2::KeyIn(3));
    EXPECT_EQ(m_Hooks.tcpPorts, (std::vector<int32_t>{30001}));
    EXPECT_EQ(g_TcpEndedPortHolders.GetCount(), 0u);
    EXPECT_EQ(g_ZeConnBudget.CountOf(0xC0A80002), 0u);
    EXPECT_EQ(g_ZeConnBudget.Count(eZeConnTcp), tcpBefore); // the record is still held
    EXPECT_EQ(g_TcpConnInfo2RemoveList.GetCount(), 1u);
    m_Clock.AdvanceMs(kTcpRemoveAgeMs);
    AgeConnectionRecords(PlatformTickCount());
    EXPECT_EQ(g_TcpConnInfo2RemoveList.GetCount(), 0u);
    EXPECT_EQ(g_ZeConnBudget.Count(eZeConnTcp), tcpBefore - 1);
    EXPECT_EQ(m_Hooks.tcpPorts, (std::vector<int32_t>{30001}));
}

} // namespace
