// The response decision, storing through handles, closing and removal.
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "service/httpcache/CacheDecisionReason.h"
#include "service/httpcache/tests/CacheTestSupport.h"

namespace {

constexpr uint32_t kIp = 0x0A000001;

std::string Date(int64_t t) {
    return QelFormatHttpDate(t).CStr();
}

// A head with exactly the given header lines.
CQelString RawHead(const std::string& status, const std::string& lines) {
    return CQelString((status + "\r\n" + lines + "\r\n").c_str());
}

bool Has(CHttpDiskCache* c, const std::string& url, int32_t kind = eBlockComplete, uint32_t ip = kIp) {
    return c->FindObject(url.c_str(), ip, 80, kind) != nullptr;
}

struct Segment {
    int64_t start, end;
    bool operator==(const Segment&) const = default;
};
std::vector<Segment> Segments(CHttpDiskCache* c, const std::string& url) {
    CQelString head, body;
    std::vector<Segment> out;
    if (!c->LookupCachedObject(url.c_str(), kIp, 80, eBlockSegmentsList, &head, &body))
        return out;
    for (int32_t at = 0; at + 16 <= body.Length(); at += 16) {
        Segment s;
        std::memcpy(&s.start, body.CStr() + at, 8);
        std::memcpy(&s.end, body.CStr() + at + 8, 8);
        out.push_back(s);
    }
    return out;
}

} // namespace

TEST_F(CacheTest, ResponseDecisionTable) {
    const int64_t now = PlatformTimeNow();
    const std::string dt = "Date: " + Date(now) + "\r\n";
    const std::string lm = "Last-Modified: " + Date(now - 86400) + "\r\n";
    struct Case {
        const char* name;
        std::string status;
        std::string lines;
        bool stored;
        int32_t reason;
    } cases[] = {
        {"plain", "HTTP/1.1 200 OK", dt + lm, true, 0},
        {"version 1.0", "HTTP/1.0 200 OK", dt + lm, false, eReasonVersion},
        {"lower-case version", "http/1.1 200 OK", dt + lm, true, 0},
        {"status 404", "HTTP/1.1 404 Not Found", dt + lm, false, eReasonStatus},
        {"modified 60 s before the date", "HTTP/1.1 200 OK", dt + "Last-Modified: " + Date(now - 60) + "\r\n",
         false, eReasonLastModifiedRecent},
        {"modified 61 s before the date", "HTTP/1.1 200 OK", dt + "Last-Modified: " + Date(now - 61) + "\r\n",
         true, 0},
        {"no-cache anywhere", "HTTP/1.1 200 OK", dt + lm + "Cache-Control: max-age=5, no-cache\r\n", false,
         eReasonNoCache},
        {"Pragma no-cache", "HTTP/1.1 200 OK", dt + lm + "Pragma: No-Cache\r\n", false, eReasonPragmaNoCache},
        {"Pragma not exactly no-cache", "HTTP/1.1 200 OK", dt + lm + "Pragma: no-cache, private\r\n", true,
         0},
        {"private", "HTTP/1.1 200 OK", dt + lm + "Cache-Control: private\r\n", false, eReasonPrivate},
        {"no-store", "HTTP/1.1 200 OK", dt + lm + "Cache-Control: public, no-store\r\n", false,
         eReasonNoStore},
        {"Vary by coding", "HTTP/1.1 200 OK", dt + lm + "Vary: Accept-Encoding\r\n", true, 0},
        {"Vary by agent", "HTTP/1.1 200 OK", dt + lm + "Vary: Accept-Encoding, User-Agent\r\n", false,
         eReasonVary},
        {"Vary star", "HTTP/1.1 200 OK", dt + lm + "Vary: *\r\n", false, eReasonVary},
        // every line of a list field counts, in any spelling of its name
        {"Vary by language on a second line", "HTTP/1.1 200 OK",
         dt + lm + "Vary: Accept-Encoding\r\nVary: X-Lang\r\n", false, eReasonVary},
        {"Vary by cookie on a second line", "HTTP/1.1 200 OK",
         dt + lm + "Vary: Accept-Encoding\r\nvary:Cookie\r\n", false, eReasonVary},
        {"Vary star on a second line", "HTTP/1.1 200 OK", dt + lm + "Vary: Accept-Encoding\r\nVARY:\t*\r\n",
         false, eReasonVary},
        {"Vary by coding on two lines", "HTTP/1.1 200 OK",
         dt + lm + "Vary: Accept-Encoding\r\nVary: accept-encoding\r\n", true, 0},
        {"private on a second line", "HTTP/1.1 200 OK",
         dt + lm + "Cache-Control: public\r\nCache-Control: private\r\n", false, eReasonPrivate},
        {"no-store on a second line", "HTTP/1.1 200 OK",
         dt + lm + "Cache-Control: max-age=60\r\ncache-control:no-store\r\n", false, eReasonNoStore},
        {"Set-Cookie with a blank before its colon", "HTTP/1.1 200 OK", dt + lm + "Set-Cookie :a=b\r\n",
         false, eReasonSetCookie},
        {"Set-Cookie with public", "HTTP/1.1 200 OK",
         dt + lm + "Cache-Control: public\r\nSet-Cookie: a=b\r\n", false, eReasonSetCookie},
        {"no dates at all", "HTTP/1.1 200 OK", "Content-Type: text/plain\r\n", false, eReasonNoValidator},
        {"only a date", "HTTP/1.1 200 OK", dt, true, 0},
    };
    CacheRef c(Make("1"));
    int n = 0;
    for (auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::string url = "http://t/" + std::to_string(n++);
        int32_t reason = -1;
        EXPECT_EQ(c->CheckResponse(url.c_str(), kIp, 80, RawHead(k.status, k.lines), "body", 1, 4, &reason),
                  k.stored);
        EXPECT_EQ(reason, k.reason);
        EXPECT_EQ(Has(c.p, url), k.stored);
    }
    // The date stands in for a missing Last-Modified; no expiry is known.
    CacheBlockHeader h;
    ASSERT_TRUE(c->ReadBlockHeader(c->FindObject("http://t/23", kIp, 80, 1)->Offset, h));
    EXPECT_EQ(h.ExpiryTime, 0);
    EXPECT_EQ(h.LastModifiedLength, uint32_t(Date(now).size()));
}

TEST_F(CacheTest, ExpiryIsCappedAtAnHour) {
    CacheRef c(Make("1"));
    const int64_t now = PlatformTimeNow();
    struct {
        std::string lines;
        int64_t low, high;
    } cases[] = {
        {"Expires: " + Date(now + 7 * 86400) + "\r\n", now + 3600, now + 3601},
        {"Expires: " + Date(now + 600) + "\r\n", now + 600, now + 600},
        {"Cache-Control: max-age=300\r\nAge: 100\r\n", now + 200, now + 201},
        {"Cache-Control: max-age=300\r\nAge: 400\r\n", 0, 0},
    };
    int n = 0;
    for (auto& k : cases) {
        SCOPED_TRACE(k.lines);
        std::string url = "http://x/" + std::to_string(n++);
        ASSERT_TRUE(c->CheckResponse(url.c_str(), kIp, 80,
                                     RawHead("HTTP/1.1 200 OK", "Date: " + Date(now) + "\r\n" + k.lines), "b",
                                     1, 1, nullptr));
        CacheBlockHeader h;
        ASSERT_TRUE(c->ReadBlockHeader(c->FindObject(url.c_str(), kIp, 80, 1)->Offset, h));
        EXPECT_GE(h.ExpiryTime, k.low);
        EXPECT_LE(h.ExpiryTime, k.high);
    }
}

TEST_F(CacheTest, LongUrlsAreRefusedSoTheFileSurvives) {
    std::string longest(kCacheMaxUrlLength - 1, 'u'), tooLong(kCacheMaxUrlLength, 'u');
    {
        CacheRef c(Make("1"));
        int32_t reason = 0;
        EXPECT_FALSE(StoreWhole(c.p, tooLong, Body(10), &reason));
        EXPECT_EQ(reason, eReasonUrlTooLong);
        EXPECT_EQ(c->OpenStoreHandle(tooLong.c_str(), kIp, 80, Head(10), &reason, -1), -1);
        EXPECT_EQ(reason, eReasonUrlTooLong);
        ASSERT_TRUE(StoreWhole(c.p, longest, Body(10)));
        ASSERT_TRUE(StoreWhole(c.p, "http://short/", Body(10)));
    }
    CacheRef c(Make("1"));
    EXPECT_EQ(ErrorLog(), "");
    EXPECT_TRUE(Has(c.p, longest));
    EXPECT_TRUE(Has(c.p, "http://short/"));
}

TEST_F(CacheTest, ReplacementRemovesTheOlderEvenWhenRefusedForRoom) {
    CacheRef c(Make("1"));
    ASSERT_TRUE(StoreWhole(c.p, "http://k/", Body(100, 'a')));
    ASSERT_TRUE(StoreWhole(c.p, "http://k/", Body(200, 'b')));
    EXPECT_TRUE(Stored(c.p, "http://k/") == Body(200, 'b'));
    EXPECT_EQ(c->DumpIndex().size(), 1u);
    int32_t reason = 0;
    EXPECT_FALSE(StoreWhole(c.p, "http://k/", Body(2000000), &reason));
    EXPECT_EQ(reason, eReasonNoRoom);
    EXPECT_FALSE(Has(c.p, "http://k/"));
}

TEST_F(CacheTest, FullLengthHandleCompletesOrDrops) {
    CacheRef c(Make("1"));
    CQelString body = Body(1000);
    ASSERT_GT(Stream(c.p, "http://f/1", Head(1000), body, 1000, nullptr, 1000), 0);
    EXPECT_TRUE(Stored(c.p, "http://f/1") == body);
    EXPECT_FALSE(Has(c.p, "http://f/1", eBlockInTransfer));
    ASSERT_GT(Stream(c.p, "http://f/2", Head(1000), body, 999, nullptr, 1000), 0);
    EXPECT_TRUE(c->DumpIndex().size() == 1u) << "the object cut short is dropped";
    EXPECT_EQ(Walk(c.p).substr(0, 2), "OK");
}

TEST_F(CacheTest, StoreHandleRefusals) {
    // The last list takes every http URL the first two leave.
    const std::string ordered =
        "<UrlList UseCache=\"skip\"><Url Mask=\"http://skip/*\"/></UrlList>"
        "<UrlList UseCache=\"true\" MaxObjSize=\"0\"><Domain DomainMask=\"zero\"/></UrlList>"
        "<UrlList UseCache=\"true\"><Url Mask=\"http://*\"/></UrlList>";
    CacheRef c(Make("1", "cache1.dat", ordered));
    struct Case {
        const char* name;
        std::string url;
        CQelString head;
        int64_t length;
        int32_t result;
        int32_t reason;
    } cases[] = {
        {"no list applies, reason untouched", "ftp://x/", Head(10), -1, -10, -5},
        {"skip", "http://skip/a", Head(10), -1, -1, 0},
        {"chunked", "http://a/1", Head(10, "Transfer-Encoding: chunked\r\n"), -1, -1, eReasonNoLength},
        {"no length", "http://a/2", RawHead("HTTP/1.1 200 OK", "Date: " + Date(PlatformTimeNow()) + "\r\n"),
         -1, -1, eReasonNoLength},
        {"too large for the list", "http://zero/a", Head(10), -1, -1, eReasonTooLarge},
        {"206 with its body collected", "http://a/3",
         RawHead("HTTP/1.1 206 Partial Content",
                 "Date: Sun, 03 May 2009 10:21:19 GMT\r\nContent-Range: bytes "
                 "0-9/100\r\nContent-Length: 10\r\n"),
         10, -1, eReasonRangeKnownLength},
        {"status 304", "http://a/4", RawHead("HTTP/1.1 304 Not Modified", "Date: x\r\n"), -1, -1,
         eReasonStatus},
        {"private answers 0", "http://a/5", Head(10, "Cache-Control: private\r\n"), -1, 0, eReasonPrivate},
        {"no-store", "http://a/6", Head(10, "Cache-Control: no-store\r\n"), -1, -1, eReasonNoStore},
        {"Vary", "http://a/7", Head(10, "Vary: Cookie\r\n"), -1, -1, eReasonVary},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.name);
        int32_t reason = -5;
        EXPECT_EQ(c->OpenStoreHandle(k.url.c_str(), kIp, 80, k.head, &reason, k.length), k.result);
        EXPECT_EQ(reason, k.reason);
    }
    // A body of 0 bytes is not above a limit of 0.
    int32_t id = c->OpenStoreHandle("http://zero/b", kIp, 80, Head(0), nullptr, -1);
    ASSERT_GT(id, 0);
    EXPECT_TRUE(c->CloseByHandler(id));
    EXPECT_TRUE(Has(c.p, "http://zero/b"));
    EXPECT_EQ(c->HandleCount(), 0u);
}

TEST_F(CacheTest, IgnoreServerIpKeysByAddressZero) {
    CacheRef c(Make("1", "cache1.dat",
                    "<UrlList UseCache=\"true\" IgnoreServerIp=\"true\"><Url Mask=\"*\"/></UrlList>"));
    // Only a name the gateway's DNS gave for the server's address is shared.
    CSeenNames seen({{"i", kIp}});
    ASSERT_GT(Stream(c.p, "http://i/", Head(5), Body(5), 5), 0);
    EXPECT_TRUE(Has(c.p, "http://i/", eBlockComplete, 0));
    EXPECT_FALSE(Has(c.p, "http://i/"));
    // A Host the DNS never gave for this address stays under the address.
    ASSERT_GT(Stream(c.p, "http://victim/", Head(5), Body(5), 5), 0);
    EXPECT_FALSE(Has(c.p, "http://victim/", eBlockComplete, 0));
    EXPECT_TRUE(Has(c.p, "http://victim/"));
}

TEST_F(CacheTest, StreamCutShortThenRangeCompletes) {
    CacheRef c(Make("1"));
    const CQelString body = Body(1000);
    const CQelString head = Head(1000);
    ASSERT_GT(Stream(c.p, "http://p/", head, body, 400), 0);
    EXPECT_TRUE(Has(c.p, "http://p/", eBlockPartial));
    EXPECT_EQ(Segments(c.p, "http://p/"), (std::vector<Segment>{{0, 400}}));
    EXPECT_FALSE(Has(c.p, "http://p/"));
    // The rest arrives as a 206 of the same version.
    int64_t now = PlatformTimeNow();
    std::string lm = "Last-Modified: " + Date(now - 86400) + "\r\n";
    CQelString range = RawHead("HTTP/1.1 206 Partial Content",
                               "Date: " + Date(now) + "\r\n" + lm +
                                   "Content-Range: bytes 400-999/1000\r\nContent-Length: 600\r\n");
    int32_t reason = -1;
    int32_t id = c->OpenStoreHandle("http://p/", kIp, 80, range, &reason, -1);
    ASSERT_GT(id, 0) << reason;
    EXPECT_TRUE(c->Write(id, body.CStr() + 400, 600));
    EXPECT_TRUE(c->CloseByHandler(id));
    EXPECT_TRUE(Stored(c.p, "http://p/") == body);
    EXPECT_FALSE(Has(c.p, "http://p/", eBlockPartial));
    EXPECT_FALSE(Has(c.p, "http://p/", eBlockSegmentsList));
    EXPECT_EQ(Walk(c.p).substr(0, 2), "OK");
}

TEST_F(CacheTest, RangesMergeIntoOneObject) {
    CacheRef c(Make("1"));
    const CQelString body = Body(1000);
    auto range = [&](int64_t a, int64_t b, const std::string& validators) {
        return RawHead("HTTP/1.1 206 Partial Content",
                       "Date: " + Date(PlatformTimeNow()) + "\r\n" + validators + "Content-Range: bytes " +
                           std::to_string(a) + "-" + std::to_string(b) +
                           "/1000\r\nContent-Length: " + std::to_string(b - a + 1) + "\r\n");
    };
    auto send = [&](const std::string& url, int64_t a, int64_t b, const std::string& validators,
                    int32_t* reason = nullptr) {
        int32_t id = c->OpenStoreHandle(url.c_str(), kIp, 80, range(a, b, validators), reason, -1);
        if (id > 0) {
            EXPECT_TRUE(c->Write(id, body.CStr() + a, int32_t(b - a + 1)));
            c->CloseByHandler(id);
        }
        return id;
    };
    const std::string lm = "Last-Modified: Wed, 28 Jan 2009 17:29:58 GMT\r\n";

    // The first range makes a whole-object head and a handle on its bytes.
    ASSERT_GT(send("http://m/", 100, 199, lm), 0);
    CQelString head, stored;
    ASSERT_TRUE(c->LookupCachedObject("http://m/", kIp, 80, eBlockPartial, &head, &stored));
    EXPECT_EQ(head.Left(17), "HTTP/1.1 200 OK\r\n");
    EXPECT_GE(head.Find("Content-Length: 1000\r\n"), 0);
    EXPECT_LT(head.Find("Content-Range"), 0);
    EXPECT_EQ(Segments(c.p, "http://m/"), (std::vector<Segment>{{100, 200}}));
    ASSERT_GT(send("http://m/", 200, 299, lm), 0);
    EXPECT_EQ(Segments(c.p, "http://m/"), (std::vector<Segment>{{100, 300}})) << "touching ranges merge";
    ASSERT_GT(send("http://m/", 301, 400, lm), 0);
    EXPECT_EQ(Segments(c.p, "http://m/"), (std::vector<Segment>{{301, 401}, {100, 300}}));
    int32_t reason = 0;
    EXPECT_EQ(send("http://m/", 0, 99, lm.substr(0, 20) + "x\r\n", &reason), -1);
    EXPECT_EQ(reason, eReasonValidatorChanged) << "another version drops the partial object";
    EXPECT_FALSE(Has(c.p, "http://m/", eBlockPartial));
    EXPECT_TRUE(Segments(c.p, "http://m/").empty());

    // A range of another total length does not fit.
    ASSERT_GT(send("http://n/", 0, 99, lm), 0);
    CQelString other = RawHead("HTTP/1.1 206 Partial Content",
                               lm + "Content-Range: bytes 100-199/2000\r\nContent-Length: 100\r\n");
    EXPECT_EQ(c->OpenStoreHandle("http://n/", kIp, 80, other, &reason, -1), -1);
    EXPECT_EQ(reason, eReasonRangeMismatch);

    // Ranges without validators never merge; equal strong ETags do; weak ones do not.
    ASSERT_GT(send("http://v/", 0, 99, ""), 0);
    EXPECT_EQ(send("http://v/", 100, 999, "", &reason), -1);
    EXPECT_EQ(reason, eReasonValidatorChanged);
    ASSERT_GT(send("http://e/", 0, 99, "ETag: \"v1\"\r\n"), 0);
    ASSERT_GT(send("http://e/", 100, 999, "ETag: \"v1\"\r\n"), 0);
    EXPECT_TRUE(Stored(c.p, "http://e/") == body);
    ASSERT_GT(send("http://w/", 0, 99, "ETag: W/\"v1\"\r\n"), 0);
    EXPECT_EQ(send("http://w/", 100, 999, "ETag: W/\"v1\"\r\n", &reason), -1);
    EXPECT_EQ(reason, eReasonValidatorChanged);
    EXPECT_EQ(Walk(c.p).substr(0, 2), "OK");
}

TEST_F(CacheTest, StreamReusesThePartialObjectOfTheSameVersion) {
    CacheRef c(Make("1"));
    const CQelString body = Body(1000);
    const CQelString head = Head(1000);
    ASSERT_GT(Stream(c.p, "http://s/", head, body, 300), 0);
    int64_t offset = c->FindObject("http://s/", kIp, 80, eBlockPartial)->Offset;
    int32_t id = c->OpenStoreHandle("http://s/", kIp, 80, head, nullptr, -1);
    ASSERT_GT(id, 0);
    EXPECT_EQ(c->FindObject("http://s/", kIp, 80, eBlockPartial)->Offset, offset) << "the same block";
    EXPECT_TRUE(c->Write(id, body.CStr(), 1000));
    EXPECT_TRUE(c->CloseByHandler(id));
    EXPECT_TRUE(Stored(c.p, "http://s/") == body);
    // Another Last-Modified starts over.
    ASSERT_GT(Stream(c.p, "http://t/", head, body, 300), 0);
    CQelString changed = RawHead("HTTP/1.1 200 OK", "Date: " + Date(PlatformTimeNow()) +
                                                        "\r\nLast-Modified: Wed, 28 Jan 2009 17:29:58 GMT\r\n"
                                                        "Content-Length: 1000\r\n");
    id = c->OpenStoreHandle("http://t/", kIp, 80, changed, nullptr, -1);
    ASSERT_GT(id, 0);
    EXPECT_TRUE(Segments(c.p, "http://t/").empty()) << "the old list went with the old object";
    c->CloseByHandler(id);
}

TEST_F(CacheTest, HandleRanges) {
    CacheRef c(Make("1"));
    int32_t id = c->OpenStoreHandle("http://h/", kIp, 80, Head(10), nullptr, -1);
    ASSERT_GT(id, 0);
    EXPECT_EQ(c->GetLength(id), 10);
    EXPECT_FALSE(c->SetRange(id, 0, 11)) << "a range never widens";
    EXPECT_TRUE(c->Write(id, "0123456789abc", 13)) << "bytes past the range are dropped";
    EXPECT_TRUE(c->IsEof(id));
    EXPECT_FALSE(c->Write(id, "x", 1));
    EXPECT_TRUE(c->CloseByHandler(id));
    EXPECT_EQ(Stored(c.p, "http://h/"), CQelString("0123456789"));
    EXPECT_EQ(c->GetLength(999), -1);
    EXPECT_EQ(c->Read(999, nullptr, 1), -1);
    EXPECT_FALSE(c->CloseByHandler(999));
}

TEST_F(CacheTest, ReaderOfAReplacedObjectKeepsTheOldBlock) {
    CacheRef c(Make("1"));
    ASSERT_TRUE(StoreWhole(c.p, "http://r/", Body(500, 'a')));
    const CHttpDiskCache::CListOrderItem* item = c->FindObject("http://r/", kIp, 80, 1);
    CacheBlockHeader h;
    ASSERT_TRUE(c->ReadBlockHeader(item->Offset, h));
    auto reader = std::make_unique<CHttpDiskCache::CCacheHandleData>();
    reader->Type = CHttpDiskCache::eHandleReadCache;
    reader->BlockOffset = item->Offset;
    reader->FilePos = item->Offset + h.BodyOffset();
    reader->RangeEnd = 500;
    const int64_t oldBlock = item->Offset;
    int32_t id = c->RegisterHandle(std::move(reader));
    ASSERT_TRUE(StoreWhole(c.p, "http://r/", Body(500, 'b')));
    EXPECT_NE(c->FindObject("http://r/", kIp, 80, 1)->Offset, oldBlock);
    EXPECT_EQ(Walk(c.p).substr(0, 9), "OK 3 1 1 ") << "old block dead, new one live";
    char buffer[600];
    EXPECT_EQ(c->Read(id, buffer, 600), 500);
    EXPECT_EQ(std::string(buffer, 500), std::string(Body(500, 'a').CStr(), 500));
    EXPECT_FALSE(c->CloseByHandler(id));
    EXPECT_EQ(Walk(c.p), "OK 3 2 1 0\n") << "freed at the last close";
    // A handle whose block was freed reads nothing.
    ASSERT_TRUE(c->ReadBlockHeader(c->FindObject("http://r/", kIp, 80, 1)->Offset, h));
    auto second = std::make_unique<CHttpDiskCache::CCacheHandleData>();
    second->Type = CHttpDiskCache::eHandleReadCache;
    second->BlockOffset = -2;
    second->FilePos = 0;
    second->RangeEnd = 10;
    id = c->RegisterHandle(std::move(second));
    c->InvalidateHandles(-2);
    EXPECT_EQ(c->Read(id, buffer, 10), -1);
    c->CloseByHandler(id);
}

TEST_F(CacheTest, DeadBlocksAreFreedAtTheNextLoad) {
    {
        CacheRef c(Make("1"));
        ASSERT_TRUE(StoreWhole(c.p, "http://d/1", Body(500)));
        ASSERT_TRUE(StoreWhole(c.p, "http://d/2", Body(500)));
        int32_t id = c->OpenStoreHandle("http://d/3", kIp, 80, Head(500), nullptr, -1);
        ASSERT_GT(id, 0);
        // The object in transfer is removed while its writer still holds it.
        c->RemoveFromHttpCache("http://d/3", kIp, 80, eBlockPartial);
        c->RemoveFromHttpCache("http://d/1", kIp, 80, eBlockComplete);
        EXPECT_EQ(Walk(c.p).substr(0, 11), "OK 4 2 1 1\n");
        // Write the block dead on the disk and leave without closing: the
        // destructor closes it, so copy the file as it stands now.
        std::filesystem::copy_file(c->GetFileName().CStr(), Path("snapshot.dat"));
    }
    std::filesystem::rename(Path("snapshot.dat"), Path());
    CacheRef c(Make("1"));
    EXPECT_EQ(ErrorLog(), "");
    EXPECT_EQ(Walk(c.p), "OK 3 2 1 0\n");
    EXPECT_TRUE(Has(c.p, "http://d/2"));
}

TEST_F(CacheTest, PruneKeepsOnlyCompleteObjects) {
    CacheRef c(Make("1"));
    ASSERT_TRUE(StoreWhole(c.p, "http://q/1", Body(100)));
    ASSERT_GT(Stream(c.p, "http://q/2", Head(1000), Body(1000), 10), 0);
    int32_t id = c->OpenStoreHandle("http://q/3", kIp, 80, Head(100), nullptr, 100);
    ASSERT_GT(id, 0);
    c->Prune();
    auto rows = c->DumpIndex();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Kind, eBlockComplete);
    EXPECT_FALSE(c->CloseByHandler(id));
    EXPECT_EQ(Walk(c.p).substr(0, 2), "OK");
}

TEST_F(CacheTest, TemporaryFilesAreAlwaysNew) {
    CacheRef c(Make("1"));
    EXPECT_EQ(c->GetTempName(), CQelString((Path() + ".0001.tmp").c_str()));
    // The next names are taken: one by a file, one by a link to a victim.
    std::ofstream(Path() + ".0002.tmp") << "kept";
    std::ofstream(Path("victim")) << "victim";
    std::filesystem::create_symlink(Path("victim"), Path() + ".0003.tmp");
    CHttpCacheFile file;
    CQelString name = c->CreateTempFile(file);
    EXPECT_EQ(name, CQelString((Path() + ".0004.tmp").c_str()));
    EXPECT_EQ(file.WriteAt("data", 4, 0), 4);
    EXPECT_EQ(m_Home.ReadFile("victim"), "victim");
    EXPECT_EQ(m_Home.ReadFile("cache1.dat.0002.tmp"), "kept");
    EXPECT_EQ(std::filesystem::status(name.CStr()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(CacheTest, ThreadsOnTwoCachesShareOneLock) {
    CacheRef a(Make("2", "a.dat")), b(Make("2", "b.dat"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            CHttpDiskCache* c = t % 2 ? b.p : a.p;
            for (int i = 0; i < 200; ++i) {
                std::string url = "http://c/" + std::to_string((i * 7 + t) % 50);
                if (i % 3 == 0) {
                    Stream(c, url, Head(3000), Body(3000), i % 2 ? 3000 : 1500);
                } else if (i % 3 == 1) {
                    StoreWhole(c, url, Body(size_t(100 + i * 10)));
                } else {
                    c->Lock(); // several operations under one hold
                    if (c->FindObject(url.c_str(), kIp, 80, eBlockComplete))
                        c->RemoveFromHttpCache(url.c_str(), kIp, 80, eBlockComplete);
                    c->Unlock();
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(Walk(a.p).substr(0, 2), "OK");
    EXPECT_EQ(Walk(b.p).substr(0, 2), "OK");
    EXPECT_EQ(CurrentHttpDiskCache(), nullptr);
}

// Response heads as a server may send them, mangled at random: whatever the
// head says, storing it never breaks the file, and a complete object holds
// what was written for it.
TEST_F(CacheTest, MangledResponseHeadsLeaveTheFileWhole) {
    std::mt19937 rng(4242);
    auto pick = [&](std::initializer_list<const char*> items) {
        return std::string(items.begin()[rng() % items.size()]);
    };
    auto number = [&] {
        return pick({"0", "1", "99", "100", "999", "1000", "-1", "-0", "+5", "9223372036854775807",
                     "9223372036854775808", "18446744073709551616", "1e3", "", " 7", "12abc"});
    };
    CacheRef c(Make("1"));
    int opened = 0, ranges = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string head = pick({"HTTP/1.1 200 OK", "HTTP/1.1 206 Partial Content", "http/1.1 200",
                                 "HTTP/1.1 20", "HTTP/1.1 ", "HTTP/1.0 200 OK", "HTTP/1.1 2060 x", ""}) +
                           "\r\n";
        int lines = int(rng() % 7);
        for (int i = 0; i < lines; ++i) {
            switch (rng() % 9) {
            case 0:
                head += "Content-Length: " + number() + "\r\n";
                break;
            case 1:
                head += "Content-Range: " + pick({"bytes ", "BYTES ", "bytes", "items ", ""}) + number() +
                        pick({"-", "", "--"}) + number() + pick({"/", "", "//"}) + number() + "\r\n";
                break;
            case 2:
                head += "Last-Modified: " +
                        pick({"Wed, 28 Jan 2009 17:29:58 GMT", "yesterday", "", "Wed, 28 Jan"}) + "\r\n";
                break;
            case 3:
                head += "Date: " + pick({"Sun, 03 May 2009 10:21:19 GMT", "now", ""}) + "\r\n";
                break;
            case 4:
                head += "Cache-Control: " +
                        (rng() % 2 ? "max-age=" + number() : pick({"no-cache", "public", "max-age=", ","})) +
                        "\r\n";
                break;
            case 5:
                head += "Vary: " + pick({"Accept-Encoding", "accept-encoding, ,", "*", ""}) + "\r\n";
                break;
            case 6:
                head += "ETag: " + pick({"\"a\"", "W/\"a\"", ""}) + "\r\n";
                break;
            case 7:
                head += "Age: " + number() + "\r\n";
                break;
            default:
                head += pick({" continued", "X:", ":", "\r\n", "Transfer-Encoding: chunked"}) + "\r\n";
                break;
            }
        }
        if (rng() % 3 == 0) {
            // A well-formed range of a 2000-byte object among the mangled lines.
            int64_t a = rng() % 2000, b = a + int64_t(rng() % uint32_t(2000 - a));
            head = "HTTP/1.1 206 Partial Content\r\nLast-Modified: Wed, 28 Jan 2009 17:29:58 GMT\r\n"
                   "Content-Range: bytes " +
                   std::to_string(a) + "-" + std::to_string(b) +
                   "/2000\r\nContent-Length: " + std::to_string(b - a + 1) + "\r\n" +
                   head.substr(head.find("\r\n") + 2);
        }
        head += "\r\n";
        std::string url = "http://m/" + std::to_string(rng() % 20);
        int64_t lengthArg = rng() % 4 == 0 ? int64_t(rng() % 2000) : -1;
        int32_t reason = 0;
        int32_t id = c->OpenStoreHandle(url.c_str(), kIp, 80, CQelString(head.c_str()), &reason, lengthArg);
        if (id > 0) {
            ++opened;
            ranges += head.find("206") != std::string::npos;
            std::string body(size_t(rng() % 3000), 'z');
            c->Write(id, body.data(), int32_t(body.size()));
            c->CloseByHandler(id);
        }
    }
    EXPECT_GT(opened, 100);
    EXPECT_GT(ranges, 10);
    EXPECT_EQ(c->HandleCount(), 0u);
    EXPECT_EQ(Walk(c.p).substr(0, 2), "OK");
    for (auto& row : c->DumpIndex()) {
        if (row.Kind != eBlockComplete)
            continue;
        CQelString head, body;
        ASSERT_TRUE(c->LookupCachedObject(row.Url, row.Ip, row.Port, row.Kind, &head, &body));
        EXPECT_EQ(std::string(body.View()).find_first_not_of('z'), std::string::npos) << row.Url.CStr();
    }
}
