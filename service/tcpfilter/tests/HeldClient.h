#pragma once
// CZtHeldClient: one connection through the loopback engine whose client
// the test takes in place of a listener. The engine's release of the
// client's SYN hands the record and the accepted client socket to the test
// (no client side is made unless the test hands the socket on), while the
// server side has reached a server that reads until the connection ends.

#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

#include "service/tcpfilter/tests/LoopbackEngine.h"
#include "service/tcpfilter/tests/RelayPeers.h"

class CZtHeldClient {
public:
    // Takes the engine's releases; before the engine starts.
    explicit CZtHeldClient(CZtLoopbackEngine& engine) : m_Engine(engine) {
        engine.m_OnReleaseSyn = [this](CTcpConnInfo2* record, int fd) {
            m_hClient = fd;
            m_pRecord = record;
        };
    }

    // Connects the test's client through a route to the server and waits
    // (bounded) for the release: its record, or null.
    CTcpConnInfo2* Connect() {
        m_hTest = ZtConnectLoopback(m_Engine.AddRoute(m_Server.m_nPort, RuleMatchInfo()), 10);
        if (m_hTest < 0)
            return nullptr;
        for (int i = 0; i < 1000 && !m_pRecord; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return m_pRecord;
    }
    // The test client's port (host order), the listener's key of the record.
    int32_t ClientPort() const {
        sockaddr_in local{};
        socklen_t len = sizeof local;
        ::getsockname(m_hTest, reinterpret_cast<sockaddr*>(&local), &len);
        return ntohs(local.sin_port);
    }
    // Waits (bounded) until the server has seen the connection end.
    bool AwaitServerSawEnd() {
        for (int i = 0; i < 1000 && !m_bServerSawEnd; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return m_bServerSawEnd;
    }

    std::atomic<int> m_hClient{-1}; // the accepted client socket, the test's to close
    std::atomic<CTcpConnInfo2*> m_pRecord{nullptr};
    int m_hTest = -1; // the test's client, the test's to close

private:
    CZtLoopbackEngine& m_Engine;
    std::atomic<bool> m_bServerSawEnd{false};
    CZtTestServer m_Server{[this](int fd) {
        char c;
        while (::recv(fd, &c, 1, 0) > 0) {
        }
        m_bServerSawEnd = true;
        ::close(fd);
    }};
};
