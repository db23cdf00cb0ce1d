// The access files: path mapping through virtual and CGI folders, the rules
// by address, user and Basic credentials in "or" and "and" mode, realms.
#include <gtest/gtest.h>

#include "foundation/core/QelString.h"
#include "service/web/WebAccess.h"
#include "service/web/WebPages.h"
#include "service/web/tests/WebFixture.h"

namespace {

std::string Basic(const std::string& text) {
    return std::string(CQelString(text.c_str()).ToBase64().View());
}

TEST(WebAccess, MapPathFollowsVirtualAndCgiFolders) {
    CWebSite site;
    std::string root = site.Root();
    site.Write("a/ztaccess.txt", "VirtualFolder=x," + root + "/data\ncgi=bin,tools\n");
    site.Write("data/ztaccess.txt", "VirtualFolder=\"deep one\",../deeper\n");
    bool cgi = true;
    EXPECT_EQ(ZwMapPath(root, "/a/x/f.txt", &cgi), root + "/data/f.txt");
    EXPECT_FALSE(cgi);
    EXPECT_EQ(ZwMapPath(root, "/a/X/f.txt"), root + "/data/f.txt"); // names compare without case
    EXPECT_EQ(ZwMapPath(root, "/a/bin/run.sh", &cgi), root + "/a/tools/run.sh");
    EXPECT_TRUE(cgi);
    // two levels: the virtual target's own access file maps the next level
    EXPECT_EQ(ZwMapPath(root, "/a/x/deep one/g", &cgi), root + "/data/../deeper/g");
    EXPECT_EQ(ZwMapPath(root, "/plain/file"), root + "/plain/file");
    // every request below /a is refused: no "+" rule matches there
    SZwAccessRequest req;
    req.m_ClientIp = 0x0A000005;
    std::string extra;
    EXPECT_FALSE(ZwCheckAccess(root, "/a/x/f.txt", req, false, &extra));
    EXPECT_FALSE(ZwCheckAccess(root, "/a/other.txt", req, false, &extra));
    EXPECT_TRUE(ZwCheckAccess(root, "/plain/file", req, false, &extra));
}

TEST(WebAccess, RulesByAddressUserAndBasic) {
    struct Case {
        const char* what;
        const char* file;
        uint32_t ip;
        int32_t userId;
        const char* user;
        std::string basic;
        bool allowed;
    } cases[] = {
        {"range", "+ip 192.168.1.10-192.168.1.200,10.0.0.5\n", 0xC0A80164, -1, "", "", true},
        {"single", "+ip 192.168.1.10-192.168.1.200,10.0.0.5\n", 0x0A000005, -1, "", "", true},
        {"outside", "+ip 192.168.1.10-192.168.1.200,10.0.0.5\n", 0xC0A801C9, -1, "", "", false},
        {"and: anonymous refused", "Satisfy IP and User\n+ip 192.168.1.0-192.168.1.255\n+User *\n",
         0xC0A80105, -1, "", "", false},
        {"and: logged on allowed", "Satisfy IP and User\n+ip 192.168.1.0-192.168.1.255\n+User *\n",
         0xC0A80105, 3, "bob", "", true},
        {"and: other net refused", "Satisfy IP and User\n+ip 192.168.1.0-192.168.1.255\n+User *\n",
         0x0A000001, 3, "bob", "", false},
        {"named user", "+User alice,carol\n", 1, 4, "carol", "", true},
        {"named user, other", "+User alice,carol\n", 1, 4, "Carol", "", false},
        {"guest", "+User guest\n", 1, -1, "", "", true},
        {"basic right", "+Basic alice:pw1, bob:pw2\n", 1, -1, "", Basic("bob:pw2"), true},
        {"basic wrong", "+Basic alice:pw1, bob:pw2\n", 1, -1, "", Basic("bob:pw1"), false},
        {"basic none", "+Basic alice:pw1\n", 1, -1, "", "", false},
        {"deny stops", "-ip 10.0.0.1\n+ip 10.0.0.0-10.255.255.255\n", 0x0A000001, -1, "", "", false},
        {"deny passes others", "-ip 10.0.0.1\n+ip 10.0.0.0-10.255.255.255\n", 0x0A000002, -1, "", "", true},
        {"bad address ends list", "+ip 10.0.0.x,10.0.0.2\n", 0x0A000002, -1, "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CWebSite site;
        site.Write("ztaccess.txt", c.file);
        SZwAccessRequest req;
        req.m_ClientIp = c.ip;
        req.m_UserId = c.userId;
        req.m_UserName = c.user;
        req.m_BasicBase64 = c.basic;
        std::string extra;
        EXPECT_EQ(ZwCheckAccess(site.Root(), "/page.html", req, false, &extra), c.allowed);
        if (!c.allowed) {
            EXPECT_EQ(extra, "WWW-Authenticate: Basic realm=\"Restricted Area at Zeltrane http server\"\r\n");
        }
    }
}

// The same access file written in windows-1251, in UTF-8 and in UTF-8 with
// its byte-order mark: names, users and the realm are read as UTF-8 alike.
TEST(WebAccess, AccessFilesInTheCyrillicCodePageReadAsUtf8) {
    const std::string utf8 = "realm=\"\u00ab\u0414\u043e\u043a\u0443\u043c\u0435\u043d\u0442\u044b\u00bb "
                             "\u0418\u0432\u0430\u043d\u0430\"\n"
                             "VirtualFolder=\u0414\u043e\u043a\u0443\u043c\u0435\u043d\u0442\u044b,{data}\n"
                             "+User \u0418\u0432\u0430\u043d\n";
    // the same text, byte by byte in windows-1251; 0x98 (no letter in the
    // code page) stands in a line of its own that is ignored
    const std::string cp1251 =
        "realm=\"\xAB\xC4\xEE\xEA\xF3\xEC\xE5\xED\xF2\xFB\xBB \xC8\xE2\xE0\xED\xE0\"\r\n"
        "\x98\r\n"
        "VirtualFolder=\xC4\xEE\xEA\xF3\xEC\xE5\xED\xF2\xFB,{data}\r\n"
        "+User \xC8\xE2\xE0\xED\r\n";
    struct Case {
        const char* what;
        std::string file;
    } cases[] = {{"windows-1251", cp1251}, {"UTF-8", utf8}, {"UTF-8 with its mark", "\xEF\xBB\xBF" + utf8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CWebSite site;
        const std::string root = site.Root();
        std::string file = c.file;
        file.replace(file.find("{data}"), 6, root + "/data");
        site.Write("a/ztaccess.txt", file);
        // the name compares without regard to case, the Cyrillic letters too
        EXPECT_EQ(ZwMapPath(root, "/a/\u0434\u043e\u043a\u0443\u043c\u0435\u043d\u0442\u044b/f.txt"),
                  root + "/data/f.txt");
        SZwAccessRequest ivan;
        ivan.m_UserId = 3;
        ivan.m_UserName = "\u0418\u0432\u0430\u043d";
        std::string extra;
        EXPECT_TRUE(ZwCheckAccess(root, "/a/f.txt", ivan, false, &extra));
        SZwAccessRequest petr = ivan;
        petr.m_UserName = "\u041f\u0451\u0442\u0440";
        EXPECT_FALSE(ZwCheckAccess(root, "/a/f.txt", petr, false, &extra));
        EXPECT_EQ(extra, "WWW-Authenticate: Basic realm=\"\u00ab\u0414\u043e\u043a\u0443\u043c\u0435\u043d"
                         "\u0442\u044b\u00bb \u0418\u0432\u0430\u043d\u0430\"\r\n");
    }
}

TEST(WebAccess, RealmOfTheRootCarriesIntoASubfolderRefusal) {
    CWebSite site;
    site.Write("ztaccess.txt", "realm=\"Home\"\n+ip 0.0.0.0-255.255.255.255\n");
    site.Write("sub/ztaccess.txt", "+ip 1.2.3.4\n");
    SZwAccessRequest req;
    req.m_ClientIp = 0x0A000001;
    std::string extra;
    EXPECT_FALSE(ZwCheckAccess(site.Root(), "/sub/x.html", req, false, &extra));
    EXPECT_EQ(extra, "WWW-Authenticate: Basic realm=\"Home\"\r\n");
    EXPECT_FALSE(ZwCheckAccess(site.Root(), "/sub/ZTACCESS.TXT", req, false, &extra));
    EXPECT_TRUE(extra.empty()); // the access file itself: refused without a challenge
}

TEST(WebPages, ContentTypesEscapingAndListings) {
    struct {
        const char* ext;
        const char* type;
    } types[] = {{"pdf", "application/pdf"}, {"arj", "application/x-arj"},
                 {"rtf", "application/rtf"}, {"xyz", "text/plain"},
                 {"html", "text/html"},      {"exe", "application/octet-stream"}};
    for (auto& t : types)
        EXPECT_EQ(ZwContentType(t.ext), t.type) << t.ext;
    EXPECT_EQ(ZwHtmlEscape("<a href=\"x\">&", false), "&lt;a href=&quot;x&quot;&gt;&amp;");
    EXPECT_EQ(ZwHtmlEscape("a b", true), "a&nbsp;b");
    EXPECT_EQ(ZwHtmlEscape("\xD0\xB0\xAB", false), "\xD0\xB0&laquo;");
    EXPECT_EQ(ZwHtmlEscapeKeepLinks("see <a href=\"http://x/\">x & y</a> <b>", true),
              "see&nbsp;<a href=\"http://x/\">x&nbsp;&amp;&nbsp;y</a>&nbsp;&lt;b&gt;");

    CWebSite site;
    std::string sixty(60, 'n');
    site.Write("d/" + sixty + ".txt", "1");
    site.Write("d/B.txt", "22");
    site.Write("d/a.txt", "333");
    site.Write("d/ZtAccess.TXT", "VirtualFolder=X,missing\n");
    site.Write("d/X", "hidden by the virtual entry");
    site.Write("d/sub/f", "");
    SZwMacros macros;
    std::string page = ZwFolderListing(site.Root(), "/d/", macros);
    EXPECT_EQ(page.find("Description"), std::string::npos);
    EXPECT_EQ(page.find("ZtAccess"), std::string::npos);
    EXPECT_NE(page.find(std::string(47, 'n') + "...</A>"), std::string::npos);
    EXPECT_LT(page.find(">B.txt<"), page.find(">a.txt<")); // upper case first
    EXPECT_LT(page.find(">sub<"), page.find(">B.txt<"));   // folders first
    EXPECT_NE(page.find("<A HREF=\"X\">X</A>"), std::string::npos);
    EXPECT_EQ(page.find("hidden"), std::string::npos);
    site.Write("d/description.txt", "\"a.txt\"  the first <one>\nlonely\nB.txt\tsecond\n");
    site.Write("dir.html", "<h1>{USER}</h1>{FILELIST}");
    macros.Set(2, "{USER}", "carol");
    page = ZwFolderListing(site.Root(), "/d/", macros);
    EXPECT_NE(page.find(" Description\n"), std::string::npos);
    EXPECT_NE(page.find(" the&nbsp;first&nbsp;&lt;one&gt;\n"), std::string::npos) << page;
    EXPECT_NE(page.find(" second\n"), std::string::npos);
    EXPECT_NE(page.find("<h1>carol</h1>"), std::string::npos);
}

} // namespace
