// The local TCP table with its owning processes, as the state document's
// connections section reads it once a second, with 3,000 loopback
// connections of this program's own open (6,000 sockets and a listener):
// read afresh (a walk of every process's fd folder each time, the reference)
// beside the reader that keeps the owners it found between reads, with no
// new socket and with a new connection each read. In a network namespace of
// its own (root), as the service has on a gateway, so that other programs'
// sockets do not come and go in the table.

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "bench/BenchTimes.h"
#include "platform/TcpOwners.h"

namespace {

constexpr int kConnections = 3000;
sockaddr_in g_Listener{};

// A network namespace of this program's own with its loopback up.
bool OwnNamespace() {
    if (::unshare(CLONE_NEWNET) != 0)
        return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq r{};
    std::strncpy(r.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &r) == 0 && (r.ifr_flags |= IFF_UP) &&
                    ::ioctl(fd, SIOCSIFFLAGS, &r) == 0;
    if (fd >= 0)
        ::close(fd);
    return up;
}

// The connections, opened once for both benchmarks (kept to the end).
bool OpenConnections() {
    static const bool opened = [] {
        if (!OwnNamespace())
            return false;
        rlimit r{};
        getrlimit(RLIMIT_NOFILE, &r);
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener, 4096) != 0)
            return false;
        socklen_t len = sizeof a;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        g_Listener = a;
        for (int i = 0; i < kConnections; i++) {
            const int c = ::socket(AF_INET, SOCK_STREAM, 0);
            if (c < 0 || ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
                return false;
            if (::accept(listener, nullptr, nullptr) < 0)
                return false;
        }
        return true;
    }();
    return opened;
}

void BM_TcpTableReadAfresh(benchmark::State& state) {
    if (!OpenConnections()) {
        state.SkipWithError("cannot open the connections (not root, or the descriptor limit)");
        return;
    }
    std::vector<PlatformTcpRow> rows;
    for (auto _ : state) {
        PlatformReadTcpTable(rows, true);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows"] = double(rows.size());
}
BENCHMARK(BM_TcpTableReadAfresh)->Unit(benchmark::kMillisecond);

// The sockets alone (sock_diag, no owners): the floor of every read.
void BM_TcpTableSocketsOnly(benchmark::State& state) {
    if (!OpenConnections()) {
        state.SkipWithError("cannot open the connections (not root, or the descriptor limit)");
        return;
    }
    std::vector<PlatformTcpRow> rows;
    for (auto _ : state) {
        PlatformReadTcpTable(rows, false);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows"] = double(rows.size());
}
BENCHMARK(BM_TcpTableSocketsOnly)->Unit(benchmark::kMillisecond);

void BM_TcpTableOwnersKept(benchmark::State& state) {
    if (!OpenConnections()) {
        state.SkipWithError("cannot open the connections (not root, or the descriptor limit)");
        return;
    }
    CPlatformTcpOwners owners;
    std::vector<PlatformTcpRow> rows;
    owners.Read(rows); // the first read's walk, as the service's first document makes it
    const uint64_t walks = owners.Walks();
    for (auto _ : state) {
        owners.Read(rows);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows"] = double(rows.size());
    state.counters["walks"] = double(owners.Walks() - walks);
}
BENCHMARK(BM_TcpTableOwnersKept)->Unit(benchmark::kMillisecond);

// A connection opened before each read (and closed after it): the walk of
// this program's own fd folder alone.
void BM_TcpTableOwnersKeptNewEachRead(benchmark::State& state) {
    if (!OpenConnections()) {
        state.SkipWithError("cannot open the connections (not root, or the descriptor limit)");
        return;
    }
    CPlatformTcpOwners owners;
    std::vector<PlatformTcpRow> rows;
    owners.Read(rows);
    const uint64_t walks = owners.Walks(), folders = owners.FoldersRead();
    for (auto _ : state) {
        const int c = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(c, reinterpret_cast<const sockaddr*>(&g_Listener), sizeof g_Listener);
        owners.Read(rows);
        benchmark::DoNotOptimize(rows.data());
        ::close(c);
    }
    state.counters["walks"] = double(owners.Walks() - walks);
    state.counters["folders"] = double(owners.FoldersRead() - folders);
}
BENCHMARK(BM_TcpTableOwnersKeptNewEachRead)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CBenchTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    times.PrintRatio("owners kept/read afresh", "BM_TcpTableOwnersKept", "BM_TcpTableReadAfresh");
    benchmark::Shutdown();
    return 0;
}
