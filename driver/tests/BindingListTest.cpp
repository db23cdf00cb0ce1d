#include "driver/BindingList.h"

#include <gtest/gtest.h>

TEST(BindingListTest, ParsesAndRejects) {
    struct Case {
        const char* text;
        bool ok;
        size_t count;
        const char* errorPart;
    } cases[] = {
        {"", true, 0, ""},
        {"# lan\neth0 zt0\n\n  eth1\tzt1  # wan\n- ztvpn\n", true, 3, ""},
        {"eth0\n", false, 0, "line 1: a TAP name must follow"},
        {"eth0 zt0 extra\n", false, 0, "unexpected \"extra\""},
        {"eth0 zt0\neth0 zt1\n", false, 0, "line 2: \"eth0\" is named twice"},
        {"eth0 zt0\neth1 zt0\n", false, 0, "\"zt0\" is named twice"},
        {"../x zt0\n", false, 0, "not an interface name"},
        {"eth0 averyveryverylongname\n", false, 0, "not an interface name"},
        {"- -\n", false, 0, "\"-\" is not an interface name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<CZtBindingEntry> entries{{"keep", "me"}};
        std::string error;
        EXPECT_EQ(ZtParseBindingList(c.text, entries, &error), c.ok);
        if (c.ok) {
            EXPECT_EQ(entries.size(), c.count);
        } else {
            EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
            EXPECT_EQ(entries.size(), 1u); // nothing is lost on a bad list
        }
    }
    std::vector<CZtBindingEntry> entries;
    ASSERT_TRUE(ZtParseBindingList("eth0 zt0\n- ztvpn\n", entries, nullptr));
    EXPECT_EQ(entries[0].m_Lower, "eth0");
    EXPECT_EQ(entries[0].m_Tap, "zt0");
    EXPECT_FALSE(entries[0].IsVirtual());
    EXPECT_TRUE(entries[1].IsVirtual());
    std::string error;
    EXPECT_FALSE(ZtReadBindingList("/nonexistent/Bindings.txt", entries, &error));
    EXPECT_NE(error.find("/nonexistent/Bindings.txt"), std::string::npos);
}
