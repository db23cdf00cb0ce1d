// The request side of a cache: comma lists, the rule's rewriting of the
// request head, range replies, the request decision with its rule actions,
// request tests, preconditions and freshness, replies from resource files
// with their macros, and HTTP dates read as Python's email.utils reads them.

#include <fstream>

#include "foundation/net/QelHttpFields.h"
#include "service/httpcache/CacheDecisionReason.h"
#include "service/httpcache/HttpCacheRequestHead.h"
#include "service/httpcache/tests/CacheTestSupport.h"

namespace {

constexpr uint32_t kServer = 0x0A000001;

std::string D(int64_t t) {
    return QelFormatHttpDate(t).CStr();
}

CQelString Req(const std::string& url, const std::string& extra = "") {
    return CQelString(("GET " + url + " HTTP/1.1\r\nHost: h\r\n" + extra + "\r\n").c_str());
}

struct Decision {
    int32_t result = 0;
    int32_t reason = 0;
    int32_t handle = -1;
    CQelString head, reply, newRequest;
    CHttpCacheRequestState entry;
};

class CacheRequest : public CacheTest {
protected:
    Decision Ask(CHttpDiskCache* c, const std::string& url, const std::string& extra = "", int32_t marker = 1,
                 uint32_t ip = kServer) {
        Decision d;
        d.head = Req(url, extra);
        d.result = c->ProcessRequest(d.head, url.c_str(), ip, 80, CQelString(), d.reply, &d.handle,
                                     d.newRequest, &d.reason, &d.entry, marker);
        return d;
    }
    // The body behind a read handle, which is closed.
    static std::string ReadAll(CHttpDiskCache* c, int32_t handle) {
        std::string out;
        char buffer[4096];
        for (int32_t n; (n = c->Read(handle, buffer, sizeof buffer)) > 0;)
            out.append(buffer, size_t(n));
        c->CloseByHandler(handle);
        return out;
    }
    // Stores body under url with the stored head's extra lines.
    static void Keep(CHttpDiskCache* c, const std::string& url, const CQelString& body,
                     const std::string& extra, uint32_t ip = kServer) {
        int32_t reason = 0;
        ASSERT_TRUE(c->CheckResponse(url.c_str(), ip, 80, Head(body.Length(), extra), body, eBlockComplete,
                                     body.Length(), &reason))
            << reason;
    }
};

TEST(CacheLists, EntityTagsAndCodings) {
    struct {
        const char* list;
        const char* tag;
        int32_t expected;
    } tags[] = {
        {"  \"v1\" ,  * ", "\"v1\"", 1},
        {"  \"v1\" ,  * ", "\"v2\"", 2},
        {"", "\"v1\"", 0},
        {"   ", "\"v1\"", 0},
        {"\"a\", \"b\"", "\"b\"", 1},
        {"\"a\", \"b\"", "\"c\"", -1},
        {"\"A\"", "\"a\"", -1},
        {",\"a\"", "\"a\"", -1}, // a leading comma makes one item
    };
    for (auto& t : tags)
        EXPECT_EQ(MatchEntityTagList(t.list, t.tag), t.expected) << t.list << " / " << t.tag;
    struct {
        const char* list;
        const char* coding;
        int32_t expected;
    } codings[] = {
        {"gzip, deflate", "deflate", 1},
        {"gzip, deflate", " gzip ", 1},
        {"gzip, deflate", "br", -1},
        {"", "gzip", -1},
        {"gzip", "", 0},
        {"GZIP", "gzip", -1},
    };
    for (auto& t : codings)
        EXPECT_EQ(FindCodingInList(t.list, t.coding), t.expected) << t.list << " / " << t.coding;
}

TEST(CacheRewrite, RefererUserAgentAndCredentials) {
    struct {
        const char* url;
        const char* referer;
        bool kept;
    } cases[] = {
        {"http://Site.example/a/b", "http://site.EXAMPLE/c", true},
        {"http://site.example/a/b", "http://site.example", true},
        {"http://site.example/a", "http://other.example/", false},
        {"http://site.example", "http://site.example/x", true},
        {"/a/b", "http://site.example/", false},
    };
    for (auto& t : cases) {
        CHttpCacheRequestState e;
        e.m_BlockReferer = "http://blocked/";
        CQelString head = CQelString("GET / HTTP/1.1\r\nReferer: ") + t.referer +
                          "\r\nHost: h\r\nReferer: http://second/\r\n\r\n";
        CHttpDiskCache::RewriteRequestForRule(t.url, head, &e);
        std::string expected = std::string("GET / HTTP/1.1\r\nReferer: ") +
                               (t.kept ? t.referer : "http://blocked/") + "\r\nHost: h\r\n\r\n";
        EXPECT_EQ(std::string(head.View()), expected) << t.url << " " << t.referer;
    }
    CHttpCacheRequestState e;
    e.m_BlockUserAgent = "Agent/1";
    e.m_BasicCredentials = CQelString("u:p").ToBase64();
    CQelString head = "GET / HTTP/1.1\r\nUser-Agent: curl\r\nHost: h\r\n\r\n";
    CHttpDiskCache::RewriteRequestForRule("http://h/", head, &e);
    EXPECT_EQ(std::string(head.View()),
              "GET / HTTP/1.1\r\nUser-Agent: Agent/1\r\nHost: h\r\nAuthorization: Basic dTpw\r\n\r\n");
    EXPECT_EQ(e.m_RequestFlags & 1u, 1u);
    CHttpCacheRequestState own;
    own.m_BasicCredentials = "dTpw";
    CQelString withAuth = "GET / HTTP/1.1\r\nAuthorization: Basic eDp5\r\n\r\n";
    CHttpDiskCache::RewriteRequestForRule("http://h/", withAuth, &own);
    EXPECT_EQ(std::string(withAuth.View()), "GET / HTTP/1.1\r\nAuthorization: Basic eDp5\r\n\r\n");
    EXPECT_EQ(own.m_RequestFlags & 1u, 0u);
}

TEST_F(CacheRequest, RangeRepliesNarrowTheHandle) {
    CacheRef c(Make("1"));
    const CQelString body = Body(1000);
    Keep(c.p, "http://r/", body, "Expires: " + D(PlatformTimeNow() + 600) + "\r\n");
    struct {
        int64_t a, b;
        bool ok;
        const char* range;
        int64_t length;
        int64_t from;
    } cases[] = {
        {100, -1, true, "bytes 100-999/1000", 900, 100},
        {-1, 200, true, "bytes 800-999/1000", 200, 800},
        {100, 199, true, "bytes 100-199/1000", 100, 100},
        {1000, -1, false, "", 0, 0},
        {500, 400, false, "", 0, 0},
    };
    for (auto& t : cases) {
        Decision d = Ask(c.p, "http://r/");
        ASSERT_EQ(d.result, 1);
        CQelString reply = d.reply;
        int32_t handle = d.handle;
        bool ok = c->MakeRangeReply(reply, handle, t.a, t.b);
        EXPECT_EQ(ok, t.ok) << t.a << "-" << t.b;
        if (!ok) {
            EXPECT_EQ(handle, -1);
            continue;
        }
        EXPECT_EQ(reply.Left(28), "HTTP/1.1 206 Partial Content");
        EXPECT_EQ(QelHttpField(reply, "content-range"), t.range);
        EXPECT_EQ(QelHttpField(reply, "content-length"), CQelString::Format("%D", t.length));
        EXPECT_EQ(ReadAll(c.p, handle), std::string(body.CStr() + t.from, size_t(t.length)));
    }
    // A head without a length keeps its handle for the whole reply.
    Decision d = Ask(c.p, "http://r/");
    CQelString noLength = "HTTP/1.1 200 OK\r\nDate: x\r\n\r\n";
    int32_t handle = d.handle;
    EXPECT_FALSE(c->MakeRangeReply(noLength, handle, 0, 10));
    EXPECT_EQ(handle, d.handle);
    c->CloseByHandler(handle);
    EXPECT_EQ(c->HandleCount(), 0u);
}

TEST_F(CacheRequest, RuleActionsAndRequestTests) {
    const std::string rules = "<UrlList UseCache=\"skip\"><Url Mask=\"http://skip/*\"/></UrlList>"
                              "<UrlList UseCache=\"BasicAthorization\" User=\"u\" Password=\"p\"><Url "
                              "Mask=\"http://auth/*\"/></UrlList>"
                              "<UrlList UseCache=\"RedirectToIpPort\" "
                              "RedirectToIpPort=\"10.0.0.9:8080\"><Url Mask=\"http://moved/*\"/>"
                              "</UrlList>"
                              "<UrlList UseCache=\"True\"><Url Mask=\"http://capital/*\"/></UrlList>"
                              "<UrlList/>"
                              "<UrlList UseCache=\"true\" BlockUserAgent=\"Agent/1\"><Url "
                              "Mask=\"http://*\"/><Url Mask=\"/*\"/></UrlList>";
    CacheRef c(Make("1", "cache1.dat", rules));
    struct {
        const char* url;
        const char* extra;
        int32_t marker;
        int32_t result;
        int32_t reason;
    } cases[] = {
        {"ftp://h/a", "", 1, -1, 10},
        {"http://skip/a", "User-Agent: curl\r\n", 1, -10, 0},
        {"http://skip/a", "", -123, -1, 0},
        {"http://auth/a", "", 1, -1, 2},
        {"http://moved/a", "", 1, -123, 0},
        {"http://capital/a", "", 1, -1, 0}, // "True" is no action: the later list ends the scan, -1 stays
        {"http://h/miss", "", 1, 0, 0},
        {"http://h/miss", "", -123, -1, 0},
        {"http://h/a", "If-Range: \"x\"\r\n", 1, -1, 5},
        {"http://h/a", "Cache-Control: no-cache\r\nPragma: no-cache\r\n", 1, 0, 1},
        {"http://h/a", "Cache-Control: max-age=0, no-cache\r\n", 1, 0, 4},
        {"http://h/a", "Authorization: Basic eDp5\r\n", 1, -1, 2},
        // credentials in any spelling the field syntax allows
        {"http://h/a", "Authorization:Basic eDp5\r\n", 1, -1, 2},
        {"http://h/a", "authorization:\tBasic eDp5\r\n", 1, -1, 2},
        {"http://h/a", "AUTHORIZATION:   Basic eDp5\r\n", 1, -1, 2},
        {"http://h/a", "Authorization:\r\n", 1, -1, 2},
        {"http://h/a", "Pragma:no-cache\r\n", 1, 0, 1},
        {"http://h/a", "Cache-Control: max-age=5\r\ncache-control:no-cache\r\n", 1, 0, 4},
        {"http://h/a", "if-modified-since:Sun, 06 Nov 1994 08:49:37 GMT\r\n", 1, 2, 0},
        {"http://h/a",
         "If-Modified-Since: "
         "Sun, 06 Nov 1994 08:49:37 GMT\r\n",
         1, 2, 0},
        {"http://h/a", "If-None-Match: \"x\"\r\n", 1, 22, 0},
        {"http://h/a", "Unless-Modified-Since: not a date\r\n", 1, -1, 0},
        {"http://h/a", "Unless-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT; other=1\r\n", 1, -1, 0},
        {"/a", "", 1, 0, 0},
    };
    for (auto& t : cases) {
        Decision d = Ask(c.p, t.url, t.extra, t.marker);
        EXPECT_EQ(d.result, t.result) << t.url << " " << t.extra;
        EXPECT_EQ(d.reason, t.reason) << t.url << " " << t.extra;
        EXPECT_EQ(d.handle, -1);
    }
    Decision skipped = Ask(c.p, "http://skip/a", "User-Agent: curl\r\n");
    EXPECT_EQ(std::string(skipped.head.View()),
              std::string(Req("http://skip/a", "User-Agent: curl\r\n").View()));
    Decision rewritten = Ask(c.p, "http://h/miss", "User-Agent: curl\r\n");
    EXPECT_GE(rewritten.head.Find("\r\nUser-Agent: Agent/1\r\n"), 0);
    Decision moved = Ask(c.p, "http://moved/a");
    EXPECT_EQ(moved.entry.m_RedirectTarget, "10.0.0.9:8080");
    // Without any applying list the next cache is asked and nothing changes.
    CacheRef none(
        Make("1", "cache2.dat", "<UrlList UseCache=\"true\"><Url Mask=\"http://only/*\"/></UrlList>"));
    Decision other = Ask(none.p, "http://h/a", "User-Agent: curl\r\n");
    EXPECT_EQ(other.result, -10);
}

TEST_F(CacheRequest, PreconditionsFreshnessAndRevalidation) {
    CacheRef c(Make("1"));
    const int64_t now = PlatformTimeNow();
    const CQelString body = Body(300);
    const std::string lm = D(now - 86400); // the Last-Modified of Head()
    Keep(c.p, "http://h/plain", body, "");
    Keep(c.p, "http://h/etag", body, "ETag: \"v1\"\r\n");
    Keep(c.p, "http://h/expires", body, "Expires: " + D(now - 100) + "\r\n");
    Keep(c.p, "http://h/fresh", body, "Expires: " + D(now + 600) + "\r\nConnection: close\r\n");
    Keep(c.p, "http://h/age", body, "Age: 0\r\nCache-Control: max-age=600\r\n");
    Keep(c.p, "http://h/longage", body, "Age: 90000\r\nCache-Control: max-age=200000\r\n");
    struct {
        const char* url;
        std::string extra;
        int32_t result;
    } cases[] = {
        {"http://h/plain", "", 3},
        {"http://h/etag", "", 33},
        {"http://h/expires", "", 3},
        {"http://h/expires", "Cache-Control: max-stale\r\n", 1},
        {"http://h/expires", "Cache-Control: max-stale=50\r\n", 3},
        {"http://h/fresh", "", 1},
        {"http://h/age", "", 1},
        {"http://h/age", "Cache-Control: max-age=0\r\n", 3},
        {"http://h/age", "Cache-Control: max-age=0, max-stale\r\n", 1},
        {"http://h/longage", "", 3}, // a max-age above a day counts as a day
        {"http://h/etag", "If-Match: \"v1\"\r\n", 55},
        {"http://h/etag", "If-Match: *\r\n", 33},
        {"http://h/etag", "If-Match: \"v2\"\r\n", 33}, // no date condition: freshness decides
        {"http://h/etag", "If-Match: \"v2\"\r\nUnless-Modified-Since: " + lm + "\r\n", 555},
        {"http://h/plain", "If-Unmodified-Since: " + lm + "\r\n", 5},
        {"http://h/etag", "If-Match: \"v1\"\r\nIf-Unmodified-Since: " + lm + "\r\n", 55},
        {"http://h/plain", "If-Unmodified-Since: " + D(now - 5000) + "\r\n", 0},
        {"http://h/plain", "Unless-Modified-Since: " + lm + "; length=300\r\n", 555},
        {"http://h/plain", "Unless-Modified-Since: " + lm + "; length=299\r\n", 0},
        {"http://h/plain", "Unless-Modified-Since: " + D(now - 90000) + "\r\n", 0},
    };
    for (auto& t : cases) {
        Decision d = Ask(c.p, t.url, t.extra);
        EXPECT_EQ(d.result, t.result) << t.url << " " << t.extra;
        if (d.result > 0) {
            EXPECT_EQ(ReadAll(c.p, d.handle), std::string(body.View()));
        }
    }
    EXPECT_EQ(c->HandleCount(), 0u);

    // The revalidation keeps every header, the added line coming second.
    Decision r = Ask(c.p, "http://h/plain", "Accept: */*\r\n");
    ASSERT_EQ(r.result, 3);
    EXPECT_EQ(std::string(r.newRequest.View()), "GET http://h/plain HTTP/1.1\r\nIf-Modified-Since: " + lm +
                                                    "\r\nHost: h\r\nAccept: */*\r\n\r\n");
    c->CloseByHandler(r.handle);
    Decision e = Ask(c.p, "http://h/etag");
    ASSERT_EQ(e.result, 33);
    EXPECT_EQ(std::string(e.newRequest.View()), "GET http://h/etag HTTP/1.1\r\nIf-None-Match: \"v1\"\r\n"
                                                "If-Modified-Since: " +
                                                    lm + "\r\nHost: h\r\n\r\n");
    c->CloseByHandler(e.handle);
    // The HEAD form drops the conditions and keeps the connection open.
    Decision h = Ask(c.p, "http://h/etag", "If-Match: \"v1\"\r\nRange: bytes=1-2\r\nConnection: close\r\n");
    ASSERT_EQ(h.result, 55);
    EXPECT_EQ(std::string(h.newRequest.View()),
              "HEAD http://h/etag HTTP/1.1\r\nHost: h\r\nIf-Match: \"v1\"\r\nConnection: Keep-Alive\r\n\r\n");
    c->CloseByHandler(h.handle);
    // Age: the record gets the current age; the served head the client's Connection.
    Decision a = Ask(c.p, "http://h/fresh", "Connection: keep-alive\r\nProxy-Connection: keep-alive\r\n");
    ASSERT_EQ(a.result, 1);
    EXPECT_EQ(QelHttpField(a.reply, "connection"), "keep-alive");
    EXPECT_EQ(QelHttpField(a.reply, "proxy-connection"), "keep-alive");
    EXPECT_EQ(a.reply.Find("close"), -1);
    c->CloseByHandler(a.handle);
    // without a Connection header the connection persists, and the head says so
    Decision noConnection = Ask(c.p, "http://h/fresh");
    EXPECT_EQ(QelHttpField(noConnection.reply, "connection"), "keep-alive");
    c->CloseByHandler(noConnection.handle);
    noConnection = Ask(c.p, "http://h/fresh", "Connection: close\r\n");
    EXPECT_EQ(QelHttpField(noConnection.reply, "connection"), "close");
    c->CloseByHandler(noConnection.handle);
    EXPECT_EQ(c->HandleCount(), 0u);
}

TEST_F(CacheRequest, StoredAgeAndCodings) {
    CacheRef c(Make("1"));
    const int64_t now = PlatformTimeNow();
    const CQelString body = Body(50);
    // A Date 100 seconds old with Age 0 and max-age 600: fresh, age 100.
    CQelString head =
        CQelString(("HTTP/1.1 200 OK\r\nDate: " + D(now - 100) + "\r\nLast-Modified: " + D(now - 86400) +
                    "\r\nAge: 0\r\nCache-Control: max-age=600\r\n"
                    "Content-Encoding: gzip\r\nContent-Length: 50\r\n\r\n")
                       .c_str());
    ASSERT_TRUE(c->CheckResponse("http://h/z", kServer, 80, head, body, eBlockComplete, 50, nullptr));
    Decision d = Ask(c.p, "http://h/z", "Accept-Encoding: deflate, gzip\r\n");
    ASSERT_EQ(d.result, 1);
    EXPECT_GE(d.entry.m_CacheAge, 100);
    EXPECT_LE(d.entry.m_CacheAge, 102);
    c->CloseByHandler(d.handle);
    Decision plain = Ask(c.p, "http://h/z", "Accept-Encoding: identity\r\n");
    EXPECT_EQ(plain.result, 0);
    EXPECT_EQ(plain.reason, 7);
    Decision length =
        Ask(c.p, "http://h/z",
            "Accept-Encoding: gzip\r\nUnless-Modified-Since: " + D(now - 86400) + ";length=49\r\n");
    EXPECT_EQ(length.result, 0);
    EXPECT_EQ(length.reason, 9);
}

// An object kept with a second Vary line (as an earlier reader of only the
// first line kept it) is not served: its body may be another user's.
TEST_F(CacheRequest, StoredObjectVaryingByMoreIsNotServed) {
    CacheRef c(Make("1"));
    const CQelString body = Body(40);
    Keep(c.p, "http://h/v", body, "Vary: Accept-Encoding\r\nX-Vary-Pad: Cookie\r\n");
    Decision before = Ask(c.p, "http://h/v");
    ASSERT_GT(before.result, 0);
    c->CloseByHandler(before.handle);
    c.Reset();
    // the file now says "Vary      : Cookie" on that line, as long as before
    std::string file;
    {
        std::ifstream in(Path(), std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const size_t at = file.find("X-Vary-Pad");
    ASSERT_NE(at, std::string::npos);
    file.replace(at, 10, "Vary      ");
    std::ofstream(Path(), std::ios::binary | std::ios::in | std::ios::out)
        .write(file.data(), std::streamsize(file.size()));
    CacheRef again(Make("1"));
    Decision d = Ask(again.p, "http://h/v");
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.reason, eReasonVary);
    EXPECT_EQ(d.handle, -1);
    EXPECT_EQ(again->HandleCount(), 0u);
}

TEST_F(CacheRequest, IgnoreServerIpSharesOnlyNamesTheDnsGave) {
    CacheRef c(Make("1", "cache1.dat",
                    "<UrlList UseCache=\"true\" IgnoreServerIp=\"true\"><Url Mask=\"*\"/></UrlList>"));
    const CQelString body = Body(40);
    const std::string fresh = "Expires: " + D(PlatformTimeNow() + 600) + "\r\n";
    Keep(c.p, "http://site/", body, fresh, 0);
    Keep(c.p, "http://site/own", body, fresh, kServer);
    {
        CSeenNames seen({{"site", kServer + 1}});
        Decision shared = Ask(c.p, "http://site/", "", 1, kServer + 1);
        EXPECT_EQ(shared.result, 1);
        c->CloseByHandler(shared.handle);
        // an address the DNS never gave for the name does not share
        Decision stranger = Ask(c.p, "http://site/", "", 1, kServer + 2);
        EXPECT_EQ(stranger.result, 0);
    }
    Decision own = Ask(c.p, "http://site/own");
    EXPECT_EQ(own.result, 1);
    c->CloseByHandler(own.handle);
    Decision nothingInstalled = Ask(c.p, "http://site/", "", 1, kServer + 1);
    EXPECT_EQ(nothingInstalled.result, 0);
}

TEST_F(CacheRequest, SubstitutionReplies) {
    const std::string page = "<html>{URL} {HTTPDOMAIN} {HTTPURLPATH} {Base64Url} {FirewallIp}</html>";
    {
        std::ofstream(m_Home.File("plain.html"), std::ios::binary) << page;
        std::filesystem::create_directories(m_Home.File("Data"));
        std::ofstream(m_Home.File("Data/own.txt"), std::ios::binary)
            << "HTTP/1.1 403 Forbidden\r\nContent-Type: %\r\nContent-Length: %\r\nX-Url: {HTTPDOMAIN}\r\n\r\n"
            << page;
        std::ofstream(m_Home.File("noext"), std::ios::binary) << "text";
    }
    // names relative to the program folder, in a sub-folder written as the
    // configuration writes it
    const std::string rules =
        "<UrlList UseCache=\"subst\" SubstResFile=\"missing.html\">"
        "<Url Mask=\"http://gone/*\"/></UrlList>"
        "<UrlList UseCache=\"SubstWithMacros\" SubstResFile=\"plain.html\">"
        "<Url Mask=\"http://plain/*\"/></UrlList>"
        "<UrlList UseCache=\"SubstWithMacros\" SubstResFile=\"Data\\own.txt\">"
        "<Url Mask=\"http://own/*\"/></UrlList>"
        "<UrlList UseCache=\"subst\" SubstResFile=\"noext\"><Url Mask=\"http://*\"/></UrlList>";
    CacheRef c(Make("1", "cache1.dat", rules));

    Decision plain = Ask(c.p, "http://plain/p?q=<script>");
    ASSERT_EQ(plain.result, 11);
    EXPECT_EQ(plain.reply.Left(15), "HTTP/1.1 200 OK");
    EXPECT_EQ(QelHttpField(plain.reply, "content-type"), "text/html");
    EXPECT_EQ(QelHttpField(plain.reply, "content-length"), CQelString::Format("%d", int32_t(page.size())));
    EXPECT_EQ(QelHttpField(plain.reply, "cache-control"), "no-cache");
    EXPECT_EQ(QelHttpField(plain.reply, "connection"), "keep-alive");
    EXPECT_EQ(ReadAll(c.p, plain.handle), page); // no own head: the body is sent unchanged

    // An own head: its status and headers, the macros replaced in the body
    // (HTML-escaped) and the head, the length after replacement.
    CHttpCacheRequestState entry;
    Decision own;
    own.head = Req("http://own/a?x=\"><script>alert(1)</script>", "Connection: Keep-Alive\r\n");
    own.entry.m_FirewallIp = "192.168.0.1";
    own.result =
        c->ProcessRequest(own.head, "http://own/a?x=\"><script>alert(1)</script>", kServer, 80, CQelString(),
                          own.reply, &own.handle, own.newRequest, &own.reason, &own.entry, 1);
    ASSERT_EQ(own.result, 11);
    const std::string url = "http://own/a?x=\"><script>alert(1)</script>";
    const std::string escaped = "http://own/a?x=&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;";
    const std::string b64 = CQelString(url.c_str()).ToBase64().CStr();
    const std::string expectedBody = "<html>" + escaped +
                                     " own /a?x=&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt; " + b64 +
                                     " 192.168.0.1</html>";
    EXPECT_EQ(own.reply.Left(22), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(QelHttpField(own.reply, "content-type"), "text/plain");
    EXPECT_EQ(QelHttpField(own.reply, "x-url"), "own");
    EXPECT_EQ(QelHttpField(own.reply, "connection"), "keep-alive");
    EXPECT_EQ(QelHttpField(own.reply, "content-length"),
              CQelString::Format("%d", int32_t(expectedBody.size())));
    std::string served = ReadAll(c.p, own.handle);
    EXPECT_EQ(served, expectedBody);
    EXPECT_EQ(served.find("<script>"), std::string::npos);

    // A missing resource file lets the scan go on to the next list.
    Decision gone = Ask(c.p, "http://gone/a");
    EXPECT_EQ(gone.result, 11);
    EXPECT_EQ(QelHttpField(gone.reply, "content-type"), "text/plain");
    EXPECT_EQ(ReadAll(c.p, gone.handle), "text");
    // A redirected request never gets a substituted reply.
    EXPECT_EQ(Ask(c.p, "http://plain/a", "", -123).result, -10);
    EXPECT_EQ(c->HandleCount(), 0u);
}

// A resource file name from the configuration stays inside the program
// folder: a name that leaves it or names one of the program's own files is
// refused with a log line, and the scan goes on as for a missing file.
TEST_F(CacheRequest, SubstitutionFileNamesStayInTheProgramFolder) {
    std::filesystem::create_directories(m_Home.File("sub"));
    std::ofstream(m_Home.File("ZT.xml"), std::ios::binary) << "<Config secret=\"s\"/>";
    std::ofstream(m_Home.File("inside.txt"), std::ios::binary) << "inside";
    const char* const refused[] = {"/etc/passwd",    "..\\inside.txt", "../inside.txt", "sub/../inside.txt",
                                   "sub\\..\\..\\x", "ZT.xml",         "sub/zt.XML",    "",
                                   "./inside.txt"};
    std::vector<std::string> names(std::begin(refused), std::end(refused));
    names.push_back(m_Home.File("inside.txt")); // absolute, though inside
    QelSetLogSink([](CProtocolListData*, const CQelString& line) {
        g_LoggedLines().push_back(line.CStr());
        return 0;
    });
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        g_LoggedLines().clear();
        CacheRef c(Make("1", "cache1.dat",
                        "<UrlList UseCache=\"subst\" SubstResFile=\"" + name +
                            "\"><Url Mask=\"http://bad/*\"/></UrlList>"));
        Decision d = Ask(c.p, "http://bad/a");
        EXPECT_NE(d.result, 11);
        EXPECT_EQ(d.handle, -1);
        bool said = false;
        for (auto& l : g_LoggedLines())
            said |= l.find("Can not load resource file: the file name") != std::string::npos;
        EXPECT_TRUE(said);
    }
    QelSetLogSink(nullptr);
    CacheRef c(Make("1", "cache1.dat",
                    "<UrlList UseCache=\"subst\" SubstResFile=\"inside.txt\"><Url Mask=\"http://bad/*\"/>"
                    "</UrlList>"));
    Decision d = Ask(c.p, "http://bad/a");
    ASSERT_EQ(d.result, 11);
    EXPECT_EQ(ReadAll(c.p, d.handle), "inside");
}

// HTTP dates in the forms of RFC 1123, RFC 850 and asctime, and broken ones:
// the library reads them as Python's email.utils does.
TEST(CacheDates, ParsedAsEmailUtilsParsesThem) {
    const std::vector<std::string> dates = {
        "Sun, 06 Nov 1994 08:49:37 GMT",
        "Sunday, 06-Nov-94 08:49:37 GMT",
        "Sun Nov  6 08:49:37 1994",
        "Thu, 01 Jan 1970 00:00:00 GMT",
        "Tue, 19 Jan 2038 03:14:08 GMT",
        "Wed, 31 Dec 2025 23:59:59 GMT",
        "Monday, 31-Dec-29 10:00:00 GMT",
        "Sat, 29 Feb 2020 12:00:00 GMT",
        "Fri, 15 Dec 2026 10:35:30 GMT",
        "Sunday, 06-Nov-1994 08:49:37 GMT",
        "Sun, 06 Nov 94 08:49:37 GMT",
        "Thu, 01 Jan 70 00:00:00 GMT",
        "Sun, 06 Nov 1994",
        "not a date",
        "Sun Nov  6 08:49 1994",
    };
    std::vector<std::string> lines;
    for (auto& d : dates)
        lines.push_back(ToHex(d));
    auto out = RunPythonOracle("import sys, email.utils, binascii\n"
                               "for l in sys.stdin:\n"
                               "    t = email.utils.parsedate_tz(binascii.unhexlify(l.strip()).decode())\n"
                               "    print('none' if t is None else email.utils.mktime_tz(t))\n",
                               {}, lines);
    if (out.empty())
        GTEST_SKIP() << "python3 cannot be run";
    ASSERT_EQ(out.size(), dates.size());
    for (size_t i = 0; i < dates.size(); ++i) {
        int64_t t = 0;
        bool ok = HttpCacheParseDate(dates[i].c_str(), t);
        EXPECT_EQ(ok ? std::to_string(t) : "none", out[i]) << dates[i];
    }
}

} // namespace

namespace {

// An object removed while a served copy is being read stays readable; its
// block is freed when the last reader closes, and the file stays sound.
TEST_F(CacheRequest, RemovedWhileReadFreedAtLastClose) {
    CacheRef c(Make("1"));
    const CQelString body = Body(5000);
    Keep(c.p, "http://h/x", body, "Expires: " + D(PlatformTimeNow() + 600) + "\r\n");
    Decision a = Ask(c.p, "http://h/x"), b = Ask(c.p, "http://h/x");
    ASSERT_EQ(a.result, 1);
    ASSERT_EQ(b.result, 1);
    const size_t freeBefore = c->FreeBlockCount();
    EXPECT_FALSE(c->RemoveFromHttpCache("http://h/x", kServer, 80, eBlockComplete));
    EXPECT_EQ(Ask(c.p, "http://h/x").result, 0);
    EXPECT_EQ(ReadAll(c.p, a.handle), std::string(body.View()));
    EXPECT_EQ(c->FreeBlockCount(), freeBefore); // b still reads it
    EXPECT_EQ(ReadAll(c.p, b.handle), std::string(body.View()));
    EXPECT_EQ(Walk(c.p), "OK 1 1 0 0\n"); // one free block, no dead one
    // stored again, the new object is served and the freed room reused
    Keep(c.p, "http://h/x", Body(5000, 'k'), "Expires: " + D(PlatformTimeNow() + 600) + "\r\n");
    Decision again = Ask(c.p, "http://h/x");
    ASSERT_EQ(again.result, 1);
    EXPECT_EQ(ReadAll(c.p, again.handle), std::string(Body(5000, 'k').View()));
    EXPECT_EQ(Walk(c.p), "OK 2 1 1 0\n");
}

} // namespace
