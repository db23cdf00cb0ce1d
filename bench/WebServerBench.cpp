// Static files from the web server beside nginx serving the same folder, in
// one run: wrk for 5 s on a 10 KB page and a 1 MB file with 50 connections,
// keep-alive ("Connection: keep-alive", which the server needs to keep a
// connection) and not ("Connection: close": a new connection for every
// request), printing requests per second, the p99 latency and the ratio to
// nginx (targets: 0.3 with keep-alive, 0.5 for new connections). The server
// gives every connection a thread of its own; nginx runs one worker.
//
// Then portal logons a second: 16 clients, each from an address of its own,
// fetch /Login2.html for a salt, post a secure logon ("Code=", the block
// enciphered with the key set's public key) on the same connection and
// close, for 5 s. Each logon costs the server one RSA decipherment under the
// semaphore of one turn per processor, so the reference printed beside it
// is that bound: one thread's decipherments a second (measured here on the
// same key set) times the turns.

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <thread>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/WrkOutput.h"
#include "foundation/crypto/CryptRandom.h"
#include "foundation/crypto/LongInt2.h"
#include "foundation/net/QelSocketsLibrary.h"
#include "service/web/HttpServerWrapper.h"
#include "service/web/WebLogonGuard.h"
#include "service/web/WebUsers.h"
#include "service/web/tests/WebFixture.h"
#include "service/vpn/core/VpnPortalKeys.h"
#include "service/vpn/core/VpnRecord.h"
#include "tests/support/Loopback.h"
#include "tests/support/RunProgram.h"
#include "tests/support/WebPeers.h"

namespace {

using Result = CWrkResult;

Result Wrk(const std::string& url, const char* connection) {
    std::string out;
    ZtRunProgram(
        {"wrk", "-t4", "-c50", "-d5s", "--latency", "-H", std::string("Connection: ") + connection, url},
        &out, 600, true);
    return ZtReadWrk(out);
}

// One answer on a blocking socket: the head, then Content-Length bytes.
// The status, or 0 when the connection failed.
int Exchange(int fd, const std::string& request, std::string* body) {
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
        return 0;
    std::string in;
    char buffer[16384];
    size_t headEnd;
    while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return 0;
        in.append(buffer, size_t(n));
    }
    size_t at = in.find("Content-Length: ");
    size_t length = at < headEnd ? std::stoul(in.substr(at + 16)) : 0;
    while (in.size() < headEnd + 4 + length) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return 0;
        in.append(buffer, size_t(n));
    }
    *body = in.substr(headEnd + 4, length);
    return in.size() > 12 ? std::atoi(in.c_str() + 9) : 0;
}

// One secure logon by a client of the address: the count of logons the
// server accepted (0 or 1).
int PortalLogon(uint32_t from, int port, const CVpnRsaKeys& keys) {
    int fd = ZtConnectFrom(from, 0x7F000001, port, 20);
    if (fd < 0)
        return 0;
    std::string page;
    int ok = 0;
    if (Exchange(fd, "GET /Login2.html HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n", &page) ==
        200) {
        size_t at = page.find("Salt=");
        uint32_t salt =
            at == std::string::npos ? 0 : uint32_t(std::stoul(page.substr(at + 5, 8), nullptr, 16));
        uint8_t block[4 + 32 + 1 + 5 + 1 + 6];
        VpnRecord::StoreBe32(block, salt);
        QelGenRandom(block + 4, 32);
        std::memcpy(block + 36,
                    "\x05"
                    "alice\x06secret",
                    13);
        LongInt2 cipher(1);
        int32_t n = keys.m_N.RsaEncrypt(keys.m_E, block, int32_t(sizeof block), cipher, 0x1234);
        std::string body = "Code=" + ZwPortalHex(cipher.GetData(), size_t(n > 0 ? n : 0));
        std::string answer;
        ok = Exchange(fd,
                      "POST /login2 HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\nContent-Type: "
                      "application/x-www-form-urlencoded\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body,
                      &answer) == 200 &&
             answer == "welcome";
    }
    ::close(fd);
    return ok;
}

// Logons a second of 16 clients for the time given.
double PortalLogonsPerSecond(int port, const CVpnRsaKeys& keys, double seconds) {
    std::atomic<int64_t> logons{0}, failures{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < 16; i++)
        clients.emplace_back([&, from = 0x7F000002 + i] {
            while (!stop.load())
                (PortalLogon(from, port, keys) ? logons : failures)++;
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& t : clients)
        t.join();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failures.load())
        std::printf("portal logons refused or failed: %lld\n", static_cast<long long>(failures.load()));
    return double(logons.load()) / elapsed;
}

// One thread's RSA operations a second on a logon block with the key set:
// decipherments (decipher) or encipherments (the client's, whose public
// exponent is as long as the modulus).
double RsaPerSecond(const CVpnRsaKeys& keys, bool decipher) {
    uint8_t block[48] = {};
    LongInt2 cipher(1), plain(1);
    int32_t n = keys.m_N.RsaEncrypt(keys.m_E, block, int32_t(sizeof block), cipher, 0x1234);
    std::string bytes(reinterpret_cast<const char*>(cipher.GetData()), size_t(n > 0 ? n : 0));
    int count = 0;
    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    while (elapsed < 2.0) {
        if (decipher)
            keys.m_N.RsaDecrypt(keys.m_D, bytes.data(), int32_t(bytes.size()), plain, nullptr);
        else
            keys.m_N.RsaEncrypt(keys.m_E, block, int32_t(sizeof block), cipher, 0x1234);
        count++;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return count / elapsed;
}

} // namespace

// With the argument "portal", only the portal logons run.
int main(int argc, char** argv) {
    const bool portalOnly = argc > 1 && std::string(argv[1]) == "portal";
    char tmpl[] = "/tmp/zt-webbench-XXXXXX";
    if (!::mkdtemp(tmpl))
        return 1;
    const std::string dir = tmpl;
    std::filesystem::permissions(dir, std::filesystem::perms::all);
    std::filesystem::create_directories(dir + "/www");
    {
        std::string page(10240, 'x');
        for (size_t i = 0; i < page.size(); i++)
            page[i] = char('a' + i % 26);
        std::ofstream(dir + "/www/page.html") << page;
        std::string big(1 << 20, 'x');
        for (size_t i = 0; i < big.size(); i++)
            big[i] = char('a' + i % 26);
        std::ofstream(dir + "/www/big.bin") << big;
    }
    const int nginxPort = ZtFreeLoopbackPort();
    CZtNginx nginx(dir + "/nginx",
                   "  access_log off; keepalive_requests 1000000;\n  server { listen 127.0.0.1:" +
                       std::to_string(nginxPort) + "; root " + dir + "/www; }\n",
                   1024);
    if (!ZtAwaitLoopbackBound(nginxPort)) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    CQelSocketsLibrary library;
    CQelHttpServerWrapper wrapper;
    SZwWebLimits limits;
    limits.m_MaxPerAddress = 256; // wrk's connections all come from one address
    SZwWebSite site{dir + "/www", "/index.html"};
    if (wrapper.Start(site, 0, {0x7F000001}, limits, nullptr, nullptr) != 1) {
        std::fprintf(stderr, "the web server did not start\n");
        return 1;
    }
    const std::string ours = "http://127.0.0.1:" + std::to_string(CQelHttpServerWrapper::BoundPort());
    const std::string theirs = "http://127.0.0.1:" + std::to_string(nginxPort);
    std::printf("%-34s %12s %10s\n", "file, connections", "requests/s", "p99 ms");
    for (const auto& [file, label] : {std::pair{"/page.html", "10 KB"}, std::pair{"/big.bin", "1 MB"}}) {
        double ratios[2] = {};
        int i = 0;
        for (const char* connection : {"keep-alive", "close"}) {
            if (portalOnly)
                break;
            Result z = Wrk(ours + file, connection);
            Result n = Wrk(theirs + file, connection);
            std::printf("%-34s %12.0f %10.2f %s\n",
                        (std::string(label) + ", web server, " + connection).c_str(), z.m_Rate, z.m_P99Ms,
                        z.m_Errors.c_str());
            std::printf("%-34s %12.0f %10.2f %s\n", (std::string(label) + ", nginx, " + connection).c_str(),
                        n.m_Rate, n.m_P99Ms, n.m_Errors.c_str());
            ratios[i++] = n.m_Rate > 0 ? z.m_Rate / n.m_Rate : 0;
        }
        // "close": a new connection (and so a new thread) for every request
        std::printf("%s: web server/nginx: keep-alive %.2f (target 0.3), new connections %.2f (target 0.5)\n",
                    label, ratios[0], ratios[1]);
    }
    wrapper.Shutdown();

    // the secure portal, with a key set of its own and an in-memory account
    // held by reference from the portal's holder, which frees it when it is removed
    auto* held = new CVpnRsaKeys;
    const CVpnRsaKeys& keys = *held;
    if (!GenerateRsaKeyPair(*held, nullptr)) {
        std::fprintf(stderr, "no key set\n");
        return 1;
    }
    VpnSetPortalKeys(held);
    std::ofstream(dir + "/www/Login2.html") << "RSA.n={RSA.n}<br>RSA.e={RSA.e}<br>Salt={Salt}<br>";
    std::ofstream(dir + "/www/LoginSuccess.html") << "welcome";
    CFakeUsers users;
    if (wrapper.Start(site, 0, {0x7F000001}, limits, &users, nullptr) != 1) {
        std::fprintf(stderr, "the web server did not start again\n");
        return 1;
    }
    const double logons = PortalLogonsPerSecond(CQelHttpServerWrapper::BoundPort(), keys, 5.0);
    wrapper.Shutdown();
    const double decipher = RsaPerSecond(keys, true), encipher = RsaPerSecond(keys, false);
    const int32_t turns = CVpnRsaTurns::Shared().Count();
    // the clients run on the same processors and encipher with a full-length
    // exponent: each logon costs the machine both operations
    const double machine = turns / (1 / decipher + 1 / encipher);
    std::printf("portal logons/s %.0f; RSA bound: %d turns x %.0f decipherments/s = %.0f; with the clients' "
                "%.0f encipherments/s on the same %d processors: %.0f; logons/bound %.2f\n",
                logons, turns, decipher, decipher * turns, encipher, turns, machine,
                machine > 0 ? logons / machine : 0);
    VpnSetPortalKeys(nullptr);
    std::filesystem::remove_all(dir);
    return 0;
}
