#include "service/guilink/wire/GuiBlockReader.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "service/guilink/wire/GuiLinkBlocks.h"
#include "service/guilink/wire/GuiLinkCipher.h"

namespace {

using Blocks = std::vector<std::pair<uint32_t, std::string>>;

std::string Header(uint32_t length, uint32_t type) {
    return GuiBlockHeader(type, length);
}

// Feeds the bytes in pieces of the given size, taking blocks off after each
// piece; the blocks, and the status that ended the feed.
CGuiBlockReader::EStatus Feed(CGuiBlockReader& r, const std::string& bytes, size_t piece, Blocks* out) {
    for (size_t at = 0; at < bytes.size(); at += piece) {
        const size_t n = std::min(piece, bytes.size() - at);
        CGuiBlockReader::EStatus s = r.Append(bytes.data() + at, n);
        if (s != CGuiBlockReader::eNeedMore)
            return s;
        uint32_t type;
        std::string body;
        while ((s = r.Next(&type, &body)) == CGuiBlockReader::eBlock)
            out->emplace_back(type, body);
        if (s != CGuiBlockReader::eNeedMore)
            return s;
    }
    return CGuiBlockReader::eNeedMore;
}

TEST(GuiBlockReader, TakesBlocksApartHoweverTheBytesArrive) {
    const std::string big(1 << 20, 'x');
    const std::string stream = Header(5, 4) + "hello" + Header(0, 9) + Header(3, 102) + "abc" +
                               Header(uint32_t(big.size()), 2) + big + Header(0, 1);
    const Blocks want = {{4, "hello"}, {9, ""}, {102, "abc"}, {2, big}, {1, ""}};
    // whole, a byte per call, a header split over two reads, and odd pieces
    for (size_t piece : {stream.size(), size_t(1), size_t(4), size_t(7), size_t(8), size_t(102400)}) {
        SCOPED_TRACE(piece);
        CGuiBlockReader r(true);
        Blocks got;
        EXPECT_EQ(Feed(r, stream, piece, &got), CGuiBlockReader::eNeedMore);
        EXPECT_EQ(got, want);
        EXPECT_EQ(r.Buffered(), 0u);
    }
}

TEST(GuiBlockReader, NothingIsHandedOutBeforeItsLastByte) {
    CGuiBlockReader r(true);
    const std::string block = Header(4, 5) + "wxyz";
    uint32_t type = 0;
    std::string body;
    for (size_t i = 0; i + 1 < block.size(); i++) {
        ASSERT_EQ(r.Append(&block[i], 1), CGuiBlockReader::eNeedMore);
        EXPECT_EQ(r.Next(&type, &body), CGuiBlockReader::eNeedMore) << i;
    }
    ASSERT_EQ(r.Append(&block.back(), 1), CGuiBlockReader::eNeedMore);
    EXPECT_EQ(r.Next(&type, &body), CGuiBlockReader::eBlock);
    EXPECT_EQ(type, 5u);
    EXPECT_EQ(body, "wxyz");
}

TEST(GuiBlockReader, HeaderLimitsEndTheLinkAsSoonAsTheHeaderIsIn) {
    struct Case {
        const char* what;
        uint32_t length, type;
        bool checkType;
        CGuiBlockReader::EStatus status;
    };
    const Case cases[] = {
        {"length one above the largest", 0x7FFFFFF1, 4, true, CGuiBlockReader::eBadLength},
        {"largest length 0xFFFFFFFF", 0xFFFFFFFF, 4, false, CGuiBlockReader::eBadLength},
        {"type 1001 at the service", 3, 1001, true, CGuiBlockReader::eBadType},
        {"type 1001 at the GUI", 3, 1001, false, CGuiBlockReader::eNeedMore},
        {"type 1000 at the service", 3, 1000, true, CGuiBlockReader::eNeedMore},
        {"largest length passes the header", 0x7FFFFFF0, 4, true, CGuiBlockReader::eNeedMore},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CGuiBlockReader r(c.checkType);
        const std::string h = Header(c.length, c.type);
        ASSERT_EQ(r.Append(h.data(), 4), CGuiBlockReader::eNeedMore);
        uint32_t type;
        std::string body;
        EXPECT_EQ(r.Next(&type, &body), CGuiBlockReader::eNeedMore); // half a header: no judgement
        ASSERT_EQ(r.Append(h.data() + 4, 4), CGuiBlockReader::eNeedMore);
        EXPECT_EQ(r.Next(&type, &body), c.status);
        if (c.status != CGuiBlockReader::eNeedMore) {
            // the reader stays failed: nothing more is taken apart
            EXPECT_EQ(r.Append("x", 1), c.status);
            EXPECT_EQ(r.Next(&type, &body), c.status);
        }
    }
    EXPECT_STREQ(CGuiBlockReader::Text(CGuiBlockReader::eBadLength), "Bad block length");
    EXPECT_STREQ(CGuiBlockReader::Text(CGuiBlockReader::eBadType), "Bad block number");
    EXPECT_STREQ(CGuiBlockReader::Text(CGuiBlockReader::eTooMuchInput),
                 "Received data size limit is exceeded");
}

TEST(GuiBlockReader, InputPastTenMebibytesEndsTheLink) {
    // the largest body that fits: header plus body exactly at the limit
    {
        CGuiBlockReader r(true);
        const std::string stream =
            Header(uint32_t(kGuiInputLimit - 8), 4) + std::string(kGuiInputLimit - 8, 'a');
        Blocks got;
        EXPECT_EQ(Feed(r, stream, kGuiReadChunk, &got), CGuiBlockReader::eNeedMore);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].second.size(), kGuiInputLimit - 8);
    }
    // one byte more, or a length of 0x7FFFFFF0 that is fed on: ended
    for (uint32_t length : {uint32_t(kGuiInputLimit - 7), kGuiMaxBodyLength}) {
        SCOPED_TRACE(length);
        CGuiBlockReader r(true);
        std::string stream = Header(length, 4) + std::string(kGuiInputLimit, 'a');
        Blocks got;
        EXPECT_EQ(Feed(r, stream, kGuiReadChunk, &got), CGuiBlockReader::eTooMuchInput);
        EXPECT_TRUE(got.empty());
        EXPECT_LE(r.Buffered(), kGuiInputLimit);
    }
}

} // namespace
