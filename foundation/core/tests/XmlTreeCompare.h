#pragma once
// Test helper: two trees are equal when they have the same kinds, names,
// attributes in order, named values in order and children in order.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/core/QelXmlDocument.h"

inline std::vector<std::string> XmlEntries(const CQelXmlNode& n, bool values) {
    std::vector<std::string> out;
    auto add = [&](const CQelString& name, const CQelString& value) {
        out.push_back(std::string(name.CStr(), name.Length()) + "=" +
                      std::string(value.CStr(), value.Length()));
    };
    if (values)
        n.ForEachValue(add);
    else
        n.ForEachAttribute(add);
    return out;
}

// Walks both trees side by side without recursion; stops at the first difference.
inline void ExpectEqualNodes(const CQelXmlNode& a, const CQelXmlNode& b) {
    std::vector<std::pair<CQelXmlNode, CQelXmlNode>> work{{a, b}};
    while (!work.empty()) {
        auto [x, y] = work.back();
        work.pop_back();
        const std::string where(x.GetName().CStr(), x.GetName().Length());
        ASSERT_EQ(x.IsNull(), y.IsNull()) << where;
        ASSERT_EQ(x.GetKind(), y.GetKind()) << where;
        ASSERT_EQ(where, std::string(y.GetName().CStr(), y.GetName().Length()));
        ASSERT_EQ(XmlEntries(x, false), XmlEntries(y, false)) << where;
        ASSERT_EQ(XmlEntries(x, true), XmlEntries(y, true)) << where;
        CQelXmlNode cx = x.GetFirstChild(), cy = y.GetFirstChild();
        for (; !cx.IsNull() && !cy.IsNull(); cx = cx.GetNextSibling(), cy = cy.GetNextSibling())
            work.emplace_back(cx, cy);
        ASSERT_EQ(cx.IsNull(), cy.IsNull()) << "child count differs under " << where;
    }
}

inline void ExpectEqualTrees(const CQelXmlDocument& a, const CQelXmlDocument& b) {
    EXPECT_EQ(std::string(a.GetName().CStr(), a.GetName().Length()),
              std::string(b.GetName().CStr(), b.GetName().Length()));
    ExpectEqualNodes(a.GetRoot(), b.GetRoot());
}
