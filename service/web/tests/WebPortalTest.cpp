// The plain logon portal through the accounts stand-in, the escaping of
// the macros that carry request and user texts, and the failure count per
// address.
#include <gtest/gtest.h>

#include "foundation/core/QelString.h"
#include "service/web/WebLogonGuard.h"
#include "service/web/tests/WebFixture.h"

namespace {

constexpr uint32_t kClient = 0x0A4D0102;

std::string B64(const std::string& s) {
    return std::string(CQelString(s.c_str()).ToBase64().View());
}

class WebPortalTest : public ::testing::Test {
protected:
    WebPortalTest()
        : m_Guard(Policy(), [this] { return m_Now; }),
          m_Handler(SZwWebSite{m_Site.Root(), "/index.html"}, &m_Users, &m_Guard) {
        m_Handler.SetAddresses(kClient, 40000, 0x0A4D0101, 10000);
    }
    static SZwLogonPolicy Policy() {
        SZwLogonPolicy p;
        p.m_DelayMs = 1; // the delay's length is not what the tests look at
        return p;
    }
    SReply Get(const std::string& target) {
        return RunRequest(m_Handler, "GET " + target + " HTTP/1.1\r\nHost: gw\r\n\r\n");
    }
    int64_t m_Now = 1000;
    CWebSite m_Site;
    CFakeUsers m_Users;
    CZwLogonGuard m_Guard;
    CZwRequestHandler m_Handler;
};

TEST_F(WebPortalTest, LoginAndLogoutChangeTheLogonTable) {
    SReply form = Get("/login?Login=alice");
    EXPECT_EQ(form.m_Body, "login as alice");
    EXPECT_EQ(m_Users.m_nLoginCalls, 0);
    SReply bad = Get("/login?Login=alice&Password=wrong");
    EXPECT_EQ(bad.m_Body, "failed for alice");
    EXPECT_TRUE(bad.Has("Cache-Control: no-cache\r\n"));
    EXPECT_TRUE(m_Users.m_Logons.empty());
    SReply good = Get("/login?Login=alice&Password=secret&Base64Url=" + B64("http://example.org/x?a=1&b=2"));
    EXPECT_EQ(m_Users.m_Logons[kClient], 7);
    EXPECT_EQ(good.m_Body,
              "<a href=\"http://example.org/x?a=1&amp;b=2\">http://example.org/x?a=1&amp;b=2</a> "
              "alice Balance: 12.50<br>Minimum: 1.00<br>");
    EXPECT_EQ(Get("/LOGINFAILED.html?Login=x").m_Body, "failed for x");
    EXPECT_EQ(Get("/LOGIN?Login=alice&Password=secret").m_Status, 404); // an ordinary path
    EXPECT_EQ(Get("/logout").m_Body, "bye");
    EXPECT_TRUE(m_Users.m_Logons.empty());
    EXPECT_EQ(Get("/logout").m_Body, "not logged on");
}

TEST_F(WebPortalTest, MacrosAreEscapedAndOnlyWebAddressesFollowALogon) {
    const std::string xss = "\"><script>alert(1)</script>";
    EXPECT_EQ(Get("/loginfailed.html?Login=" + std::string("%22%3E%3Cscript%3Ealert(1)%3C/script%3E")).m_Body,
              "failed for &quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;");
    for (const std::string& url : {std::string("javascript:alert(1)"), std::string("data:text/html,<b>"),
                                   std::string(" http://x/"), xss}) {
        SCOPED_TRACE(url);
        m_Users.m_Logons.clear();
        SReply r = Get("/login?Login=alice&Password=secret&Base64Url=" + B64(url));
        EXPECT_EQ(r.m_Body.rfind("<a href=\"/index.html\"></a>", 0), 0u) << r.m_Body;
    }
    // a user name that carries markup reaches pages escaped
    m_Users.m_Logons[kClient] = 9;
    m_Site.Write("index.html", "{USER}|{[USER]}|{Base64Url}");
    EXPECT_EQ(Get("/index.html?Base64Url=%3Cx%3E").m_Body,
              "&lt;b&gt;eve&lt;/b&gt;|[&lt;b&gt;eve&lt;/b&gt;]|&lt;x&gt;");
}

TEST_F(WebPortalTest, FailedLogonsAreCountedPerAddressThenRefused) {
    for (int i = 0; i < 10; i++)
        Get("/login?Login=alice&Password=guess" + std::to_string(i));
    EXPECT_EQ(m_Users.m_nLoginCalls, 10);
    // refused now without asking the accounts, even with the right password
    SReply refused = Get("/login?Login=alice&Password=secret");
    EXPECT_EQ(refused.m_Body, "failed for alice");
    EXPECT_EQ(m_Users.m_nLoginCalls, 10);
    EXPECT_TRUE(m_Users.m_Logons.empty());
    // another address is not affected
    m_Handler.SetAddresses(kClient + 1, 40000, 0x0A4D0101, 10000);
    Get("/login?Login=alice&Password=secret");
    EXPECT_EQ(m_Users.m_Logons[kClient + 1], 7);
    // once the refusal has run out the address may try again
    m_Handler.SetAddresses(kClient, 40000, 0x0A4D0101, 10000);
    m_Now += 301;
    Get("/login?Login=alice&Password=secret");
    EXPECT_EQ(m_Users.m_Logons[kClient], 7);
}

TEST_F(WebPortalTest, StatisticsPageListsTheLogonsAndVpnMembersToALoggedOnUser) {
    m_Site.Write("stat",
                 "{USERS}/{ACTIVEUSERS} {BALANCE}<table>{USERLIST}</table><table>{VPNUSERLIST}</table>");
    m_Users.m_VpnMembers = {{"office", 0x0A01FFFD, 3, 0}, {"<i>branch</i>", 0x0A01FFFC, 4, 0}};
    EXPECT_EQ(Get("/stat").m_Body, "0/0 <table></table><table></table>");
    m_Users.m_Logons[kClient] = 9;
    m_Users.m_Logons[0x0A000001] = 7;
    EXPECT_EQ(
        Get("/stat").m_Body,
        "2/2 Balance: 12.50<br>Minimum: 1.00<br><table>"
        "<TR "
        "align=\"center\"><TD>1</TD><TD>&lt;b&gt;eve&lt;/b&gt;</TD><TD>10.77.1.2</TD><TD>1:02:05</TD></"
        "TR>\r\n"
        "<TR "
        "align=\"center\"><TD>2</TD><TD>alice</TD><TD>10.0.0.1</TD><TD>1:02:05</TD></TR>\r\n</table><table>"
        "<TR align=\"center\"><TD>1</TD><TD>&lt;i&gt;branch&lt;/i&gt;</TD><TD>10.1.255.252</TD>"
        "<!--TD>0:00:00</TD--></TR>\r\n"
        "<TR align=\"center\"><TD>2</TD><TD>office</TD><TD>10.1.255.253</TD><!--TD>0:00:00</TD--></TR>\r\n"
        "</table>");
}

TEST(WebLogonGuard, DelaysAfterAFewFailuresAndForgets) {
    int64_t now = 0;
    CZwLogonGuard guard(SZwLogonPolicy(), [&] { return now; });
    int32_t delay = -1;
    for (int i = 0; i < 3; i++) {
        EXPECT_TRUE(guard.Admit(1, &delay));
        EXPECT_EQ(delay, 0);
        guard.Failed(1);
    }
    EXPECT_TRUE(guard.Admit(1, &delay));
    EXPECT_EQ(delay, 1000);
    guard.Succeeded(1);
    EXPECT_TRUE(guard.Admit(1, &delay));
    EXPECT_EQ(delay, 0);
    SZwLogonPolicy small;
    small.m_MaxAddresses = 4;
    CZwLogonGuard bounded(small, [&] { return now; });
    for (uint32_t ip = 0; ip < 100; ip++) {
        now++;
        bounded.Failed(ip);
    }
    EXPECT_TRUE(bounded.Admit(0, &delay)); // the oldest were let go, the table stays small
    EXPECT_EQ(delay, 0);
}

} // namespace
