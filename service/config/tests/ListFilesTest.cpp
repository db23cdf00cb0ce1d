// List files: loading, matching by host suffix and URL prefix, and reloading
// when the file changes on disk (a new file renamed over it, or the same file
// rewritten in place).
#include "service/config/Config.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "foundation/core/QelFile.h"
#include "service/config/tests/ConfigTestSupport.h"

namespace {

class ListFilesTest : public CConfigTest {
protected:
    const std::string kDocument = R"(<Config><HttpCache><Cache Name="c"><UrlList>
        <DomainListFromFile DomainFileName="hosts.txt"/><UrlListFromFile UrlFileName="urls.txt"/>
        <DomainListFromFile DomainFileName="missing.txt"/></UrlList></Cache></HttpCache></Config>)";

    // Sets the file's modification time a given number of seconds into the past,
    // so that a rewrite is seen to change it however fast the test runs.
    void Age(const char* name, int64_t seconds) {
        CQelString path(m_Home.File(name).c_str());
        int32_t micro = 0;
        int64_t t = CQelFile::GetFileTime(path, &micro);
        CQelFile::SetFileTimeUnix(path, t - seconds, micro);
    }
};

TEST_F(ListFilesTest, HostsAndUrlsMatch) {
    WriteFile("hosts.txt", "B.C\r\n\r\n10.1.2.3\r\nlast-without-end");
    WriteFile("urls.txt", "b.c/n/\nx.y/a/b/c\n");
    auto config = Apply(kDocument);
    EXPECT_EQ(CLogLines::Count("Loading list hosts.txt..."), 1);
    EXPECT_EQ(CLogLines::Count("XVRKFile2Error"), 1); // missing.txt
    struct Case {
        const char* list;
        const char* host;
        const char* url;
        uint32_t ip;
        int32_t in;
    } cases[] = {
        {"hosts.txt", "a.b.c", "", 0, 1},
        {"hosts.txt", "B.C", "", 0, 1},
        {"hosts.txt", "b.d", "", 0, 0},
        {"hosts.txt", "xb.c", "", 0, 0},
        {"hosts.txt", "last-without-end", "", 0, 0},
        {"hosts.txt", "www.example.org", "", 0x0A010203, 1}, // through the server's address
        {"hosts.txt", "www.example.org", "", 0x0A010204, 0},
        {"urls.txt", "", "http://a.b.c/n/t", 0, 1},
        {"urls.txt", "", "b.c/n", 0, 1},
        {"urls.txt", "", "b.c/nn", 0, 0},
        {"urls.txt", "", "b.c", 0, 0},
        {"urls.txt", "", "HTTPS://X.Y/a/b/c/d", 0, 1}, // any scheme within the first 20 characters
        {"urls.txt", "", "averyveryverylongscheme://x.y/a/b/c", 0, 0},
        {"urls.txt", "", "gopher://x.y/a/b/c", 0, 1},
        {"urls.txt", "", "x.y/a/b", 0, 0},
        {"nosuch.txt", "a.b.c", "a.b.c", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " " + c.host + c.url);
        EXPECT_EQ(config->IsInFileList(c.list, c.host, c.url, c.ip), c.in);
    }
}

// A list is read from the program folder or a folder below it: a name that
// leaves it is refused with a log line and matches nothing.
TEST_F(ListFilesTest, NamesOutsideTheProgramFolderAreRefused) {
    WriteFile("hosts.txt", "a.b\n");
    std::filesystem::create_directories(m_Home.File("blacklists"));
    WriteFile("blacklists/ads.txt", "ads.example\n");
    std::string outside = "zr-list-" + std::to_string(getpid()) + ".txt";
    std::ofstream(m_Home.Path() + "/../" + outside) << "a.b\n";
    auto config = Apply("<Config><HttpCache><Cache Name=\"c\"><UrlList>"
                        "<DomainListFromFile DomainFileName=\"blacklists\\ads.txt\"/>"
                        "<DomainListFromFile DomainFileName=\"../" +
                        outside + "\"/><DomainListFromFile DomainFileName=\"" + m_Home.Path() +
                        "/hosts.txt\"/></UrlList></Cache></HttpCache></Config>");
    EXPECT_EQ(config->IsInFileList("blacklists\\ads.txt", "ads.example", "", 0), 1);
    EXPECT_EQ(config->IsInFileList(("../" + outside).c_str(), "a.b", "", 0), 0);
    EXPECT_EQ(config->IsInFileList((m_Home.Path() + "/hosts.txt").c_str(), "a.b", "", 0), 0);
    EXPECT_EQ(CLogLines::Count("is refused"), 2) << CLogLines::All();
    std::remove((m_Home.Path() + "/../" + outside).c_str());
}

TEST_F(ListFilesTest, ReloadedWhenTheFileChanges) {
    WriteFile("hosts.txt", "one.org\n");
    WriteFile("urls.txt", "u.org/x\n");
    Age("hosts.txt", 100);
    auto config = Apply(kDocument);
    EXPECT_EQ(config->IsInFileList("hosts.txt", "one.org", "", 0), 1);

    // Unchanged files: no message, no reload.
    CLogLines::Start();
    ASSERT_TRUE(config->SetConfig(kDocument.c_str(), nullptr, true));
    EXPECT_EQ(CLogLines::Count("reloading"), 0);
    EXPECT_EQ(CLogLines::Count("Loading list hosts.txt"), 0);

    // Rewritten in place, same size.
    WriteFile("hosts.txt", "two.org\n");
    ASSERT_TRUE(config->SetConfig(kDocument.c_str(), nullptr, true));
    EXPECT_EQ(CLogLines::Count("hosts.txt - is changed, reloading..."), 1);
    EXPECT_EQ(config->IsInFileList("hosts.txt", "one.org", "", 0), 0);
    EXPECT_EQ(config->IsInFileList("hosts.txt", "two.org", "", 0), 1);

    // A new file renamed over the old one.
    WriteFile("urls.new", "v.org/y\n");
    ASSERT_EQ(std::rename(m_Home.File("urls.new").c_str(), m_Home.File("urls.txt").c_str()), 0);
    ASSERT_TRUE(config->SetConfig(kDocument.c_str(), nullptr, true));
    EXPECT_EQ(CLogLines::Count("urls.txt - is changed, reloading..."), 1);
    EXPECT_EQ(config->IsInFileList("urls.txt", "", "v.org/y", 0), 1);
    EXPECT_EQ(config->IsInFileList("urls.txt", "", "u.org/x", 0), 0);

    // A file that went keeps its last contents.
    std::remove(m_Home.File("hosts.txt").c_str());
    ASSERT_TRUE(config->SetConfig(kDocument.c_str(), nullptr, true));
    EXPECT_EQ(config->IsInFileList("hosts.txt", "two.org", "", 0), 1);
}

} // namespace
