// Request handling over a scratch site, without sockets: files, HEAD,
// ranges, conditionals, status pages, the path guard, versions, virtual
// hosts and the access along their real path, folders and listings.
#include <gtest/gtest.h>

#include "foundation/core/QelDateTime.h"
#include "service/web/WebLogonGuard.h"
#include "service/web/tests/WebFixture.h"

namespace {

constexpr uint32_t kClient = 0x0A4D0102; // 10.77.1.2
constexpr uint32_t kServer = 0x0A4D0101;

class WebRequestTest : public ::testing::Test {
protected:
    WebRequestTest() : m_Handler(SZwWebSite{m_Site.Root(), "/index.html"}, &m_Users, &m_Guard) {
        m_Handler.SetAddresses(kClient, 40000, kServer, 10000);
    }
    SReply Get(const std::string& path, const std::string& headers = "", const std::string& method = "GET",
               const std::string& version = "HTTP/1.1") {
        return RunRequest(m_Handler,
                          method + " " + path + " " + version + "\r\nHost: gw\r\n" + headers + "\r\n");
    }
    CWebSite m_Site;
    CFakeUsers m_Users;
    CZwLogonGuard m_Guard;
    CZwRequestHandler m_Handler;
};

TEST_F(WebRequestTest, FilesHeadAndRanges) {
    SReply whole = Get("/k.bin");
    ASSERT_TRUE(whole.m_Ok);
    EXPECT_EQ(whole.m_Status, 200);
    EXPECT_TRUE(whole.Has("Content-Length: 1000\r\n"));
    EXPECT_TRUE(whole.Has("Content-Type: application/octet-stream\r\n"));
    EXPECT_TRUE(whole.Has("Connection: close\r\n"));
    EXPECT_TRUE(whole.Has("Last-Modified: "));
    EXPECT_EQ(whole.m_Body.size(), 1000u);

    SReply head = Get("/k.bin", "", "HEAD");
    EXPECT_EQ(head.m_Head, whole.m_Head.substr(0, whole.m_Head.find("Date:")) +
                               head.m_Head.substr(head.m_Head.find("Date:")));
    EXPECT_TRUE(head.Has("Content-Length: 1000\r\n"));
    EXPECT_TRUE(head.m_Body.empty());

    struct Case {
        const char* range;
        int status;
        const char* contentRange;
        size_t length;
        char first;
    } cases[] = {
        {"-100", 206, "bytes 900-999/1000", 100, '0'},
        {"10-19", 206, "bytes 10-19/1000", 10, '0'},
        {"995-", 206, "bytes 995-999/1000", 5, '5'},
        {"990-5000", 206, "bytes 990-999/1000", 10, '0'},
        {"5000-", 200, nullptr, 1000, '0'}, // unsatisfiable: the whole file
        {"20-10", 200, nullptr, 1000, '0'},
        {"-5000", 206, "bytes 0-999/1000", 1000, '0'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        SReply r = Get("/k.bin", std::string("Range: bytes=") + c.range + "\r\n");
        EXPECT_EQ(r.m_Status, c.status);
        if (c.contentRange) {
            EXPECT_TRUE(r.Has(std::string("Content-Range: ") + c.contentRange + "\r\n")) << r.m_Head;
        } else {
            EXPECT_FALSE(r.Has("Content-Range"));
        }
        EXPECT_EQ(r.m_Body.size(), c.length);
        EXPECT_TRUE(r.Has("Content-Length: " + std::to_string(c.length) + "\r\n"));
        if (!r.m_Body.empty()) {
            EXPECT_EQ(r.m_Body[0], c.first);
        }
    }
}

// RFC 9110 ranges: If-Range keeps the range only while its validator still
// matches the file, and a start beyond 64 bits is not satisfiable.
TEST_F(WebRequestTest, IfRangeAndUnsatisfiableStarts) {
    const int64_t fileTime = 1700000000;
    m_Site.SetTime("k.bin", fileTime);
    std::string big(150000, 'b');
    m_Site.Write("big.bin", big);
    m_Site.SetTime("big.bin", fileTime);
    const std::string current(QelFormatHttpDate(fileTime).View());
    const std::string stale(QelFormatHttpDate(fileTime - 60).View());
    struct Case {
        const char* path;
        std::string headers;
        int status;
    } cases[] = {
        {"/k.bin", "Range: bytes=10-19\r\nIf-Range: " + current + "\r\n", 206},
        {"/k.bin", "Range: bytes=10-19\r\nIf-Range: " + stale + "\r\n", 200},
        {"/k.bin", "Range: bytes=10-19\r\nIf-Range:\"abc\"\r\n", 200}, // no entity tags here
        {"/big.bin", "Range: bytes=10-19\r\nIf-Range: " + stale + "\r\n", 200},
        {"/big.bin", "Range: bytes=10-19\r\nIf-Range: " + current + "\r\n", 206},
        {"/k.bin", "If-Range: " + stale + "\r\n", 200}, // no range: nothing to keep
        {"/k.bin", "Range: bytes=99999999999999999999-\r\n", 416},
        {"/big.bin", "Range: bytes=18446744073709551616-18446744073709551617\r\n", 416},
        {"/k.bin", "Range: bytes=9223372036854775806-\r\n", 200},  // within 64 bits: past the end
        {"/k.bin", "Range: bytes=-99999999999999999999\r\n", 206}, // a suffix longer than the file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.headers);
        SReply r = Get(c.path, c.headers);
        ASSERT_TRUE(r.m_Ok);
        EXPECT_EQ(r.m_Status, c.status) << r.m_Head;
        const int64_t size = std::string(c.path) == "/k.bin" ? 1000 : 150000;
        if (c.status == 200) {
            EXPECT_EQ(int64_t(r.m_Body.size()) + r.m_FileCount, size);
            EXPECT_FALSE(r.Has("Content-Range"));
        } else if (c.status == 416) {
            EXPECT_TRUE(r.Has("Content-Range: bytes */" + std::to_string(size) + "\r\n")) << r.m_Head;
            EXPECT_TRUE(r.m_Body.empty());
            EXPECT_EQ(r.m_FileCount, 0);
        }
    }
}

TEST_F(WebRequestTest, ConditionalsAnswer304And412) {
    const int64_t fileTime = 1700000000;
    m_Site.SetTime("k.bin", fileTime);
    std::string same = std::string(QelFormatHttpDate(fileTime).View());
    std::string earlier = std::string(QelFormatHttpDate(fileTime - 100).View());
    SReply notModified = Get("/k.bin", "If-Modified-Since: " + same + "\r\n");
    EXPECT_EQ(notModified.m_Status, 304);
    EXPECT_TRUE(notModified.m_Head.rfind("HTTP/1.1 304 Not Modified\r\n", 0) == 0);
    for (const char* gone : {"Content-Length", "Content-Type", "Accept-Ranges", "Last-Modified"})
        EXPECT_FALSE(notModified.Has(gone)) << gone;
    EXPECT_TRUE(notModified.m_Body.empty());
    EXPECT_EQ(Get("/k.bin", "If-Modified-Since: " + earlier + "\r\n").m_Status, 200);
    SReply failed = Get("/k.bin", "If-Unmodified-Since: " + earlier + "\r\n");
    EXPECT_EQ(failed.m_Status, 412);
    EXPECT_EQ(failed.m_Body, "precondition");
    EXPECT_EQ(Get("/k.bin", "If-Modified-Since: not a date\r\n").m_Status, 200);
}

TEST_F(WebRequestTest, StatusPagesMethodsAndVersions) {
    SReply missing = Get("/nothing.html");
    EXPECT_EQ(missing.m_Status, 404);
    EXPECT_EQ(missing.m_Body, "not here");
    SReply del = Get("/k.bin", "", "DELETE");
    EXPECT_TRUE(del.m_Head.rfind("HTTP/1.1 501 Not Implemented\r\n", 0) == 0) << del.m_Head;
    EXPECT_EQ(del.m_Body, "not done");
    SReply lower = Get("/k.bin", "", "get", "HTTP/1.0");
    EXPECT_TRUE(lower.m_Head.rfind("HTTP/1.0 200 OK\r\n", 0) == 0);
    // only the two versions the server speaks are answered, never the client's text
    for (const char* v : {"HTTP/9.9", "XYZ/1", "<b>x</b>"}) {
        SCOPED_TRACE(v);
        SReply r = Get("/k.bin", "", "GET", v);
        EXPECT_TRUE(r.m_Head.rfind("HTTP/1.1 200 OK\r\n", 0) == 0) << r.m_Head;
    }
    EXPECT_FALSE(Get("/k.bin", "", "GET", "HTTP/1.1-very-long").m_Ok);
    SReply keep = Get("/k.bin", "Connection: keep-alive\r\n");
    EXPECT_TRUE(keep.Has("Connection: Keep-Alive\r\n"));
    EXPECT_TRUE(m_Handler.m_KeepAlive);
    Get("/k.bin", "Connection: close\r\n");
    EXPECT_FALSE(m_Handler.m_KeepAlive);
}

TEST_F(WebRequestTest, PathGuardClosesTheConnection) {
    for (const char* path : {"/a/../b", "/a/%2e%2e/b", "/ztaccess.txt%00.h", "/k.bin%0a", "/x%1f"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(Get(path).m_Ok);
    }
    EXPECT_FALSE(RunRequest(m_Handler, "GET /k.bin HTTP/1.1\r\nHost: gw%00\x01\r\n\r\n").m_Ok);
    EXPECT_FALSE(RunRequest(m_Handler, "GET /k.bin HTTP/1.1\r\nHost: a\nb\r\n\r\n").m_Ok);
    EXPECT_FALSE(RunRequest(m_Handler, "GARBAGE\r\n\r\n").m_Ok);
    EXPECT_FALSE(RunRequest(m_Handler, "GET /k.bin\r\n\r\n").m_Ok);
}

TEST_F(WebRequestTest, AccessFileIsNeverServed) {
    m_Site.Write("docs/ztaccess.txt", "+ip 10.77.1.2\n-Basic admin:topsecret\n");
    for (const char* path : {"/docs/ztaccess.txt", "/docs/ZTACCESS.TXT", "/docs\\ztaccess.txt"}) {
        SCOPED_TRACE(path);
        SReply r = Get(path);
        EXPECT_EQ(r.m_Body.find("topsecret"), std::string::npos);
        EXPECT_NE(r.m_Status, 200);
    }
    EXPECT_EQ(Get("/docs/readme.txt").m_Status, 200);
}

TEST_F(WebRequestTest, FoldersRedirectListAndServeTheirStartPage) {
    SReply moved = Get("/docs");
    EXPECT_EQ(moved.m_Status, 301);
    EXPECT_TRUE(moved.Has("Location: http://gw/docs/\r\n")) << moved.m_Head;
    EXPECT_EQ(moved.m_Body, "moved to http://gw/docs/");
    SReply listing = Get("/docs/");
    EXPECT_EQ(listing.m_Status, 200);
    EXPECT_NE(listing.m_Body.find("<A HREF=\"readme.txt\">readme.txt</A>"), std::string::npos)
        << listing.m_Body;
    EXPECT_NE(listing.m_Body.find("Index of /docs"), std::string::npos);
    m_Site.Write("docs/index.html", "docs start");
    EXPECT_EQ(Get("/docs/").m_Body, "docs start");
    SReply root = Get("/");
    EXPECT_NE(root.m_Body.find("start"), std::string::npos);
    EXPECT_NE(root.m_Body.find("Zeltrane firewall WebServer"), std::string::npos);
}

TEST_F(WebRequestTest, VirtualHostKeepsTheRootAccessFileAndTheCgiMark) {
    m_Site.Write("shop.example/page.html", "shop page");
    m_Site.Write("tools/run.sh", "#!/bin/sh\necho secret-script\n");
    SReply shop = RunRequest(m_Handler, "GET /page.html HTTP/1.1\r\nHost: shop.example:10000\r\n\r\n");
    EXPECT_EQ(shop.m_Body, "shop page");
    // host names compare without regard to case, whichever way the folder is spelt
    m_Site.Write("VH.Lab/page.html", "vh page");
    for (const char* host : {"SHOP.Example", "shop.EXAMPLE:10000", "vh.lab", "VH.LAB:10000", "Vh.Lab"}) {
        SCOPED_TRACE(host);
        SReply r =
            RunRequest(m_Handler, "GET /page.html HTTP/1.1\r\nHost: " + std::string(host) + "\r\n\r\n");
        EXPECT_EQ(r.m_Status, 200);
        EXPECT_EQ(r.m_Body, std::string(host).find('V') != std::string::npos ||
                                    std::string(host).find('v') != std::string::npos
                                ? "vh page"
                                : "shop page");
    }
    // the root's access file refuses the client: the virtual host does not skip it
    m_Site.Write("ztaccess.txt", "+ip 192.168.5.5\n");
    SReply refused = RunRequest(m_Handler, "GET /page.html HTTP/1.1\r\nHost: shop.example\r\n\r\n");
    EXPECT_EQ(refused.m_Status, 401);
    EXPECT_TRUE(refused.Has("WWW-Authenticate: Basic realm=\"Restricted Area at Zeltrane http server\"\r\n"));
    // a Host that names a CGI folder: its programs are not served as files
    m_Site.Write("ztaccess.txt", "+ip 10.77.1.2\ncgi=bin,tools\n");
    SReply script = RunRequest(m_Handler, "GET /run.sh HTTP/1.1\r\nHost: bin\r\n\r\n");
    EXPECT_EQ(script.m_Body.find("secret-script"), std::string::npos) << script.m_Body;
    EXPECT_NE(script.m_Status, 200);
    SReply direct = Get("/bin/run.sh");
    EXPECT_EQ(direct.m_Body.find("secret-script"), std::string::npos);
}

// A CGI folder inside the site, reached by its real path, through a virtual
// folder or as a virtual host: its programs are only ever run, its sources
// never served and the folder never listed.
TEST_F(WebRequestTest, ProgramsOfACgiFolderInsideTheSiteAreOnlyEverRun) {
    m_Site.Write("ztaccess.txt", "+ip 10.77.1.2\ncgi=bin,programs\nVirtualFolder=v,programs\n");
    m_Site.Write("programs/env.sh", "#!/bin/sh\necho secret-script\n");
    m_Site.Write("programs/notes.txt", "secret-notes");
    m_Site.Write("programs/index.html", "secret-index");
    struct Case {
        const char* request;
        bool run; // the request runs the program
    } cases[] = {
        {"GET /bin/env.sh HTTP/1.1\r\n\r\n", true},
        {"GET /programs/env.sh HTTP/1.1\r\n\r\n", true},
        {"GET /programs//./env.sh HTTP/1.1\r\n\r\n", true},
        {"GET /env.sh HTTP/1.1\r\nHost: programs\r\n\r\n", true},
        {"GET /env.sh HTTP/1.1\r\nHost: bin\r\n\r\n", true},
        {"GET /v/env.sh HTTP/1.1\r\n\r\n", true},
        {"HEAD /programs/notes.txt HTTP/1.1\r\n\r\n", true},
        {"GET /programs/ HTTP/1.1\r\n\r\n", false},
        {"GET /programs HTTP/1.1\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nHost: programs\r\n\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        std::string buffer = c.request;
        SZwWebAnswer a;
        bool ok = m_Handler.ParseRequest(buffer, &a);
        EXPECT_EQ(ok && a.m_pCgi != nullptr, c.run);
        EXPECT_TRUE(a.m_FilePath.empty());
        EXPECT_EQ(a.m_Send.find("secret"), std::string::npos) << a.m_Send;
        EXPECT_EQ(a.m_Send.find("env.sh"), std::string::npos) << a.m_Send;
        if (!c.run) {
            EXPECT_NE(a.m_Status, 200);
        }
    }
}

// A CGI folder that only an access file off the request's path names: in
// another folder of the site, or in a virtual folder's target outside it.
// Its sources are not served by the folder's own path or as a virtual host.
TEST_F(WebRequestTest, ACgiFolderNamedOffTheRequestsPathIsNeverServed) {
    CWebSite outside;
    m_Site.Write("ztaccess.txt", "+ip 10.77.1.2\nVirtualFolder=v," + outside.Root() + "\n");
    m_Site.Write("sub/ztaccess.txt", "+ip 10.77.1.2\ncgi=run,../programs\n");
    outside.Write("deep/ztaccess.txt", "+ip 10.77.1.2\ncgi=tools," + m_Site.Root() + "/tools\n");
    for (const char* folder : {"programs", "tools"}) {
        m_Site.Write(std::string(folder) + "/env.sh", "#!/bin/sh\necho secret-script\n");
        m_Site.Write(std::string(folder) + "/notes.txt", "secret-notes");
    }
    const char* requests[] = {
        "GET /programs/env.sh HTTP/1.1\r\n\r\n",
        "GET /programs/notes.txt HTTP/1.1\r\n\r\n",
        "GET /programs//./env.sh HTTP/1.1\r\n\r\n",
        "GET /env.sh HTTP/1.1\r\nHost: programs\r\n\r\n",
        "GET /programs/ HTTP/1.1\r\n\r\n",
        "GET /tools/env.sh HTTP/1.1\r\n\r\n",
        "GET /notes.txt HTTP/1.1\r\nHost: tools\r\n\r\n",
        "HEAD /tools/notes.txt HTTP/1.1\r\n\r\n",
    };
    for (const char* request : requests) {
        SCOPED_TRACE(request);
        std::string buffer = request;
        SZwWebAnswer a;
        m_Handler.ParseRequest(buffer, &a);
        EXPECT_TRUE(a.m_FilePath.empty()) << a.m_FilePath;
        EXPECT_EQ(a.m_Send.find("secret"), std::string::npos) << a.m_Send;
        EXPECT_EQ(a.m_Send.find("env.sh"), std::string::npos) << a.m_Send;
        EXPECT_TRUE(a.m_pCgi != nullptr || a.m_Status != 200) << "served with " << a.m_Status;
    }
    // the folder's own name runs its programs as before
    std::string buffer = "GET /sub/run/env.sh HTTP/1.1\r\n\r\n";
    SZwWebAnswer run;
    EXPECT_TRUE(m_Handler.ParseRequest(buffer, &run));
    EXPECT_NE(run.m_pCgi, nullptr);
}

TEST_F(WebRequestTest, LargeFilesAreStreamedAndNeverGetMacros) {
    std::string big(100001, 'x');
    big.replace(0, 6, "{USER}");
    m_Site.Write("big.html", big);
    SReply r = Get("/big.html");
    EXPECT_EQ(r.m_Status, 200);
    EXPECT_TRUE(r.m_Body.empty());
    EXPECT_EQ(r.m_FileCount, 100001);
    SReply part = Get("/big.html", "Range: bytes=-10\r\n");
    EXPECT_EQ(part.m_FileOffset, 99991);
    EXPECT_EQ(part.m_FileCount, 10);
}

TEST_F(WebRequestTest, PipelinedRequestsStayInTheBuffer) {
    std::string two =
        "GET /k.bin HTTP/1.1\r\nConnection: keep-alive\r\n\r\nGET /docs/readme.txt HTTP/1.1\r\n\r\n";
    SZwWebAnswer a;
    ASSERT_TRUE(m_Handler.ParseRequest(two, &a));
    EXPECT_EQ(two, "GET /docs/readme.txt HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(m_Handler.ParseRequest(two, &a));
    EXPECT_TRUE(two.empty());
}

TEST_F(WebRequestTest, CompletenessAndContinue) {
    EXPECT_FALSE(ZwIsRequestComplete("GET / HTTP/1.1\r\n"));
    EXPECT_TRUE(ZwIsRequestComplete("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(ZwIsRequestComplete(std::string(20481, 'a')));
    std::string post = "POST /login HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n";
    EXPECT_FALSE(ZwIsRequestComplete(post));
    EXPECT_TRUE(ZwWantsContinue(post));
    EXPECT_TRUE(ZwIsRequestComplete(post + "abcde"));
    std::string old = "POST /login HTTP/1.0\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n";
    EXPECT_FALSE(ZwWantsContinue(old)); // an HTTP/1.0 client never gets "100 Continue"
    // a body whose length cannot be known is complete at once, to be refused
    EXPECT_TRUE(ZwIsRequestComplete("POST / HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(ZwIsRequestComplete("POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n"));
}

TEST_F(WebRequestTest, ChunkedBodiesAreCompleteAtTheirLastChunk) {
    const std::string head = "POST /login HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string body = "5\r\nLogin\r\nb;ext=1\r\n=alice&Pass\r\n0\r\nX-Trailer: 1\r\n\r\n";
    // fed a byte at a time, complete exactly at the trailer's blank line
    SZwRequestScan scan;
    std::string grown = head;
    for (size_t i = 0; i < body.size(); i++) {
        ASSERT_FALSE(ZwIsRequestComplete(grown, &scan)) << i;
        grown += body[i];
    }
    EXPECT_TRUE(ZwIsRequestComplete(grown, &scan));
    EXPECT_EQ(scan.m_ChunkState, 1);
    EXPECT_EQ(scan.m_Needed, grown.size());
    EXPECT_EQ(scan.m_ChunkData, 16u);
    struct Case {
        const char* body;
        int state;
    } cases[] = {
        {"zz\r\n", -1},                // no size
        {"3\r\nabcXY", -1},            // the data not followed by CRLF
        {"fffffffffffffffff\r\n", -1}, // a size beyond 60 bits
        {"20000\r\n", 2},              // larger than the bound set below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        SZwRequestScan s;
        s.m_BodyMost = 65536;
        EXPECT_TRUE(ZwIsRequestComplete(head + c.body, &s));
        EXPECT_EQ(s.m_ChunkState, c.state);
    }
}

// Bodies the server cannot take are answered at once, without reading them,
// and the connection closes; a chunked body is decoded for its handler.
TEST_F(WebRequestTest, PostBodiesRefusedOrDecoded) {
    m_Site.Write("ztaccess.txt", "+ip 10.77.1.2\ncgi=bin,tools\n");
    m_Site.Write("tools/run.sh", "#!/bin/sh\n");
    EXPECT_EQ(m_Handler.BodyMost("POST /login HTTP/1.1\r\n\r\n"), kZwFormBodyMost);
    EXPECT_EQ(m_Handler.BodyMost("POST /bin/run.sh HTTP/1.1\r\n\r\n"), kZwCgiBodyMost);
    EXPECT_EQ(m_Handler.BodyMost("POST /BIN/run.sh?x HTTP/1.1\r\nHost: gw\r\n\r\n"), kZwCgiBodyMost);
    struct Case {
        std::string request;
        int status;
    } cases[] = {
        {"POST /login HTTP/1.1\r\n\r\nLogin=alice", 411},
        {"POST /login HTTP/1.1\r\nTransfer-Encoding: gzip, identity\r\n\r\n", 411},
        {"POST /login HTTP/1.1\r\nContent-Length: 65537\r\n\r\nLogin=", 413},
        {"POST /login HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10001\r\n", 413},
        {"POST /login HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabc", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        std::string buffer = c.request;
        SZwWebAnswer a;
        ASSERT_TRUE(m_Handler.ParseRequest(buffer, &a));
        EXPECT_EQ(a.m_Status, c.status);
        EXPECT_EQ(a.m_Send.rfind("HTTP/1.1 " + std::to_string(c.status) + " ", 0), 0u) << a.m_Send;
        EXPECT_NE(a.m_Send.find("Connection: close\r\n"), std::string::npos);
        EXPECT_FALSE(m_Handler.m_KeepAlive);
        EXPECT_TRUE(buffer.empty()); // nothing of the unread body is taken for a request
    }
    EXPECT_EQ(m_Users.m_nLoginCalls, 0);
    // a chunked logon is decoded, and the pipelined request behind it stays
    std::string chunked = "POST /login HTTP/1.1\r\nTransfer-Encoding: chunked\r\n"
                          "Content-Type: application/x-www-form-urlencoded\r\n\r\n"
                          "6\r\nLogin=\r\n10\r\nalice&Password=s\r\n5\r\necret\r\n0\r\n\r\n"
                          "GET /k.bin HTTP/1.1\r\n\r\n";
    SZwWebAnswer a;
    ASSERT_TRUE(m_Handler.ParseRequest(chunked, &a));
    EXPECT_EQ(a.m_Status, 200);
    EXPECT_EQ(m_Users.LogonOf(kClient), 7);
    EXPECT_EQ(chunked, "GET /k.bin HTTP/1.1\r\n\r\n");
}

TEST_F(WebRequestTest, FormPostFillsParametersOnlyWhenFormEncoded) {
    std::string body = "Login=alice";
    SReply form = RunRequest(m_Handler, "POST /loginfailed.html HTTP/1.1\r\nContent-Type: "
                                        "application/x-www-form-urlencoded\r\nContent-Length: " +
                                            std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(form.m_Body, "failed for alice");
    SReply other =
        RunRequest(m_Handler, "POST /loginfailed.html?Login=bob HTTP/1.1\r\nContent-Type: text/plain\r\n"
                              "Content-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(other.m_Body, "failed for ");
}

} // namespace
