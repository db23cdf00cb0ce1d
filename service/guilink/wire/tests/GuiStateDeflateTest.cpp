// The compressed state block's body: a document comes back whole, and a
// body that is cut, forged or larger than allowed gives nothing.

#include "service/guilink/wire/GuiStateDeflate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <zlib.h>

namespace {

std::string Rows(int n) {
    std::string s = "<FirewallStateInfo><TcpConnections>";
    for (int i = 0; i < n; i++)
        s += "<conn id1=\"" + std::to_string(i * 7919) + "\" Rule=\"Allow web\" SrcIp0=\"10.0.0." +
             std::to_string(i % 250) + "\"/>";
    return s + "</TcpConnections></FirewallStateInfo>";
}

// Bytes that do not compress: the body grows past the room it starts with.
std::string Noise(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 2463534242u;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return s;
}

TEST(GuiStateDeflate, DocumentsComeBackWhole) {
    for (const std::string& doc : {std::string("<s/>"), std::string(), Rows(3000), Noise(300000)}) {
        const std::string body = GuiDeflateState(doc);
        std::string back = "old";
        if (doc.empty()) {
            // an empty document still has its stream after the length
            ASSERT_GT(body.size(), 4u);
        }
        ASSERT_TRUE(GuiInflateState(body, 1 << 28, &back));
        EXPECT_EQ(back, doc);
    }
    EXPECT_LT(GuiDeflateState(Rows(3000)).size() * 5, Rows(3000).size()) << "rows shrink well";
}

TEST(GuiStateDeflate, BadBodiesGiveNothing) {
    const std::string doc = Rows(200), good = GuiDeflateState(doc);
    auto withLength = [&](uint32_t n) {
        std::string b = good;
        b[0] = char(n >> 24);
        b[1] = char(n >> 16);
        b[2] = char(n >> 8);
        b[3] = char(n);
        return b;
    };
    struct Case {
        const char* what;
        std::string body;
        size_t most;
    } cases[] = {
        {"empty", "", 1 << 28},
        {"the length alone", good.substr(0, 4), 1 << 28},
        {"a cut stream", good.substr(0, good.size() - 10), 1 << 28},
        {"a length above the most", good, doc.size() - 1},
        {"a length short of the stream", withLength(uint32_t(doc.size() - 1)), 1 << 28},
        {"a length past the stream", withLength(uint32_t(doc.size() + 1)), 1 << 28},
        {"no zlib stream", std::string("\0\0\0\x10", 4) + std::string(16, 'x'), 1 << 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string back = "old";
        EXPECT_FALSE(GuiInflateState(c.body, c.most, &back));
        EXPECT_TRUE(back.empty());
    }
}

// The checksum equals zlib's on every length around its 32-byte blocks and
// its reduction runs, from any starting value, on bytes that push the sums
// to their largest (all 255) and on mixed ones.
TEST(GuiStateDeflate, Adler32IsZlibs) {
    const std::string noise = Noise(70003), full(70003, char(255)); // room for the unaligned start
    const size_t lengths[] = {0,    1,    15,   16,   31,   32,   33,    63,    64,    65,
                              5535, 5536, 5537, 5551, 5552, 5553, 11104, 11105, 65536, 69999};
    for (const std::string* data : {&noise, &full})
        for (size_t n : lengths)
            for (uint32_t start : {1u, 0u, 0xFFF0FFF0u, 0x12345678u}) {
                SCOPED_TRACE(testing::Message() << n << " bytes from " << start);
                const uint32_t want =
                    uint32_t(adler32(start, reinterpret_cast<const Bytef*>(data->data()), uInt(n)));
                EXPECT_EQ(GuiAdler32(start, data->data(), n), want);
                // an unaligned start
                const uint32_t shifted =
                    uint32_t(adler32(start, reinterpret_cast<const Bytef*>(data->data() + 3), uInt(n)));
                EXPECT_EQ(GuiAdler32(start, data->data() + 3, n), shifted);
            }
}

// The stream after the length is byte for byte what zlib's own level-1
// compression writes, header and checksum included.
TEST(GuiStateDeflate, TheStreamIsZlibsLevelOneStream) {
    for (const std::string& doc : {std::string(), std::string("<s/>"), Rows(3000), Noise(300000)}) {
        SCOPED_TRACE(doc.size());
        std::string want(compressBound(uLong(doc.size())), '\0');
        uLongf wantLength = uLongf(want.size());
        ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(want.data()), &wantLength,
                            reinterpret_cast<const Bytef*>(doc.data()), uLong(doc.size()), 1),
                  Z_OK);
        want.resize(wantLength);
        const std::string body = GuiDeflateState(doc);
        ASSERT_GT(body.size(), 4u);
        EXPECT_TRUE(body.substr(4) == want);
    }
}

} // namespace
