// The server's pages as a browser renders them: headless Chromium fetches a
// folder listing and the portal's pages over loopback. File names and query
// texts that carry markup (a <script> element, quotes, an ampersand) must
// come out of the parser as text, never as elements: the DOM it dumps holds
// no script or injected element, and holds the texts escaped. A screenshot
// of the portal page is kept under the build folder (artefacts/).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "foundation/net/QelSocketsLibrary.h"
#include "service/web/HttpServerWrapper.h"
#include "service/web/WebLogonGuard.h"
#include "service/web/tests/WebFixture.h"
#include "tests/support/RunProgram.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

std::string Chromium() {
    for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (::access(path, X_OK) == 0)
            return path;
    return std::string();
}

class WebBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Browser = Chromium();
        if (m_Browser.empty())
            GTEST_SKIP() << "chromium is not installed (scripts/deps installs Debian's chromium)";
        // the start page is the portal users meet first; /login without a
        // password answers the logon page with the login filled in
        m_Site.Write("index.html",
                     "<!DOCTYPE html><html><head><title>Zeltrane portal</title></head><body>"
                     "<h1>Zeltrane portal</h1><p>Log on to reach the Internet.</p>"
                     "<form method=\"post\" action=\"/login\"><p>User: <input type=\"text\" name=\"Login\"> "
                     "Password: <input type=\"password\" name=\"Password\"> "
                     "<input type=\"submit\" value=\"Log on\"></p></form>"
                     "<p>Logged on: <b id=\"user\">{USER}</b></p><p><a href=\"/logout\">Log off</a></p>"
                     "</body></html>");
        m_Site.Write(
            "Login.html",
            "<!DOCTYPE html><html><body><h1>Zeltrane logon</h1><form action=\"/login\" method=\"post\">"
            "<p>Login <input name=\"Login\" value=\"{DefaultLogin}\"></p>"
            "<p>Password <input type=\"password\" name=\"Password\"></p></form>"
            "<p id=\"who\">{DefaultLogin}</p></body></html>");
        m_Site.Write("LoginFailed.html",
                     "<!DOCTYPE html><html><body><p>Logon failed for <b id=\"who\">{DefaultLogin}</b></p>"
                     "<form action=\"/login\" method=\"post\"><input name=\"Login\" value=\"{DefaultLogin}\">"
                     "</form></body></html>");
        m_Site.Write("list/<script>alert(1).txt", "x");
        m_Site.Write("list/\"q'&amp;.txt", "y");
        m_Site.Write("list/<img src=x onerror=alert(2)>.txt", "z");
        ASSERT_EQ(m_Wrapper.Start(SZwWebSite{m_Site.Root(), "/index.html"}, 0, {kLoopback}, SZwWebLimits(),
                                  &m_Users, &m_Guard),
                  1);
        m_Url = "http://127.0.0.1:" + std::to_string(CQelHttpServerWrapper::BoundPort());
    }
    void TearDown() override { m_Wrapper.Shutdown(); }
    std::vector<std::string> Browser(std::vector<std::string> args) {
        std::vector<std::string> argv = {
            m_Browser,       "--headless",
            "--no-sandbox", // the tests may run as root
            "--disable-gpu", "--no-first-run", "--disable-extensions", "--user-data-dir=" + m_Profile.Path()};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    std::string Dom(const std::string& path) {
        std::string out;
        ZtRunProgram(Browser({"--dump-dom", m_Url + path}), &out, 45); // an injected alert() would hold it
        return out;
    }

    std::string m_Browser;
    CQelSocketsLibrary m_Library;
    CWebSite m_Site;
    CScratchFolder m_Profile{CScratchFolder::eNone, "zt-web-chromium"};
    CFakeUsers m_Users;
    CZwLogonGuard m_Guard;
    CQelHttpServerWrapper m_Wrapper;
    std::string m_Url;
};

TEST_F(WebBrowserTest, ListingAndPortalPagesRenderMarkupOfNamesAndQueriesAsText) {
    struct Case {
        const char* what;
        std::string path;
        std::vector<std::string> texts; // as the DOM serializes them in text
    } cases[] = {
        {"listing",
         "/list/",
         {"&lt;script&gt;alert(1).txt", "\"q'&amp;amp;.txt", "&lt;img src=x onerror=alert(2)&gt;.txt"}},
        {"logon failed",
         "/LoginFailed.html?Login=%22%3E%3Cscript%3Ealert(1)%3C/script%3E%26x",
         {"<b id=\"who\">\"&gt;&lt;script&gt;alert(1)&lt;/script&gt;&amp;x</b>"}},
        {"logon page",
         "/login?Login=%27%22%3E%3Cimg%20src%3Dx%20onerror%3Dalert(3)%3E",
         {"<p id=\"who\">'\"&gt;&lt;img src=x onerror=alert(3)&gt;</p>"}},
        {"portal", "/", {"<h1>Zeltrane portal</h1>", "<b id=\"user\"></b>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dom = Dom(c.path);
        ASSERT_NE(dom.find("</html>"), std::string::npos) << "no page rendered: " << dom;
        // nothing from the names or the query became an element
        EXPECT_EQ(dom.find("<script"), std::string::npos) << dom;
        EXPECT_EQ(dom.find("<img"), std::string::npos) << dom;
        for (const std::string& text : c.texts)
            EXPECT_NE(dom.find(text), std::string::npos) << text << "\n" << dom;
    }
}

TEST_F(WebBrowserTest, PortalPageScreenshotIsKept) {
    const std::filesystem::path folder = std::filesystem::current_path() / "artefacts";
    std::filesystem::create_directories(folder);
    const std::filesystem::path png = folder / "web_portal_page.png";
    std::filesystem::remove(png);
    std::string out;
    ZtRunProgram(
        Browser({"--screenshot=" + png.string(), "--window-size=800,600", "--hide-scrollbars", m_Url + "/"}),
        &out, 120, true);
    ASSERT_TRUE(std::filesystem::exists(png)) << out;
    std::ifstream f(png, std::ios::binary);
    char head[8] = {};
    f.read(head, 8);
    EXPECT_EQ(std::string(head, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_GT(std::filesystem::file_size(png), 2000u); // a rendered page, not a blank image
    std::printf("screenshot of the portal page: %s\n", png.c_str());
}

} // namespace
