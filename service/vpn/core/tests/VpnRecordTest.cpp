// The VPN record: sealing and checking in place (every byte covered, the
// relayed kinds' nested record left plain), the duplicate window of a
// sender, the stream and datagram framing, the greeting, and the sealed
// records opened by an implementation of the cipher written apart from ours.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <tuple>
#include <random>
#include <string>
#include <vector>

#include "foundation/core/QelWin32Lock.h"
#include "service/vpn/core/VpnRecord.h"
#include "tests/support/ScratchFolder.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

Bytes MakeRecord(uint8_t kind, int32_t payload, uint32_t salt, int32_t sender = 7) {
    Bytes r(size_t(kVpnHeaderSize + payload));
    VpnRecord v(r.data());
    v.SetKind(kind);
    v.SetKeyNo(3);
    v.SetMaxKeyNo(4);
    v.SetSenderId(sender);
    v.SetReceiverId(kVpnServerId);
    v.SetSalt(salt);
    v.SetLength(payload);
    for (int32_t i = 0; i < payload; i++)
        r[size_t(kVpnHeaderSize + i)] = uint8_t(i * 7 + 1);
    return r;
}

void Seal(Bytes& r) {
    SealVpnRecord(r.data(), r.data() + r.size(), kKey, -1);
}

std::string Hex(const Bytes& b) {
    std::string s;
    char two[3];
    for (uint8_t c : b) {
        snprintf(two, sizeof two, "%02x", c);
        s += two;
    }
    return s;
}

TEST(VpnRecord, SealedRecordsOpenWholeAndEveryChangedByteFailsTheCheck) {
    g_VpnTick = 1234;
    for (int32_t n : {0, 1, 7, 8, 9, 64, 1400, kVpnMaxPayload}) {
        Bytes plain = MakeRecord(eVpnData, n, 1000 + uint32_t(n));
        Bytes sealed = plain;
        Seal(sealed);
        VpnRecord s(sealed.data());
        EXPECT_EQ(s.Length(), n);
        EXPECT_NE(s.Mac(), 0u);
        if (n >= 8) {
            EXPECT_NE(Bytes(sealed.begin() + 25, sealed.end()), Bytes(plain.begin() + 25, plain.end()));
        }
        CVpnSalts salts;
        Bytes opened = sealed;
        ASSERT_EQ(CheckVpnRecord(opened.data(), kKey, -1, salts), n) << n;
        VpnRecord o(opened.data());
        EXPECT_EQ(o.Time(), 1234u);
        EXPECT_TRUE(std::equal(opened.begin() + 25, opened.end(), plain.begin() + 25)) << n;
        // a changed byte anywhere, the header included, fails the check
        for (size_t at : {size_t(0), size_t(5), size_t(14), size_t(18), size_t(22), sealed.size() / 2,
                          sealed.size() - 9, sealed.size() - 1}) {
            Bytes bad = sealed;
            bad[at] ^= 0x40;
            CVpnSalts fresh;
            EXPECT_EQ(CheckVpnRecord(bad.data(), kKey, -1, fresh), -1) << n << " at " << at;
        }
        uint8_t otherKey[32] = {9};
        Bytes wrong = sealed;
        EXPECT_EQ(CheckVpnRecord(wrong.data(), otherKey, -1, salts), -1);
    }
}

TEST(VpnRecord, RelayedLoginsSealTheirHopHeaderAndLeaveTheNestedRecordPlain) {
    Bytes r = MakeRecord(eVpnRelayedLogin, 12 + 40, 55);
    const Bytes nested(r.begin() + 37, r.end());
    Seal(r);
    EXPECT_EQ(Bytes(r.begin() + 37, r.end()), nested);
    CVpnSalts salts;
    Bytes opened = r;
    EXPECT_EQ(CheckVpnRecord(opened.data(), kKey, 12, salts), 12);
    // the Mac still covers the nested record
    Bytes bad = r;
    bad.back() ^= 1;
    CVpnSalts fresh;
    EXPECT_EQ(CheckVpnRecord(bad.data(), kKey, 12, fresh), -1);
}

TEST(VpnRecord, TheLockGivenIsLetGoForTheCipherWorkAndTakenBack) {
    CQelWin32Lock lock;
    ASSERT_EQ(lock.Lock(-1), 0);
    Bytes r = MakeRecord(eVpnData, 100, 9);
    SealVpnRecord(r.data(), r.data() + r.size(), kKey, -1, &lock);
    EXPECT_TRUE(lock.HeldByCaller());
    EXPECT_EQ(lock.GetDepth(), 1);
    lock.UnLock();
}

// The duplicate window, as a sequence of (salt, time, taken) per sender.
struct WindowCase {
    const char* name;
    std::vector<std::tuple<uint32_t, uint32_t, bool>> steps;
};

TEST(VpnRecord, TheDuplicateWindowTakesEachRecordOnce) {
    constexpr uint32_t W = kVpnReplayWindow;
    const std::vector<WindowCase> cases = {
        {"the first record is taken, its copy is not", {{100, 5, true}, {100, 5, false}}},
        {"out of order within 63 steps, each once",
         {{200, 5, true}, {190, 5, true}, {150, 5, true}, {199, 5, true}, {190, 5, false}, {150, 5, false}}},
        {"out of order by more than 64 steps, as the carriers reorder a fast stream, each once",
         {{1000, 5, true},
          {1200, 5, true},
          {1001, 5, true},
          {1100, 5, true},
          {1136, 5, true},
          {1001, 5, false},
          {1200, 5, false},
          {1136, 5, false}}},
        {"the window's width or more below the newest of its slot, with no newer time, is a duplicate",
         {{1000, 5, true},
          {1000 + W, 5, true},
          {1000, 5, false},
          {1000 + W - 1, 5, true},
          {999, 5, false},
          {1000 + W - 2, 4, true}}},
        {"a newer time restarts the window",
         {{1000, 5, true}, {1000 + W, 5, true}, {1000, 6, true}, {1000, 6, false}}},
        {"a time more than 600 ticks old is a duplicate with a new salt",
         {{10, 1000, true}, {11, 399, false}, {12, 400, true}}},
        {"salt wraps as a signed difference",
         {{0x7FFFFFFF, 5, true}, {0x80000000, 5, true}, {0x7FFFFFFF, 5, false}}},
        {"the counter's wrap from 0xFFFFFFFF to 1 is newer, and a replay across it is refused",
         {{0xFFFFFFFE, 5, true},
          {1, 5, true},
          {0xFFFFFFFF, 5, true},
          {0xFFFFFFFE, 5, false},
          {1, 5, false},
          {2, 5, true}}},
    };
    for (const WindowCase& c : cases) {
        CVpnSalts salts;
        int step = 0;
        for (auto [salt, time, taken] : c.steps) {
            EXPECT_EQ(salts.Take(42, salt, time) == CVpnSalts::eTaken, taken) << c.name << ", step " << step;
            step++;
        }
    }
    // senders have windows of their own
    CVpnSalts salts;
    EXPECT_EQ(salts.Take(1, 5, 1), CVpnSalts::eTaken);
    EXPECT_EQ(salts.Take(2, 5, 1), CVpnSalts::eTaken);
    EXPECT_EQ(salts.Count(), 2u);
}

TEST(VpnRecord, ADuplicateRecordIsRefusedAfterItsCheck) {
    Bytes r = MakeRecord(eVpnData, 20, 77);
    Seal(r);
    CVpnSalts salts;
    Bytes a = r, b = r;
    EXPECT_EQ(CheckVpnRecord(a.data(), kKey, -1, salts), 20);
    EXPECT_EQ(CheckVpnRecord(b.data(), kKey, -1, salts), -2);
}

TEST(VpnRecord, TheStreamIsCutRecordByRecordAndKeepsAPartialOne) {
    Bytes stream;
    for (int32_t n : {0, 30, 500}) {
        Bytes r = MakeRecord(eVpnData, n, uint32_t(n + 1));
        stream.insert(stream.end(), r.begin(), r.end());
    }
    const size_t cut = stream.size() - 200; // half of the third
    auto reader = std::make_unique<CVpnStreamReader>();
    ASSERT_EQ(reader->Append(stream.data(), cut), cut);
    VpnRecord r(nullptr);
    ASSERT_TRUE(reader->Next(&r));
    EXPECT_EQ(r.Length(), 0);
    ASSERT_TRUE(reader->Next(&r));
    EXPECT_EQ(r.Length(), 30);
    EXPECT_FALSE(reader->Next(&r));
    EXPECT_EQ(reader->Buffered(), cut - 25 - 55);
    reader->Append(stream.data() + cut, stream.size() - cut);
    ASSERT_TRUE(reader->Next(&r));
    EXPECT_EQ(r.Length(), 500);
    EXPECT_EQ(r.Salt(), 501u);
    EXPECT_FALSE(reader->Next(&r));
    // a header split over two appends, and a full buffer
    Bytes big = MakeRecord(eVpnData, kVpnMaxPayload, 3);
    reader->Append(big.data(), 10);
    EXPECT_FALSE(reader->Next(&r));
    size_t taken = reader->Append(big.data() + 10, big.size() - 10);
    EXPECT_EQ(taken, big.size() - 10);
    ASSERT_TRUE(reader->Next(&r));
    EXPECT_EQ(r.Length(), kVpnMaxPayload);
    Bytes filler(kVpnLinkBufferSize + 10, 0xFF);
    EXPECT_EQ(reader->Append(filler.data(), filler.size()), size_t(kVpnLinkBufferSize));
    EXPECT_EQ(reader->Room(), 0u);
}

TEST(VpnRecord, DatagramsAndGreetings) {
    Bytes r = MakeRecord(eVpnData, 100, 1);
    EXPECT_TRUE(VpnDatagramFits(r.data(), r.size()));
    EXPECT_FALSE(VpnDatagramFits(r.data(), r.size() - 1));
    EXPECT_FALSE(VpnDatagramFits(r.data(), 24));
    Bytes big = MakeRecord(eVpnData, kVpnMaxDatagram - 25 + 1, 1);
    EXPECT_FALSE(VpnDatagramFits(big.data(), big.size()));
    Bytes most = MakeRecord(eVpnData, kVpnMaxDatagram - 25, 1);
    EXPECT_TRUE(VpnDatagramFits(most.data(), most.size()));

    EXPECT_EQ(VpnGreeting(true), "Zeltrane 1.9.6 Primary VPN Server\n");
    EXPECT_EQ(VpnGreeting(false), "Zeltrane 1.9.6 Secondary VPN Server\n");
    std::string input = "Zeltrane 1.9";
    std::string line;
    EXPECT_EQ(VpnTakeGreeting(input, &line), EVpnGreeting::eMore);
    input += ".6 Primary VPN Server\n";
    input.append("\x00\x01", 2);
    ASSERT_EQ(VpnTakeGreeting(input, &line), EVpnGreeting::eTaken);
    EXPECT_EQ(line, "Zeltrane 1.9.6 Primary VPN Server");
    EXPECT_EQ(input, std::string("\x00\x01", 2)); // records that followed stay
    std::string other = "Zeltran server\r";
    EXPECT_EQ(VpnTakeGreeting(other, &line), EVpnGreeting::eBad);
    std::string endless(512, 'Z');
    EXPECT_EQ(VpnTakeGreeting(endless, &line), EVpnGreeting::eBad);
    std::string nearly(511, 'Z');
    EXPECT_EQ(VpnTakeGreeting(nearly, &line), EVpnGreeting::eMore);
}

TEST(VpnRecord, AnImplementationWrittenApartOpensTheSealedRecords) {
    const char* source = std::getenv("ZT_SOURCE_DIR");
    if (!source || std::system("python3 -c '' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3 or ZT_SOURCE_DIR is missing";
    CScratchFolder scratch(CScratchFolder::eNone, "zt-vpn");
    const std::string file = scratch.Path() + "/records.txt";
    std::ofstream out(file);
    out << "key " << Hex(Bytes(kKey, kKey + 32)) << "\n";
    std::mt19937 rng(5);
    g_VpnTick = 0x01020304;
    for (int32_t n : {0, 3, 8, 13, 64, 1400}) {
        for (uint8_t kind : {uint8_t(eVpnData), uint8_t(eVpnRelayedLoginResult)}) {
            if (kind == eVpnRelayedLoginResult && n < 12)
                continue;
            Bytes r = MakeRecord(kind, n, rng());
            Seal(r);
            Bytes plain = r;
            CVpnSalts salts;
            ASSERT_GE(CheckVpnRecord(plain.data(), kKey, kind == eVpnData ? -1 : 12, salts), 0);
            out << "expect " << Hex(plain) << "\nsealed " << Hex(r) << "\n";
        }
    }
    out.close();
    const std::string cmd =
        std::string("python3 ") + source + "/service/vpn/core/tests/vpn_oracle.py records " + file;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

} // namespace
