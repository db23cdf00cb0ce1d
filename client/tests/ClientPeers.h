#pragma once
// The session tests' gateways: the landed web server with the secure
// portal on loopback (its own fixture's users and key set), and a scripted
// peer that answers with exactly the bytes a test gives, for the framing,
// the limits and the time-outs.
#include <arpa/inet.h>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "service/vpn/core/VpnPortalKeys.h"
#include "service/web/HttpServerWrapper.h"
#include "service/web/WebLogonGuard.h"
#include "service/web/tests/WebFixture.h"

constexpr uint32_t kClientLoopback = 0x7F000001;

// The public key as the login page gives it.
inline std::string PortalKeyText(const LongInt2& number) {
    return ZwPortalHex(number.GetData(), size_t(number.GetSize()));
}

class CPortalServer {
public:
    explicit CPortalServer(SZwWebLimits limits = SZwWebLimits()) {
        m_Site.Write("Login2.html", "<html>RSA.n={RSA.n}<br>RSA.e={RSA.e}<br>Salt={Salt}<br></html>");
        VpnSetPortalKeys(ZwTestPortalKeys());
        m_bStarted = m_Wrapper.Start(SZwWebSite{m_Site.Root(), "/index.html"}, 0, {kClientLoopback}, limits,
                                     &m_Users, &m_Guard) == 1;
    }
    ~CPortalServer() { m_Wrapper.Shutdown(); }
    bool Started() const { return m_bStarted; }
    int32_t Port() const { return CQelHttpServerWrapper::BoundPort(); }
    std::string N() const { return PortalKeyText(ZwTestPortalKeys()->m_N); }
    std::string E() const { return PortalKeyText(ZwTestPortalKeys()->m_E); }

    CWebSite m_Site;
    CFakeUsers m_Users;
    CZwLogonGuard m_Guard;
    CQelHttpServerWrapper m_Wrapper;
    bool m_bStarted = false;
};

// One connection's worth of scripted answers on a loopback port.
class CScriptPeer {
public:
    using Script = std::function<void(CScriptPeer& peer, int fd)>;
    explicit CScriptPeer(Script script) {
        m_Listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(kClientLoopback);
        socklen_t len = sizeof a;
        ::bind(m_Listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_Listen, 4);
        ::getsockname(m_Listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_Port = ntohs(a.sin_port);
        m_Thread = std::thread([this, script] {
            pollfd p{m_Listen, POLLIN, 0};
            if (::poll(&p, 1, 20000) != 1)
                return;
            int fd = ::accept(m_Listen, nullptr, nullptr);
            if (fd < 0)
                return;
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            script(*this, fd);
            // hold the connection until the client closes it
            char b[4096];
            for (;;) {
                pollfd q{fd, POLLIN, 0};
                if (::poll(&q, 1, 20000) != 1 || ::read(fd, b, sizeof b) <= 0)
                    break;
            }
            ::close(fd);
        });
    }
    ~CScriptPeer() {
        if (m_Thread.joinable())
            m_Thread.join();
        ::close(m_Listen);
    }
    int32_t Port() const { return m_Port; }

    // One whole request (head and the body its length gives); empty when
    // the client closed or nothing came within 20 s.
    std::string ReadRequest(int fd) {
        for (;;) {
            const size_t end = m_In.find("\r\n\r\n");
            if (end != std::string::npos) {
                size_t length = 0;
                const size_t at = m_In.find("Content-Length: ");
                if (at != std::string::npos && at < end)
                    length = std::stoul(m_In.substr(at + 16));
                if (m_In.size() >= end + 4 + length) {
                    std::string request = m_In.substr(0, end + 4 + length);
                    m_In.erase(0, end + 4 + length);
                    return request;
                }
            }
            char b[4096];
            pollfd q{fd, POLLIN, 0};
            if (::poll(&q, 1, 20000) != 1)
                return "";
            const ssize_t n = ::read(fd, b, sizeof b);
            if (n <= 0)
                return "";
            m_In.append(b, size_t(n));
        }
    }
    static void Write(int fd, const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += size_t(n);
        }
    }
    static std::string Reply(const std::string& status, const std::string& body,
                             const std::string& lengthHeader = "Content-Length: ") {
        return "HTTP/1.1 " + status + "\r\nContent-Type: text/html\r\n" + lengthHeader +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    std::string m_In;
    std::vector<std::string> m_Requests;

private:
    int m_Listen = -1;
    int32_t m_Port = 0;
    std::thread m_Thread;
};
