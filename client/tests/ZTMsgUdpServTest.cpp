// The message receiver with datagrams made by the service's own
// ZwUserMessageDatagram under the live session's key and counter: a
// message is shown once with its heading and a keep-alive follows; repeats,
// wrong lengths, wrong seals and empty texts are dropped; a taken port
// leaves the session running without a receiver.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include "client/ClientConfig.h"
#include "client/tests/ClientFolder.h"
#include "client/tests/ClientPeers.h"
#include "client/tests/ClientSession.h"
#include "foundation/net/QelSocketsLibrary.h"
#include "service/vpn/core/VpnRecord.h"
#include "service/web/WebMessages.h"

namespace {

using Codes = std::vector<int32_t>;

int UdpSocket(int port, int* bound) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(kClientLoopback);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *bound = ntohs(a.sin_port);
    return fd;
}

class MessageTest : public ::testing::Test {
protected:
    MessageTest() {
        m_Connection = m_Doc.CreateElement(CQelString("Connection"));
        for (auto [name, value] : {std::pair<const char*, std::string>{"Name", "lab"},
                                   {"Address", "127.0.0.1"},
                                   {"Port", std::to_string(m_Server.Port())},
                                   {"n", m_Server.N()},
                                   {"e", m_Server.E()}})
            m_Connection.SetAttribute(CQelString(name), CQelString(value.c_str()));
        CZTClientConfig::StoreLogin(m_Connection, CQelString("alice"), CQelString("secret"), true);
        m_Sender = UdpSocket(0, &m_SenderPort);
    }
    ~MessageTest() override {
        ::close(m_Sender);
        CZTHttpAuth::SetMessagePort(kZTMessagePort);
    }
    // The receiver's port once the first keep-alive made it; 0 without one.
    int32_t ReceiverPort() {
        std::lock_guard<std::recursive_mutex> hold(g_ClientLock);
        return m_Dialog.m_pReceiver ? m_Dialog.m_pReceiver->BoundPort() : 0;
    }
    int32_t Replies() {
        std::lock_guard<std::recursive_mutex> hold(g_ClientLock);
        return m_Dialog.m_pSession ? m_Dialog.m_pSession->Replies() : -1;
    }
    bool WaitReplies(int32_t n) {
        for (int i = 0; i < 3000 && Replies() < n; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Replies() >= n;
    }
    // A datagram of the gateway under the session's key with the next salt of
    // the gateway's message counter, which, as the gateway's, runs half the
    // counter space away from the keep-alives; *salt gets the salt it took.
    std::string Datagram(const std::string& text, uint32_t* salt = nullptr) {
        std::lock_guard<std::recursive_mutex> hold(g_ClientLock);
        CZTHttpAuth* s = m_Dialog.m_pSession;
        if (!s)
            return "";
        if (m_MessageSalt == 0)
            m_MessageSalt = VpnNextSalt(s->Counter() ^ 0x80000000u);
        if (salt)
            *salt = m_MessageSalt;
        const std::string d = ZwUserMessageDatagram(text, m_MessageSalt, s->SessionKey());
        m_MessageSalt = VpnNextSalt(m_MessageSalt);
        return d;
    }
    // The same with a salt of the test's choosing.
    std::string DatagramAt(const std::string& text, uint32_t salt) {
        std::lock_guard<std::recursive_mutex> hold(g_ClientLock);
        CZTHttpAuth* s = m_Dialog.m_pSession;
        return s ? ZwUserMessageDatagram(text, salt, s->SessionKey()) : "";
    }
    uint32_t m_MessageSalt = 0;
    void Send(const std::string& datagram, int32_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(kClientLoopback);
        ::sendto(m_Sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    std::string Shown() {
        std::lock_guard<std::recursive_mutex> hold(g_ClientLock);
        return m_Dialog.m_ServerMessage;
    }

    CClientFolder m_Folder;
    CQelSocketsLibrary m_Library;
    CPortalServer m_Server;
    CRecordingDialog m_Dialog;
    CQelXmlDocument m_Doc;
    CQelXmlElement m_Connection;
    int m_Sender = -1;
    int m_SenderPort = 0;
};

TEST_F(MessageTest, AMessageIsShownOnceAndTheBadOnesAreDropped) {
    ASSERT_TRUE(m_Server.Started());
    ASSERT_GE(m_Sender, 0);
    CZTHttpAuth::SetMessagePort(0);
    CSessionRun run(m_Dialog, m_Connection, CZTHttpAuth::eLogon);
    ASSERT_TRUE(WaitReplies(3));
    const int32_t port = ReceiverPort();
    ASSERT_GT(port, 0);

    uint32_t firstSalt = 0;
    const std::string first = Datagram("hello <b>alice</b>", &firstSalt);
    Send(first, port);
    ASSERT_TRUE(m_Dialog.WaitCount(eAuthMessage, 1));
    const std::string shown = Shown();
    EXPECT_NE(shown.find(" - received message from server:\n\nhello <b>alice</b>"), std::string::npos)
        << shown;
    EXPECT_EQ(shown.size(),
              std::string("dd.mm.yyyy hh:mm:ss - received message from server:\n\n").size() + 18)
        << shown;
    // the keep-alive that follows moves the counter on, and the gateway takes it
    ASSERT_TRUE(WaitReplies(4));

    std::string badSeal = Datagram("tampered");
    badSeal[30] = char(badSeal[30] ^ 1);
    std::string badLength = Datagram("short by one");
    badLength.pop_back();
    const std::string drops[] = {
        first,                                     // the same message again: its salt was taken
        DatagramAt("earlier salt", firstSalt - 1), // a salt before the last one taken
        Datagram(""),                              // 25 bytes: an empty text
        badSeal,                                   // a wrong seal
        badLength,                                 // the length field says more
        Datagram("x").substr(0, 20),               // shorter than a header
    };
    for (const std::string& d : drops)
        Send(d, port);
    // datagrams of one sender on loopback come in order: the last good one
    // is handled after every dropped one
    Send(Datagram("the second"), port);
    ASSERT_TRUE(m_Dialog.WaitCount(eAuthMessage, 2));
    EXPECT_NE(Shown().find("\n\nthe second"), std::string::npos) << Shown();
    ASSERT_TRUE(WaitReplies(5));
    const Codes codes = m_Dialog.Codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), int32_t(eAuthMessage)), 2);

    // the receiver closes with the session
    run.Disconnect();
    EXPECT_EQ(ReceiverPort(), 0);
}

TEST_F(MessageTest, ATakenPortLeavesTheSessionWithoutAReceiver) {
    ASSERT_TRUE(m_Server.Started());
    int taken = 0;
    int holder = UdpSocket(0, &taken);
    ASSERT_GE(holder, 0);
    // bound on every address, as the receiver binds
    ::close(holder);
    holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
    CZTHttpAuth::SetMessagePort(ntohs(a.sin_port));
    CSessionRun run(m_Dialog, m_Connection, CZTHttpAuth::eLogon);
    ASSERT_TRUE(WaitReplies(3));
    EXPECT_EQ(ReceiverPort(), 0);
    EXPECT_EQ(m_Server.m_Users.LogonOf(kClientLoopback), 7);
    bool loggedOn = false;
    {
        std::lock_guard<std::recursive_mutex> hold(g_ClientLock);
        loggedOn = m_Dialog.m_pSession && m_Dialog.m_pSession->IsLoggedOn() && !m_Dialog.m_pReceiver;
    }
    EXPECT_TRUE(loggedOn);
    ::close(holder);
}

} // namespace
