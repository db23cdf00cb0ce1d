// zt_engine_host: runs the packet engine as the service will (Main, then
// MainCleanup on SIGTERM), for the whole-system tests and the benchmark. Log
// lines go to standard error. With --status FILE it keeps a JSON dump of the
// engine's interface, route and ARP tables, its counts of UDP and ICMP
// flows and its drop counters there,
// rewritten every 200 ms. SIGUSR2 moves the engine's clock 160 s on (ageing
// without waiting). --crash-udp-port N makes the handler of UDP datagrams to
// port N fault, to show a packet thread's crash report. --mtu-to ADDR/MTU
// sends the ICMP and UDP datagrams that leave toward ADDR through the engine's
// fragmentation to that MTU (with "fragmentation needed" for DF). --tcp
// installs the TCP path with its filter servers (the configuration's rules
// then decide every TCP connection) and a stand-in of the journals that
// sums the bytes charged to each journal name (the status file's
// "journals": name -> [first, second] counters, the engine's and the
// driver's fast path's together).
//
// --logon ID=ADDR (repeatable) logs the user of that id on from the address
// for the DNS responder (in place of the user accounts); with --dns-log-rows
// the DNS log rows are written to the log as "dnslog:" lines.
//
// With --host-driver LIST the driver runs inside this process, bound to the
// binding list (lower interfaces in the namespace --netns NAME), as the
// service hosts it; the engine then calls it directly. Without it the engine
// opens the standalone daemon's socket. --release gives back what a hosted
// driver of the list left behind and exits.
//
//     zt_engine_host [/PassThrough] [--tcp] [--status FILE] [--crash-udp-port N] [--mtu-to ADDR/MTU]
//                    [--logon ID=ADDR]... [--dns-log-rows]
//                    [--host-driver LIST [--netns NAME] [--release]]
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <thread>

#include "driver/BindingList.h"
#include "service/engine/driver/HostedDriver.h"
#include "foundation/core/QelLogging.h"
#include "foundation/core/QelWin32Locker.h"
#include "foundation/net/QelSocketsLibrary.h"
#include "platform/Clock.h"
#include "service/engine/frame/Arp.h"
#include "service/records/conn/ConnTables.h"
#include "service/engine/tcp/FastPath.h"
#include "service/engine/dnsdhcp/DnsLog.h"
#include "service/engine/dnsdhcp/DnsResponder.h"
#include "service/records/base/DropCounters.h"
#include "service/engine/core/Journals.h"
#include "service/engine/core/Engine.h"
#include "service/engine/frame/MibII.h"
#include "service/engine/frame/PacketPool.h"
#include "service/engine/frame/PassThrough.h"
#include "service/engine/tcp/TcpHandOver.h"
#include "service/engine/driver/ZeltraneApi.h"

namespace {

std::atomic<bool> g_Stop{false};
std::atomic<int64_t> g_SkipMicro{0};
uint16_t g_CrashPort = 0;
uint32_t g_MtuAddress = 0;
int32_t g_Mtu = 0;

void OnSignal(int sig) {
    if (sig == SIGUSR2)
        g_SkipMicro += 160'000'000;
    else
        g_Stop = true;
}

// The system clock moved on by the skips asked for.
class CSkippingClock : public IPlatformClock {
public:
    int64_t MonotonicMicroseconds() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000 + g_SkipMicro.load();
    }
    int64_t WallSeconds() override { return int64_t(time(nullptr)) + g_SkipMicro.load() / 1000000; }
};
CSkippingClock g_Clock;

// The journals as the test host keeps them: ids by name from 1, and the two
// byte counters of each (global lock).
class CHostJournals : public IZeJournals {
public:
    int32_t GetId(const CQelString& name) override {
        auto it = m_Ids.find(name.CStr());
        if (it != m_Ids.end())
            return it->second;
        int32_t id = int32_t(m_Ids.size()) + 1;
        m_Ids[name.CStr()] = id;
        m_Names[id] = name.CStr();
        return id;
    }
    void Add(const CQelString& name, int32_t, uint32_t, uint32_t first, uint32_t second, uint8_t) override {
        Count(GetId(name), first, second);
    }
    void AddById(int32_t id, int32_t, uint32_t, uint32_t first, uint32_t second, uint8_t, const char*,
                 int32_t) override {
        Count(id, first, second);
    }
    void UserIdActivity(int32_t) override {}
    std::string Json() const {
        std::string j = "{";
        for (const auto& [id, c] : m_Counts) {
            auto it = m_Names.find(id);
            j += std::string(j.size() > 1 ? ", " : "") + "\"" + (it == m_Names.end() ? "?" : it->second) +
                 "\": [" + std::to_string(c.first) + ", " + std::to_string(c.second) + "]";
        }
        return j + "}";
    }

private:
    void Count(int32_t id, uint32_t first, uint32_t second) {
        auto& c = m_Counts[id];
        c.first += first;
        c.second += second;
    }
    std::map<std::string, int32_t> m_Ids;
    std::map<int32_t, std::string> m_Names;
    std::map<int32_t, std::pair<uint64_t, uint64_t>> m_Counts;
};
CHostJournals g_Journals;

int32_t Sink(CProtocolListData*, const CQelString& line) {
    QelWriteStderrLine(line.View());
    return 1;
}

// The test handler of ICMP and UDP datagrams: UDP to the crash port faults;
// datagrams leaving toward the MTU address go out fragmented to the MTU;
// the rest pass unchanged.
void TestHandler(CZeltraneApi& api, CZTIpPacket& d) {
    CZeltrane_Packet& first = *d.First();
    const uint8_t* ip = first.Ip();
    if (ip[9] == 17 && g_CrashPort && ZtGet16(ip + (ip[0] & 0x0F) * 4 + 2) == g_CrashPort) {
        volatile uintptr_t bad = 0x18;
        *reinterpret_cast<volatile int*>(bad) = 1;
    }
    if (!g_Mtu || first.IsUp() || ZtGet32(first.Ip() + 16) != g_MtuAddress) {
        d.PutAll(api, ZE_PUT_ALL);
        return;
    }
    static thread_local uint8_t payload[65535];
    d.Gather(payload);
    CQelWin32Locker lock(g_QelGlobalLock, "TestHandler()");
    lock.Lock(-1);
    CZTIpPacket* out =
        MakeIpPacket(ZtThePacketPool(), first, nullptr, first.Ip(), payload, g_Mtu, d.m_PayloadLength);
    lock.UnLock();
    if (!out)
        return;
    if (out->First())
        out->PutAll(api, ZE_PUT_ALL);
    lock.Lock(-1);
    ZtThePacketPool().FreeIpPacket(out);
    lock.UnLock();
}

// The logons given on the command line.
class CLogons : public IZeDnsDirectory {
public:
    int32_t LogonUserOf(uint32_t ip) override {
        auto it = m_Logons.find(ip);
        return it == m_Logons.end() ? -1 : it->second;
    }
    void LogonAddressesOf(int32_t userId, std::vector<uint32_t>& out) override {
        for (const auto& [ip, id] : m_Logons)
            if (id == userId)
                out.push_back(ip);
    }
    bool FindVpnPeer(const CQelString&, int32_t*) override { return false; }
    bool VpnPeerAddress(int32_t, uint32_t*) override { return false; }
    bool VpnPeerNameAt(uint32_t, CQelString*) override { return false; }
    std::map<uint32_t, int32_t> m_Logons;
};
CLogons g_Logons;

class CDnsRows : public IZeDnsLog {
public:
    bool AddRec(const ZeDnsLogRow& r) override {
        fprintf(stderr, "dnslog: section=%d kind=%d type=%d name=%s name2=%s\n", r.m_Section, r.m_Kind,
                int(r.m_Type), r.m_Name.CStr(), r.m_Name2.CStr());
        return true;
    }
};
CDnsRows g_DnsRows;

std::string Ip(uint32_t a) {
    char b[20];
    snprintf(b, sizeof b, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
    return b;
}

std::string Mac(const uint8_t* m) {
    char b[20];
    snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return b;
}

long ResidentKiB() {
    long kib = 0;
    if (FILE* f = fopen("/proc/self/status", "r")) {
        char line[256];
        while (fgets(line, sizeof line, f))
            if (sscanf(line, "VmRSS: %ld", &kib) == 1)
                break;
        fclose(f);
    }
    return kib;
}

int Prefix(uint32_t mask) {
    return __builtin_popcount(mask);
}

void WriteStatus(const std::string& path, int ready) {
    std::string j = "{\"ready\": " + std::to_string(ready) + ", \"nics\": [";
    CQelWin32Locker lock(g_QelGlobalLock, "WriteStatus()");
    lock.Lock(-1);
    bool first = true;
    for (const auto& n : g_MibII.m_NicList) {
        j += std::string(first ? "" : ", ") + "{\"index\": " + std::to_string(n->m_Index) + ", \"name\": \"" +
             n->m_RealName + "\", \"mac\": \"" + Mac(n->m_Mac) + "\", \"ip\": \"" + Ip(n->m_Ip) +
             "\", \"prefix\": " + std::to_string(Prefix(n->m_Mask)) + ", \"bound\": \"" +
             std::string(n->GetName().CStr()) + "\"}";
        first = false;
    }
    j += "], \"routes\": [";
    first = true;
    for (const auto& r : g_MibII.m_RoutingTable) {
        j += std::string(first ? "" : ", ") + "{\"dst\": \"" + Ip(r->m_Dest) +
             "\", \"prefix\": " + std::to_string(Prefix(r->m_Mask)) + ", \"via\": \"" + Ip(r->m_NextHop) +
             "\", \"ifindex\": " + std::to_string(r->m_IfIndex) +
             ", \"metric\": " + std::to_string(r->m_Metric) + "}";
        first = false;
    }
    j += "], \"arp\": [";
    first = true;
    for (const auto& [a, mac] : g_ArpTable) {
        auto it = g_ArpTimeAndTypeTable.find(a);
        bool isStatic = it != g_ArpTimeAndTypeTable.end() && it->second == 0;
        j += std::string(first ? "" : ", ") + "{\"ip\": \"" + Ip(a) + "\", \"mac\": \"" + Mac(mac.data()) +
             "\", \"static\": " + (isStatic ? "true" : "false") + "}";
        first = false;
    }
    j += "], \"under_reassembly\": " + std::to_string(ZtThePacketPool().UnderReassembly());
    // Counted as they change: a walk of every record (ended ones age for
    // minutes) under the global lock would stall the frames five times a second.
    uint64_t connections = gAllConnectionsList.GetCount();
    int64_t registered = ZeFastPathRegisteredCount();
    j += ", \"frames\": " + std::to_string(ZeFramesTaken()) +
         ", \"tcp_connections\": " + std::to_string(connections) +
         ", \"fast_path_registered\": " + std::to_string(registered) +
         ", \"rss_kib\": " + std::to_string(ResidentKiB()) + ", \"journals\": " + g_Journals.Json();
    j += ", \"udp_flows\": " + std::to_string(g_UdpConnInfo1RemoveList.GetCount()) +
         ", \"icmp_flows\": " + std::to_string(g_IcmpConnInfo1RemoveList.GetCount());
    lock.UnLock();
    j += ", \"drops\": {";
    for (uint32_t i = 0; i < eZeDropCount; ++i)
        j += std::string(i ? ", " : "") + "\"" + ZeDropText(EZeDropReason(i)) +
             "\": " + std::to_string(ZeDropCounter(EZeDropReason(i)));
    j += "}}\n";
    std::string tmp = path + ".tmp";
    if (FILE* f = fopen(tmp.c_str(), "w")) {
        fputs(j.c_str(), f);
        fclose(f);
        rename(tmp.c_str(), path.c_str());
    }
}

} // namespace

int main(int argc, char** argv) {
    std::string status, bindings;
    CZtDriverHost::COptions options;
    bool release = false, tcp = false, dnsRows = false;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--status") && i + 1 < argc)
            status = argv[++i];
        else if (!strcmp(argv[i], "--host-driver") && i + 1 < argc)
            bindings = argv[++i];
        else if (!strcmp(argv[i], "--netns") && i + 1 < argc)
            options.m_LowerNetns = argv[++i];
        else if (!strcmp(argv[i], "--release"))
            release = true;
        else if (!strcmp(argv[i], "--tcp"))
            tcp = true;
        else if (!strcmp(argv[i], "--dns-log-rows"))
            dnsRows = true;
        else if (!strcmp(argv[i], "--logon") && i + 1 < argc) {
            unsigned id, a, b, c, e;
            if (sscanf(argv[++i], "%u=%u.%u.%u.%u", &id, &a, &b, &c, &e) == 5)
                g_Logons.m_Logons[a << 24 | b << 16 | c << 8 | e] = int32_t(id);
        } else if (!strcmp(argv[i], "--crash-udp-port") && i + 1 < argc)
            g_CrashPort = uint16_t(atoi(argv[++i]));
        else if (!strcmp(argv[i], "--mtu-to") && i + 1 < argc) {
            unsigned a, b, c, e, mtu;
            if (sscanf(argv[++i], "%u.%u.%u.%u/%u", &a, &b, &c, &e, &mtu) == 5) {
                g_MtuAddress = a << 24 | b << 16 | c << 8 | e;
                g_Mtu = int32_t(mtu);
            }
        }
    }
    std::vector<CZtBindingEntry> entries;
    std::string error, warnings;
    if (!bindings.empty() && !ZtReadBindingList(bindings, entries, &error)) {
        fprintf(stderr, "zt_engine_host: %s\n", error.c_str());
        return 1;
    }
    if (release) {
        bool ok = CZtDriverHost::ReleaseLeftOver(entries, options, &error);
        fprintf(stderr, "zt_engine_host: %s\n", ok ? "released" : error.c_str());
        return ok ? 0 : 1;
    }
    std::unique_ptr<CZeHostedDriver> driver;
    if (!bindings.empty()) {
        driver = std::make_unique<CZeHostedDriver>();
        if (!driver->Start(entries, options, &error, &warnings)) {
            fprintf(stderr, "%szt_engine_host: %s\n", warnings.c_str(), error.c_str());
            return 1;
        }
        fprintf(stderr, "%szt_engine_host: driver hosted, %zu adapters bound, %zu taken over\n",
                warnings.c_str(), driver->Host().BoundCount(), driver->Host().AdoptedCount());
    }
    QelSetLogSink(Sink);
    PlatformSetClock(&g_Clock);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGUSR2, OnSignal);
    ZeSetCommandLine(argc, argv);
    if (g_CrashPort || g_Mtu) {
        ZeSetProtocolHandler(17, TestHandler);
        ZeSetProtocolHandler(1, TestHandler);
    }
    std::unique_ptr<CQelSocketsLibrary> library; // the filter threads' clock and shaper thread
    if (tcp) {
        library = std::make_unique<CQelSocketsLibrary>(true);
        g_pQelSocketsLibrary = library.get();
        ZeInstallTcpPath();
        ZeSetJournals(&g_Journals);
    }
    ZeSetDnsDirectory(&g_Logons);
    if (dnsRows)
        ZeSetDnsLog(&g_DnsRows);
    int rc = Main();
    if (rc != 0) {
        fprintf(stderr, "zt_engine_host: start-up failed\n");
        MainCleanup();
        if (driver)
            driver->Stop();
        return 1;
    }
    while (!g_Stop) {
        if (!status.empty())
            WriteStatus(status, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ZeDropReport();
    MainCleanup();
    g_pQelSocketsLibrary = nullptr;
    library.reset();
    if (driver) {
        fputs(driver->Host().DropReport().c_str(), stderr);
        driver->Stop(); // the bindings persist for the next start
    }
    fprintf(stderr, "zt_engine_host: stopped\n");
    return 0;
}
