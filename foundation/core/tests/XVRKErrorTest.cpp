#include "foundation/core/XVRKError.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/core/QelWinsockErrors.h"
#include "platform/LastError.h"

namespace {

std::string Msg(const XVRKError& e) {
    return e.GetMsg() ? e.GetMsg() : "<null>";
}

std::string Sys(int err) {
    return std::strerror(err);
}

} // namespace

TEST(XVRKErrorTest, LastErrorMessages) {
    struct Case {
        const char* m_Place;
        int32_t m_Code;
        std::string m_Msg;
    };
    const Case cases[] = {
        {nullptr, 0, "<null>"},
        {"ReadFile", 0, "ReadFile "},
        {"ReadFile", 2, "ReadFile Error code=2 (" + Sys(ENOENT) + ")"},
        {nullptr, 13, "Error code=13 (" + Sys(EACCES) + ")"},
        {nullptr, 987654, "Error code=987654 (Unknown error)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Code);
        XVRKLastError e = c.m_Place ? XVRKLastError(c.m_Place, c.m_Code) : XVRKLastError(c.m_Code);
        EXPECT_EQ(Msg(e), c.m_Msg);
        EXPECT_EQ(e.GetCode(), c.m_Code);
    }
    PlatformSetLastError(ENOENT);
    XVRKLastError last;
    EXPECT_EQ(last.GetCode(), ENOENT);
    EXPECT_EQ(XVRKLastError().GetCode(), XVRKLastError(-1).GetCode());
}

TEST(XVRKErrorTest, ErrnoMessages) {
    EXPECT_EQ(Msg(XVRKErrno(0)), "");
    EXPECT_EQ(Msg(XVRKErrno(ENOENT)), Sys(ENOENT));
    EXPECT_EQ(Msg(XVRKErrno(987654)), "errno = 987654");
    errno = EACCES;
    XVRKErrno e;
    EXPECT_EQ(e.GetErrno(), EACCES);
}

TEST(XVRKErrorTest, WinsockMessages) {
    struct Case {
        int32_t m_Code;
        std::string m_Msg;
        int32_t m_Kind;
    };
    const Case cases[] = {
        {10061, "WSAECONNREFUSED - " + Sys(ECONNREFUSED), -1},
        {10035, "WSAEWOULDBLOCK - " + Sys(EAGAIN), -1},
        {9999, "Connection is closed by remote host", -1},
        {11004, "WSANO_DATA - " + PlatformResolverErrorText(11004), 1},
        {10110, "WSA_E_NO_MORE", -1},
        {11024, "WSA_QOS_EUNKOWNPSOBJ", -1},
        {12345, "Winsock error 12345", -1},
        {0, "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Code);
        XVRKWsaErr e(c.m_Code);
        EXPECT_EQ(Msg(e), c.m_Msg);
        EXPECT_EQ(e.GetValue(), c.m_Kind);
        EXPECT_EQ(e.GetCode(), c.m_Code);
    }
    PlatformWsaSetLastError(10060);
    XVRKWsaErr last;
    EXPECT_EQ(last.GetCode(), 10060);
    EXPECT_EQ(Msg(last), "WSAETIMEDOUT - " + Sys(ETIMEDOUT));
}

TEST(XVRKErrorTest, SocketErrorsCarryHostAndPlace) {
    const std::string refused = "WSAECONNREFUSED - " + Sys(ECONNREFUSED);
    EXPECT_EQ(Msg(XVRKSockErr("connect", nullptr, "relay.example", 10061)),
              "relay.example:connect " + refused);
    EXPECT_EQ(Msg(XVRKSockErr("send ()", nullptr, nullptr, 10061)), "send () " + refused);
    EXPECT_EQ(Msg(XVRKSockErr(nullptr, nullptr, nullptr, 10061)), " " + refused);
    XVRKSockErr withKind("recv ()", nullptr, nullptr, 10054, 0);
    EXPECT_EQ(withKind.GetValue(), 0);
    PlatformWsaSetLastError(11001);
    XVRKSockDnsErr dns("gethostbyname ()", nullptr, "nowhere");
    EXPECT_EQ(dns.GetValue(), 1);
    EXPECT_EQ(dns.GetCode(), 11001);
    EXPECT_EQ(Msg(dns).rfind("nowhere:gethostbyname () WSAHOST_NOT_FOUND", 0), 0u) << Msg(dns);
}

TEST(XVRKErrorTest, CopiesShareTheMessage) {
    XVRKErrMsg original("first");
    XVRKError copy = original;
    XVRKError assigned;
    assigned = copy;
    EXPECT_TRUE(copy.SetMsg("second"));
    EXPECT_EQ(Msg(original), "second");
    EXPECT_EQ(Msg(assigned), "second");
    EXPECT_EQ(original.GetImp(), assigned.GetImp());
    EXPECT_TRUE(original.SetMsg(nullptr));
    EXPECT_EQ(Msg(assigned), "<null>");
    assigned = assigned;
    EXPECT_EQ(assigned.GetImp(), original.GetImp());

    XVRKSockClose closed(nullptr);
    EXPECT_FALSE(closed.SetMsg("changed"));
    EXPECT_EQ(Msg(closed), "");
    EXPECT_EQ(Msg(XVRKError()), "<null>");
    EXPECT_FALSE(XVRKError().SetMsg("x"));

    auto* imp = new XVRKErrMsgImp("tail");
    imp->AddPrefix("head ");
    EXPECT_STREQ(imp->GetMsg(), "head tail");
    imp->Release();
}

TEST(XVRKErrorTest, ErrorsAreThrownByValueAndCaughtAsTheFamily) {
    try {
        throw XVRKSockErr("bind()", nullptr, nullptr, 10048);
    } catch (const XVRKWsaErr& e) {
        EXPECT_EQ(e.GetCode(), 10048);
        EXPECT_EQ(Msg(e), "bind() WSAEADDRINUSE - " + Sys(EADDRINUSE));
    }
    try {
        throw XVRKLastError("CreateFile", 2);
    } catch (const XVRKError& e) {
        EXPECT_EQ(Msg(e).rfind("CreateFile Error code=2", 0), 0u);
    }
}

TEST(XVRKErrorTest, CopiesAcrossThreadsKeepTheCountRight) {
    XVRKErrMsg shared("shared");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            XVRKError mine;
            for (int i = 0; i < 5000; ++i) {
                XVRKError copy(shared);
                mine = copy;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(shared.GetImp()->AddRef(), 2);
    shared.GetImp()->Release();
}

namespace {

// Sockets stand in as plain markers: the hooks only see their addresses.
std::vector<void*> g_Deleted;
std::vector<void*> g_ErrorHooked;

CQelSocket* Marker(int& slot) {
    return reinterpret_cast<CQelSocket*>(&slot);
}

class XVRKSocketOwnershipTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_Deleted.clear();
        g_ErrorHooked.clear();
        QelSocketHooks hooks;
        hooks.m_DeleteSocket = [](CQelSocket* s) { g_Deleted.push_back(s); };
        hooks.m_DeleteTcpSocket = [](CQelTcpSocket* s) { g_Deleted.push_back(s); };
        hooks.m_SocketErrorHook = [](CQelSocket* s) { g_ErrorHooked.push_back(s); };
        QelInstallSocketHooks(hooks);
    }
    void TearDown() override { QelInstallSocketHooks(QelSocketHooks{}); }
};

} // namespace

TEST_F(XVRKSocketOwnershipTest, LastCopyDeletesTheSocketUnlessTakenBack) {
    int a = 0, b = 0, c = 0;
    {
        XVRKSockErr e("recv ()", Marker(a), nullptr, 10054);
        EXPECT_EQ(g_ErrorHooked, std::vector<void*>{&a});
        XVRKError copy = e;
        { XVRKSockErr again = e; }
        EXPECT_TRUE(g_Deleted.empty()) << "copies are still alive";
        EXPECT_EQ(e.GetSock(), Marker(a));
    }
    EXPECT_EQ(g_Deleted, std::vector<void*>{&a});
    {
        XVRKSockErr e("send ()", Marker(b), nullptr, 10054);
        XVRKSockErr copy = e;
        copy.ResetSock();
        EXPECT_EQ(e.GetSock(), nullptr) << "taken back from every copy";
    }
    EXPECT_EQ(g_Deleted, std::vector<void*>{&a});
    {
        XVRKSockClose closed(reinterpret_cast<CQelTcpSocket*>(&c));
        EXPECT_EQ(closed.GetSock(), reinterpret_cast<CQelTcpSocket*>(&c));
    }
    EXPECT_EQ(g_Deleted, (std::vector<void*>{&a, &c}));
}

TEST(XVRKSubstTest, SubstitutionAppliesOnlyInItsThreadAndScope) {
    const std::string own = "connect Winsock error -2";
    {
        XVRKSubstSockErrorEx subst("Relay server is not responding");
        ASSERT_TRUE(subst.IsActive());
        EXPECT_EQ(PlatformWsaGetLastError(), -2);
        EXPECT_EQ(Msg(XVRKSockErr("connect")), "connect Relay server is not responding");
        std::string other;
        std::thread([&] { other = Msg(XVRKSockErr("connect", nullptr, nullptr, -2)); }).join();
        EXPECT_EQ(other, own);
    }
    EXPECT_EQ(Msg(XVRKSockErr("connect", nullptr, nullptr, -2)), own);
}

TEST(XVRKSubstTest, NewestSubstitutionWinsAndTheOuterComesBack) {
    XVRKSubstError outer(XVRKErrMsg("outer text"), 10061);
    {
        XVRKSubstError inner(XVRKErrMsg("inner text"), 10061);
        EXPECT_EQ(Msg(XVRKWsaErr(10061)), "inner text");
        EXPECT_EQ(Msg(XVRKWsaErr(10060)), "WSAETIMEDOUT - " + Sys(ETIMEDOUT));
    }
    EXPECT_EQ(Msg(XVRKWsaErr(10061)), "outer text");
    EXPECT_TRUE(QelPushSubstMsg(XVRKError(), 9999, true));
    std::string other;
    std::thread([&] { other = Msg(XVRKWsaErr(9999)); }).join();
    EXPECT_EQ(other, "") << "an error without implementation substitutes the empty text";
    EXPECT_TRUE(QelPopSubstMsg(9999));
    EXPECT_FALSE(QelPopSubstMsg(9999));
    EXPECT_EQ(Msg(XVRKWsaErr(9999)), "Connection is closed by remote host");
}

TEST(QelWinsockErrorsTest, ErrnoMapsOntoWinsockNumbers) {
    const std::pair<int, int32_t> cases[] = {
        {0, 0},
        {ECONNREFUSED, 10061},
        {EAGAIN, 10035},
        {EINPROGRESS, 10036},
        {ETIMEDOUT, 10060},
        {ECONNRESET, 10054},
        {EPIPE, 10054},
        {EADDRINUSE, 10048},
        {EHOSTUNREACH, 10065},
        {EBADF, 10009},
        {987654, 10107},
    };
    for (auto [err, code] : cases) {
        SCOPED_TRACE(err);
        EXPECT_EQ(QelErrnoToWsa(err), code);
    }
    QelWsaSetLastErrorFromErrno(ECONNREFUSED);
    EXPECT_EQ(PlatformWsaGetLastError(), 10061);
    EXPECT_STREQ(QelWinsockErrorName(10004), "WSAEINTR");
    EXPECT_STREQ(QelWinsockErrorName(11031), "WSA_QOS_RESERVED_PETYPE");
    EXPECT_EQ(QelWinsockErrorName(10000), nullptr);
    EXPECT_EQ(QelWinsockErrorName(9999), nullptr);
}
