// A primary link's login notices on the wire: the entries for one target go
// out sealed with its session key, in records whose bodies stay within
// 65,535 bytes, every entry once and in order, names and range lists cut as
// the receiver reads them; a target without a stored key gets nothing.
#include <gtest/gtest.h>

#include "service/vpn/VpnNotices.h"
#include "service/vpn/tests/VpnLinkFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Every user has the longest name and more ranges than are sent.
class CLongEntriesSide : public CFakePrimarySide {
public:
    void DescribeUser(int32_t, int32_t id, uint8_t pairKey[32], uint8_t nextPairKey[32], std::string& name,
                      std::string& ranges) override {
        memset(pairKey, id & 0xFF, 32);
        memset(nextPairKey, 0, 32);
        name.assign(300, char('a' + id % 26));
        ranges.clear();
        for (uint32_t i = 0; i < 40; i++) {
            const uint32_t pair[2] = {0xC0A80000u + i * 256, 0xC0A80000u + i * 256 + 255};
            ranges.append(reinterpret_cast<const char*>(pair), sizeof pair);
        }
    }
};

TEST(VpnNoticeRecords, LongNoticesAreSplitWithinTheLengthAndATargetWithoutAKeyGetsNone) {
    CQelSocketsLibrary library;
    CScratchFolder home{CScratchFolder::eHome, "zt-vpnnotices"};
    std::filesystem::create_directories(home.Path() + "/Logs");
    CQelWin32Lock lock;
    CLongEntriesSide side;
    CQelSockThread thread;
    auto* server = new CTestPrimaryServer(thread.GetSockets(), &lock, &side);
    const int32_t port = server->GetLocalPort();
    ASSERT_TRUE(thread.Start());
    CRawPeer peer;
    ASSERT_TRUE(peer.Connect(port));
    ASSERT_FALSE(peer.TakeLine().empty());
    ASSERT_TRUE(WaitFor([&] {
        CVpnHold hold(&lock);
        return side.m_Links.size() == 1;
    }));
    CPrimaryVpn* link;
    VpnKey key{};
    for (size_t i = 0; i < key.size(); i++)
        key[i] = uint8_t(i * 5 + 1);
    {
        CVpnHold hold(&lock);
        link = side.m_Links[0];
        link->m_Ids[7] = 0x0A010007;
        link->m_Ids[8] = 0x0A010008; // no key stored for this one
        link->m_KeysA[7] = key;
    }
    constexpr int32_t kUsers = 300;
    for (int32_t id = 1; id <= kUsers; id++)
        link->QueueLoginNotice(id, 0x0A020000u + uint32_t(id), true, -1);

    std::vector<int32_t> ids;
    size_t records = 0, longest = 0;
    CVpnSalts salts;
    while (ids.size() < size_t(kUsers)) {
        Bytes r;
        ASSERT_TRUE(peer.TakeRecord(&r, 10000)) << ids.size() << " entries came";
        ASSERT_EQ(r[0], eVpnLoggedInUsers);
        EXPECT_EQ(VpnRecord(r.data()).ReceiverId(), 7) << "nothing for the target without a key";
        const int32_t n = CheckVpnRecord(r.data(), key.data(), -1, salts);
        ASSERT_GE(n, 3);
        EXPECT_LE(n, 65535);
        records++;
        longest = std::max(longest, size_t(n));
        const uint8_t* p = r.data() + kVpnHeaderSize + 3;
        const uint8_t* end = r.data() + kVpnHeaderSize + n;
        while (p < end) {
            ids.push_back(int32_t(VpnRecord::LoadBe32(p)));
            EXPECT_EQ(VpnRecord::LoadBe32(p + 4), 0x0A020000u + uint32_t(ids.back()));
            EXPECT_EQ(p[8], uint8_t(ids.back()));
            const uint8_t nameLength = p[40];
            EXPECT_EQ(nameLength, 255);
            const uint8_t rangesLength = p[41 + nameLength];
            EXPECT_EQ(rangesLength, kVpnNoticeMostRanges * 8);
            p += 41 + nameLength + 1 + rangesLength;
        }
        EXPECT_EQ(p, end) << "a record holds whole entries";
    }
    std::vector<int32_t> expected(kUsers);
    for (int32_t i = 0; i < kUsers; i++)
        expected[size_t(i)] = i + 1;
    EXPECT_EQ(ids, expected);
    EXPECT_GE(records, 3u);
    EXPECT_GT(longest, size_t(65535 - 545)) << "a record is filled up to its limit";
    EXPECT_FALSE(peer.ClosedWithin(300));
    EXPECT_TRUE(peer.m_In.empty());
    {
        CVpnHold hold(&lock);
        link->CloseSoon();
    }
    thread.PostCommand(-1, &thread, 0);
    EXPECT_TRUE(thread.WaitFinished(10000));
}

} // namespace
