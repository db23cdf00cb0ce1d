#pragma once
// A GUI link client for tests on the shared wire library: a blocking
// loopback connection that runs the GUI's end of the handshake, reads and
// deciphers blocks and sends raw bytes or enciphered blocks.

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "service/guilink/wire/GuiBlockReader.h"
#include "service/guilink/wire/GuiHandshake.h"
#include "service/guilink/wire/GuiLinkBlocks.h"
#include "service/guilink/wire/GuiLinkCipher.h"

class CGuiTestClient {
public:
    // Connects to the port of 127.0.0.1 from the source address.
    explicit CGuiTestClient(int port, uint32_t source = 0x7F000001, const uint8_t* secret = nullptr)
        : m_Handshake(secret ? secret : kZeroSecret) {
        m_Fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(source);
        if (source != 0x7F000001)
            ::bind(m_Fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(0x7F000001);
        if (::connect(m_Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(m_Fd);
            m_Fd = -1;
        }
    }
    ~CGuiTestClient() { Close(); }
    CGuiTestClient(const CGuiTestClient&) = delete;
    CGuiTestClient& operator=(const CGuiTestClient&) = delete;

    bool Connected() const { return m_Fd >= 0; }
    // An orderly close from the client's end: its FIN goes first, and the
    // socket is closed once the service has closed its end (or 5 s passed),
    // so that blocks the service sent meanwhile and the client never read do
    // not turn the close into a reset, which the service logs as an error.
    void Close() {
        if (m_Fd < 0)
            return;
        ::shutdown(m_Fd, SHUT_WR);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        char sink[4096];
        pollfd p{m_Fd, POLLIN, 0};
        while (std::chrono::steady_clock::now() < end) {
            const int ready = ::poll(&p, 1, 100);
            if (ready < 0 && errno != EINTR)
                break;
            if (ready > 0 && ::recv(m_Fd, sink, sizeof sink, 0) <= 0)
                break;
        }
        ::close(m_Fd);
        m_Fd = -1;
    }
    CGuiHandshake& Handshake() { return m_Handshake; }

    // The next block, deciphered once the handshake is done; false when the
    // link closed or nothing came within the time.
    bool Read(uint32_t* type, std::string* body, int timeoutMs = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            switch (m_Reader.Next(type, body)) {
            case CGuiBlockReader::eBlock:
                if (m_bShaken && GuiBlockEnciphered(*type))
                    m_Recv.Decipher(*body);
                return true;
            case CGuiBlockReader::eNeedMore:
                break;
            default:
                return false;
            }
            if (!Fill(end))
                return false;
        }
    }
    // Reads blocks until one of the type; false when none came.
    bool ReadType(uint32_t want, std::string* body, int timeoutMs = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        uint32_t type;
        while (std::chrono::steady_clock::now() < end) {
            const int left = int(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count());
            if (!Read(&type, body, std::max(left, 1)))
                return false;
            if (type == want)
                return true;
        }
        return false;
    }
    // The GUI's end of the handshake; the check's outcome.
    CGuiHandshake::EGuiCheck Shake() {
        uint32_t type = 0;
        std::string hello, answer;
        if (!Read(&type, &hello) || type != eGuiBlockKeyExchange)
            return CGuiHandshake::eGuiCheckSize;
        CGuiHandshake::EGuiCheck c = m_Handshake.GuiAnswer(hello, &answer, m_Send, m_Recv);
        if (c == CGuiHandshake::eGuiCheckOk) {
            SendRaw(m_Send.Frame(eGuiBlockKeyExchange, answer));
            m_bShaken = true;
        }
        return c;
    }
    void SendRaw(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size() && m_Fd >= 0) {
            ssize_t n = ::send(m_Fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += size_t(n);
        }
    }
    void Send(uint32_t type, const std::string& body) { SendRaw(m_Send.Frame(type, body)); }
    // Whether the service closes the link within the time (what arrives
    // meanwhile is read and dropped).
    bool WaitClosed(int timeoutMs = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        char buf[65536];
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{m_Fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            ssize_t n = ::recv(m_Fd, buf, sizeof buf, 0);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                return true;
        }
        return false;
    }

    // The bytes that came within the time (empty when none), for a client of
    // its own (the GUI's link library) on this socket.
    std::string ReceiveRaw(int timeoutMs) {
        pollfd p{m_Fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return std::string();
        char buf[65536];
        const ssize_t n = ::recv(m_Fd, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, size_t(n)) : std::string();
    }

private:
    static constexpr uint8_t kZeroSecret[32] = {};

    bool Fill(std::chrono::steady_clock::time_point end) {
        char buf[65536];
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{m_Fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            ssize_t n = ::recv(m_Fd, buf, sizeof buf, 0);
            if (n <= 0)
                return false;
            return m_Reader.Append(buf, size_t(n)) == CGuiBlockReader::eNeedMore;
        }
        return false;
    }

    int m_Fd = -1;
    CGuiBlockReader m_Reader{false};
    CGuiHandshake m_Handshake;
    CGuiLinkCipher m_Send{kGuiDirectionToService}, m_Recv{kGuiDirectionToGui};
    bool m_bShaken = false;
};
