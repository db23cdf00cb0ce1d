// The configuration name table: 360 members in their fixed order, both
// instances equal, equal texts kept as separate members.
#include "service/config/XmlNames.h"

#include <gtest/gtest.h>

namespace {

// The first and last member of every group of the table, and a few inside.
struct IndexCase {
    int32_t index;
    const char* text;
};
constexpr IndexCase kIndexCases[] = {
    {0, "ZT.xml"},
    {3, "true"},
    {7, "indeterminate"},
    {13, "HTTP <= 1.7.10"},
    {15, "HTTP"},
    {16, "Config"},
    {17, "IpAddressesLists"},
    {18, "List"},
    {19, "name"},
    {33, "List"},
    {34, "value"},
    {35, "Adapters"},
    {45, "WanServerIp"},
    {46, "RoutingTable"},
    {52, "Metric"},
    {53, "AdaptersLists"},
    {57, "Name"},
    {58, "UsersLists"},
    {63, "GBM1"},
    {82, "SecondaryVpnServer"},
    {83, "Settings"},
    {84, "LastId"},
    {85, "AutomaticRelogon"},
    {88, "LastActivity"},
    {89, "ShapersMacros"},
    {92, "ReplaceBy"},
    {93, "ShapersLists"},
    {97, "User"},
    {104, "Condition"},
    {105, "Condition"},
    {111, "SetParentShaperSpeedLimit"},
    {114, "JumpTo"},
    {115, "NetworkProtocols"},
    {125, "Color"},
    {126, "IcmpSymbols"},
    {130, "val"},
    {131, "Journals"},
    {135, "Connters/BillingRules/..."},
    {138, "BillingScheme"},
    {139, "TrafficCost"},
    {146, "Out"},
    {147, "Rules"},
    {149, "Name"},
    {166, "Counter15"},
    {180, "SecondaryCCAlgoritm"},
    {181, "User"},
    {183, "Protocol"},
    {185, "Shaper"},
    {189, "RMaxSpeed"},
    {190, "ShaperLevel"},
    {191, "Gateways"},
    {195, "Bandwidth"},
    {196, "VpnRole"},
    {198, "StandAlone router"},
    {208, "ServerIp"},
    {209, "RsaKeys"},
    {213, "RsaPublicKey"},
    {215, "e"},
    {216, "Wizard"},
    {227, "Param2"},
    {228, "TimeTable"},
    {231, "Active"},
    {235, "Mour"},
    {239, "Active"},
    {240, "Settings"},
    {259, "DefaultCCAlgoritm"},
    {270, "AutoDialRasCheckConnectionFailedCountUntilDisconnectingToReconnect"},
    {277, "HttpWebServerCgiTimeOut"},
    {278, "DhcpServers"},
    {289, "DomainName"},
    {292, "Ip"},
    {293, "CCTcpServers"},
    {301, "HostOnlyServersPortRange"},
    {302, "List"},
    {304, "PortRange"},
    {311, "ConnectServerPort"},
    {312, "<Current PC standard TCP stack>"},
    {313, "HttpCache"},
    {321, "StatTotal"},
    {322, "UrlList"},
    {332, "IgnoreNoCache"},
    {340, "UrlFileName"},
    {341, "FiltersData"},
    {344, "Data"},
    {348, "ForcedNTLMProxyAuth"},
    {351, "Negotiate"},
    {355, "Domain"},
    {356, "RecordTraffic"},
    {359, "DNSUseIDNAUtf8AutoConvertion"},
};

TEST(XmlNames, MembersStandAtTheirIndexes) {
    for (const IndexCase& c : kIndexCases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(ConfigNames.At(c.index), c.text);
    }
    EXPECT_EQ(CXmlNames::eCount, 360);
    EXPECT_EQ(ConfigNames.At(CXmlNames::eRules), "Rules");
    EXPECT_EQ(ConfigNames.At(CXmlNames::eRec_Mour), "Mour");
    EXPECT_EQ(ConfigNames.At(360), "");
    EXPECT_EQ(ConfigNames.At(-1), "");
}

TEST(XmlNames, EveryMemberIsBuiltAndASecondTableHoldsTheSameStrings) {
    CXmlNames local;
    for (int32_t i = 0; i < CXmlNames::eCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GT(ConfigNames.At(i).Length(), 0);
        EXPECT_EQ(local.At(i), ConfigNames.At(i));
    }
}

TEST(XmlNames, EqualTextsAreSeparateMembers) {
    EXPECT_EQ(ConfigNames.IpList, ConfigNames.IpList_List);
    EXPECT_NE(&ConfigNames.IpList, &ConfigNames.IpList_List);
    EXPECT_NE(ConfigNames.IpList.GetImp(), ConfigNames.IpList_List.GetImp());
}

} // namespace
