// The logons the service gives the DNS responder: the accounts' logons when
// they are installed, then the single fixed addresses of enabled users; and
// the VPN members' names from the VPN client's member directory.
#include "service/host/ZtDnsLogons.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "foundation/core/QelIp.h"
#include "service/config/Config.h"
#include "service/config/ConfigHooks.h"
#include "service/config/ResolvConf.h"
#include "service/host/HostLinks.h"
#include "service/vpn/VpnClientData.h"
#include "tests/support/ScratchFolder.h"

namespace {

const char kConfig[] = R"(<Config>
 <IpAddressesLists>
  <List name="pc"><Ip value="10.77.1.2"/><Ip value="10.77.1.3"/></List>
  <List name="office"><Range from="10.77.1.100" to="10.77.1.200"/></List>
 </IpAddressesLists>
 <UsersLists>
  <User Login="PC" Id="5" FixedIp="pc"/>
  <User Login="wide" Id="6" FixedIp="office"/>
  <User Login="off" Id="7" FixedIp="pc" Disabled="true"/>
  <User Login="roamer" Id="8"/>
 </UsersLists>
</Config>)";

class CAccountLogons : public IZtLogons {
public:
    std::vector<SZtLogon> CurrentLogons() override { return m_Logons; }
    void LoginUser(int32_t userId, uint32_t ip, int64_t time, uint32_t tick) override {
        m_Logons.push_back({userId, ip, time, tick});
    }
    std::vector<SZtLogon> m_Logons;
};

uint32_t Ip(const char* text) {
    uint32_t ip = 0;
    QelParseIp(text, ip);
    return ip;
}

class DnsLogonsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZtSetResolvConfPath(CQelString(m_Home.File("resolv.conf").c_str()));
        ZtConfigHooks() = CZtConfigHooks();
        m_Config = std::make_unique<CConfig>();
        ASSERT_TRUE(m_Config->SetConfig(kConfig, nullptr, true));
        g_pConfig = m_Config.get();
    }
    void TearDown() override {
        ZtSetLogons(nullptr);
        g_pConfig = nullptr;
    }
    std::vector<uint32_t> AddressesOf(int32_t user) {
        std::vector<uint32_t> out;
        m_Logons.LogonAddressesOf(user, out);
        return out;
    }

    CScratchFolder m_Home{CScratchFolder::eHome, "zr-dnslogons"};
    std::unique_ptr<CConfig> m_Config;
    CZtDnsLogons m_Logons;
};

TEST_F(DnsLogonsTest, FixedAddressesAreTheLogonsUntilTheAccountsKeepThem) {
    // Only the configuration: a user's single fixed addresses.
    EXPECT_EQ(AddressesOf(5), (std::vector<uint32_t>{Ip("10.77.1.2"), Ip("10.77.1.3")}));
    EXPECT_EQ(m_Logons.LogonUserOf(Ip("10.77.1.3")), 5);
    EXPECT_TRUE(AddressesOf(6).empty()); // a range names no address
    EXPECT_EQ(m_Logons.LogonUserOf(Ip("10.77.1.150")), -1);
    EXPECT_TRUE(AddressesOf(7).empty()); // disabled
    EXPECT_TRUE(AddressesOf(8).empty());
    EXPECT_EQ(m_Logons.LogonUserOf(Ip("10.77.1.9")), -1);

    // With the accounts' logons: those first, in logon order, then the fixed ones.
    CAccountLogons accounts;
    accounts.LoginUser(8, Ip("10.77.1.50"), 0, 0);
    accounts.LoginUser(5, Ip("10.77.1.40"), 0, 0);
    accounts.LoginUser(5, Ip("10.77.1.2"), 0, 0);
    ZtSetLogons(&accounts);
    EXPECT_EQ(AddressesOf(5), (std::vector<uint32_t>{Ip("10.77.1.40"), Ip("10.77.1.2"), Ip("10.77.1.3")}));
    EXPECT_EQ(AddressesOf(8), (std::vector<uint32_t>{Ip("10.77.1.50")}));
    EXPECT_EQ(m_Logons.LogonUserOf(Ip("10.77.1.50")), 8);
    EXPECT_EQ(m_Logons.LogonUserOf(Ip("10.77.1.3")), 5);
}

// The ".vpn" names come from the member directory that the VPN client's
// login notices fill.
class DnsVpnNamesTest : public DnsLogonsTest {
protected:
    void Notice(int32_t id, const char* ip, const char* name) {
        sIdKeyData a{}, b{};
        m_Data->ApplyLoginNotice(id, ip ? Ip(ip) : 0, a, b, CQelString(name), std::string());
    }
    // The address the responder answers for the name, "" when none.
    std::string AddressOf(const char* name) {
        int32_t peer = -1;
        uint32_t ip = 0;
        if (!m_Logons.FindVpnPeer(CQelString(name), &peer) || !m_Logons.VpnPeerAddress(peer, &ip))
            return "";
        return std::string(CQelString::Format("%I", ip).View());
    }
    // The name the responder answers for the address, "" when none.
    std::string NameAt(const char* ip) {
        CQelString name;
        return m_Logons.VpnPeerNameAt(Ip(ip), &name) ? std::string(name.View()) : "";
    }

    CVpnClientData* m_Data = new CVpnClientData(nullptr);
    void TearDown() override {
        m_Data->Release();
        DnsLogonsTest::TearDown();
    }
};

TEST_F(DnsVpnNamesTest, NamesAndAddressesOfTheMembers) {
    m_Data->SetOwnAddress(11, Ip("10.1.0.11"));
    Notice(11, "10.1.0.11", "gwa"); // the gateway's own entry comes with the others
    Notice(12, "10.1.0.12", "GwB");
    Notice(13, "10.1.0.13", "Иван");
    Notice(14, "10.1.0.14", "office");
    Notice(9, "10.1.0.9", "Office");
    Notice(15, "10.1.0.15", "gone");
    Notice(15, nullptr, "gone"); // logged out
    Notice(16, "10.1.0.16", "moved");
    Notice(16, "10.1.0.26", "moved"); // a new address in a new login
    Notice(17, "10.1.0.17", "");

    struct Case {
        const char* name;
        const char* address;
    } names[] = {
        {"gwb", "10.1.0.12"},
        {"GWB", "10.1.0.12"},
        {"gwa", "10.1.0.11"},
        {"иван", "10.1.0.13"},
        {"xn--80adrw", "10.1.0.13"}, // the IDN form of the name
        {"office", "10.1.0.9"},      // the smallest id of the name
        {"gone", ""},
        {"moved", "10.1.0.26"},
        {"nosuch", ""},
        {"", ""},
    };
    for (const Case& c : names) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AddressOf(c.name), c.address);
    }
    struct Reverse {
        const char* address;
        const char* name;
        const char* what;
    } reverse[] = {
        {"10.1.0.12", "GwB", "a member, its name as announced"},
        {"10.1.0.11", "gwa", "the gateway's own address"},
        {"10.1.0.13", "Иван", "a name with Cyrillic letters"},
        {"10.1.0.15", "", "a member that logged out"},
        {"10.1.0.16", "", "the old address of a member that moved"},
        {"10.1.0.26", "moved", "its new address"},
        {"10.1.0.99", "", "in the VPN range, no member"},
        {"10.1.0.17", "", "a member without a name"},
    };
    for (const Reverse& r : reverse) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(NameAt(r.address), r.name);
    }
}

TEST_F(DnsVpnNamesTest, NoNamesOnceTheClientDataIsGone) {
    Notice(12, "10.1.0.12", "gwb");
    EXPECT_EQ(AddressOf("gwb"), "10.1.0.12");
    m_Data->Release();
    m_Data = new CVpnClientData(nullptr); // a new client starts with an empty directory
    EXPECT_EQ(AddressOf("gwb"), "");
    EXPECT_EQ(NameAt("10.1.0.12"), "");
}

} // namespace
