// The secure logon through the request handler: the page with the key and
// salt, a logon block enciphered as the user's client does, sealed
// keep-alives, the counter that refuses a replay, the session table and its
// end, the failure guard, and the RSA turn and priority that a throwing
// decipherment gives back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/crypto/LongInt2.h"
#include "service/vpn/core/VpnPortalKeys.h"
#include "service/vpn/core/VpnRecord.h"
#include "service/web/WebLogonGuard.h"
#include "service/web/tests/WebFixture.h"

namespace {

constexpr uint32_t kClient = 0x0A4D0102;
const uint8_t kSessionKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

CVpnRsaKeys& Keys() {
    static CVpnRsaKeys* keys = [] {
        auto* k = new CVpnRsaKeys;
        if (!GenerateRsaKeyPair(*k, nullptr))
            ADD_FAILURE() << "the key set was not generated";
        return k;
    }();
    return *keys;
}

// The value after "name=" up to "<br>" in a page.
std::string Field(const std::string& page, const std::string& name) {
    size_t at = page.find(name + "=");
    if (at == std::string::npos)
        return std::string();
    at += name.size() + 1;
    return page.substr(at, page.find("<br>", at) - at);
}

class WebSecurePortalTest : public ::testing::Test {
protected:
    WebSecurePortalTest() : m_Guard(Policy(), [this] { return m_Now; }) {
        m_Site.Write("Login2.html", "RSA.n={RSA.n}<br>RSA.e={RSA.e}<br>Salt={Salt}<br>");
        VpnSetPortalKeys(&Keys());
    }
    ~WebSecurePortalTest() override { VpnSetPortalKeys(nullptr); }
    static SZwLogonPolicy Policy() {
        SZwLogonPolicy p;
        p.m_DelayMs = 1;
        p.m_BlockAfter = 4;
        return p;
    }
    std::unique_ptr<CZwRequestHandler> NewHandler(uint32_t ip, int* closed = nullptr) {
        auto h =
            std::make_unique<CZwRequestHandler>(SZwWebSite{m_Site.Root(), "/index.html"}, &m_Users, &m_Guard);
        h->SetAddresses(ip, 40000, 0x0A4D0101, 10000);
        h->SetSecurePortal(&m_Sessions, [closed] {
            if (closed)
                ++*closed;
        });
        return h;
    }
    // Fetches the page and answers its salt.
    uint32_t FetchPage(CZwRequestHandler& h) {
        SReply page = RunRequest(h, "GET /Login2.html HTTP/1.1\r\n\r\n");
        EXPECT_EQ(page.m_Status, 200);
        EXPECT_TRUE(page.Has("Connection: Keep-Alive")) << page.m_Head;
        std::string n = Field(page.m_Body, "RSA.n");
        EXPECT_EQ(n.size(), 256u);
        EXPECT_EQ(n, std::string(VpnHex(Keys().m_N).View()));
        EXPECT_EQ(Field(page.m_Body, "RSA.e"), std::string(VpnHex(Keys().m_E).View()));
        std::string salt = Field(page.m_Body, "Salt");
        EXPECT_EQ(salt.size(), 8u);
        return uint32_t(std::stoul(salt, nullptr, 16));
    }
    static std::string Post(const std::string& body) {
        return "POST /login2 HTTP/1.1\r\nContent-Type: "
               "application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    static std::string LogonCode(uint32_t salt, const std::string& login, const std::string& password) {
        uint8_t four[4];
        VpnRecord::StoreBe32(four, salt);
        std::string plain(reinterpret_cast<const char*>(four), 4);
        plain.append(reinterpret_cast<const char*>(kSessionKey), 32);
        plain += char(login.size());
        plain += login;
        plain += char(password.size());
        plain += password;
        LongInt2 cipher(1);
        int32_t n = Keys().m_N.RsaEncrypt(Keys().m_E, plain.data(), int32_t(plain.size()), cipher, 77);
        EXPECT_GT(n, 0);
        return ZwPortalHex(cipher.GetData(), size_t(n));
    }
    static std::string KeepAlive(uint32_t counter, const uint8_t* key = kSessionKey) {
        std::vector<uint8_t> rec(kVpnHeaderSize + 14, 0);
        VpnRecord r(rec.data());
        r.SetSalt(counter);
        std::memcpy(r.Payload(), "KeepAlive/Ping", 14);
        SealVpnRecord(rec.data(), rec.data() + rec.size(), key, -1);
        return ZwPortalHex(rec.data(), rec.size());
    }
    int64_t m_Now = 1000;
    CWebSite m_Site;
    CFakeUsers m_Users;
    CZwLogonGuard m_Guard;
    CZwSecureSessions m_Sessions;
};

TEST_F(WebSecurePortalTest, LogonKeepAliveAndTheCounterThatRefusesReplays) {
    auto h = NewHandler(kClient);
    // without a page served first, /login2 is an ordinary path
    EXPECT_EQ(RunRequest(*h, Post("Code=00")).m_Status, 404);
    uint32_t old = FetchPage(*h);
    uint32_t salt = FetchPage(*h);
    // a block with the salt of an earlier page closes the connection
    if (old != salt) {
        EXPECT_FALSE(RunRequest(*h, Post("Code=" + LogonCode(old, "alice", "secret"))).m_Ok);
    }
    salt = FetchPage(*h);
    // a keep-alive without a session is not found
    EXPECT_EQ(RunRequest(*h, Post("KeepAlive=" + KeepAlive(salt))).m_Status, 404);
    salt = FetchPage(*h);
    SReply logon = RunRequest(*h, Post("Code=" + LogonCode(salt, "alice", "secret")));
    EXPECT_EQ(logon.m_Status, 200);
    EXPECT_NE(logon.m_Body.find("alice"), std::string::npos) << logon.m_Body;
    EXPECT_TRUE(logon.Has("Connection: Keep-Alive"));
    EXPECT_EQ(m_Users.m_Logons[kClient], 7);
    EXPECT_EQ(h->m_SessionUserId, 7);
    EXPECT_TRUE(h->m_ArmSessionTimer);
    EXPECT_EQ(m_Sessions.Owner(kClient), h.get());
    uint32_t counter = VpnNextSalt(salt);
    EXPECT_EQ(h->m_PortalCounter, counter);
    // keep-alives with the counter each leaves; lower-case hex is read too
    std::string first = KeepAlive(counter);
    for (char& c : first)
        c = char(std::tolower(c));
    EXPECT_EQ(RunRequest(*h, Post("KeepAlive=" + first)).m_Status, 200);
    counter = VpnNextSalt(counter);
    EXPECT_EQ(RunRequest(*h, Post("KeepAlive=" + KeepAlive(counter))).m_Status, 200);
    // a wrong key, then a replay of the accepted record: the connection closes
    uint8_t other[32] = {9};
    EXPECT_FALSE(RunRequest(*h, Post("KeepAlive=" + KeepAlive(VpnNextSalt(counter), other))).m_Ok);
    EXPECT_FALSE(RunRequest(*h, Post("KeepAlive=" + KeepAlive(counter))).m_Ok);
    EXPECT_FALSE(RunRequest(*h, Post("KeepAlive=" + KeepAlive(counter).substr(1))).m_Ok); // odd length
    // the connection going ends the session: the user is logged out
    h.reset();
    EXPECT_EQ(m_Users.m_Logons.count(kClient), 0u);
    EXPECT_EQ(m_Sessions.Owner(kClient), nullptr);
}

// A logon block is bound to the salt served with the page: it is taken only
// while the salt is fresh, and only once, on any connection.
TEST_F(WebSecurePortalTest, ALogonBlockIsTakenOnceWhileItsSaltIsFresh) {
    auto h = NewHandler(kClient);
    uint32_t salt = FetchPage(*h);
    const std::string block = Post("Code=" + LogonCode(salt, "alice", "secret"));
    // a copy sent on another connection that was served the same salt
    auto other = NewHandler(kClient + 1);
    FetchPage(*other);
    other->m_PortalCounter = salt;
    EXPECT_EQ(RunRequest(*h, block).m_Status, 200);
    EXPECT_FALSE(RunRequest(*other, block).m_Ok) << "a used salt was taken again";
    EXPECT_EQ(m_Users.LogonOf(kClient + 1), -1);
    // a block that comes after its salt has aged
    auto late = NewHandler(kClient + 2);
    late->m_FixedNow = 5000;
    salt = FetchPage(*late);
    late->m_FixedNow = 5000 + 121;
    EXPECT_FALSE(RunRequest(*late, Post("Code=" + LogonCode(salt, "alice", "secret"))).m_Ok);
    EXPECT_EQ(m_Users.LogonOf(kClient + 2), -1);
}

TEST_F(WebSecurePortalTest, CounterWrapsAndRefusedLogonsCountInTheGuard) {
    auto h = NewHandler(kClient);
    FetchPage(*h);
    h->m_PortalCounter = 0xFFFFFFFF;
    EXPECT_EQ(RunRequest(*h, Post("Code=" + LogonCode(0xFFFFFFFF, "alice", "secret"))).m_Status, 200);
    EXPECT_EQ(h->m_PortalCounter, 1u);
    h.reset();
    m_Users.ClearLogons();
    // refused logons get the not-found answer and count for the address:
    // past the guard's bound even the right password is refused
    for (int i = 0; i < 4; i++) {
        auto g = NewHandler(kClient);
        uint32_t salt = FetchPage(*g);
        SReply bad = RunRequest(*g, Post("Code=" + LogonCode(salt, "alice", "wrong")));
        EXPECT_EQ(bad.m_Status, 404);
        EXPECT_FALSE(g->m_KeepAlive); // the connection closes after the answer
    }
    int before = m_Users.m_nLoginCalls;
    auto g = NewHandler(kClient);
    uint32_t salt = FetchPage(*g);
    EXPECT_EQ(RunRequest(*g, Post("Code=" + LogonCode(salt, "alice", "secret"))).m_Status, 404);
    EXPECT_EQ(m_Users.m_nLoginCalls, before);
    EXPECT_EQ(m_Users.LogonOf(kClient), -1);
}

TEST_F(WebSecurePortalTest, ThrowingDecipherGivesTheTurnAndPriorityBack) {
    CVpnRsaTurns turns(2);
    auto h = NewHandler(kClient);
    h->m_pRsaTurns = &turns;
    h->m_RsaWaitMs = 200;
    int throws = 0;
    h->m_Decipher = [&](const CVpnRsaKeys&, const std::string&, LongInt2&) -> int32_t {
        ++throws;
        throw "RsaDecrypt(): damaged number";
    };
    const int32_t nice = CVpnLowPriority::Current();
    for (int i = 0; i < 5; i++) {
        uint32_t salt = FetchPage(*h);
        EXPECT_FALSE(RunRequest(*h, Post("Code=" + LogonCode(salt, "alice", "secret"))).m_Ok);
        EXPECT_EQ(turns.Free(), 2);
        EXPECT_EQ(CVpnLowPriority::Current(), nice);
    }
    EXPECT_EQ(throws, 5);
    h->m_Decipher = nullptr;
    uint32_t salt = FetchPage(*h);
    EXPECT_EQ(RunRequest(*h, Post("Code=" + LogonCode(salt, "alice", "secret"))).m_Status, 200);
    EXPECT_EQ(turns.Free(), 2);
    EXPECT_EQ(m_Users.LogonOf(kClient), 7);
    // with every turn taken, the logon waits its time and the connection closes
    ASSERT_TRUE(turns.Take(0));
    ASSERT_TRUE(turns.Take(0));
    salt = FetchPage(*h);
    EXPECT_FALSE(RunRequest(*h, Post("Code=" + LogonCode(salt, "alice", "secret"))).m_Ok);
    turns.Give();
    turns.Give();
}

TEST_F(WebSecurePortalTest, SessionEndLogsOutOnlyItsOwnUser) {
    int firstClosed = 0, secondClosed = 0;
    auto first = NewHandler(kClient, &firstClosed);
    uint32_t salt = FetchPage(*first);
    ASSERT_EQ(RunRequest(*first, Post("Code=" + LogonCode(salt, "alice", "secret"))).m_Status, 200);
    // someone else logs on at the address through the plain portal
    {
        std::lock_guard<std::recursive_mutex> g(m_Users.m_Lock);
        m_Users.m_Logons[kClient] = 9;
    }
    first.reset();
    EXPECT_EQ(m_Users.LogonOf(kClient), 9);

    // a second secure logon from the address closes the first connection,
    // whose end then leaves the user logged on
    m_Users.ClearLogons();
    first = NewHandler(kClient, &firstClosed);
    salt = FetchPage(*first);
    ASSERT_EQ(RunRequest(*first, Post("Code=" + LogonCode(salt, "alice", "secret"))).m_Status, 200);
    auto second = NewHandler(kClient, &secondClosed);
    salt = FetchPage(*second);
    ASSERT_EQ(RunRequest(*second, Post("Code=" + LogonCode(salt, "alice", "secret"))).m_Status, 200);
    EXPECT_EQ(firstClosed, 1);
    EXPECT_EQ(secondClosed, 0);
    EXPECT_EQ(m_Sessions.Owner(kClient), second.get());
    first.reset();
    EXPECT_EQ(m_Users.LogonOf(kClient), 7);
    second.reset();
    EXPECT_EQ(m_Users.LogonOf(kClient), -1);
}

TEST_F(WebSecurePortalTest, WithoutAKeySetThePageHasNoKeyAndLogonIsNotFound) {
    VpnSetPortalKeys(nullptr);
    auto h = NewHandler(kClient);
    SReply page = RunRequest(*h, "GET /Login2.html HTTP/1.1\r\n\r\n");
    EXPECT_EQ(Field(page.m_Body, "RSA.n"), "");
    EXPECT_EQ(Field(page.m_Body, "Salt").size(), 8u);
    EXPECT_EQ(RunRequest(*h, Post("Code=00")).m_Status, 404);
}

TEST(WebPortalHex, LastByteFirstAndStrictDigits) {
    const uint8_t b[3] = {0x01, 0xAB, 0xF0};
    EXPECT_EQ(ZwPortalHex(b, 3), "F0AB01");
    std::string back;
    ASSERT_TRUE(ZwFromPortalHex("f0ab01", &back));
    EXPECT_EQ(back, std::string("\x01\xAB\xF0", 3));
    for (const char* bad : {"F0A", "G0", "0x", " 0"})
        EXPECT_FALSE(ZwFromPortalHex(bad, &back)) << bad;
}

} // namespace
