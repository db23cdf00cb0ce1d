#pragma once
// What the frame tests share: a network namespace of the test's own, and the
// receiving of a number of frames from a packet socket within a time limit.

#include <cstdint>
#include <memory>
#include <string>
#include <unistd.h>

#include "platform/Clock.h"
#include "platform/NetNamespace.h"
#include "platform/PacketSocket.h"
#include "platform/WaitObjects.h"

// A new network namespace, entered by the calling thread until destroyed.
class CTestNetns {
public:
    // Empty when the thread is in the namespace; else why the test skips.
    std::string Enter() {
        if (geteuid() != 0)
            return "network namespaces need root";
        std::string error;
        m_Ns = PlatformNetnsCreate(&error);
        if (m_Ns < 0)
            return "cannot create a network namespace: " + error;
        m_Scope = std::make_unique<CPlatformNetnsScope>(m_Ns);
        return m_Scope->IsOk() ? "" : "cannot enter the new network namespace";
    }
    ~CTestNetns() {
        m_Scope.reset();
        if (m_Ns >= 0)
            PlatformNetnsClose(m_Ns);
    }

private:
    int m_Ns = -1;
    std::unique_ptr<CPlatformNetnsScope> m_Scope;
};

// Receives until take(frame, length) accepted count frames (at most 2 s),
// releasing each batch; answers how many it accepted.
template <typename FTake> uint32_t ReceiveFrames(CPlatformPacketSocket& socket, uint32_t count, FTake take) {
    uint32_t got = 0;
    int64_t until = PlatformMicroseconds() + 2'000'000;
    while (got < count && PlatformMicroseconds() < until) {
        int fd = socket.Fd();
        bool ready = false;
        PlatformWaitReadable(&fd, 1, 20, &ready);
        int n = socket.ReceiveBatch();
        for (int i = 0; i < n; ++i)
            if (take(socket.Frame(i), socket.Length(i)))
                ++got;
        socket.ReleaseBatch();
    }
    return got;
}
