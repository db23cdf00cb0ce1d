#include "foundation/net/ZTNotify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::pair<int32_t, std::string>> g_Received;

void Receive(int32_t code, const CQelString& text) {
    g_Received.emplace_back(code, std::string(text.CStr(), size_t(text.Length())));
}

TEST(ZTNotify, DroppedWithoutReceiverAndForwardedWithOne) {
    g_Received.clear();
    PostZTNotify(12, CQelString()); // no receiver: dropped
    EXPECT_EQ(QelSetZTNotifyHook(Receive), nullptr);
    PostZTNotify(12, CQelString());
    PostZTNotify(7, CQelString("text"));
    EXPECT_EQ(QelSetZTNotifyHook(nullptr), &Receive);
    PostZTNotify(9, CQelString("after"));
    std::vector<std::pair<int32_t, std::string>> expected{{12, ""}, {7, "text"}};
    EXPECT_EQ(g_Received, expected);
}

} // namespace
