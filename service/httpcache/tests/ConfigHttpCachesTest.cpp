// The configuration store's caches through the installed factory: applying a
// document with a "Cache" element makes the cache file in the program
// folder, the cache's list-file rules ask the store's list files, the same
// document again keeps the cache, and one without it lets it go.

#include "service/httpcache/ConfigHttpCaches.h"

#include <filesystem>

#include "service/config/tests/ConfigTestSupport.h"

namespace {

class ConfigHttpCaches : public CConfigTest {};

TEST_F(ConfigHttpCaches, ApplyingACacheElementMakesTheCacheOverTheStoresListFiles) {
    WriteFile("hosts.txt", "listed.org\r\n");
    ZtInstallConfigHttpCaches();
    const char* document = R"(<Config><HttpCache><Cache Name="c1" FileName="cache1.dat" Size="1">
        <UrlList UseCache="true"><DomainListFromFile DomainFileName="hosts.txt"/></UrlList>
        </Cache></HttpCache></Config>)";
    auto config = Apply(document);
    g_pConfig = config.get();
    EXPECT_EQ(std::filesystem::file_size(m_Home.File("cache1.dat")), 1048576u);

    IZtHttpCache* handle = config->GetHttpCache("c1");
    ASSERT_NE(handle, nullptr);
    CHttpDiskCache* cache = static_cast<CZtConfigHttpCache*>(handle)->Cache();
    CQelString file, kind;
    EXPECT_FALSE(cache->MatchUrlList("http://listed.org/a", 0x0A000001, &file, &kind).IsNull());
    EXPECT_EQ(file, CQelString("hosts.txt"));
    EXPECT_EQ(kind, CQelString("domain"));
    EXPECT_TRUE(cache->MatchUrlList("http://other.org/a", 0x0A000001).IsNull());

    // the same document keeps the cache; one without it drops it, while the
    // reference handed out keeps it (and its file) until it is released
    ASSERT_TRUE(config->SetConfig(document, nullptr, false));
    IZtHttpCache* again = config->GetHttpCache("c1");
    EXPECT_EQ(again, handle);
    again->Release();
    ASSERT_TRUE(config->SetConfig("<Config/>", nullptr, true));
    EXPECT_EQ(config->GetHttpCache("c1"), nullptr);
    EXPECT_TRUE(std::filesystem::exists(m_Home.File("cache1.dat")));
    handle->Release();
}

} // namespace
