// The state document the GUIs' pushes share: one build per set of sections
// and second, the pushes that meet a build share it, and a failed build is
// not kept.

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service/guilink/server/GuiStateCache.h"
#include "service/guilink/wire/GuiLinkBlocks.h"
#include "service/guilink/wire/GuiLinkCipher.h"
#include "service/guilink/wire/GuiStateDeflate.h"

namespace {

std::atomic<int> g_Builds{0};

std::string Counted(uint32_t sections) {
    return "state " + std::to_string(sections) + " #" + std::to_string(++g_Builds);
}

std::string Failing(uint32_t) {
    ++g_Builds;
    return std::string();
}

TEST(GuiStateCache, OneBuildPerSectionsAndSecond) {
    struct Step {
        uint32_t sections;
        int64_t now;
        const char* expected;
    };
    // four GUIs a second on the same sections, one on others
    const Step steps[] = {
        {0xFF, 1000000, "state 255 #1"}, {0xFF, 1200000, "state 255 #1"}, {0xFF, 1500000, "state 255 #1"},
        {0x03, 1600000, "state 3 #2"},   {0xFF, 1899999, "state 255 #1"}, {0xFF, 1900000, "state 255 #3"},
        {0x03, 2000000, "state 3 #2"},   {0xFF, 2100000, "state 255 #3"}, {0x03, 2600000, "state 3 #4"},
    };
    g_Builds = 0;
    CGuiStateCache cache;
    for (const Step& s : steps)
        EXPECT_EQ(*cache.Get(&Counted, s.sections, s.now), s.expected) << s.sections << " at " << s.now;
    EXPECT_EQ(cache.Builds(), 4);
    // another builder (a test host's) never gets this one's document
    EXPECT_EQ(*cache.Get(&Failing, 0xFF, 2600000), "");
}

// The compressed form is the second's document, compressed once for every
// GUI that takes it, and made anew with the next second's document.
TEST(GuiStateCache, TheCompressedDocumentIsTheSecondsDocument) {
    g_Builds = 0;
    CGuiStateCache cache;
    const auto plain = cache.Get(&Counted, 0xFF, 1000000);
    const auto first = cache.GetDeflated(&Counted, 0xFF, 1100000);
    EXPECT_EQ(cache.GetDeflated(&Counted, 0xFF, 1200000), first) << "one compression for every GUI";
    std::string document;
    ASSERT_TRUE(GuiInflateState(*first, kGuiMostInflatedState, &document));
    EXPECT_EQ(document, *plain);
    const auto next = cache.GetDeflated(&Counted, 0xFF, 2000000);
    ASSERT_TRUE(GuiInflateState(*next, kGuiMostInflatedState, &document));
    EXPECT_EQ(document, "state 255 #2");
    EXPECT_EQ(*cache.Get(&Counted, 0xFF, 2100000), "state 255 #2");
    EXPECT_EQ(cache.Builds(), 2);
}

TEST(GuiStateCache, AFailedBuildIsTriedAgainAtTheNextPush) {
    g_Builds = 0;
    CGuiStateCache cache;
    EXPECT_EQ(*cache.Get(&Failing, 0xFF, 1000000), "");
    EXPECT_EQ(*cache.Get(&Failing, 0xFF, 1000001), "");
    EXPECT_EQ(g_Builds.load(), 2);
}

std::promise<void>* g_pEntered = nullptr;
std::shared_future<void>* g_pRelease = nullptr;

std::string Slow(uint32_t sections) {
    g_pEntered->set_value();
    g_pRelease->wait();
    return Counted(sections);
}

// Four GUIs whose pushes come while the first one's build runs: all four
// send that build's document.
TEST(GuiStateCache, PushesThatMeetABuildShareIt) {
    g_Builds = 0;
    CGuiStateCache cache;
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    g_pEntered = &entered;
    g_pRelease = &released;
    std::vector<std::future<std::shared_ptr<const std::string>>> pushes;
    pushes.push_back(std::async(std::launch::async, [&] { return cache.Get(&Slow, 0xFF, 5000000); }));
    entered.get_future().wait();
    for (int i = 0; i < 3; i++)
        pushes.push_back(std::async(std::launch::async, [&] { return cache.Get(&Slow, 0xFF, 5000000); }));
    release.set_value();
    std::vector<std::shared_ptr<const std::string>> documents;
    for (auto& p : pushes)
        documents.push_back(p.get());
    for (const auto& d : documents) {
        EXPECT_EQ(d, documents[0]);
        EXPECT_EQ(*d, "state 255 #1");
    }
    EXPECT_EQ(cache.Builds(), 1);
}

// A GUI connection's sending cipher as the cache sees it: its number, key
// and counter.
struct STaker {
    uint64_t m_Id;
    CGuiLinkCipher m_Send{kGuiDirectionToGui};
    STaker(CGuiStateCache& cache, uint8_t seed, uint32_t counter) : m_Id(cache.NewTakerId()) {
        uint8_t key[32];
        for (int i = 0; i < 32; i++)
            key[i] = uint8_t(seed * 31 + i);
        m_Send.SetKey(key);
        m_Send.SetCounter(counter);
    }
    void Register(CGuiStateCache& cache, CGuiStateCache::Builder build, uint32_t sections) {
        uint8_t reg[8];
        m_Send.Register(reg);
        cache.Register(m_Id, build, sections, m_Send.Key(), reg);
    }
    // The compressed state block as the connection sends it, deciphered and
    // inflated as its GUI does.
    std::string Take(CGuiStateCache& cache, CGuiStateCache::Builder build, uint32_t sections, int64_t now) {
        uint8_t reg[8];
        m_Send.Register(reg);
        std::string text = cache.GetDeflatedEnciphered(build, sections, now, m_Id, m_Send.Key(), reg);
        std::string output;
        m_Send.AppendEncipheredFrame(output, eGuiBlockStateDeflated, text);
        CGuiLinkCipher recv(kGuiDirectionToGui);
        recv.SetKey(m_Send.Key());
        recv.SetCounter(m_Send.Counter() - 1);
        std::string body = output.substr(kGuiHeaderSize), document;
        recv.Decipher(body);
        if (!GuiInflateState(body, kGuiMostInflatedState, &document))
            return "(does not inflate)";
        return document;
    }
};

// The first taker of a new body enciphers it for every taker registered for
// those sections in one pass; each takes its copy while its register still
// matches, and one whose counter moved since (another block sent), that
// left, that never registered or that asked for other sections enciphers
// its own. Every block deciphers under its own key and counter to the
// document. The copies go once taken, or with their document.
TEST(GuiStateCache, OnePassEnciphersTheBodyForEveryRegisteredTaker) {
    g_Builds = 0;
    CGuiStateCache cache;
    std::vector<std::unique_ptr<STaker>> t;
    for (uint8_t i = 0; i < 7; i++)
        t.push_back(std::make_unique<STaker>(cache, i, 100u * i + (i == 6 ? 0xFFFFFFFFu - 600 : 0)));
    for (int i : {1, 2, 3, 4, 6})
        t[size_t(i)]->Register(cache, &Counted, 0xFF);
    t[5]->Register(cache, &Counted, 0x03); // other sections
    EXPECT_EQ(t[0]->Take(cache, &Counted, 0xFF, 1000000), "state 255 #1");
    EXPECT_EQ(cache.CopiesMade(), 5);
    EXPECT_EQ(cache.CopiesHeld(), 5);
    std::string other = "a log block";
    t[3]->m_Send.Encipher(other); // its counter moves: the copy will not do
    t[3]->Register(cache, &Counted, 0xFF);
    EXPECT_EQ(cache.CopiesHeld(), 4) << "the copy for the old register is dropped";
    EXPECT_EQ(cache.CopiesDropped(), 1);
    cache.Unregister(t[4]->m_Id);
    EXPECT_EQ(cache.CopiesHeld(), 3);
    struct Case {
        int taker;
        uint32_t sections;
        const char* document;
    };
    const Case cases[] = {
        {1, 0xFF, "state 255 #1"}, {2, 0xFF, "state 255 #1"}, {3, 0xFF, "state 255 #1"},
        {4, 0xFF, "state 255 #1"}, {5, 0x03, "state 3 #2"},   {6, 0xFF, "state 255 #1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(t[size_t(c.taker)]->Take(cache, &Counted, c.sections, 1200000), c.document)
            << "taker " << c.taker;
    EXPECT_EQ(cache.CopiesTaken(), 3) << "takers 1, 2 and 6 (its counter wraps inside the register)";
    EXPECT_EQ(cache.CopiesHeld(), 0);
    // A copy not taken goes with its document; the next second's body gets a
    // pass of its own, for the registers as they stand then.
    t[1]->Register(cache, &Counted, 0xFF);
    t[2]->Register(cache, &Counted, 0xFF);
    EXPECT_EQ(t[0]->Take(cache, &Counted, 0xFF, 2000000), "state 255 #3");
    EXPECT_EQ(cache.CopiesHeld(), 4) << "takers 1, 2, 3 and 6";
    EXPECT_EQ(t[2]->Take(cache, &Counted, 0xFF, 2100000), "state 255 #3");
    EXPECT_EQ(cache.CopiesHeld(), 3);
    EXPECT_EQ(t[0]->Take(cache, &Counted, 0xFF, 3000000), "state 255 #4");
    EXPECT_EQ(cache.CopiesHeld(), 4) << "the last second's three went with its document";
    const int64_t taken = cache.CopiesTaken();
    EXPECT_EQ(t[1]->Take(cache, &Counted, 0xFF, 3100000), "state 255 #4") << "its register stands";
    EXPECT_EQ(t[2]->Take(cache, &Counted, 0xFF, 3200000), "state 255 #4")
        << "registered before its last block";
    EXPECT_EQ(cache.CopiesTaken(), taken + 1);
    // the empty document of a failed build goes out enciphered as it is
    EXPECT_EQ(t[1]->Take(cache, &Failing, 0xFF, 3200000), "");
}

// GUIs on their own threads taking the same second's body at once, each
// registered: every block deciphers to the document under its own key, and
// one pass served them (the others' copies taken).
TEST(GuiStateCache, TakersOnTheirOwnThreadsShareOnePass) {
    g_Builds = 0;
    CGuiStateCache cache;
    constexpr int kTakers = 6;
    std::vector<std::unique_ptr<STaker>> t;
    for (int i = 0; i < kTakers; i++) {
        t.push_back(std::make_unique<STaker>(cache, uint8_t(10 + i), uint32_t(7 * i)));
        t.back()->Register(cache, &Counted, 0xFF);
    }
    std::vector<std::future<std::string>> takes;
    for (int i = 0; i < kTakers; i++)
        takes.push_back(std::async(std::launch::async,
                                   [&, i] { return t[size_t(i)]->Take(cache, &Counted, 0xFF, 1000000); }));
    for (auto& f : takes)
        EXPECT_EQ(f.get(), "state 255 #1");
    EXPECT_EQ(cache.CopiesMade(), kTakers - 1);
    EXPECT_EQ(cache.CopiesTaken(), kTakers - 1);
    EXPECT_EQ(cache.Builds(), 1);
}

} // namespace
