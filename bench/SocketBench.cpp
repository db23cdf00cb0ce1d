// Socket objects on one socket thread against socat doing the same job, on
// loopback:
// - bulk relay: a producer writes 64 MiB into the relay, which passes it on
//   to a sink that counts it; both relays move it in 64 KiB reads;
// - connections: a client connects, waits for the server's close and closes,
//   over and over; the server accepts each connection and closes it at once.
// Prints each pair's time ratio (socket objects / socat) after the runs.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/BenchTimes.h"
#include "foundation/net/QelSockThread.h"
#include "foundation/net/QelTcpSocket.h"
#include "foundation/net/SocketsClock.h"
#include "platform/LastError.h"
#include "tests/support/Loopback.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr size_t kRelayBytes = 64u << 20;
constexpr size_t kChunk = 65536;

sockaddr_in LoopbackAddress(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(kLoopback);
    return a;
}

void WaitListening(int port) {
    for (int i = 0; i < 500 && !ZtLoopbackBound(port); i++)
        ::usleep(10000);
}

int ConnectBlocking(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = LoopbackAddress(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A socat process for the length of one benchmark.
class Socat {
public:
    explicit Socat(std::vector<std::string> args) {
        m_Pid = ::fork();
        if (m_Pid == 0) {
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Socat() {
        ::kill(m_Pid, SIGTERM);
        ::waitpid(m_Pid, nullptr, 0);
    }

private:
    pid_t m_Pid;
};

// A plain blocking listener that reads each connection to its end and
// counts the bytes, for the relays to deliver to.
class Sink {
public:
    Sink() : m_nPort(ZtFreeLoopbackPort()) {
        m_Listen = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        ::setsockopt(m_Listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a = LoopbackAddress(m_nPort);
        ::bind(m_Listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_Listen, 16);
        m_Thread = std::thread([this] { Serve(); });
    }
    ~Sink() {
        ::shutdown(m_Listen, SHUT_RDWR);
        m_Thread.join();
        ::close(m_Listen);
    }
    // Waits until one more connection has ended and answers its byte count.
    size_t NextTotal() {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Cond.wait(lock, [this] { return !m_Totals.empty(); });
        size_t n = m_Totals.front();
        m_Totals.erase(m_Totals.begin());
        return n;
    }
    int m_nPort;

private:
    void Serve() {
        std::vector<char> buf(kChunk);
        for (;;) {
            int fd = ::accept(m_Listen, nullptr, nullptr);
            if (fd < 0)
                return;
            size_t total = 0;
            ssize_t n;
            while ((n = ::read(fd, buf.data(), buf.size())) > 0)
                total += size_t(n);
            ::close(fd);
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Totals.push_back(total);
            m_Cond.notify_one();
        }
    }
    int m_Listen;
    std::thread m_Thread;
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    std::vector<size_t> m_Totals;
};

// One side of a relay: what it reads is written to its partner. Reading
// pauses while a block waits to be written; the reader's end of stream is
// passed on as a half-close once everything before it is written.
class RelaySide : public CQelTcpSocket {
public:
    RelaySide(CQelFdSockets* set, bool towardSink) : CQelTcpSocket(set), m_bTowardSink(towardSink) {}
    ~RelaySide() override {
        if (m_pOther)
            m_pOther->m_pOther = nullptr;
    }
    int32_t Notify_Connected(uint32_t, int32_t, const char*) override {
        if (m_pOther)
            m_pOther->SetFdMode(eRead | eWatchClose);
        return eRead | eWatchClose;
    }
    int32_t Notify_Read() override {
        if (m_nLength)
            return eDisableRead;
        int32_t n = Recv(m_Buffer.data(), int32_t(m_Buffer.size()));
        if (IsRecvClosed(n))
            return EndOfStream();
        m_nLength = size_t(n);
        m_nOffset = 0;
        return Flush() ? 0 : eDisableRead;
    }
    int32_t Notify_Write() override {
        if (m_pOther && m_pOther->m_nLength && m_pOther->Flush())
            m_pOther->SetFdMode(eRead);
        return m_pOther && m_pOther->m_nLength ? 0 : eDisableWrite;
    }
    int32_t Notify_Error() override {
        if (PlatformWsaGetLastError() == 9999) // the peer's close, seen by the close timer
            return EndOfStream();
        delete m_pOther;
        return CQelTcpSocket::Notify_Error();
    }
    // Writes the pending block to the partner; false while some of it waits.
    bool Flush() {
        if (!m_pOther)
            return true;
        while (m_nOffset < m_nLength) {
            int32_t k = m_pOther->Send(m_Buffer.data() + m_nOffset, int32_t(m_nLength - m_nOffset));
            if (k <= 0) {
                m_pOther->SetFdMode(eWrite);
                return false;
            }
            m_nOffset += size_t(k);
        }
        m_nLength = 0;
        if (m_bEof)
            ::shutdown(m_pOther->GetSocket(), SHUT_WR);
        return true;
    }
    RelaySide* m_pOther = nullptr;

private:
    int32_t EndOfStream() {
        if (m_bTowardSink) {
            // the sink has read everything: the relay is over
            delete m_pOther;
            RaiseClose();
        }
        m_bEof = true;
        if (m_nLength == 0 && m_pOther)
            ::shutdown(m_pOther->GetSocket(), SHUT_WR);
        return eDisableRead | eDisableWatchClose;
    }
    bool m_bTowardSink;
    bool m_bEof = false;
    std::vector<char> m_Buffer = std::vector<char>(kChunk);
    size_t m_nOffset = 0, m_nLength = 0;
};

std::atomic<bool> g_Stop{false};

// Accepts connections until told to stop; each is relayed to the sink, or
// (without a sink port) closed at once.
class Listener : public CQelTcpSocket {
public:
    Listener(CQelFdSockets* set, int port, int sinkPort) : CQelTcpSocket(set), m_nSinkPort(sinkPort) {
        Bind(port, kLoopback, true);
        Listen(128);
    }
    int32_t Notify_Read() override {
        int h = Accept(nullptr, nullptr);
        if (g_Stop) {
            ::close(h);
            RaiseError("stopped");
        }
        if (m_nSinkPort == 0) {
            auto* s = new CQelTcpSocket(m_pSet);
            s->SetSocket(h);
            delete s;
            return 0;
        }
        auto* in = new RelaySide(m_pSet, false);
        auto* out = new RelaySide(m_pSet, true);
        in->SetSocket(h);
        in->m_pOther = out;
        out->m_pOther = in;
        m_pSet->AddSocket(in, 0); // reads once the far side is connected
        m_pSet->AddSocket(out, eConnect);
        out->Connect(kLoopback, m_nSinkPort);
        return 0;
    }
    int m_nSinkPort;
};

// A socket thread serving one listener for the length of one benchmark.
class Server {
public:
    Server(int port, int sinkPort) {
        g_Stop = false;
        QelSocketsClockStart();
        auto* l = new Listener(m_Thread.GetSockets(), port, sinkPort);
        m_Thread.GetSockets()->AddSocket(l, eRead);
        m_Thread.Start();
        m_nPort = port;
    }
    ~Server() {
        g_Stop = true;
        int fd = ConnectBlocking(m_nPort);
        m_Thread.WaitFinished(10000);
        if (fd >= 0)
            ::close(fd);
        QelSocketsClockStop();
    }

private:
    CQelSockThread m_Thread;
    int m_nPort;
};

void Produce(int port, benchmark::State& state) {
    static const std::vector<char> block(kChunk, 'z');
    int fd = ConnectBlocking(port);
    if (fd < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    for (size_t sent = 0; sent < kRelayBytes;) {
        ssize_t n = ::write(fd, block.data(), std::min(block.size(), kRelayBytes - sent));
        if (n <= 0)
            break;
        sent += size_t(n);
    }
    ::close(fd);
}

void RunRelay(benchmark::State& state, int port, Sink& sink) {
    for (auto _ : state) {
        Produce(port, state);
        if (sink.NextTotal() != kRelayBytes)
            state.SkipWithError("the sink got a different byte count");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRelayBytes));
}

void BM_RelaySocketObjects(benchmark::State& state) {
    Sink sink;
    int port = ZtFreeLoopbackPort();
    Server server(port, sink.m_nPort);
    WaitListening(port);
    RunRelay(state, port, sink);
}

void BM_RelaySocat(benchmark::State& state) {
    Sink sink;
    int port = ZtFreeLoopbackPort();
    Socat socat({"socat", "-b", std::to_string(kChunk),
                 "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork,backlog=128",
                 "TCP:127.0.0.1:" + std::to_string(sink.m_nPort)});
    WaitListening(port);
    RunRelay(state, port, sink);
}

// Connect, wait for the server's close, close.
void RunConnections(benchmark::State& state, int port) {
    char c;
    for (auto _ : state) {
        int fd = ConnectBlocking(port);
        if (fd < 0) {
            state.SkipWithError("connect failed");
            break;
        }
        while (::read(fd, &c, 1) > 0) {
        }
        ::close(fd);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_ConnectionsSocketObjects(benchmark::State& state) {
    int port = ZtFreeLoopbackPort();
    Server server(port, 0);
    WaitListening(port);
    RunConnections(state, port);
}

void BM_ConnectionsSocat(benchmark::State& state) {
    int port = ZtFreeLoopbackPort();
    // socat serves each connection in a child that closes once /dev/null is read
    Socat socat({"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork,backlog=128",
                 "/dev/null"});
    WaitListening(port);
    RunConnections(state, port);
}

BENCHMARK(BM_RelaySocketObjects)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelaySocat)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectionsSocketObjects)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConnectionsSocat)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Time ratios (socket objects / socat): below 1 means the socket objects are faster.
void PrintRatios(const CBenchTimes& t) {
    t.PrintRatio("relay time per 64 MiB", "BM_RelaySocketObjects/real_time", "BM_RelaySocat/real_time");
    t.PrintRatio("time per connection", "BM_ConnectionsSocketObjects/real_time",
                 "BM_ConnectionsSocat/real_time");
}

} // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    return BenchMainWithRatios(argc, argv, PrintRatios);
}
