// The CGI host without processes: the control channel's line protocol, the
// answer made from a program's output, the environment of a request, and
// the refusal of a program whose path leads out of its CGI folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "service/web/CgiControl.h"
#include "service/web/CgiHost.h"
#include "service/web/tests/WebFixture.h"

namespace {

TEST(CgiControlTest, LinesBeforeDuringAndAfterThePassword) {
    CFakeUsers users;
    struct SCase {
        const char* name;
        std::string password;
        std::string lines;
        std::string replies;
    } cases[] = {
        {"the right password, then the user's data", "pw",
         "password pw\nuserid\nusername\ngetbalance\nfly away\n",
         "password is correct\nuserid: 7\nusername: YWxpY2U=\nbalance: 12.500000\nbadcommand: fly away\n"},
        {"blanks and tabs before the words", "pw", "  \tpassword\t pw\n userid\n",
         "password is correct\nuserid: 7\n"},
        {"a carriage return stays part of the password", "pw", "password pw\r\nuserid\n",
         "password is mismatched\nauthentication failure\n"},
        {"nothing before the password", "pw", "userid\npassword pw\nuserid\n",
         "authentication failure\npassword is correct\nuserid: 7\n"},
        {"after a wrong one every line fails", "pw", "password no\npassword pw\nuserid\n",
         "password is mismatched\nauthentication failure\nauthentication failure\n"},
        {"an empty setting opens nothing", "", "password \npassword\nuserid\n",
         "password is mismatched\nauthentication failure\nauthentication failure\n"},
        {"addbalance with a bad number or an unknown account", "pw",
         "password pw\naddbalance 7 x\naddbalance x 1\naddbalance 7\n",
         "password is correct\naddbalance: <error>\naddbalance: <error>\naddbalance: <error>\n"},
        {"addbalance the accounts refuse", "pw", "password pw\naddbalance 7 -2.5\n",
         "password is correct\naddbalance: <error> 12.500000\n"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CZwCgiControl control(c.password, &users, 7, "alice");
        // fed a byte at a time, as a pipe may deliver it
        std::string replies;
        for (char ch : c.lines)
            replies += control.Feed(&ch, 1);
        EXPECT_EQ(replies, c.replies);
    }
    CZwCgiControl noUser("pw", &users, -1, "");
    EXPECT_EQ(noUser.Feed("password pw\nuserid\ngetbalance\n", 30),
              "password is correct\nuserid: -1\nbalance: <error>\n");
}

class CCountingUsers : public CFakeUsers {
public:
    bool AddBalance(int32_t id, double amount) override {
        m_Added += amount;
        return id == 7;
    }
    double m_Added = 0;
};

TEST(CgiControlTest, AddBalanceReportsTheNewBalanceAndTheAmount) {
    CCountingUsers users;
    CZwCgiControl control("pw", &users, 7, "alice");
    EXPECT_EQ(control.Feed("password pw\naddbalance 7 +2.25\n", 31),
              "password is correct\naddbalance: ok 7 12.500000 +2.250000\n");
    EXPECT_EQ(users.m_Added, 2.25);
}

SZwCgiRequest Request() {
    SZwCgiRequest r;
    r.m_Version = "HTTP/1.1";
    r.m_Date = "Wed, 16 Dec 2026 10:00:00 GMT";
    r.m_Page500 = "broken";
    return r;
}

TEST(CgiAnswerTest, TheProgramsHeadAndBodyBecomeTheAnswer) {
    struct SCase {
        const char* name;
        int32_t code;
        std::string output;
        bool headOnly, keepAlive;
        std::string answer;
        bool keepAfter;
    } cases[] = {
        {"type and body: length and connection added", 0, "Content-Type: text/plain\r\n\r\nhello", false,
         true,
         "HTTP/1.1 200 OK\r\nDate: Wed, 16 Dec 2026 10:00:00 GMT\r\nServer: ZeltraneWebServer/1.1\r\n"
         "Accept-Ranges: bytes\r\nContent-Length: 5\r\nConnection: Keep-Alive\r\n"
         "Content-Type: text/plain\r\n\r\nhello",
         true},
        {"a Status line sets the status and goes", 0,
         "Status: 302 Found\r\nLocation: /there\r\nContent-Type: text/html\r\n\r\n", false, false,
         "HTTP/1.1 302 Found\r\nDate: Wed, 16 Dec 2026 10:00:00 GMT\r\nServer: ZeltraneWebServer/1.1\r\n"
         "Accept-Ranges: bytes\r\nContent-Length: 0\r\nConnection: close\r\nLocation: /there\r\n"
         "Content-Type: text/html\r\n\r\n",
         false},
        {"the program's own length and connection", 0,
         "\xEF\xBB\xBF"
         "content-type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok",
         true, true,
         "HTTP/1.1 200 OK\r\nDate: Wed, 16 Dec 2026 10:00:00 GMT\r\nServer: ZeltraneWebServer/1.1\r\n"
         "Accept-Ranges: bytes\r\ncontent-type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\n",
         false},
        // RFC 3875: a program on UNIX ends its head's lines with LF alone
        {"a head with LF line ends", 0, "Status: 201 Made\nContent-Type: text/plain\n\nline1\nline2", false,
         false,
         "HTTP/1.1 201 Made\r\nDate: Wed, 16 Dec 2026 10:00:00 GMT\r\nServer: ZeltraneWebServer/1.1\r\n"
         "Accept-Ranges: bytes\r\nContent-Length: 11\r\nConnection: close\r\n"
         "Content-Type: text/plain\r\n\r\nline1\nline2",
         false},
        {"line ends mixed, the body's CRLF kept", 0, "Content-Type: text/plain\r\nX-A: 1\n\r\nab\r\n\r\n",
         false, false,
         "HTTP/1.1 200 OK\r\nDate: Wed, 16 Dec 2026 10:00:00 GMT\r\nServer: ZeltraneWebServer/1.1\r\n"
         "Accept-Ranges: bytes\r\nContent-Length: 6\r\nConnection: close\r\n"
         "Content-Type: text/plain\r\nX-A: 1\r\n\r\nab\r\n\r\n",
         false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        SZwCgiRequest r = Request();
        r.m_HeadOnly = c.headOnly;
        bool keep = c.keepAlive;
        EXPECT_EQ(ZwCgiAnswer(r, c.code, c.output, &keep), c.answer);
        EXPECT_EQ(keep, c.keepAfter);
    }
}

TEST(CgiAnswerTest, FailuresAnswer500WithTheSitesPage) {
    const std::string failure = "HTTP/1.1 500 Internal server error\r\nContent-Length: 6\r\n"
                                "Content-Type: text/html\r\nDate: Wed, 16 Dec 2026 10:00:00 GMT\r\n"
                                "Server: ZeltraneWebServer/1.1\r\nConnection: close\r\n\r\nbroken";
    struct SCase {
        const char* name;
        int32_t code;
        std::string output;
    } cases[] = {
        {"a non-zero exit", 1, "Content-Type: text/plain\r\n\r\nhello"},
        {"ended or killed", -1, "Content-Type: text/plain\r\n\r\nhello"},
        {"no Content-Type", 0, "X-A: b\r\n\r\nhello"},
        {"no output", 0, ""},
        {"output that begins with a blank line", 0, "\r\n\r\nContent-Type: text/plain\r\n\r\n"},
        {"a head without its end", 0, "Content-Type: text/plain\r\n"},
        {"a head without its end, LF", 0, "Content-Type: text/plain\nX: y\n"},
        {"output that begins with LF", 0, "\nContent-Type: text/plain\n\n"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        bool keep = true;
        EXPECT_EQ(ZwCgiAnswer(Request(), c.code, c.output, &keep), failure);
        EXPECT_FALSE(keep);
    }
}

class CgiRequestTest : public ::testing::Test {
protected:
    CgiRequestTest() : m_Handler(SZwWebSite{m_Site.Root(), "/index.html"}, &m_Users, nullptr) {
        m_Handler.SetAddresses(0x0A4D0102, 40000, 0x0A4D0101, 10000);
        m_Site.Write("ztaccess.txt", "+ip 10.77.1.2\ncgi=bin,programs\n");
        m_Site.Write("programs/env.sh", "#!/bin/sh\nenv\n");
        m_Site.Write("outside.sh", "#!/bin/sh\necho out\n");
        m_Site.Write("500.html", "five hundred");
    }
    CWebSite m_Site;
    CFakeUsers m_Users;
    CZwRequestHandler m_Handler;
};

bool HasEntry(const SZwCgiRequest& r, const std::string& entry) {
    for (const std::string& e : r.m_Env)
        if (e == entry)
            return true;
    return false;
}
bool HasName(const SZwCgiRequest& r, const std::string& name) {
    for (const std::string& e : r.m_Env)
        if (e.rfind(name + "=", 0) == 0)
            return true;
    return false;
}

TEST_F(CgiRequestTest, GetAndPostEnvironments) {
    std::string get =
        "GET /bin/env.sh?a=1&b=%41 HTTP/1.1\r\nHost: gw\r\nUser-Agent: t/1\r\nCookie: c=1\r\n\r\n";
    SZwWebAnswer a;
    ASSERT_TRUE(m_Handler.ParseRequest(get, &a));
    ASSERT_TRUE(a.m_pCgi);
    const SZwCgiRequest& r = *a.m_pCgi;
    EXPECT_TRUE(a.m_Send.empty());
    for (const char* e :
         {"QUERY_STRING=a=1&b=%41", "REQUEST_METHOD=GET", "HTTP_HOST=gw", "HTTP_USER_AGENT=t/1",
          "HTTP_COOKIE=c=1", "HTTP_ACCEPT=", "REMOTE_ADDR=10.77.1.2", "REMOTE_PORT=40000",
          "SERVER_ADDR=10.77.1.1", "SERVER_PORT=10000", "GATEWAY_INTERFACE=CGI/1.1",
          "SERVER_PROTOCOL=HTTP/1.1", "SERVER_SOFTWARE=ZeltraneWebServer/1.1", "SERVER_NAME=gw",
          "REQUEST_URI=/bin/env.sh?a=1&b=%41", "SCRIPT_NAME=/bin/env.sh"})
        EXPECT_TRUE(HasEntry(r, e)) << e;
    EXPECT_FALSE(HasName(r, "CONTENT_LENGTH"));
    EXPECT_FALSE(HasName(r, "HTTP_REFERER"));
    EXPECT_FALSE(HasName(r, "CONTENT_TYPE"));
    EXPECT_EQ(r.m_Script, m_Site.m_Dir.File("programs") + "/env.sh");
    EXPECT_EQ(r.m_Folder, m_Site.m_Dir.File("programs"));
    EXPECT_TRUE(HasEntry(r, "ZELTRANE_HTTP_CGI_DIR=" + r.m_Folder));
    EXPECT_TRUE(HasEntry(r, "ZELTRANE_HTTP_RUNSCRIPTNAME=" + r.m_Script));
    EXPECT_EQ(r.m_Page500, "five hundred");

    std::string post =
        "POST /bin/env.sh?q=1 HTTP/1.0\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n\r\nbody";
    ASSERT_TRUE(m_Handler.ParseRequest(post, &a));
    ASSERT_TRUE(a.m_pCgi);
    EXPECT_TRUE(HasEntry(*a.m_pCgi, "CONTENT_LENGTH=4"));
    EXPECT_TRUE(HasEntry(*a.m_pCgi, "CONTENT_TYPE=text/plain"));
    EXPECT_FALSE(HasName(*a.m_pCgi, "QUERY_STRING"));
    EXPECT_EQ(a.m_pCgi->m_Body, "body");
    EXPECT_EQ(a.m_pCgi->m_Version, "HTTP/1.0");
    // the protocol and the server's name come from the request
    EXPECT_TRUE(HasEntry(*a.m_pCgi, "SERVER_PROTOCOL=HTTP/1.0"));
    EXPECT_TRUE(HasEntry(*a.m_pCgi, "SERVER_NAME=10.77.1.1")); // no Host: the address
    for (auto [host, name] : {std::pair{"Gw.Lan:10000", "Gw.Lan"}, {"[fd00::1]:8080", "[fd00::1]"}}) {
        std::string named = "GET /bin/env.sh HTTP/1.1\r\nHost: " + std::string(host) + "\r\n\r\n";
        ASSERT_TRUE(m_Handler.ParseRequest(named, &a));
        ASSERT_TRUE(a.m_pCgi);
        EXPECT_TRUE(HasEntry(*a.m_pCgi, std::string("SERVER_NAME=") + name)) << host;
    }

    std::string head = "HEAD /bin/env.sh HTTP/1.1\r\n\r\n";
    ASSERT_TRUE(m_Handler.ParseRequest(head, &a));
    ASSERT_TRUE(a.m_pCgi);
    EXPECT_TRUE(HasEntry(*a.m_pCgi, "REQUEST_METHOD=HEAD"));
    EXPECT_TRUE(a.m_pCgi->m_HeadOnly);
}

TEST_F(CgiRequestTest, ProgramsOutsideTheFolderAreNotRun) {
    std::filesystem::create_symlink(m_Site.m_Dir.File("outside.sh"), m_Site.m_Dir.File("programs/link.sh"));
    std::filesystem::create_directories(m_Site.m_Dir.File("programs/sub"));
    std::filesystem::create_directory_symlink("/etc", m_Site.m_Dir.File("programs/etc"));
    for (const char* path : {"/bin/link.sh", "/bin/etc/passwd", "/bin/sub", "/bin/none.sh", "/bin/"}) {
        SCOPED_TRACE(path);
        SReply r = RunRequest(m_Handler, std::string("GET ") + path + " HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(r.m_Ok);
        EXPECT_EQ(r.m_Status, 404) << r.m_Head;
    }
    // dot-dot never reaches the mapping
    EXPECT_FALSE(RunRequest(m_Handler, "GET /bin/../outside.sh HTTP/1.1\r\n\r\n").m_Ok);
    EXPECT_TRUE(ZwCgiInside(m_Site.m_Dir.File("programs"), m_Site.m_Dir.File("programs/env.sh")));
    EXPECT_FALSE(ZwCgiInside(m_Site.m_Dir.File("programs"), m_Site.m_Dir.File("programs/../outside.sh")));
    EXPECT_FALSE(ZwCgiInside("", m_Site.m_Dir.File("programs/env.sh")));
}

TEST(CgiAccountTest, OnlyPlainNamesAreEverMade) {
    EXPECT_TRUE(ZwEnsureCgiAccount("nobody")); // there already: nothing is run
    for (const char* name : {"", "-o", "--help", "two words", "a/b", "Root"})
        EXPECT_FALSE(ZwEnsureCgiAccount(name)) << name;
}

} // namespace
