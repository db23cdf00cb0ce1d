// The portal's connection mark and the adapter text of frames.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "service/records/conn/ConnTables.h"
#include "service/engine/frame/MibII.h"
#include "service/engine/ip/PortalMark.h"
#include "service/records/base/ZeltranePacket.h"

namespace {

TEST(PortalMark, MarksOnlyAConnectionInTheSendTable) {
    EXPECT_FALSE(SetSensitiveId(0x0A000002, 40000, 0x0A000001, 10000, 0));
    auto* r = new CTcpConnInfo2;
    // The web server's answers towards the client, as the router's stack sends them.
    r->m_Side1.k0 = {0x0A000002, 0x0A000001, 40000, 10000};
    r->m_Side1.k1 = {0x0A000001, 0x0A000002, 10000, 40000};
    r->m_Side1.m_bK1Up = 1;
    ASSERT_EQ(r->AddToHashes(true), 0);
    EXPECT_EQ(r->m_Match.CloseOnUserChange, 1);
    EXPECT_TRUE(SetSensitiveId(0x0A000002, 40000, 0x0A000001, 10000, 0));
    EXPECT_EQ(r->m_Match.CloseOnUserChange, 0);
    EXPECT_FALSE(SetSensitiveId(0x0A000002, 40001, 0x0A000001, 10000, 0));
    delete r;
}

TEST(FrameAdapterText, NamesTheLinkWhoseRemoteAddressTheFrameCarries) {
    const uint8_t linkA[6] = {2, 0, 0, 0, 0, 0xA}, linkB[6] = {2, 0, 0, 0, 0, 0xB},
                  other[6] = {2, 0, 0, 0, 0, 0xC};
    ZTAdapterNode wan{}, lan{};
    wan.m_Info.m_AdapterIndex = 7;
    lan.m_Info.m_AdapterIndex = 5;
    auto add = [](const char* name, ZTAdapterNode* node, bool isWan, const uint8_t* dest) {
        auto nic = std::make_unique<CMibII::NicInfo>();
        nic->m_UserPtr = node;
        if (isWan)
            nic->m_PhonebookEntry = name; // a WAN link is named by its phone-book entry
        else
            memcpy(node->m_Info.m_Name, name, strlen(name) + 1);
        nic->m_IsWan = isWan;
        if (dest)
            memcpy(nic->m_DestMac, dest, 6);
        g_MibII.m_NicList.push_back(std::move(nic));
    };
    ZeClearMibII();
    add("lan", &lan, false, nullptr);
    add("ppp0", &wan, true, linkA);
    add("ppp1", &wan, true, linkB);
    struct Case {
        uint32_t adapter;
        bool up;
        const uint8_t* remote;
        const char* text; // its start
    } cases[] = {
        {7, true, linkB, "ppp1"},
        {7, false, linkA, "ppp0"},
        {7, true, other, "Incorrect Dst Mac for WAN interface "},
        {5, true, other, "lan"},
        {9, true, linkA, "Unknown"},
    };
    for (const Case& c : cases) {
        CZeltrane_Packet p{};
        p.m_Header.m_Adapter = c.adapter;
        p.m_Header.m_Status = c.up ? ZT_PKT_UP : 0;
        memcpy(c.up ? p.m_Frame + 6 : p.m_Frame, c.remote, 6);
        CQelString text;
        CQelString got = FrameAdapterText(text, p);
        EXPECT_EQ(strncmp(got.CStr(), c.text, strlen(c.text)), 0) << got.CStr();
        EXPECT_EQ(text, got);
    }
    ZeClearMibII();
}

} // namespace
