// The state document the GUIs' pushes share: one build per set of sections
// and second, the pushes that meet a build share it, and a failed build is
// not kept.

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service/guilink/server/GuiStateCache.h"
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

} // namespace
