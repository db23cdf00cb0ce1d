#pragma once
// The relay server in the test's process: the sockets library, the main
// socket thread and the control server on 127.0.0.1, the console captured
// line by line, the current folder a scratch folder (where "cclist.xml"
// lives). Peers are blocking loopback sockets with time limits, plus an
// echo server that the relay's onward connections reach.

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/net/QelSockThread.h"
#include "foundation/net/QelSocketsLibrary.h"
#include "relay/CCCtrlConn.h"
#include "relay/CongestionControl.h"
#include "relay/ConsolePrint.h"
#include "relay/ControlServer.h"
#include "relay/FlowPacingList.h"
#include "relay/RelayLimits.h"
#include "tests/support/Loopback.h"
#include "tests/support/ScratchFolder.h"

constexpr uint32_t kLoop = 0x7F000001;

// Console lines, captured.
class CConsoleLines {
public:
    void Install() {
        ConsoleSetSink([this](const CQelString& text) {
            std::lock_guard<std::mutex> hold(m_Lock);
            m_Text += std::string(text.CStr(), size_t(text.Length()));
            m_Changed.notify_all();
        });
    }
    ~CConsoleLines() { ConsoleSetSink(nullptr); }
    // Waits up to ms for the text to show (after what was there at the mark).
    bool Await(const std::string& text, int ms = 5000, size_t from = 0) {
        std::unique_lock<std::mutex> hold(m_Lock);
        return m_Changed.wait_for(hold, std::chrono::milliseconds(ms),
                                  [&] { return m_Text.find(text, from) != std::string::npos; });
    }
    size_t Mark() {
        std::lock_guard<std::mutex> hold(m_Lock);
        return m_Text.size();
    }
    std::string Text() {
        std::lock_guard<std::mutex> hold(m_Lock);
        return m_Text;
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::string m_Text;
};

inline bool ZrWaitReadable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

inline bool ZrSendAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

inline bool ZrReadExact(int fd, void* into, size_t n, int ms = 5000) {
    size_t got = 0;
    while (got < n) {
        if (!ZrWaitReadable(fd, ms))
            return false;
        ssize_t r = ::recv(fd, static_cast<char*>(into) + got, n - got, 0);
        if (r <= 0)
            return false;
        got += size_t(r);
    }
    return true;
}

inline std::string ZrReadN(int fd, size_t n, int ms = 5000) {
    std::string s(n, '\0');
    return ZrReadExact(fd, s.data(), n, ms) ? s : std::string();
}

// True when the peer closed (or reset) within ms; what comes meanwhile is dropped.
inline bool ZrClosedWithin(int fd, int ms, std::string* seen = nullptr) {
    char buf[65536];
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (!ZrWaitReadable(fd, 20))
            continue;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return true;
        if (seen)
            seen->append(buf, size_t(n));
    }
    return false;
}

inline std::string ZrBlock(uint32_t number, const std::string& body, int64_t size = -1) {
    uint32_t head[2] = {htonl(number), htonl(uint32_t(size < 0 ? int64_t(body.size()) : size))};
    return std::string(reinterpret_cast<const char*>(head), 8) + body;
}

struct ZrBlockRead {
    uint32_t m_Number = 0;
    std::string m_Body;
};

inline bool ZrReadBlock(int fd, ZrBlockRead* b, int ms = 5000) {
    uint32_t head[2];
    if (!ZrReadExact(fd, head, 8, ms))
        return false;
    b->m_Number = ntohl(head[0]);
    b->m_Body.assign(ntohl(head[1]), '\0');
    return b->m_Body.empty() || ZrReadExact(fd, b->m_Body.data(), b->m_Body.size(), ms);
}

inline std::string ZrConnectTo(uint32_t ip, uint16_t port) {
    uint8_t h[12];
    ZtPutConnectToHeader(h, 0, 0, ip, port);
    return std::string(reinterpret_cast<const char*>(h), 12);
}

// An echo server on 127.0.0.1: every connection gets back what it sends;
// with m_bHold set a new connection sends nothing back and reads nothing
// until m_bHold is cleared.
class CEchoServer {
public:
    CEchoServer() {
        m_hListen = ZtListenOn(kLoop, &m_nPort);
        m_Thread = std::thread([this] { Run(); });
    }
    ~CEchoServer() {
        m_bStop = true;
        ::shutdown(m_hListen, SHUT_RDWR);
        m_Thread.join();
        for (auto& t : m_Conns)
            t.join();
        ::close(m_hListen);
    }
    int m_nPort = 0;
    std::atomic<bool> m_bHold{false};
    std::atomic<int> m_nAccepted{0};

private:
    void Run() {
        while (!m_bStop) {
            if (!ZrWaitReadable(m_hListen, 50))
                continue;
            int fd = ::accept4(m_hListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++m_nAccepted;
            m_Conns.emplace_back([this, fd] { Serve(fd); });
        }
    }
    void Serve(int fd) {
        char buf[65536];
        while (!m_bStop) {
            if (m_bHold) {
                ::usleep(2000);
                continue;
            }
            if (!ZrWaitReadable(fd, 50))
                continue;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0 || !ZrSendAll(fd, std::string(buf, size_t(n))))
                break;
        }
        ::close(fd);
    }
    int m_hListen = -1;
    std::atomic<bool> m_bStop{false};
    std::thread m_Thread;
    std::vector<std::thread> m_Conns;
};

class RelayHarness : public ::testing::Test {
protected:
    void SetUp() override {
        m_Console.Install();
        m_OldCwd = std::filesystem::current_path();
        std::filesystem::current_path(m_Folder.Path());
        FlowPacingList::Reset();
        ZtCongestion::ResetLoaderMemory();
        ZtCongestion::SetLoader([](const std::string&) {});
        ZtSetMaxConnectionsPerSource(kDefaultMaxConnectionsPerSource);
    }
    void TearDown() override {
        for (int fd : m_Open)
            ::close(fd);
        if (m_pThread) {
            m_pThread->PostCommand(-1, m_pThread.get(), 0);
            EXPECT_TRUE(m_pThread->WaitFinished(30000));
            m_pThread.reset();
        }
        g_pQelSocketsLibrary = nullptr;
        m_pLibrary.reset();
        FlowPacingList::Reset();
        ZtCongestion::SetAvailableReader(nullptr);
        ZtCongestion::SetLoader(nullptr);
        ZtControlStallMicros() = kControlStallMicros;
        ZtSetMaxConnectionsPerSource(kDefaultMaxConnectionsPerSource);
        std::filesystem::current_path(m_OldCwd);
    }
    // Starts the relay with the list in the folder (when there is one).
    void StartRelay() {
        FlowPacingList::Load(nullptr);
        m_pLibrary = std::make_unique<CQelSocketsLibrary>(true);
        g_pQelSocketsLibrary = m_pLibrary.get();
        m_pThread = std::make_unique<CQelSockThread>();
        m_nControlPort = ZtFreeLoopbackPort();
        m_pServer = new CControlServer(m_pThread->GetSockets(), m_nControlPort, &m_pServer, kLoop);
        ASSERT_TRUE(m_pThread->Start());
    }
    int Dial(int port, uint32_t from = kLoop) {
        int fd = ZtConnectFrom(from, kLoop, port, 10);
        if (fd >= 0)
            m_Open.push_back(fd);
        return fd;
    }
    int Control() { return Dial(m_nControlPort); }
    // Sends a port request and reads its answer.
    bool Request(int fd, const std::string& body, CQelXmlDocument* answer) {
        ZrBlockRead b;
        if (!ZrSendAll(fd, ZrBlock(1, body)) || !ZrReadBlock(fd, &b) || b.m_Number != 1)
            return false;
        return answer->Parse(CQelString(b.m_Body.data(), int32_t(b.m_Body.size())));
    }
    // The ports of an answer's element: accept and connect, -1 when absent.
    static std::pair<int, int> Ports(const CQelXmlDocument& answer, const char* name) {
        CQelXmlNode f = answer.GetRootElement().FindChildByAttribute(CQelString("FlowPacing"),
                                                                     CQelString("ccName"), CQelString(name));
        bool a = false, c = false;
        CQelString ap = f.GetAttribute(CQelString("AcceptServerPort"), &a);
        CQelString cp = f.GetAttribute(CQelString("ConnectServerPort"), &c);
        return {a ? std::atoi(ap.CStr()) : -1, c ? std::atoi(cp.CStr()) : -1};
    }
    // A base port with the next n ports free on every address a moment ago.
    // The ranges come from 12000-19999, below where the other tests take
    // their loopback ports and the kernel its ephemeral ones, so that no test
    // running at once takes a port between this look and the relay's bind.
    static int FreeRange(int n) {
        static unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u;
        for (int attempt = 0; attempt < 200; ++attempt) {
            seed = seed * 1103515245u + 12345u;
            const int base = 12000 + static_cast<int>((seed >> 8) % unsigned(8000 - n));
            bool ok = true;
            for (int p = base; ok && p < base + n; ++p)
                ok = ZtPortFree(p, SOCK_STREAM, INADDR_ANY);
            if (ok)
                return base;
        }
        return 0;
    }
    // A port request for the names on the range, the target our echo server.
    std::string PortRequest(int low, int high, const std::vector<std::string>& names,
                            const std::string& cIp) {
        std::string body = "<!DOCTYPE FlowPacingAndAvoidanceList>\n<List System=\"x\" PortRange=\"" +
                           std::to_string(low) + "-" + std::to_string(high) + "\" cIp=\"" + cIp + "\">";
        for (const auto& n : names)
            body += "<FlowPacing ccName=\"" + n + "\" ccDescription=\"d\"/>";
        return body + "</List>";
    }

    CScratchFolder m_Folder{CScratchFolder::eNone, "zt-relay"};
    std::filesystem::path m_OldCwd;
    CConsoleLines m_Console;
    std::unique_ptr<CQelSocketsLibrary> m_pLibrary;
    std::unique_ptr<CQelSockThread> m_pThread;
    CControlServer* m_pServer = nullptr;
    int m_nControlPort = 0;
    std::vector<int> m_Open;
};
