// A long random run of stores, removals and reloads, checked after every
// step by the independent walker of the file format; and a writer killed
// in the middle of storing.
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

#include "service/httpcache/tests/CacheTestSupport.h"

namespace {

constexpr uint32_t kIp = 0x0A000001;
constexpr int64_t kBaseTime = 1230000000; // versions are Last-Modified seconds after this

// Version v of a URL: its length and bytes follow from the two alone, so
// any object read back can be checked against what its head claims.
int64_t SizeFor(const std::string& url, int v) {
    uint32_t h = CQelString(url.c_str()).Hash() ^ uint32_t(v * 2654435761u);
    switch (h % 4) {
    case 0:
        return h % 200;
    case 1:
        return 1000 + h % 8000;
    case 2:
        return 20000 + h % 60000;
    default:
        return 150000 + h % 250000;
    }
}
CQelString MakeBody(const std::string& url, int v) {
    std::string b(size_t(SizeFor(url, v)), '\0');
    uint32_t x = CQelString(url.c_str()).Hash() + uint32_t(v);
    for (auto& c : b) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    return CQelString(b.data(), int32_t(b.size()));
}
// Made once per version: the checks after every step compare many bodies.
CQelString BodyFor(const std::string& url, int v) {
    static std::map<std::pair<std::string, int>, CQelString> made;
    auto [it, added] = made.try_emplace({url, v});
    if (added)
        it->second = MakeBody(url, v);
    return it->second;
}
std::string LastModified(int v) {
    return QelFormatHttpDate(kBaseTime + v).CStr();
}
CQelString HeadFor(const std::string& url, int v, int64_t rangeStart = -1, int64_t rangeEnd = -1) {
    int64_t size = SizeFor(url, v);
    std::string h = rangeStart < 0 ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 206 Partial Content\r\n";
    h += "Date: " + std::string(QelFormatHttpDate(PlatformTimeNow()).CStr()) +
         "\r\nLast-Modified: " + LastModified(v) + "\r\n";
    if (rangeStart >= 0)
        h += "Content-Range: bytes " + std::to_string(rangeStart) + "-" + std::to_string(rangeEnd) + "/" +
             std::to_string(size) + "\r\nContent-Length: " + std::to_string(rangeEnd - rangeStart + 1) +
             "\r\n";
    else
        h += "Content-Length: " + std::to_string(size) + "\r\n";
    return CQelString((h + "\r\n").c_str());
}

// Every complete object holds exactly the body of the version its head names.
std::string CheckBodies(CHttpDiskCache* c) {
    std::string faults;
    for (auto& row : c->DumpIndex()) {
        if (row.Kind != eBlockComplete)
            continue;
        CQelString head, body;
        std::string url(row.Url.CStr(), size_t(row.Url.Length()));
        if (!c->LookupCachedObject(row.Url, row.Ip, row.Port, row.Kind, &head, &body)) {
            faults += url + " does not read\n";
            continue;
        }
        int64_t t = 0;
        CQelString lm = head.Mid(head.Find("Last-Modified: ") + 15, 29);
        if (!QelParseHttpDate(lm, t)) {
            faults += url + " has no version\n";
            continue;
        }
        if (!(body == BodyFor(url, int(t - kBaseTime))))
            faults += url + " holds another body than its version's\n";
    }
    return faults;
}

// Writes the body of one version from a to b (exclusive) through a handle.
int32_t Put(CHttpDiskCache* c, const std::string& url, const CQelString& head, const CQelString& body,
            int64_t a, int64_t b, int64_t lengthArg = -1, int64_t piece = 65536) {
    int32_t id = c->OpenStoreHandle(url.c_str(), kIp, 80, head, nullptr, lengthArg);
    if (id < 1)
        return id;
    for (int64_t at = a; at < b; at += piece)
        c->Write(id, body.CStr() + at, int32_t(std::min(piece, b - at)));
    c->CloseByHandler(id);
    return id;
}

} // namespace

TEST_F(CacheTest, RandomRunKeepsTheFileWhole) {
    std::mt19937 rng(20261215);
    CacheRef c(Make("2"));
    std::map<std::string, int> version;
    std::vector<int32_t> readers;
    std::map<std::string, int> seen; // what the walks saw: dead blocks, partial objects, completions
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    for (int step = 0; step < 600; ++step) {
        std::string url = "http://w/" + std::to_string(pick(40));
        int& v = version[url];
        if (pick(2) == 0)
            ++v; // a new version of the object
        CQelString body = BodyFor(url, v);
        int64_t n = body.Length();
        uint32_t op = pick(100);
        std::string what;
        if (op < 30) {
            what = "store whole";
            c->CheckResponse(url.c_str(), kIp, 80, HeadFor(url, v), body, eBlockComplete, n, nullptr);
        } else if (op < 40) {
            what = "stream whole with its length";
            Put(c.p, url, HeadFor(url, v), body, 0, n, n);
        } else if (op < 52) {
            what = "stream cut short";
            Put(c.p, url, HeadFor(url, v), body, 0, n ? pick(uint32_t(n)) : 0);
        } else if (op < 66) {
            what = "range";
            if (n > 0) {
                int64_t a = pick(uint32_t(n)), b = a + pick(uint32_t(n - a));
                Put(c.p, url, HeadFor(url, v, a, b), body, a, b + 1);
            }
        } else if (op < 78) {
            what = "remove";
            auto rows = c->DumpIndex();
            if (!rows.empty()) {
                auto& row = rows[pick(uint32_t(rows.size()))];
                c->RemoveFromHttpCache(row.Url, row.Ip, row.Port, row.Kind);
            }
        } else if (op < 86) {
            what = "reader opened or closed";
            auto rows = c->DumpIndex();
            if (!readers.empty() && pick(2) == 0) {
                c->CloseByHandler(readers.back());
                readers.pop_back();
            } else if (!rows.empty()) {
                auto& row = rows[pick(uint32_t(rows.size()))];
                auto r = std::make_unique<CHttpDiskCache::CCacheHandleData>();
                r->Type = CHttpDiskCache::eHandleReadCache;
                r->BlockOffset = row.Offset;
                r->FilePos = row.Offset;
                readers.push_back(c->RegisterHandle(std::move(r)));
            }
        } else if (op < 94) {
            what = "reload";
            readers.clear();
            c.Reset();
            c.Reset(Make("2"));
        } else {
            what = "prune";
            c->Prune();
        }
        std::string walk = Walk(c.p);
        ASSERT_EQ(walk.substr(0, 2), "OK") << "step " << step << " (" << what << "):\n" << walk;
        ASSERT_EQ(CheckBodies(c.p), "") << "step " << step << " (" << what << ")";
        int blocks = 0, free = 0, live = 0, dead = 0;
        std::sscanf(walk.c_str(), "OK %d %d %d %d", &blocks, &free, &live, &dead);
        seen["dead"] += dead > 0;
        seen["free > 1"] += free > 1;
        for (auto& row : c->DumpIndex())
            seen["kind " + std::to_string(row.Kind)] += 1;
    }
    // The run met every kind of block, not only the easy ones.
    for (const char* k : {"dead", "free > 1", "kind 1", "kind 206", "kind 207"})
        EXPECT_GT(seen[k], 0) << k;
    EXPECT_EQ(ErrorLog(), "");
}

TEST_F(CacheTest, KilledWriterLeavesALoadableOrReplacedFile) {
    const std::string logLine = "CHttpDiskCache::LoadAll() - error loading cache " + Path() + "\r\n";
    size_t complete = 0, unfinished = 0;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        // In even rounds the writer waits in the middle of each streamed
        // store until it is told to go on, so that the kill finds it there
        // however slow the machine: the store is caught unfinished.
        const bool caught = round % 2 == 0;
        int progress[2], goOn[2];
        ASSERT_EQ(pipe(progress), 0);
        ASSERT_EQ(pipe(goOn), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Stores until it is killed; says 'c' after each store and 'm'
            // in the middle of a streamed one.
            close(progress[0]);
            close(goOn[1]);
            CHttpDiskCache* c = Make("2");
            std::mt19937 rng{uint32_t(round)};
            for (;;) {
                std::string url = "http://k/" + std::to_string(rng() % 50);
                int v = int(rng() % 5);
                CQelString body = BodyFor(url, v);
                int64_t n = body.Length();
                uint32_t how = rng() % 3;
                if (how == 0) {
                    c->CheckResponse(url.c_str(), kIp, 80, HeadFor(url, v), body, eBlockComplete, n, nullptr);
                } else {
                    int32_t id =
                        c->OpenStoreHandle(url.c_str(), kIp, 80, HeadFor(url, v), nullptr, how == 1 ? n : -1);
                    for (int64_t at = 0; id > 0 && at < n; at += 4096) {
                        c->Write(id, body.CStr() + at, int32_t(std::min<int64_t>(4096, n - at)));
                        if (at == 4096) {
                            char go;
                            if (write(progress[1], "m", 1) != 1 || (caught && read(goOn[0], &go, 1) != 1))
                                _exit(1);
                        }
                    }
                    if (id > 0)
                        c->CloseByHandler(id);
                }
                if (write(progress[1], "c", 1) != 1)
                    _exit(1);
            }
        }
        close(progress[1]);
        close(goOn[0]);
        // Kill it after a few stores: in the middle of a streamed store in
        // even rounds, at an unknown point of whatever it does in odd ones.
        int stores = 0;
        char mark;
        while (read(progress[0], &mark, 1) == 1) {
            if (mark == 'c')
                ++stores;
            if (stores > 2 + round * 3 && (mark == 'm' || !caught))
                break;
            if (mark == 'm' && caught && write(goOn[1], "g", 1) != 1)
                break;
        }
        if (round % 2 == 1)
            usleep(useconds_t(100 + round * 700));
        kill(child, SIGKILL);
        close(progress[0]);
        close(goOn[1]);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));

        std::filesystem::remove_all(m_Home.File("Logs"));
        CacheRef c(Make("2"));
        std::string log = ErrorLog();
        EXPECT_TRUE(log.empty() || log == logLine) << log;
        std::string walk = Walk(c.p);
        EXPECT_EQ(walk.substr(0, 2), "OK") << walk;
        EXPECT_EQ(CheckBodies(c.p), "");
        for (auto& row : c->DumpIndex())
            (row.Kind == eBlockComplete ? complete : unfinished) += 1;
    }
    // The writer got far, and was caught in the middle of storing.
    EXPECT_GT(complete, 0u);
    EXPECT_GT(unfinished, 0u) << complete;
}

TEST_F(CacheTest, WalkerSeesFaults) {
    CacheRef c(Make("1"));
    ASSERT_TRUE(StoreWhole(c.p, "http://f/1", Body(1000)));
    ASSERT_TRUE(StoreWhole(c.p, "http://f/2", Body(1000)));
    std::vector<CHttpDiskCache::CIndexRow> rows = c->DumpIndex();
    ASSERT_EQ(rows.size(), 2u);
    auto line = [](const CHttpDiskCache::CIndexRow& r, int64_t size) {
        return std::to_string(r.Offset) + " " + std::to_string(size) + " " + std::to_string(r.Kind) + " " +
               ToHex(std::string(r.Url.CStr(), size_t(r.Url.Length()))) + " " + std::to_string(r.Ip) + " " +
               std::to_string(r.Port);
    };
    std::string file = c->GetFileName().CStr();
    EXPECT_EQ(CWalker::Get().Check(file, {line(rows[0], rows[0].BlockSize)}, false),
              "ERROR live block at " + std::to_string(rows[1].Offset) + " is not in the index\n");
    EXPECT_NE(
        CWalker::Get()
            .Check(file, {line(rows[0], rows[0].BlockSize + 8), line(rows[1], rows[1].BlockSize)}, false)
            .find("ERROR index entry"),
        std::string::npos);
    int64_t wrong = 12345;
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(rows[0].Offset + rows[0].BlockSize - 8);
    f.write(reinterpret_cast<const char*>(&wrong), 8);
    f.close();
    EXPECT_NE(Walk(c.p).find("trailer 12345"), std::string::npos);
}

// Every store, completion and removal is cut off after each of its writes
// in turn, as a crash would cut it; the file must then load (or be
// replaced with the line in the error log) and serve nothing partial.
TEST_F(CacheTest, CrashAfterAnyWriteServesNothingPartial) {
    auto versionOf = [](const std::string& url, int64_t low, int64_t high) {
        int v = 0;
        while (SizeFor(url, v) < low || SizeFor(url, v) > high)
            ++v;
        return v;
    };
    const int vp = versionOf("http://c/p", 20000, 80000);
    const int64_t np = SizeFor("http://c/p", vp);
    auto whole = [](CHttpDiskCache* c, const std::string& url, int v) {
        c->CheckResponse(url.c_str(), kIp, 80, HeadFor(url, v), BodyFor(url, v), eBlockComplete,
                         SizeFor(url, v), nullptr);
    };
    {
        CacheRef c(Make("1"));
        whole(c.p, "http://c/1", versionOf("http://c/1", 150000, 400000));
        whole(c.p, "http://c/2", versionOf("http://c/2", 20000, 80000));
        whole(c.p, "http://c/3", versionOf("http://c/3", 1000, 9000));
        Put(c.p, "http://c/p", HeadFor("http://c/p", vp), BodyFor("http://c/p", vp), 0, np / 2);
        ASSERT_TRUE(c->FindObject("http://c/p", kIp, 80, eBlockPartial));
    }
    std::filesystem::copy_file(Path(), Path("base.dat"));

    struct Op {
        const char* name;
        std::function<void(CHttpDiskCache*)> run;
    } ops[] = {
        {"store into free space",
         [&](CHttpDiskCache* c) { whole(c, "http://c/new", versionOf("http://c/new", 1000, 9000)); }},
        {"replace",
         [&](CHttpDiskCache* c) { whole(c, "http://c/2", versionOf("http://c/2", 20000, 80000) + 1); }},
        {"store with eviction",
         [&](CHttpDiskCache* c) { whole(c, "http://c/huge", versionOf("http://c/huge", 300000, 400000)); }},
        {"stream with its length",
         [&](CHttpDiskCache* c) {
             int v = versionOf("http://c/s", 20000, 80000);
             Put(c, "http://c/s", HeadFor("http://c/s", v), BodyFor("http://c/s", v), 0,
                 SizeFor("http://c/s", v), SizeFor("http://c/s", v));
         }},
        {"stream cut short",
         [&](CHttpDiskCache* c) {
             int v = versionOf("http://c/q", 20000, 80000);
             Put(c, "http://c/q", HeadFor("http://c/q", v), BodyFor("http://c/q", v), 0, 10000);
         }},
        {"range completing",
         [&](CHttpDiskCache* c) {
             Put(c, "http://c/p", HeadFor("http://c/p", vp, np / 2, np - 1), BodyFor("http://c/p", vp),
                 np / 2, np);
         }},
        {"remove", [&](CHttpDiskCache* c) { c->RemoveFromHttpCache("http://c/2", kIp, 80, eBlockComplete); }},
    };
    const std::string logLine = "CHttpDiskCache::LoadAll() - error loading cache " + Path() + "\r\n";
    for (auto& op : ops) {
        SCOPED_TRACE(op.name);
        int64_t writes = -1;
        for (int64_t k = 0; writes < 0 || k <= writes; ++k) {
            SCOPED_TRACE(k);
            std::filesystem::copy_file(Path("base.dat"), Path(),
                                       std::filesystem::copy_options::overwrite_existing);
            std::filesystem::remove_all(m_Home.File("Logs"));
            {
                CacheRef c(Make("1"));
                CHttpCacheFile::SimulateCrashAfterWrites(writes < 0 ? -1 : k);
                op.run(c.p);
                if (writes < 0)
                    writes = CHttpCacheFile::WritesDone();
                c.Reset(); // its last writes are lost as well
                CHttpCacheFile::SimulateCrashAfterWrites(-1);
            }
            CacheRef c(Make("1"));
            std::string log = ErrorLog();
            ASSERT_TRUE(log.empty() || log == logLine) << log;
            std::string walk = Walk(c.p);
            ASSERT_EQ(walk.substr(0, 2), "OK") << walk;
            ASSERT_EQ(CheckBodies(c.p), "");
        }
    }
}
