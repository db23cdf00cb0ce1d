// The line framing of the FTP and IRC filters, the FTP filter's reading of
// PORT commands, 227 replies and logged commands, and the IRC filter's
// reading and rebuilding of DCC requests, as tables of cases.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/tcpfilter/FilterLines.h"
#include "service/tcpfilter/ftp/FtpLines.h"
#include "service/tcpfilter/irc/DccLine.h"

namespace {
struct CFramed {
    std::vector<std::string> lines;
    std::string rest;
    CZtLineFrame frame;
};

CFramed Frame(const std::string& input, bool dropWaiting = false, int32_t room = 65536) {
    std::vector<char> in(65537);
    std::copy(input.begin(), input.end(), in.begin());
    int32_t len = int32_t(input.size());
    CFramed r;
    r.frame = ZtFrameLines(
        in.data(), &len, kZtMaxLine, dropWaiting, [&] { return room - int32_t(r.lines.size()) * 1100; },
        [&](const char* line, int32_t length) {
            EXPECT_EQ(line[length], 0);
            r.lines.emplace_back(line, size_t(length));
        });
    r.rest.assign(in.data(), size_t(len));
    return r;
}

TEST(FilterLines, Framing) {
    const std::string a1500(1500, 'a'), a1024(1024, 'a');
    struct Case {
        std::string input;
        bool dropWaiting;
        int32_t room;
        std::vector<std::string> lines;
        std::string rest;
    } cases[] = {
        {"USER a\r\nPASS b\nNO", false, 65536, {"USER a\r\n", "PASS b\n"}, "NO"},
        {"", false, 65536, {}, ""},
        {"no line end", false, 65536, {}, "no line end"},
        {"waiting", true, 65536, {}, ""},
        // a long line is cut to its first 1024 bytes and its line feed
        {"NOOP " + a1500 + "\r\nX\n", false, 65536, {("NOOP " + a1500).substr(0, 1024) + "\n", "X\n"}, ""},
        // a waiting line longer than 1024 bytes keeps its first 1024
        {a1500, false, 65536, {}, a1024},
        // no room: nothing is taken
        {"A\nB\n", false, 1024, {}, "A\nB\n"},
        // room for one line only
        {"A\nB\n", false, 2124, {"A\n"}, "B\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 40));
        CFramed r = Frame(c.input, c.dropWaiting, c.room);
        EXPECT_EQ(r.lines, c.lines);
        EXPECT_EQ(r.rest, c.rest);
    }
}

TEST(FtpLines, Numbers) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t ip;
        uint16_t port;
    } cases[] = {
        {"127,0,0,5,100,1", true, 0x7f000005, 25601},
        {"10,1,2,3,0,21\r\n", true, 0x0a010203, 21},
        {" 1, 2,3,4,5,6", true, 0x01020304, 1286},
        {"255,255,255,255,255,255", true, 0xffffffff, 65535},
        {"127,0,0,256,1,1", false, 0, 0},
        {"127,0,0,1,-1,1", false, 0, 0},
        {"127,0,0,1,1", false, 0, 0},
        {"127 ,0,0,1,1,1", false, 0, 0},
        {"99999999999999999999,0,0,1,1,1", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t ip = 0;
        uint16_t port = 0;
        EXPECT_EQ(ZtFtpReadNumbers(c.text, &ip, &port), c.ok);
        if (c.ok) {
            EXPECT_EQ(ip, c.ip);
            EXPECT_EQ(port, c.port);
        }
    }
}

TEST(FtpLines, ClientAndServerLines) {
    struct Case {
        bool fromServer;
        std::string line;
        EZtFtpLine kind;
        std::string word, param;
    } cases[] = {
        {false, "USER alice\r\n", EZtFtpLine::eLogged, "USER", "alice"},
        {false, "pass  secret\r\n", EZtFtpLine::eLogged, "pass", ""},
        {false, "CWD\r\n", EZtFtpLine::eLogged, "CWD", ""},
        {false, "cwd /pub/a b\n", EZtFtpLine::eLogged, "cwd", "/pub/a b"},
        {false, "RETR f.bin\r\n", EZtFtpLine::eLogged, "RETR", "f.bin"},
        {false, "LIST\r\n", EZtFtpLine::eCopy, "", ""},
        {false, "port 127,0,0,5,100,1\n", EZtFtpLine::ePort, "", ""},
        {false, "PORT 127,0,0\r\n", EZtFtpLine::eBadPort, "", ""},
        {false, "PORTX 1,2,3,4,5,6\r\n", EZtFtpLine::eCopy, "", ""},
        {true, "227 Entering passive mode (127,0,0,2,168,97).\r\n", EZtFtpLine::e227, "", ""},
        {true, "227(1,2,3,4,5,6)\r\n", EZtFtpLine::e227, "", ""},
        {true, "227 Entering passive mode 127,0,0,2,168,97\r\n", EZtFtpLine::eBad227, "", ""},
        {true, "227 Entering passive mode (127,0,0,300,168,97)\r\n", EZtFtpLine::eBad227, "", ""},
        {true, "227-multi\r\n", EZtFtpLine::eCopy, "", ""},
        {true, "229 Entering extended passive mode (|||4000|)\r\n", EZtFtpLine::e229, "", ""},
        {true, "229 Entering extended passive mode (!!!65535!).\r\n", EZtFtpLine::e229, "", ""},
        {true, "229 Entering extended passive mode (|||65536|)\r\n", EZtFtpLine::eBad229, "", ""},
        {true, "229 Entering extended passive mode (||1|4000|)\r\n", EZtFtpLine::eBad229, "", ""},
        {true, "229 Entering extended passive mode |||4000|\r\n", EZtFtpLine::eBad229, "", ""},
        {true, "229-multi\r\n", EZtFtpLine::eCopy, "", ""},
        {false, "EPRT |1|132.235.1.2|6275|\r\n", EZtFtpLine::eEprt, "", ""},
        {false, "eprt #1#10.0.0.5#40000#\n", EZtFtpLine::eEprt, "", ""},
        {false, "EPRT |2|1080::8:800:200C:417A|5282|\r\n", EZtFtpLine::eEprtNet, "", ""},
        {false, "EPRT |1|132.235.1.2|0|\r\n", EZtFtpLine::eBadEprt, "", ""},
        {false, "EPRT |1|132.235.1|6275|\r\n", EZtFtpLine::eBadEprt, "", ""},
        {false, "EPRT 1132.235.1.216275\r\n", EZtFtpLine::eBadEprt, "", ""},
        {false, "EPRT |1|132.235.1.2|6275|x\r\n", EZtFtpLine::eBadEprt, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        CZtFtpLine l = c.fromServer ? ZtFtpServerLine(c.line.c_str(), int32_t(c.line.size()))
                                    : ZtFtpClientLine(c.line.c_str(), int32_t(c.line.size()));
        EXPECT_EQ(int(l.m_Kind), int(c.kind));
        if (l.m_Kind == EZtFtpLine::eLogged) {
            EXPECT_EQ(c.line.substr(0, size_t(l.m_WordLength)), c.word);
            if (!l.m_bPass) {
                EXPECT_EQ(c.line.substr(size_t(l.m_ParamStart), size_t(l.m_TextLength - l.m_ParamStart)),
                          c.param);
            }
            EXPECT_EQ(l.m_bPass, c.word == "pass");
        }
    }
    char out[64];
    EXPECT_EQ(std::string(out, size_t(ZtFtpPortLine(out, 0xc0a80001, 15001))), "PORT 192,168,0,1,58,153\r\n");
    EXPECT_EQ(std::string(out, size_t(ZtFtpPassiveLine(out, 0x7f000002, 43105))),
              "227 Entering Passive Mode(127,0,0,2,168,97)\r\n");
}

TEST(DccLine, ParseAndRebuild) {
    struct Case {
        std::string line;
        bool ok;
        bool send = false;
        uint32_t ip = 0;
        uint16_t port = 0;
        uint32_t size = 0;
        std::string rebuilt = {}; // with ip 1.2.3.4 (16909060), port 15000
    } cases[] = {
        {":a!u@h PRIVMSG b :\001DCC SEND f.bin 2130706437 40123 123456\001\r\n", true, true, 0x7f000005,
         40123, 123456, ":a!u@h PRIVMSG b :\001DCC SEND f.bin 16909060 15000 123456\001\r\n"},
        {"PRIVMSG b :\001DCC  SEND f.bin  2130706437   40123  7 \001\n", true, true, 0x7f000005, 40123, 7,
         "PRIVMSG b :\001DCC  SEND f.bin 16909060 15000 7\001\n"},
        {"PRIVMSG b :\001DCC CHAT chat 2130706439 40999\001\r\n", true, false, 0x7f000007, 40999, 0,
         "PRIVMSG b :\001DCC CHAT chat 16909060 15000\001\r\n"},
        // the port keeps its low 16 bits
        {"PRIVMSG b :\001DCC CHAT chat 1 65537\001\r\n", true, false, 1, 1, 0,
         "PRIVMSG b :\001DCC CHAT chat 16909060 15000\001\r\n"},
        {"PRIVMSG b :\001DCC RESUME f.bin 40123 1000\001\r\n", false},
        {"PRIVMSG b :\001DCC send f.bin 1 2 3\001\r\n", false},
        {"PRIVMSG b :\001DCC CHAT chat 2130706437 40000\r\n", false},
        {"PRIVMSG b :\001DCC SEND f.bin 2130706437 40000\001\r\n", false},
        {"PRIVMSG b :\001DCC SEND f.bin 2130706437 40000 5\001 tail\r\n", false},
        {"PRIVMSG b :\001DCC SEND f.bin 4294967296 40000 5\001\r\n", false},
        {"PRIVMSG b :\001DCC SEND \001\r\n", false},
        {":prefix-only\r\n", false},
        {"PRIVMSG b :\001VERSION\001\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        CZtDccLine d;
        ASSERT_EQ(ZtDccParse(c.line.c_str(), int32_t(c.line.size()), &d), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(d.m_bSend, c.send);
        EXPECT_EQ(d.m_Ip, c.ip);
        EXPECT_EQ(d.m_Port, c.port);
        EXPECT_EQ(d.m_Size, c.size);
        char out[kZtDccLineRoom];
        EXPECT_EQ(std::string(out, size_t(ZtDccRebuild(c.line.c_str(), d, 16909060, 15000, out))), c.rebuilt);
    }
}
} // namespace
