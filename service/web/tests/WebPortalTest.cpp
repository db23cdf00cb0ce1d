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
    // another address is refused for the same login, not for another one
    m_Handler.SetAddresses(kClient + 1, 40000, 0x0A4D0101, 10000);
    Get("/login?Login=alice&Password=secret");
    EXPECT_EQ(m_Users.LogonOf(kClient + 1), -1);
    Get("/login?Login=%3Cb%3Eeve%3C%2Fb%3E&Password=pw");
    EXPECT_EQ(m_Users.LogonOf(kClient + 1), 9);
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

// The portal refuses a login after its limit whatever other logons the
// address makes between the guesses.
TEST_F(WebPortalTest, GuessesAtOneLoginStopAtItsLimitDespiteOtherLogons) {
    int checked = 0;
    for (int i = 0; i < 27; i++) {
        int before = m_Users.m_nLoginCalls;
        SReply r = Get("/login?Login=alice&Password=guess" + std::to_string(i));
        EXPECT_EQ(r.m_Body, "failed for alice");
        checked += m_Users.m_nLoginCalls - before;
        if (i % 9 == 8) {
            Get("/login?Login=%3Cb%3Eeve%3C%2Fb%3E&Password=pw");
            m_Users.ClearLogons();
        }
    }
    EXPECT_EQ(checked, 10);
    // the right password is refused too while the refusal lasts
    EXPECT_EQ(Get("/login?Login=alice&Password=secret").m_Body, "failed for alice");
    EXPECT_EQ(m_Users.LogonOf(kClient), -1);
}

TEST(WebLogonGuard, DelaysAfterAFewFailuresAndForgets) {
    int64_t now = 0;
    CZwLogonGuard guard(SZwLogonPolicy(), [&] { return now; });
    int32_t delay = -1;
    for (int i = 0; i < 3; i++) {
        EXPECT_TRUE(guard.Admit(1, "bob", &delay));
        EXPECT_EQ(delay, 0);
        guard.Failed(1, "bob");
    }
    EXPECT_TRUE(guard.Admit(1, "bob", &delay));
    EXPECT_EQ(delay, 1000);
    guard.Succeeded(1, "bob");
    // the address's failures stay counted; another address for bob is clear
    EXPECT_TRUE(guard.Admit(1, "bob", &delay));
    EXPECT_EQ(delay, 1000);
    guard.Dropped(1, "bob");
    EXPECT_TRUE(guard.Admit(2, "bob", &delay));
    EXPECT_EQ(delay, 0);
    guard.Dropped(2, "bob");
    now += 901; // forgotten
    EXPECT_TRUE(guard.Admit(1, "bob", &delay));
    EXPECT_EQ(delay, 0);
    guard.Dropped(1, "bob");
}

// The count of one login is reset only by that login's own success: logons
// as another user between the guesses, or guesses from other addresses,
// do not let the guessing go on.
TEST(WebLogonGuard, ALoginIsRefusedAfterItsLimitWhateverElseTheAddressDoes) {
    int64_t now = 0;
    CZwLogonGuard guard(SZwLogonPolicy(), [&] { return now; });
    int32_t delay = 0;
    int tried = 0;
    for (int i = 0; i < 27; i++) {
        uint32_t ip = 1 + uint32_t(i / 9) * 100 + uint32_t(i % 3); // addresses change as well
        if (guard.Admit(ip, "victim", &delay)) {
            tried++;
            guard.Failed(ip, "victim");
        }
        if (i % 9 == 8 && guard.Admit(ip, "mallory", &delay))
            guard.Succeeded(ip, "mallory");
    }
    EXPECT_EQ(tried, 10);
    EXPECT_FALSE(guard.Admit(50, "victim", &delay));
    EXPECT_TRUE(guard.Admit(50, "alice", &delay)); // another login from a new address is served
    guard.Dropped(50, "alice");
    now += 301; // the refusal runs out
    EXPECT_TRUE(guard.Admit(50, "victim", &delay));
    guard.Succeeded(50, "victim");
}

// Attempts that are open count against the limit: of 30 attempts taken at
// once after 3 failures, only 7 are let through to a password check.
TEST(WebLogonGuard, AttemptsTakenAtOnceCannotPassTheLimitTogether) {
    CZwLogonGuard guard(SZwLogonPolicy(), [] { return int64_t(0); });
    int32_t delay = 0;
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(guard.Admit(1, "alice", &delay));
        guard.Failed(1, "alice");
    }
    int admitted = 0;
    for (int i = 0; i < 30; i++)
        admitted += guard.Admit(1 + uint32_t(i % 2) * 10, "alice", &delay) ? 1 : 0;
    EXPECT_EQ(admitted, 7);
    // the secure portal names the login after the decipherment
    CZwLogonGuard secure(SZwLogonPolicy(), [] { return int64_t(0); });
    for (int i = 0; i < 10; i++) {
        ASSERT_TRUE(secure.Admit(uint32_t(100 + i), &delay));
        ASSERT_TRUE(secure.AdmitLogin(uint32_t(100 + i), "bob", &delay));
        secure.Failed(uint32_t(100 + i), "bob");
    }
    ASSERT_TRUE(secure.Admit(200, &delay));
    EXPECT_FALSE(secure.AdmitLogin(200, "bob", &delay));
}

// A full table lets the oldest entry go that is neither refused nor in use:
// failures from other addresses never push a refused address out.
TEST(WebLogonGuard, EvictionNeverFreesARefusedAddress) {
    int64_t now = 0;
    SZwLogonPolicy small;
    small.m_MaxAddresses = 4;
    CZwLogonGuard guard(small, [&] { return now; });
    int32_t delay = 0;
    for (int i = 0; i < 10; i++) {
        ASSERT_TRUE(guard.Admit(7, "x" + std::to_string(i), &delay));
        guard.Failed(7, "x" + std::to_string(i));
    }
    EXPECT_FALSE(guard.Admit(7, "fresh", &delay));
    for (uint32_t ip = 100; ip < 200; ip++) {
        now++;
        guard.Failed(ip);
    }
    EXPECT_FALSE(guard.Admit(7, "fresh", &delay));
    EXPECT_TRUE(guard.Admit(100, &delay)); // the oldest of the others were let go
    EXPECT_EQ(delay, 0);
}

} // namespace
