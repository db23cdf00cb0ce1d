// The cache file, the block heap and the cache's lifecycle, on real files in
// a scratch program folder.
#include <cstring>
#include <fstream>
#include <random>

#include "service/httpcache/tests/CacheTestSupport.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string all(size_t(std::max<std::streamoff>(in.tellg(), 0)), '\0');
    in.seekg(0);
    in.read(all.data(), std::streamsize(all.size()));
    return all;
}
void WriteAt(const std::string& path, int64_t offset, const void* data, size_t n) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    f.write(static_cast<const char*>(data), std::streamsize(n));
}
int64_t I64(const std::string& s, size_t at) {
    int64_t v;
    std::memcpy(&v, s.data() + at, 8);
    return v;
}

} // namespace

TEST_F(CacheTest, NewFileIsOneFreeBlock) {
    CacheRef c(Make("1"));
    std::string f = ReadAll(Path());
    ASSERT_EQ(f.size(), 1048576u);
    EXPECT_EQ(I64(f, 0), 1048576);
    uint32_t hs;
    std::memcpy(&hs, f.data() + 8, 4);
    EXPECT_EQ(hs, 100u);
    EXPECT_EQ(f.substr(12, 88), std::string(88, '\0'));
    EXPECT_EQ(I64(f, f.size() - 8), 1048576);
    EXPECT_EQ(c->FreeBlockCount(), 1u);
}

TEST_F(CacheTest, SizeAttribute) {
    struct {
        const char* size;
        int64_t bytes;
    } cases[] = {{"20", 20971520},
                 {"-5", 104857600},
                 {"x1", 104857600},
                 {"", 104857600},
                 {"99999999999999", 104857600}};
    for (auto& k : cases) {
        SCOPED_TRACE(k.size);
        CQelXmlElement e = Element(k.size);
        EXPECT_EQ(HttpCacheFileSettings::FromElement(e).m_FileSize, k.bytes);
    }
    CacheRef c(Make("20"));
    EXPECT_EQ(ReadAll(Path()).size(), 20971520u);
}

TEST_F(CacheTest, StoreSplitsAndLooksUp) {
    CacheRef c(Make("1"));
    ASSERT_TRUE(StoreWhole(c.p, "http://a/1", Body(1000)));
    EXPECT_TRUE(Stored(c.p, "http://a/1") == Body(1000));
    EXPECT_EQ(Stored(c.p, "http://A/1"), CQelString("<none>")) << "URLs differ by case";
    auto rows = c->DumpIndex();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Offset, 0);
    EXPECT_EQ(c->FreeBlockCount(), 1u);
    EXPECT_EQ(Walk(c.p).substr(0, 9), "OK 2 1 1 ");
    HttpCacheStatistics s;
    c->GetStatistics(s);
    EXPECT_EQ(s.nFiles, 1);
    EXPECT_EQ(s.CompletedFiles, 1);
    EXPECT_EQ(s.UsedSize, rows[0].BlockSize);
}

TEST_F(CacheTest, FreeBlockGivenWholeWhenRemainderTooSmall) {
    CacheRef c(Make("1"));
    // Two objects, the first then removed: its block is a free hole of
    // known size between the second object and the start.
    ASSERT_TRUE(StoreWhole(c.p, "http://a/1", Body(2000)));
    ASSERT_TRUE(StoreWhole(c.p, "http://a/2", Body(100)));
    int64_t hole = c->DumpIndex()[0].Offset == 0 ? c->DumpIndex()[0].BlockSize : c->DumpIndex()[1].BlockSize;
    ASSERT_TRUE(c->RemoveFromHttpCache("http://a/1", 0x0A000001, 80, eBlockComplete) ||
                c->FindObject("http://a/1", 0x0A000001, 80, eBlockComplete) == nullptr);
    // An object 50 bytes smaller takes the whole hole: 50 < 108.
    ASSERT_TRUE(StoreWhole(c.p, "http://a/3", Body(1950)));
    const CHttpDiskCache::CListOrderItem* item = c->FindObject("http://a/3", 0x0A000001, 80, eBlockComplete);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Offset, 0);
    EXPECT_EQ(item->BlockSize, hole);
    EXPECT_EQ(Walk(c.p).substr(0, 2), "OK");
}

TEST_F(CacheTest, FreeingMergesBothNeighbours) {
    CacheRef c(Make("1"));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(StoreWhole(c.p, "http://a/" + std::to_string(i), Body(500)));
    c->RemoveFromHttpCache("http://a/0", 0x0A000001, 80, eBlockComplete);
    c->RemoveFromHttpCache("http://a/2", 0x0A000001, 80, eBlockComplete);
    EXPECT_EQ(c->FreeBlockCount(), 3u); // 0, 2 and the tail
    c->RemoveFromHttpCache("http://a/1", 0x0A000001, 80, eBlockComplete);
    EXPECT_EQ(c->FreeBlockCount(), 2u); // 0-2 merged, the tail
    c->RemoveFromHttpCache("http://a/3", 0x0A000001, 80, eBlockComplete);
    EXPECT_EQ(c->FreeBlockCount(), 1u);
    EXPECT_EQ(Walk(c.p), "OK 1 1 0 0\n");
}

TEST_F(CacheTest, BestFitPrefersTheLaterFreedOfEqualSize) {
    CacheRef c(Make("1"));
    // a b c d e: free b and d (equal size), a new object of their size goes into d.
    for (const char* u : {"a", "b", "c", "d", "e"})
        ASSERT_TRUE(StoreWhole(c.p, std::string("http://h/") + u, Body(700)));
    int64_t offsetD = c->FindObject("http://h/d", 0x0A000001, 80, 1)->Offset;
    c->RemoveFromHttpCache("http://h/b", 0x0A000001, 80, 1);
    c->RemoveFromHttpCache("http://h/d", 0x0A000001, 80, 1);
    ASSERT_TRUE(StoreWhole(c.p, "http://h/x", Body(700)));
    EXPECT_EQ(c->FindObject("http://h/x", 0x0A000001, 80, 1)->Offset, offsetD);
}

TEST_F(CacheTest, EvictsOldestUntilItFits) {
    CacheRef c(Make("1"));
    int stored = 0;
    for (; stored < 30; ++stored)
        ASSERT_TRUE(StoreWhole(c.p, "http://e/" + std::to_string(stored), Body(100000)));
    // 30 objects of 100 kB do not fit 1 MB: the oldest went first.
    EXPECT_EQ(Stored(c.p, "http://e/0"), CQelString("<none>"));
    EXPECT_TRUE(Stored(c.p, "http://e/29") == Body(100000));
    int kept = 0;
    for (int i = 0; i < 30; ++i)
        kept += c->FindObject(("http://e/" + std::to_string(i)).c_str(), 0x0A000001, 80, 1) != nullptr;
    EXPECT_GE(kept, 9);
    for (int i = 30 - kept; i < 30; ++i)
        EXPECT_NE(c->FindObject(("http://e/" + std::to_string(i)).c_str(), 0x0A000001, 80, 1), nullptr) << i;
    EXPECT_EQ(Walk(c.p).substr(0, 2), "OK");
    // Larger than the file: every object goes, then room still lacks.
    int32_t reason = 0;
    EXPECT_FALSE(StoreWhole(c.p, "http://e/big", Body(1100000), &reason));
    EXPECT_EQ(reason, 21);
    EXPECT_TRUE(c->DumpIndex().empty());
    EXPECT_EQ(Walk(c.p), "OK 1 1 0 0\n");
}

TEST_F(CacheTest, RestartKeepsObjectsAndOrder) {
    {
        CacheRef c(Make("1"));
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(StoreWhole(c.p, "http://r/" + std::to_string(i), Body(100000 + i)));
        c->RemoveFromHttpCache("http://r/2", 0x0A000001, 80, 1);
    }
    CacheRef c(Make("1"));
    EXPECT_EQ(ErrorLog(), "");
    for (int i : {0, 1, 3, 4})
        EXPECT_TRUE(Stored(c.p, "http://r/" + std::to_string(i)) == Body(100000 + i)) << i;
    EXPECT_EQ(Walk(c.p).substr(0, 2), "OK");
    // The storing order survives: the file's order numbers are 0..3 oldest
    // first, and eviction takes r/0 first.
    std::string f = ReadAll(Path());
    std::vector<std::pair<int32_t, std::string>> orders;
    for (auto& row : c->DumpIndex()) {
        int32_t order;
        std::memcpy(&order, f.data() + row.Offset + 24, 4);
        orders.emplace_back(order, row.Url.CStr());
    }
    std::sort(orders.begin(), orders.end());
    ASSERT_EQ(orders.size(), 4u);
    EXPECT_EQ(orders[0], std::make_pair(0, std::string("http://r/0")));
    EXPECT_EQ(orders[3], std::make_pair(3, std::string("http://r/4")));
    ASSERT_TRUE(StoreWhole(c.p, "http://r/big", Body(700000)));
    EXPECT_EQ(Stored(c.p, "http://r/0"), CQelString("<none>"));
}

TEST_F(CacheTest, DamagedFilesAreReportedAndReplaced) {
    struct Case {
        const char* name;
        void (*damage)(const std::string& path, int64_t second);
    } cases[] = {
        {"corrupted header",
         [](const std::string& p, int64_t second) {
             uint32_t bad = 7;
             WriteAt(p, second + 8, &bad, 4);
         }},
        {"size past the end",
         [](const std::string& p, int64_t second) {
             int64_t huge = 1 << 30;
             WriteAt(p, second, &huge, 8);
         }},
        {"truncated", [](const std::string& p, int64_t) { std::filesystem::resize_file(p, 600000); }},
        {"URL too long",
         [](const std::string& p, int64_t second) {
             uint32_t len = 20480;
             WriteAt(p, second + 28, &len, 4);
         }},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::filesystem::remove(Path());
        std::filesystem::remove_all(m_Home.File("Logs"));
        int64_t second;
        {
            CacheRef c(Make("1"));
            ASSERT_TRUE(StoreWhole(c.p, "http://d/1", Body(300000)));
            ASSERT_TRUE(StoreWhole(c.p, "http://d/2", Body(300000)));
            second = c->FindObject("http://d/2", 0x0A000001, 80, 1)->Offset;
        }
        k.damage(Path(), second);
        CacheRef c(Make("1"));
        EXPECT_EQ(ErrorLog(), "CHttpDiskCache::LoadAll() - error loading cache " + Path() + "\r\n");
        EXPECT_EQ(Stored(c.p, "http://d/1"), CQelString("<none>"));
        EXPECT_EQ(Stored(c.p, "http://d/2"), CQelString("<none>"));
        EXPECT_EQ(ReadAll(Path()).size(), 1048576u);
        EXPECT_EQ(Walk(c.p), "OK 1 1 0 0\n");
    }
}

TEST_F(CacheTest, OtherSizeIsReplacedWithoutReport) {
    {
        CacheRef c(Make("1"));
        ASSERT_TRUE(StoreWhole(c.p, "http://s/1", Body(100)));
    }
    CacheRef c(Make("2"));
    EXPECT_EQ(ErrorLog(), "");
    EXPECT_EQ(ReadAll(Path()).size(), 2097152u);
    EXPECT_EQ(Stored(c.p, "http://s/1"), CQelString("<none>"));
}

TEST_F(CacheTest, SecondOpenerIsRefused) {
    CacheRef c(Make("1"));
    ASSERT_TRUE(StoreWhole(c.p, "http://l/1", Body(100)));
    try {
        CacheRef second(Make("1"));
        FAIL() << "a second cache opened a file in use";
    } catch (const XVRKError& e) {
        EXPECT_NE(std::strstr(e.GetMsg(), "Cache file in use"), nullptr) << e.GetMsg();
    }
    EXPECT_TRUE(Stored(c.p, "http://l/1") == Body(100)) << "the holder's objects are untouched";
    // Another process is refused as well.
    std::string cmd = "python3 -c \"import fcntl,sys; f=open(sys.argv[1],'r+b'); "
                      "fcntl.flock(f, fcntl.LOCK_EX|fcntl.LOCK_NB)\" " +
                      Path() + " 2>/dev/null";
    EXPECT_NE(std::system(cmd.c_str()), 0);
}

TEST_F(CacheTest, ReconfigurationKeepsOrEmpties) {
    CacheRef c(Make("1"));
    ASSERT_TRUE(StoreWhole(c.p, "http://k/1", Body(100)));
    EXPECT_TRUE(c->SetConfig(Element("1", "cache1.dat", "<UrlList UseCache=\"skip\"/>")));
    EXPECT_TRUE(Stored(c.p, "http://k/1") == Body(100)) << "changing only the rules keeps the objects";
    EXPECT_TRUE(c->SetConfig(Element("1", "cache2.dat")));
    EXPECT_FALSE(std::filesystem::exists(Path("cache1.dat")));
    EXPECT_TRUE(std::filesystem::exists(Path("cache2.dat")));
    EXPECT_EQ(Stored(c.p, "http://k/1"), CQelString("<none>"));
    ASSERT_TRUE(StoreWhole(c.p, "http://k/2", Body(100)));
    EXPECT_TRUE(c->SetConfig(Element("2", "cache2.dat")));
    EXPECT_EQ(Stored(c.p, "http://k/2"), CQelString("<none>"));
    EXPECT_EQ(ReadAll(Path("cache2.dat")).size(), 2097152u);
}

TEST_F(CacheTest, CleanupInvalidatesHandles) {
    CacheRef c(Make("1"));
    ASSERT_TRUE(StoreWhole(c.p, "http://c/1", Body(100)));
    int32_t id = c->OpenStoreHandle("http://c/2", 0x0A000001, 80, Head(1000), nullptr, -1);
    ASSERT_GT(id, 0);
    c->Cleanup();
    EXPECT_FALSE(c->Write(id, "x", 1));
    HttpCacheStatistics s;
    c->GetStatistics(s);
    EXPECT_EQ(s.nFiles, 0);
    EXPECT_FALSE(c->CloseByHandler(id));
    EXPECT_EQ(Walk(c.p), "OK 1 1 0 0\n");
}

TEST_F(CacheTest, ZeroFillFallbackIsLogged) {
    std::vector<std::string> lines;
    QelSetLogSink([](CProtocolListData*, const CQelString& line) {
        g_LoggedLines().push_back(line.CStr());
        return 0;
    });
    CHttpCacheFile::ForceZeroWrites(true);
    {
        CacheRef c(Make("3"));
        EXPECT_EQ(ReadAll(Path()).size(), 3145728u);
        EXPECT_EQ(Walk(c.p), "OK 1 1 0 0\n");
    }
    CHttpCacheFile::ForceZeroWrites(false);
    QelSetLogSink(nullptr);
    bool said = false;
    for (auto& l : g_LoggedLines())
        said |= l.find("cannot reserve space") != std::string::npos;
    EXPECT_TRUE(said);
}

TEST(CacheBase, StoresNothing) {
    CQelXmlDocument doc;
    ASSERT_TRUE(doc.Parse("<Cache/>"));
    CHttpDiskCacheBase* base = new CHttpDiskCacheBase(doc.GetRootElement());
    int32_t reason = 5;
    EXPECT_EQ(base->OpenStoreHandle("http://x/", 1, 80, "HTTP/1.1 200 OK\r\n\r\n", &reason, -1), -1);
    EXPECT_EQ(reason, 0);
    EXPECT_FALSE(base->CheckResponse("u", 1, 80, "h", "b", 1, 1, nullptr));
    EXPECT_EQ(base->Read(1, nullptr, 0), -1);
    EXPECT_TRUE(base->IsEof(1));
    EXPECT_EQ(base->GetTempName(), "tmp.tmp");
    EXPECT_EQ(base->GetMaxObjectSize(), 0);
    base->Release();
}

TEST_F(CacheTest, FileThatCannotBeMadeLeavesNoCache) {
    std::filesystem::create_directory(Path("folder.dat"));
    try {
        CacheRef c(Make("1", "folder.dat"));
        FAIL() << "a cache without a file was made";
    } catch (const XVRKError&) {
    }
    // Reconfigured onto such a path the cache stays, closed, and the next
    // reconfiguration tries again.
    CacheRef c(Make("1"));
    EXPECT_FALSE(c->SetConfig(Element("1", "folder.dat")));
    EXPECT_FALSE(c->IsFileOpen());
    int32_t reason = 0;
    EXPECT_FALSE(StoreWhole(c.p, "http://x/", Body(10), &reason));
    EXPECT_EQ(c->OpenStoreHandle("http://x/", 0x0A000001, 80, Head(10), &reason, -1), -1);
    EXPECT_TRUE(c->SetConfig(Element("1", "cache3.dat")));
    EXPECT_TRUE(StoreWhole(c.p, "http://x/", Body(10)));
}

// The cache creates, cuts and deletes its file: a configured name outside
// the program folder, or one of the program's own files, is refused, and
// nothing is made, cut or deleted for it.
TEST_F(CacheTest, NamesOutsideTheProgramFolderOrOfItsOwnFilesAreRefused) {
    std::string outside = "zr-victim-" + std::to_string(getpid()) + ".bin";
    std::string victim = m_Home.Path() + "/../" + outside;
    std::ofstream(victim) << "keep";
    std::ofstream(Path("ZT.xml")) << "<Config/>";
    for (std::string name : {"../" + outside, std::string("ZT.xml"), victim, std::string("sub/cache.dat")}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(CacheRef(Make("1", name)), XVRKError);
    }
    CacheRef c(Make("1"));
    ASSERT_TRUE(StoreWhole(c.p, "http://k/1", Body(100)));
    EXPECT_FALSE(c->SetConfig(Element("1", "ZT.xml")));
    EXPECT_FALSE(c->SetConfig(Element("1", "../" + outside)));
    EXPECT_EQ(ReadAll(victim), "keep");
    EXPECT_EQ(ReadAll(Path("ZT.xml")), "<Config/>");
    EXPECT_FALSE(std::filesystem::exists(Path("sub")));
    EXPECT_TRUE(std::filesystem::exists(Path("cache1.dat")))
        << "the file in use is not deleted for a refused name";
    std::remove(victim.c_str());
}

TEST_F(CacheTest, StatisticsFollowTheKinds) {
    CacheRef c(Make("1"));
    ASSERT_TRUE(StoreWhole(c.p, "http://s/1", Body(100)));
    ASSERT_GT(Stream(c.p, "http://s/2", Head(1000), Body(1000), 10), 0); // partial and its list
    int32_t id = c->OpenStoreHandle("http://s/3", 0x0A000001, 80, Head(50), nullptr, 50); // in transfer
    ASSERT_GT(id, 0);
    HttpCacheStatistics s;
    c->GetStatistics(s);
    EXPECT_EQ(s.FileSize, 1048576);
    EXPECT_EQ(s.nFiles, 4);
    EXPECT_EQ(s.CompletedFiles, 1);
    EXPECT_EQ(s.InCompletedFiles, 2);
    EXPECT_EQ(s.nSegmentsListsFiles, 1);
    int64_t used = 0;
    for (auto& row : c->DumpIndex())
        used += row.BlockSize;
    EXPECT_EQ(s.UsedSize, used);
    EXPECT_EQ(s.CompletedSize + s.InCompletedSize + s.SegmentsListsSize, used);
    c->CloseByHandler(id);
    c.Reset();
    c.Reset(Make("1"));
    HttpCacheStatistics again;
    c->GetStatistics(again);
    EXPECT_EQ(again.nFiles, 3) << "the object cut short in transfer is gone";
}

namespace {

class CFakeListFiles : public IZtCacheListFiles {
public:
    int32_t IsInListFile(const CQelString& fileName, const CQelString& host, const CQelString& url,
                         uint32_t) override {
        m_Asked = std::string(fileName.CStr()) + " " + host.CStr() + " " + url.CStr();
        return fileName == "hosts.txt" && host == "listed.example";
    }
    std::string m_Asked;
};

} // namespace

TEST_F(CacheTest, UrlListSelection) {
    const std::string rules = "<UrlList UseCache=\"first\"/>"
                              "<UrlList UseCache=\"url\"><Url Mask=\"http://a.example/путь/*\"/></UrlList>"
                              "<UrlList UseCache=\"domain\"><Domain DomainMask=\"b.example\"/></UrlList>"
                              "<UrlList UseCache=\"file\"><DomainListFromFile DomainFileName=\"hosts.txt\"/>"
                              "</UrlList>";
    CacheRef c(Make("1", "cache1.dat", rules));
    CFakeListFiles lists;
    c->SetListFiles(&lists);
    struct {
        const char* url;
        const char* list; // the UseCache word of the list that applies, "" for none
    } cases[] = {
        {"HTTP://A.EXAMPLE/%D0%BF%D1%83%D1%82%D1%8C/x", "url"}, // decoded and lower-cased
        {"http://b.example/x", "domain"},
        {"http://B.Example/x", "domain"},
        {"http://b.example:8080/x", ""}, // the port is part of the host text
        {"/b.example/x", "domain"},
        {"http://listed.example/y", "file"},
        {"http://c.example/", ""},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.url);
        CQelString file, kind;
        CQelXmlElement list = c->MatchUrlList(k.url, 1, &file, &kind);
        EXPECT_EQ(list.IsNull() ? std::string() : std::string(list.GetAttribute("UseCache").CStr()), k.list);
    }
    CQelString file, kind;
    c->MatchUrlList("http://listed.example/y", 1, &file, &kind);
    EXPECT_EQ(file, "hosts.txt");
    EXPECT_EQ(kind, "domain");
    // UseCache must be exactly "true" to store.
    CacheRef d(Make("1", "cache2.dat", "<UrlList UseCache=\"True\"><Url Mask=\"*\"/></UrlList>"));
    int32_t reason = 7;
    EXPECT_EQ(d->OpenStoreHandle("http://x/", 1, 80, Head(1), &reason, -1), -1);
    EXPECT_EQ(reason, 0);
}

TEST_F(CacheTest, TwoBlocksOfOneKeyKeepTheNewer) {
    int64_t first, second;
    {
        CacheRef c(Make("1"));
        ASSERT_TRUE(StoreWhole(c.p, "http://d/1", Body(300, 'a')));
        ASSERT_TRUE(StoreWhole(c.p, "http://d/2", Body(300, 'b')));
        first = c->FindObject("http://d/1", 0x0A000001, 80, 1)->Offset;
        second = c->FindObject("http://d/2", 0x0A000001, 80, 1)->Offset;
    }
    // Damage that keeps the newer block's header consistent: it now names
    // the older one's URL, with the checksum to match.
    WriteAt(Path(), second + 100 + 9, "1", 1);
    std::string f = ReadAll(Path());
    uint32_t sum = CacheHeaderChecksum(reinterpret_cast<const uint8_t*>(f.data() + second), "http://d/1",
                                       0x0A000001, 80);
    WriteAt(Path(), second + 60, &sum, 4);
    CacheRef c(Make("1"));
    EXPECT_EQ(ErrorLog(), "");
    const CHttpDiskCache::CListOrderItem* kept = c->FindObject("http://d/1", 0x0A000001, 80, 1);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->Offset, second);
    EXPECT_TRUE(Stored(c.p, "http://d/1") == Body(300, 'b'));
    EXPECT_EQ(c->DumpIndex().size(), 1u);
    EXPECT_EQ(Walk(c.p), "OK 3 2 1 0\n") << "the older block is free";
    EXPECT_LT(first, second);
}

TEST_F(CacheTest, AnyDamagedObjectHeaderIsFound) {
    std::vector<std::pair<int64_t, int64_t>> objects; // offset, end of its key
    {
        CacheRef c(Make("1"));
        for (int i = 0; i < 6; ++i)
            ASSERT_TRUE(StoreWhole(c.p, "http://z/" + std::to_string(i), Body(20000 + i)));
        c->RemoveFromHttpCache("http://z/2", 0x0A000001, 80, 1);
        for (auto& row : c->DumpIndex())
            objects.emplace_back(row.Offset, row.Offset + 100 + row.Url.Length() + 6);
    }
    std::filesystem::copy_file(Path(), Path("base.dat"));
    std::mt19937 rng(99);
    for (int round = 0; round < 60; ++round) {
        auto [start, end] = objects[rng() % objects.size()];
        int64_t at = start + int64_t(rng() % uint32_t(end - start));
        SCOPED_TRACE(at - start);
        std::filesystem::copy_file(Path("base.dat"), Path(),
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove_all(m_Home.File("Logs"));
        std::string f = ReadAll(Path());
        char flipped = char(f[size_t(at)] ^ char(1 + rng() % 255));
        WriteAt(Path(), at, &flipped, 1);
        CacheRef c(Make("1"));
        EXPECT_EQ(ErrorLog(), "CHttpDiskCache::LoadAll() - error loading cache " + Path() + "\r\n");
        EXPECT_EQ(Walk(c.p), "OK 1 1 0 0\n");
    }
}
