#pragma once
// The VPN links on real sockets of 127.0.0.1: a primary server's listener on
// a socket thread of its own (each accepted link on a child thread, as in
// the service), a VPN client on another thread, and stand-ins for what the
// VPN manager offers them. A raw peer plays the other end where a test
// needs bytes no link would send (or no reading at all).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "foundation/core/QelLogging.h"
#include "foundation/core/QelWin32Lock.h"
#include "foundation/net/QelSockThread.h"
#include "foundation/net/QelSocketsLibrary.h"
#include "foundation/net/QelUnivServer.h"
#include "service/vpn/VpnLink.h"
#include "service/vpn/VpnPrimaryProcessing.h"
#include "service/vpn/VpnServices.h"
#include "service/vpn/VpnUserRegistry.h"
#include "service/vpn/core/VpnRsaKeys.h"
#include "tests/support/ScratchFolder.h"

constexpr uint32_t kLoopback = 0x7F000001;

constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
}

// The VPN addresses of the tests' users: 10.1.0.1 to 10.1.255.252, the
// router at 10.1.0.250.
inline void TestPlan(SVpnAddressPlan& plan) {
    plan.m_First = Ip(10, 1, 0, 1);
    plan.m_Last = Ip(10, 1, 255, 252);
    plan.m_Reserved = {Ip(10, 1, 0, 250)}; // the router
}

inline std::string TestName(int32_t id) {
    return "user" + std::to_string(id);
}

// The accounts of the link tests: alice (7), carol (8) and dave (9), each
// with the password "secret" and the VPN address 10.1.0.<id>.
inline int64_t CheckTestLogin(const std::string& login, const std::string& password, int32_t* id,
                              bool* secondary) {
    *secondary = false;
    if (password != "secret")
        return 0;
    for (const auto& [name, number] : {std::pair("alice", 7), std::pair("carol", 8), std::pair("dave", 9)})
        if (login == name) {
            *id = number;
            return Ip(10, 1, 0, uint32_t(number));
        }
    return 0;
}

// One fixed key set for the whole run (made once with a standard RSA tool),
// so that no test waits for a generation, which the thread sanitizer's
// build makes slow.
inline CVpnRsaKeys* VpnTestKeys() {
    static CVpnRsaKeys* keys = [] {
        auto* k = new CVpnRsaKeys;
        k->m_N.FromHex(
            "D9A321E772129404C8C9B021F865F9F2722A9E77AAC8182B396D3A46534D9D19B41B82548EF4ED6906E154E75DAE06"
            "EDDC6F6C4538B16AFB5B5BB128163DC4FAC2E5A733D08024588EB28983D7E497F70EBF68F21D3E759592F1F52FCE29"
            "0F7A1F1E1B2A2A92D037C48EDB6DAB14D1C44B354D31A9DA81E71AE631BC1DA1ACA9");
        k->m_E.FromHex("010001");
        k->m_D.FromHex(
            "A085B432136F2481CADF07EC665C40D8D3E01F75C01F49C447DD0A886854ECB4D2A51FA1E2B7408CA0A87E89100D95"
            "CAC735DFB3C6B7056353E4F36BCFCBCB8694D3A8D6A822148057FFF03E66B89F09289D123056569823EF7BBE674341"
            "F8FC62D7F5BC0CD824D72D8C459298EAAD8DB278183F76833303F063ABF3FB084749");
        CQelString error;
        EXPECT_TRUE(TestRsaKeyPair(*k, &error)) << error.View();
        return k;
    }();
    return keys;
}

template <class F> bool WaitFor(F done, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class CVpnLogCatch {
public:
    static std::mutex& Lock() {
        static std::mutex m;
        return m;
    }
    static std::string& Text() {
        static std::string t;
        return t;
    }
    static int32_t Sink(CProtocolListData*, const CQelString& line) {
        std::lock_guard<std::mutex> g(Lock());
        Text() += line.View();
        return 0;
    }
    static bool Has(const std::string& part) {
        std::lock_guard<std::mutex> g(Lock());
        return Text().find(part) != std::string::npos;
    }
};

// The primary server's side of the VPN as its links see it; read and
// changed under the test's VPN lock.
class CFakePrimarySide : public IVpnPrimarySide {
public:
    uint32_t ReceiverFlags(int32_t id) override {
        auto it = m_Flags.find(id);
        return it == m_Flags.end() ? 0 : it->second;
    }
    CVpnUdpServer* UdpServer() override { return m_pUdp; }
    CVpnRsaKeys* TakeKeySet() override {
        if (m_pKeys)
            m_pKeys->AddRef();
        return m_pKeys;
    }
    void GetKeyNumbers(uint8_t* keyNo, uint8_t* maxKeyNo, uint8_t* current) override {
        *keyNo = m_KeyNo;
        *maxKeyNo = m_MaxKeyNo;
        *current = m_KeyNo;
    }
    int64_t CheckLogin(const std::string& login, const std::string& password, int32_t* id) override {
        if (login == "alice" && password == "secret") {
            *id = 7;
            return 0x0A010007;
        }
        if (login == "bob" && password == "secret")
            return -1;
        return 0;
    }
    bool LogIn(CPrimaryVpn*, int32_t id, uint32_t, uint32_t flags, const std::string& ranges) override {
        m_LoggedIn.push_back(id);
        m_LoginFlags = flags;
        m_LoginRanges = ranges;
        return true;
    }
    void OnRecord(CPrimaryVpn*, VpnRecord record) override {
        std::lock_guard<std::mutex> g(m_RecordsLock);
        m_Records.emplace_back(record.Data(), record.Data() + record.Size());
    }
    void OnLinkGone(CPrimaryVpn* link) override {
        m_Links.erase(std::remove(m_Links.begin(), m_Links.end(), link), m_Links.end());
        m_nGone++;
    }

    CVpnRsaKeys* m_pKeys = VpnTestKeys();
    std::map<int32_t, uint32_t> m_Flags;
    CVpnUdpServer* m_pUdp = nullptr;
    uint8_t m_KeyNo = 0, m_MaxKeyNo = 0;
    std::vector<int32_t> m_LoggedIn;
    uint32_t m_LoginFlags = 0;
    std::string m_LoginRanges;
    std::vector<CPrimaryVpn*> m_Links;
    int m_nGone = 0;
    std::mutex m_RecordsLock;
    std::vector<std::vector<uint8_t>> m_Records;
};

class CFakeClientSide : public IVpnClientSide {
public:
    CFakeClientSide() {
        m_ServerKey.m_N = VpnTestKeys()->m_N;
        m_ServerKey.m_E = VpnTestKeys()->m_E;
    }
    const CVpnRsaKeys& ServerPublicKey() override { return m_ServerKey; }
    void SetReceivedServerKey(const CVpnRsaKeys& key) override {
        m_Received.m_N = key.m_N;
        m_Received.m_E = key.m_E;
    }
    void Notify(int32_t code) override {
        std::lock_guard<std::mutex> g(m_NotesLock);
        m_Notes.push_back(code);
    }
    void OnLoggedIn(CVpnClient*, const CVpnLoginResult& result) override { m_LoggedInAs = result.m_Id; }
    void OnRecord(CVpnClient*, VpnRecord record, bool datagram) override {
        std::lock_guard<std::mutex> g(m_NotesLock);
        (datagram ? m_Datagrams : m_Records).emplace_back(record.Data(), record.Data() + record.Size());
    }
    void OnClientGone(CVpnClient* client, bool countFailure) override {
        if (client == m_pClient)
            m_pClient = nullptr;
        m_bGoneCounted = countFailure;
        m_ClosedBy = client->ClosedBy() ? client->ClosedBy() : "";
        m_nGone++;
    }
    bool Noted(int32_t code) {
        std::lock_guard<std::mutex> g(m_NotesLock);
        return std::find(m_Notes.begin(), m_Notes.end(), code) != m_Notes.end();
    }
    size_t Datagrams() {
        std::lock_guard<std::mutex> g(m_NotesLock);
        return m_Datagrams.size();
    }
    size_t Records() {
        std::lock_guard<std::mutex> g(m_NotesLock);
        return m_Records.size();
    }

    CVpnRsaKeys m_ServerKey, m_Received;
    CVpnClient* m_pClient = nullptr;
    int32_t m_LoggedInAs = 0;
    bool m_bGoneCounted = false;
    std::string m_ClosedBy;
    int m_nGone = 0;
    std::mutex m_NotesLock;
    std::vector<int32_t> m_Notes;
    std::vector<std::vector<uint8_t>> m_Records, m_Datagrams;
};

// The primary server's listener: each accepted connection becomes a link.
class CTestPrimaryServer : public CQelUnivServer {
public:
    CTestPrimaryServer(CQelFdSockets* set, CQelWin32Lock* lock, CFakePrimarySide* side)
        : CQelUnivServer(set, 0, "VPN test server", kLoopback), m_pLock(lock), m_pSide(side) {}
    CQelTcpSocket* CreateConnection(CQelFdSockets* set) override {
        auto* link = new CPrimaryVpn(set, m_pLock, m_pSide);
        link->SetTimerPeriods(m_nHandshakeMicros, CVpnLink::kKeepAliveMicros, m_nIdleMicros);
        CVpnHold hold(m_pLock);
        m_pSide->m_Links.push_back(link);
        return link;
    }
    CQelWin32Lock* m_pLock;
    CFakePrimarySide* m_pSide;
    int64_t m_nIdleMicros = CVpnLink::kIdleMicros;
    int64_t m_nHandshakeMicros = CVpnLink::kHandshakeMicros;
};

// A blocking socket at the other end of a link.
class CRawPeer {
public:
    ~CRawPeer() { Close(); }
    bool Connect(int32_t port, int receiveBuffer = 0) {
        m_Fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0)
            ::setsockopt(m_Fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(kLoopback);
        return ::connect(m_Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    bool Write(const void* data, size_t size) {
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t n = ::send(m_Fd, p, size, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            p += n;
            size -= size_t(n);
        }
        return true;
    }
    bool Write(const std::vector<uint8_t>& v) { return Write(v.data(), v.size()); }
    // Appends what comes within ms to m_In; false once the peer closed.
    bool ReadSome(int ms) {
        pollfd p{m_Fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return true;
        char buffer[65536];
        const ssize_t n = ::recv(m_Fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        m_In.append(buffer, size_t(n));
        return true;
    }
    // Reads until the input holds n bytes (false when the peer closed first
    // or the time passed).
    bool ReadUntil(size_t n, int ms = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (m_In.size() < n) {
            if (std::chrono::steady_clock::now() > end || !ReadSome(50))
                return false;
        }
        return true;
    }
    // Whether the peer closed within ms (reading everything that comes).
    bool ClosedWithin(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end)
            if (!ReadSome(50))
                return true;
        return false;
    }
    // Takes the greeting line off the input.
    std::string TakeLine() {
        if (!ReadUntilByte('\n'))
            return {};
        const size_t at = m_In.find('\n');
        std::string line = m_In.substr(0, at);
        m_In.erase(0, at + 1);
        return line;
    }
    bool ReadUntilByte(char c, int ms = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (m_In.find(c) == std::string::npos)
            if (std::chrono::steady_clock::now() > end || !ReadSome(50))
                return false;
        return true;
    }
    // Takes one whole record off the input.
    bool TakeRecord(std::vector<uint8_t>* record, int ms = 5000) {
        if (!ReadUntil(size_t(kVpnHeaderSize), ms))
            return false;
        const size_t n = size_t(kVpnHeaderSize) + (uint8_t(m_In[3]) << 8 | uint8_t(m_In[4]));
        if (!ReadUntil(n, ms))
            return false;
        record->assign(m_In.begin(), m_In.begin() + std::ptrdiff_t(n));
        m_In.erase(0, n);
        return true;
    }
    void Close() {
        if (m_Fd >= 0)
            ::close(m_Fd);
        m_Fd = -1;
    }
    int m_Fd = -1;
    std::string m_In;
};

inline std::vector<uint8_t> Record(uint8_t kind, int32_t sender, int32_t receiver, uint32_t salt,
                                   const std::vector<uint8_t>& payload = {}) {
    std::vector<uint8_t> r(size_t(kVpnHeaderSize) + payload.size());
    VpnRecord v(r.data());
    v.Clear();
    v.SetKind(kind);
    v.SetSenderId(sender);
    v.SetReceiverId(receiver);
    v.SetSalt(salt);
    v.SetLength(int32_t(payload.size()));
    std::copy(payload.begin(), payload.end(), r.begin() + kVpnHeaderSize);
    return r;
}

// The common log of a test goes to CVpnLogCatch, from empty; the VPN log to
// the scratch home's Logs folder.
inline void VpnCatchLogs(const std::string& home) {
    {
        std::lock_guard<std::mutex> g(CVpnLogCatch::Lock());
        CVpnLogCatch::Text().clear();
    }
    QelSetLogSink(&CVpnLogCatch::Sink);
    std::filesystem::create_directories(home + "/Logs");
}

class VpnLinkFixture : public ::testing::Test {
protected:
    void SetUp() override { VpnCatchLogs(m_Home.Path()); }
    void StartServer() {
        m_pServer = new CTestPrimaryServer(m_ServerThread.GetSockets(), &m_Lock, &m_Primary);
        m_pServer->m_nIdleMicros = m_nLinkIdleMicros;
        m_pServer->m_nHandshakeMicros = m_nLinkHandshakeMicros;
        m_nPort = m_pServer->GetLocalPort();
        ASSERT_TRUE(m_ServerThread.Start());
    }
    // A client of the server, its UDP server on a port of the system's choice.
    CVpnClient* StartClient(SVpnClientSettings settings) {
        settings.m_UdpPort = 0;
        if (settings.m_Server.Length() == 0)
            settings.m_Server = "127.0.0.1";
        auto* c = new CVpnClient(m_ClientThread.GetSockets(), &m_Lock, &m_Client, settings);
        {
            CVpnHold hold(&m_Lock);
            m_Client.m_pClient = c;
        }
        c->Connect(kLoopback, m_nPort);
        EXPECT_TRUE(m_ClientThread.Start());
        m_bClientStarted = true;
        return c;
    }
    size_t Links() {
        CVpnHold hold(&m_Lock);
        return m_Primary.m_Links.size();
    }
    CPrimaryVpn* Link(size_t i = 0) {
        CVpnHold hold(&m_Lock);
        return i < m_Primary.m_Links.size() ? m_Primary.m_Links[i] : nullptr;
    }
    bool ClientGone() {
        CVpnHold hold(&m_Lock);
        return m_Client.m_nGone > 0;
    }
    std::string ClientClosedBy() {
        CVpnHold hold(&m_Lock);
        return m_Client.m_ClosedBy;
    }
    CVpnClient::EState ClientState() {
        CVpnHold hold(&m_Lock);
        return m_Client.m_pClient ? m_Client.m_pClient->GetState() : CVpnClient::eWaitingGreeting;
    }
    void TearDown() override {
        if (m_bClientStarted) {
            {
                CVpnHold hold(&m_Lock);
                if (m_Client.m_pClient)
                    m_Client.m_pClient->CloseSoon();
            }
            m_ClientThread.PostCommand(-1, &m_ClientThread, 0);
            EXPECT_TRUE(m_ClientThread.WaitFinished(10000));
        }
        if (m_pServer) {
            {
                CVpnHold hold(&m_Lock);
                for (CPrimaryVpn* l : m_Primary.m_Links)
                    l->CloseSoon();
            }
            m_ServerThread.PostCommand(-1, &m_ServerThread, 0);
            EXPECT_TRUE(m_ServerThread.WaitFinished(10000));
            EXPECT_EQ(Links(), 0u);
        }
        QelSetLogSink(nullptr);
    }

    CQelSocketsLibrary m_Library; // the timers' clock
    CScratchFolder m_Home{CScratchFolder::eHome, "zt-vpnlink"};
    CQelWin32Lock m_Lock;
    CFakePrimarySide m_Primary;
    CFakeClientSide m_Client;
    CQelSockThread m_ServerThread, m_ClientThread;
    CTestPrimaryServer* m_pServer = nullptr;
    int32_t m_nPort = 0;
    int64_t m_nLinkIdleMicros = CVpnLink::kIdleMicros;
    int64_t m_nLinkHandshakeMicros = CVpnLink::kHandshakeMicros;
    bool m_bClientStarted = false;
};
