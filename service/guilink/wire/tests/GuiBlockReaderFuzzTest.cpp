// A mutation fuzz run of the GUI link's block reader: streams grown from
// valid block sequences by flipping, inserting, deleting and splicing bytes
// are fed in random pieces for a short fixed time (ZT_FUZZ_SECONDS, default
// 2). Every block handed out must lie inside what was fed, the buffered
// input never passes the limit, and a failed reader stays failed.

#include "service/guilink/wire/GuiBlockReader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "service/guilink/wire/GuiLinkBlocks.h"
#include "service/guilink/wire/GuiLinkCipher.h"

namespace {

std::vector<std::string> Seeds() {
    std::vector<std::string> s;
    s.push_back(GuiBlockHeader(123, 64) + std::string(64, 'k'));
    s.push_back(GuiBlockHeader(101, 9) + "<Config/>" + GuiBlockHeader(102, 0));
    s.push_back(GuiBlockHeader(4, 3) + "abc" + GuiBlockHeader(1001, 1) + "x");
    s.push_back(GuiBlockHeader(2, 0x7FFFFFF0));
    s.push_back(GuiBlockHeader(2, 0x7FFFFFF1) + "zz");
    s.push_back(GuiBlockHeader(7, 200000) + std::string(200000, 'r'));
    return s;
}

std::string Mutate(std::mt19937& rnd, const std::vector<std::string>& pool) {
    std::string s = pool[rnd() % pool.size()];
    const int steps = 1 + int(rnd() % 4);
    for (int i = 0; i < steps; i++) {
        const size_t at = s.empty() ? 0 : rnd() % (s.size() + 1);
        switch (rnd() % 5) {
        case 0:
            if (at < s.size())
                s[at] = char(rnd());
            break;
        case 1:
            s.insert(at, 1, char(rnd()));
            break;
        case 2:
            if (at < s.size())
                s.erase(at, 1 + rnd() % 8);
            break;
        case 3:
            s.insert(at, pool[rnd() % pool.size()]);
            break;
        default:
            if (at + 4 <= s.size()) // a length or type word of another size
                s[at + (rnd() % 4)] = char(rnd() % 2 ? 0 : 0xFF);
        }
    }
    return s;
}

TEST(GuiBlockReaderFuzz, RandomStreamsNeverBreakTheReader) {
    const char* env = std::getenv("ZT_FUZZ_SECONDS");
    const double seconds = env ? std::atof(env) : 2.0;
    std::mt19937 rnd(20261216);
    std::vector<std::string> pool = Seeds();
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    long runs = 0;
    while (std::chrono::steady_clock::now() < end) {
        const std::string stream = Mutate(rnd, pool);
        CGuiBlockReader r(rnd() % 2 == 0);
        size_t fed = 0, taken = 0;
        CGuiBlockReader::EStatus status = CGuiBlockReader::eNeedMore;
        while (fed < stream.size() && status == CGuiBlockReader::eNeedMore) {
            const size_t n = std::min<size_t>(1 + rnd() % 300, stream.size() - fed);
            status = r.Append(stream.data() + fed, n);
            fed += n;
            uint32_t type;
            std::string body;
            while (status == CGuiBlockReader::eNeedMore &&
                   (status = r.Next(&type, &body)) == CGuiBlockReader::eBlock) {
                taken += 8 + body.size();
                status = CGuiBlockReader::eNeedMore;
            }
            ASSERT_LE(r.Buffered(), kGuiInputLimit);
            ASSERT_EQ(taken + r.Buffered(), fed);
        }
        if (status != CGuiBlockReader::eNeedMore) {
            uint32_t type;
            std::string body;
            ASSERT_EQ(r.Next(&type, &body), status);
        }
        if (pool.size() < 64 && rnd() % 16 == 0)
            pool.push_back(stream.substr(0, 4096));
        runs++;
    }
    EXPECT_GT(runs, 0);
}

} // namespace
