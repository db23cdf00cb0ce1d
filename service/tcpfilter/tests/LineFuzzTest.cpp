// A mutation loop over the FTP and IRC filters' line handling for a fixed
// time (ZT_FUZZ_SECONDS, 2 s each by default): real sessions (the seeds
// beside the filters' tests: curl and lftp against pyftpdlib, IRC clients
// through ngircd) are damaged (bits flipped, bytes inserted, removed,
// repeated, pieces spliced, long runs without a line feed) and fed in
// pieces of random size through the line framing into the FTP and DCC
// readers and the lines that replace what they find, as the processors do,
// with the output drained at random. Under the sanitizer build it finds
// reads and writes out of bounds; here it checks that every framed line
// stays within 1025 bytes with its line feed, that the output never passes
// its buffer, and that a rebuilt DCC line reads back with the values
// written into it.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/tcpfilter/FilterLines.h"
#include "service/tcpfilter/ftp/FtpLines.h"
#include "service/tcpfilter/irc/DccLine.h"
#include "tests/support/Mutator.h"

namespace {
constexpr int32_t kBuf = 65536;

std::vector<std::string> Seeds(const char* folder) {
    const char* dir = std::getenv("ZT_SOURCE_DIR");
    std::vector<std::string> seeds;
    for (const auto& e : std::filesystem::directory_iterator(std::string(dir ? dir : ".") + "/" + folder)) {
        std::ifstream f(e.path(), std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    return seeds;
}

std::string Mutate(std::string s, std::mt19937& rng, const std::vector<std::string>& seeds) {
    const ZtMutator mutate{.delimiters = "\r\n ,()0123456789\001:",
                           .maxSteps = 8,
                           .seeds = &seeds,
                           .longestPiece = 80,
                           .runBytes = "a9,\001 ",
                           .numberLimit = 100000,
                           .tokens = {}};
    return mutate(std::move(s), rng);
}

// Feeds the stream through the framing into the handler in random pieces;
// the handler answers the bytes it appends.
template <class Handle>
void Feed(const std::string& stream, std::mt19937& rng, int32_t reserve, Handle handle) {
    static char in[kBuf + 1];
    int32_t inLen = 0, outLen = 0;
    size_t fed = 0;
    for (int32_t rounds = 0; rounds < 100000; rounds++) {
        size_t piece = std::min<size_t>(stream.size() - fed, 1 + rng() % 3000);
        piece = std::min<size_t>(piece, size_t(kBuf - inLen));
        std::memcpy(in + inLen, stream.data() + fed, piece);
        inLen += int32_t(piece);
        fed += piece;
        const bool last = fed == stream.size();
        ZtFrameLines(
            in, &inLen, reserve, last && rng() % 2, [&] { return kBuf - outLen; },
            [&](const char* line, int32_t length) {
                ASSERT_GE(length, 1);
                ASSERT_LE(length, kZtMaxLine + 1);
                ASSERT_EQ(line[length - 1], '\n');
                const int32_t room = kBuf - outLen;
                int32_t added = handle(line, length);
                ASSERT_LE(added, room);
                outLen += added;
                ASSERT_LE(outLen, kBuf);
            });
        outLen -= int32_t(rng() % (size_t(outLen) + 1)); // the socket took some
        if (last && (inLen == 0 || outLen == 0))
            break;
    }
}

int64_t FuzzSeconds() {
    const char* s = std::getenv("ZT_FUZZ_SECONDS");
    return s ? std::atoll(s) : 2;
}

TEST(LineFuzz, FtpLines) {
    const std::vector<std::string> seeds = Seeds("service/tcpfilter/ftp/tests/seeds");
    ASSERT_FALSE(seeds.empty());
    std::mt19937 rng(23);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(FuzzSeconds());
    int64_t runs = 0, ports = 0;
    while (std::chrono::steady_clock::now() < end) {
        const std::string stream = Mutate(seeds[rng() % seeds.size()], rng, seeds);
        const bool fromServer = rng() % 2;
        Feed(stream, rng, kZtMaxLine, [&](const char* line, int32_t length) -> int32_t {
            CZtFtpLine l = fromServer ? ZtFtpServerLine(line, length) : ZtFtpClientLine(line, length);
            EXPECT_LE(l.m_TextLength, length);
            EXPECT_LE(l.m_ParamStart, l.m_TextLength);
            char out[64];
            switch (l.m_Kind) {
            case EZtFtpLine::ePort:
            case EZtFtpLine::e227: {
                ports++;
                const uint32_t ip = uint32_t(rng());
                const uint16_t port = uint16_t(rng());
                int32_t n = l.m_Kind == EZtFtpLine::ePort ? ZtFtpPortLine(out, ip, port)
                                                          : ZtFtpPassiveLine(out, ip, port);
                EXPECT_LT(n, 64);
                uint32_t backIp;
                uint16_t backPort;
                EXPECT_TRUE(ZtFtpReadNumbers(std::strchr(out, l.m_Kind == EZtFtpLine::ePort ? ' ' : '(') + 1,
                                             &backIp, &backPort));
                EXPECT_EQ(backIp, ip);
                EXPECT_EQ(backPort, port);
                return n;
            }
            case EZtFtpLine::eEprt: {
                ports++;
                const uint32_t ip = uint32_t(rng());
                const uint16_t port = uint16_t(1 + rng() % 65535);
                const int32_t n = ZtFtpEprtLine(out, ip, port);
                EXPECT_LT(n, 64);
                const CZtFtpLine back = ZtFtpClientLine(out, n);
                EXPECT_EQ(back.m_Kind, EZtFtpLine::eEprt) << out;
                EXPECT_EQ(back.m_Ip, ip);
                EXPECT_EQ(back.m_Port, port);
                return n;
            }
            case EZtFtpLine::e229: {
                ports++;
                const uint16_t port = uint16_t(1 + rng() % 65535);
                const int32_t n = ZtFtpExtendedPassiveLine(out, port);
                const CZtFtpLine back = ZtFtpServerLine(out, n);
                EXPECT_EQ(back.m_Kind, EZtFtpLine::e229) << out;
                EXPECT_EQ(back.m_Port, port);
                return n;
            }
            case EZtFtpLine::eBadPort:
            case EZtFtpLine::eBadEprt:
                return 0;
            case EZtFtpLine::eEprtNet:
                return int32_t(sizeof kZtFtpEprtNetRefused - 1);
            case EZtFtpLine::eBad227:
            case EZtFtpLine::eBad229:
                return int32_t(sizeof kZtFtpPasvRefused - 1);
            default:
                return length;
            }
        });
        runs++;
    }
    EXPECT_GT(runs, 100);
    EXPECT_GT(ports, 0);
}

TEST(LineFuzz, DccLines) {
    const std::vector<std::string> seeds = Seeds("service/tcpfilter/irc/tests/seeds");
    ASSERT_FALSE(seeds.empty());
    std::mt19937 rng(24);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(FuzzSeconds());
    int64_t runs = 0, offers = 0;
    while (std::chrono::steady_clock::now() < end) {
        const std::string stream = Mutate(seeds[rng() % seeds.size()], rng, seeds);
        Feed(stream, rng, 1066, [&](const char* line, int32_t length) -> int32_t {
            CZtDccLine d;
            if (!ZtDccParse(line, length, &d))
                return length;
            offers++;
            EXPECT_LT(d.m_ArgEnd, length);
            const uint32_t ip = uint32_t(rng());
            const uint16_t port = uint16_t(rng());
            char out[kZtDccLineRoom + 1];
            int32_t n = ZtDccRebuild(line, d, ip, port, out);
            EXPECT_LE(n, kZtDccLineRoom);
            CZtDccLine back;
            EXPECT_TRUE(ZtDccParse(out, n, &back)) << std::string(out, size_t(n));
            EXPECT_EQ(back.m_Ip, ip);
            EXPECT_EQ(back.m_Port, port);
            EXPECT_EQ(back.m_Size, d.m_Size);
            EXPECT_EQ(back.m_bSend, d.m_bSend);
            return n;
        });
        runs++;
    }
    EXPECT_GT(runs, 100);
    EXPECT_GT(offers, 0);
}
} // namespace

namespace {
// What the FTP and DCC readers make of every line the framing gives, as text.
std::string Transcript(const std::string& stream, size_t piece, bool dcc) {
    static char in[kBuf + 1];
    int32_t inLen = 0;
    std::string out;
    size_t fed = 0;
    while (fed < stream.size()) {
        const size_t n = std::min({piece, stream.size() - fed, size_t(kBuf - inLen)});
        std::memcpy(in + inLen, stream.data() + fed, n);
        inLen += int32_t(n);
        fed += n;
        ZtFrameLines(
            in, &inLen, kZtMaxLine, false, [] { return kBuf; },
            [&](const char* line, int32_t length) {
                EXPECT_LE(length, kZtMaxLine + 1);
                if (dcc) {
                    CZtDccLine d;
                    out += ZtDccParse(line, length, &d)
                               ? "dcc " + std::to_string(d.m_Ip) + ":" + std::to_string(d.m_Port) + "\n"
                               : std::to_string(length) + "\n";
                    return;
                }
                const CZtFtpLine c = ZtFtpClientLine(line, length), r = ZtFtpServerLine(line, length);
                out += std::to_string(int(c.m_Kind)) + " " + std::to_string(int(r.m_Kind)) + " " +
                       std::to_string(c.m_Ip ^ r.m_Ip) + " " + std::to_string(c.m_Port ^ r.m_Port) + " " +
                       std::to_string(length) + "\n";
            });
    }
    return out;
}

// The seeds, and streams of 1 MB (the seeds over and over, and a megabyte
// without a line feed before an offer), framed and read the same fed a byte
// per read, in pieces of a buffer's size and in 1 MB writes that the buffer
// takes as it has room.
TEST(LineFuzz, SlowFeedAndLargeInputReadTheSame) {
    for (const bool dcc : {false, true}) {
        SCOPED_TRACE(dcc ? "irc" : "ftp");
        std::vector<std::string> streams =
            Seeds(dcc ? "service/tcpfilter/irc/tests/seeds" : "service/tcpfilter/ftp/tests/seeds");
        ASSERT_FALSE(streams.empty());
        std::string repeated;
        while (repeated.size() < (1u << 20))
            repeated += streams[repeated.size() % streams.size()];
        streams.push_back(repeated);
        const std::string offer =
            dcc ? ":a PRIVMSG b :\001DCC SEND f 2130706437 40000 5\001\r\n"
                : "EPRT |1|10.0.0.5|40000|\r\n227 Entering Passive Mode (1,2,3,4,5,6)\r\n";
        streams.push_back(std::string(1u << 20, 'a') + "\n" + offer);
        for (size_t i = 0; i < streams.size(); i++) {
            SCOPED_TRACE(i);
            const std::string whole = Transcript(streams[i], kBuf, dcc);
            EXPECT_EQ(Transcript(streams[i], 1, dcc), whole);
            EXPECT_EQ(Transcript(streams[i], 1u << 20, dcc), whole);
        }
        const std::string last = Transcript(streams.back(), 1, dcc);
        const std::string first = last.substr(0, last.find('\n') + 1);
        EXPECT_EQ(first.substr(first.size() - 5), "1025\n")
            << "the megabyte without a line feed came as one cut line";
        EXPECT_NE(last.find(dcc ? "dcc 2130706437:40000" : std::to_string(int(EZtFtpLine::eEprt)) + " "),
                  std::string::npos)
            << last;
    }
}
} // namespace
