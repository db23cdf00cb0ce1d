#pragma once
// Shared pieces of the cache tests: a scratch program folder, cache elements,
// response heads, and helpers that store and read objects.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/core/QelDateTime.h"
#include "foundation/core/QelLogging.h"
#include "foundation/core/XVRKError.h"
#include "foundation/core/QelXmlDocument.h"
#include "foundation/core/tests/PythonOracle.h"
#include "platform/Clock.h"
#include "service/httpcache/HttpDiskCache.h"
#include "tests/support/ScratchFolder.h"

// Lines the common log received while a test's sink was installed.
inline std::vector<std::string>& g_LoggedLines() {
    static std::vector<std::string> lines;
    return lines;
}

// The walker of the file format, started once and asked file after file.
class CWalker {
public:
    static CWalker& Get() {
        static CWalker walker;
        return walker;
    }
    std::string Check(const std::string& file, const std::vector<std::string>& index,
                      bool allowAdjacentFree) {
        if (!m_In || !m_Out)
            return "walker not running\n";
        std::fprintf(m_In, "FILE %s%s\n", file.c_str(), allowAdjacentFree ? " --allow-adjacent-free" : "");
        for (auto& line : index)
            std::fprintf(m_In, "%s\n", line.c_str());
        std::fprintf(m_In, "END\n");
        std::fflush(m_In);
        std::string all;
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, m_Out)) {
            if (std::string(buffer) == "DONE\n")
                return all;
            all += buffer;
        }
        return all + "walker ended\n";
    }

private:
    CWalker() {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0)
            return;
        const char* source = std::getenv("ZT_SOURCE_DIR");
        std::string script = std::string(source ? source : ".") + "/service/httpcache/tests/cache_walk.py";
        m_Pid = fork();
        if (m_Pid == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            close(toChild[1]);
            close(fromChild[0]);
            execlp("python3", "python3", script.c_str(), "--serve", nullptr);
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        m_In = fdopen(toChild[1], "w");
        m_Out = fdopen(fromChild[0], "r");
    }
    ~CWalker() {
        if (m_In)
            std::fclose(m_In);
        if (m_Out)
            std::fclose(m_Out);
        if (m_Pid > 0)
            waitpid(m_Pid, nullptr, 0);
    }
    FILE* m_In = nullptr;
    FILE* m_Out = nullptr;
    pid_t m_Pid = -1;
};

// Holds one reference to a cache and drops it at the end.
struct CacheRef {
    CHttpDiskCache* p = nullptr;
    CacheRef() = default;
    explicit CacheRef(CHttpDiskCache* c) : p(c) {}
    ~CacheRef() { Reset(); }
    CacheRef(const CacheRef&) = delete;
    CacheRef& operator=(const CacheRef&) = delete;
    void Reset(CHttpDiskCache* c = nullptr) {
        if (p)
            p->Release();
        p = c;
    }
    CHttpDiskCache* operator->() const { return p; }
};

inline const char kStoreAll[] = "<UrlList UseCache=\"true\"><Url Mask=\"*\"/></UrlList>";

// The DNS's seen names for a test's lifetime: host and address pairs.
class CSeenNames : public IZtSeenHostNames {
public:
    explicit CSeenNames(std::vector<std::pair<std::string, uint32_t>> pairs) : m_Pairs(std::move(pairs)) {
        ZtSetSeenHostNames(this);
    }
    ~CSeenNames() override { ZtSetSeenHostNames(nullptr); }
    bool HostSeenForAddress(const CQelString& host, uint32_t ip) override {
        for (auto& [h, a] : m_Pairs)
            if (host.View() == h && ip == a)
                return true;
        return false;
    }

private:
    std::vector<std::pair<std::string, uint32_t>> m_Pairs;
};

class CacheTest : public ::testing::Test {
protected:
    CScratchFolder m_Home{CScratchFolder::eHome, "zt-cache"};
    std::vector<CQelXmlDocument> m_Docs;

    CQelXmlElement Element(const std::string& size = "1", const std::string& file = "cache1.dat",
                           const std::string& rules = kStoreAll) {
        CQelXmlDocument doc;
        std::string text = "<Cache Name=\"c1\" FileName=\"" + file + "\"" +
                           (size.empty() ? "" : " Size=\"" + size + "\"") + ">" + rules + "</Cache>";
        EXPECT_TRUE(doc.Parse(CQelString(text.c_str())));
        m_Docs.push_back(doc);
        return doc.GetRootElement();
    }
    CHttpDiskCache* Make(const std::string& size = "1", const std::string& file = "cache1.dat",
                         const std::string& rules = kStoreAll) {
        return new CHttpDiskCache(Element(size, file, rules));
    }
    std::string Path(const std::string& file = "cache1.dat") const { return m_Home.File(file); }
    std::string ErrorLog() const { return m_Home.ReadFile("Logs/cache_error_log.txt"); }

    // A storable 200 head: Date now, Last-Modified a day before.
    static CQelString Head(int64_t length, const std::string& extra = "") {
        int64_t now = PlatformTimeNow();
        std::string h = "HTTP/1.1 200 OK\r\nDate: " + std::string(QelFormatHttpDate(now).CStr()) +
                        "\r\nLast-Modified: " + std::string(QelFormatHttpDate(now - 86400).CStr()) +
                        "\r\nContent-Length: " + std::to_string(length) + "\r\n" + extra + "\r\n";
        return CQelString(h.c_str());
    }
    static CQelString Body(size_t n, char seed = 'a') {
        std::string b(n, '\0');
        for (size_t i = 0; i < n; ++i)
            b[i] = char(seed + i % 23);
        return CQelString(b.data(), int32_t(b.size()));
    }

    // Stores a whole body at once (kind 1).
    static bool StoreWhole(CHttpDiskCache* c, const std::string& url, const CQelString& body,
                           int32_t* reason = nullptr) {
        return c->CheckResponse(url.c_str(), 0x0A000001, 80, Head(body.Length()), body, eBlockComplete,
                                body.Length(), reason);
    }
    // Streams a response through a write handle: the first written bytes,
    // then the close. The handle id, or the refusal.
    static int32_t Stream(CHttpDiskCache* c, const std::string& url, const CQelString& head,
                          const CQelString& body, int64_t written, int32_t* reason = nullptr,
                          int64_t lengthArg = -1) {
        int32_t r = 0;
        int32_t id = c->OpenStoreHandle(url.c_str(), 0x0A000001, 80, head, &r, lengthArg);
        if (reason)
            *reason = r;
        if (id < 1)
            return id;
        EXPECT_TRUE(c->Write(id, body.CStr(), int32_t(written)));
        c->CloseByHandler(id);
        return id;
    }
    static CQelString Stored(CHttpDiskCache* c, const std::string& url, int32_t kind = eBlockComplete,
                             uint32_t ip = 0x0A000001) {
        CQelString head, body;
        if (!c->LookupCachedObject(url.c_str(), ip, 80, kind, &head, &body))
            return CQelString("<none>");
        return body;
    }

    // Runs the independent walker over the file with the cache's index.
    std::string Walk(CHttpDiskCache* c, bool allowAdjacentFree = false) {
        std::vector<std::string> lines;
        for (auto& row : c->DumpIndex()) {
            std::string url(row.Url.CStr(), size_t(row.Url.Length()));
            lines.push_back(std::to_string(row.Offset) + " " + std::to_string(row.BlockSize) + " " +
                            std::to_string(row.Kind) + " " + (url.empty() ? "-" : ToHex(url)) + " " +
                            std::to_string(row.Ip) + " " + std::to_string(row.Port));
        }
        return CWalker::Get().Check(c->GetFileName().CStr(), lines, allowAdjacentFree);
    }
};
