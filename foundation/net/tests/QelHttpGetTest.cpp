#include "foundation/net/QelHttpGet.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HttpGetRequest, OriginAndProxyFormsWithoutContentCoding) {
    struct Case {
        const char* host;
        const char* path;
        bool direct;
        std::string request;
    };
    const std::string tail =
        std::string("Cache-control: no-cache\r\nPragma: no-cache\r\nConnection: close\r\n\r\n");
    const Case cases[] = {
        {"updates.example", "/v/latest.xml", true,
         "GET /v/latest.xml HTTP/1.1\r\nHost: updates.example\r\n" + tail},
        {"127.0.0.1:8000", "/a?b=1", true, "GET /a?b=1 HTTP/1.1\r\nHost: 127.0.0.1:8000\r\n" + tail},
        {"updates.example:8000", "/v", false,
         "GET http://updates.example:8000/v HTTP/1.1\r\nHost: updates.example:8000\r\n" + tail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        CQelString got = QelHttpGetRequest(c.host, c.path, c.direct, kQelHttpGetExtraHeader);
        std::string text(got.CStr(), size_t(got.Length()));
        EXPECT_EQ(text, c.request);
        EXPECT_EQ(text.find("Accept-Encoding"), std::string::npos);
    }
}

} // namespace
