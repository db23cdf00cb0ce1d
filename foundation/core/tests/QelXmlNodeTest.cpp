#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/core/QelXmlDocument.h"
#include "foundation/core/QelXmlNode.h"

namespace {

CQelString S(const char* text) {
    return CQelString(text);
}

std::string Str(const CQelString& s) {
    return std::string(s.CStr(), s.Length());
}

// A name followed by a number ("a7").
CQelString Numbered(const char* prefix, int i) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%d", prefix, i);
    return CQelString(text);
}

std::vector<std::string> AttributeOrder(const CQelXmlNode& n) {
    std::vector<std::string> out;
    n.ForEachAttribute([&](const CQelString& name, const CQelString& value) {
        out.push_back(Str(name) + "=" + Str(value));
    });
    return out;
}

std::vector<std::string> ValueOrder(const CQelXmlNode& n) {
    std::vector<std::string> out;
    n.ForEachValue([&](const CQelString& name, const CQelString& value) {
        out.push_back(Str(name) + "=" + Str(value));
    });
    return out;
}

// Counts calls of the hidden-data release function, by value0.
std::vector<intptr_t> g_released;
void RecordRelease(CQelString, intptr_t value0, intptr_t) {
    g_released.push_back(value0);
}

class XmlNodeTest : public ::testing::Test {
protected:
    void SetUp() override { g_released.clear(); }
    CQelXmlDocument m_doc{S("Config")};
};

TEST_F(XmlNodeTest, AttributeSetAgainMovesToEndNamedValueKeepsPlace) {
    CQelXmlElement e = m_doc.CreateElement(S("Rule"));
    EXPECT_TRUE(e.SetAttribute(S("A"), S("1")));
    EXPECT_TRUE(e.SetAttribute(S("B"), S("2")));
    EXPECT_TRUE(e.SetAttribute(S("A"), S("3")));
    EXPECT_EQ(AttributeOrder(e), (std::vector<std::string>{"B=2", "A=3"}));
    EXPECT_EQ(e.GetAttributeCount(), 2);

    EXPECT_TRUE(e.SetValue(S("X"), S("x1")));
    EXPECT_TRUE(e.SetValue(S("Y"), S("y")));
    EXPECT_TRUE(e.SetValue(S("X"), S("x2")));
    EXPECT_EQ(ValueOrder(e), (std::vector<std::string>{"X=x2", "Y=y"}));

    bool found = true;
    EXPECT_EQ(Str(e.GetAttribute(S("C"), &found)), "");
    EXPECT_FALSE(found);
    EXPECT_TRUE(e.RemoveAttribute(S("B")));
    EXPECT_FALSE(e.RemoveAttribute(S("B")));
    EXPECT_EQ(AttributeOrder(e), (std::vector<std::string>{"A=3"}));
}

// Short lists are searched in place and long ones through an index: both
// sizes must give the same answers.
TEST_F(XmlNodeTest, ChildNameIndexFollowsRemovals) {
    for (int n : {3, 40}) {
        SCOPED_TRACE(n);
        CQelXmlElement root = m_doc.CreateElement(S("Rules"));
        std::vector<CQelXmlElement> rules;
        for (int i = 0; i < n; ++i) {
            rules.push_back(m_doc.CreateElement(S("Rule")));
            rules.back().SetAttribute(S("id"), CQelString(std::to_string(i).c_str()));
            ASSERT_TRUE(root.AppendChild(rules.back()));
            ASSERT_TRUE(root.AppendChild(m_doc.CreateElement(S("Other"))));
        }
        int32_t count = 0;
        EXPECT_EQ(root.FindChild(S("Rule"), &count).GetId(), rules[0].GetId());
        EXPECT_EQ(count, n);

        // The walk over repeated elements.
        int seen = 0;
        for (CQelXmlNode r = root.FindChild(S("Rule")); !r.IsNull(); r.GetNextWithSameName())
            EXPECT_EQ(Str(r.GetAttribute(S("id"))), std::to_string(seen++));
        EXPECT_EQ(seen, n);

        EXPECT_TRUE(rules[0].Remove());
        EXPECT_EQ(root.FindChild(S("Rule"), &count).GetId(), rules[1].GetId());
        EXPECT_EQ(count, n - 1);
        EXPECT_TRUE(root.RemoveChild(rules[2]));
        EXPECT_FALSE(root.RemoveChild(rules[2]));
        EXPECT_EQ(root.FindChild(S("Rule"), &count).GetId(), rules[1].GetId());
        EXPECT_EQ(count, n - 2);
        for (int i = 1; i < n; ++i)
            rules[i].Remove();
        EXPECT_TRUE(root.FindChild(S("Rule"), &count).IsNull());
        EXPECT_EQ(count, 0);
        EXPECT_EQ(root.FindChild(S("Other"), &count).GetName(), "Other");
        EXPECT_EQ(count, n);
        ASSERT_TRUE(root.AppendChild(rules[2]));
        EXPECT_EQ(root.FindChild(S("Rule"), &count).GetId(), rules[2].GetId());
        EXPECT_EQ(count, 1);
    }
}

TEST_F(XmlNodeTest, ManyAttributesKeepOrderAndLookup) {
    CQelXmlElement e = m_doc.CreateElement(S("Wide"));
    std::vector<std::string> expected;
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(e.SetAttribute(Numbered("a", i), S("v")));
    ASSERT_TRUE(e.SetAttribute(S("a3"), S("again")));
    ASSERT_TRUE(e.RemoveAttribute(S("a7")));
    for (int i = 0; i < 20; ++i)
        if (i != 3 && i != 7)
            expected.push_back(Str(Numbered("a", i)) + "=v");
    expected.push_back("a3=again");
    EXPECT_EQ(AttributeOrder(e), expected);
    EXPECT_EQ(e.GetAttributeCount(), 19);
    bool found = true;
    e.GetAttribute(S("a7"), &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(Str(e.GetAttribute(S("a19"))), "v");
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(e.SetValue(Numbered("n", i), S("1")));
    ASSERT_TRUE(e.SetValue(S("n0"), S("2")));
    EXPECT_EQ(ValueOrder(e).front(), "n0=2");
    EXPECT_EQ(e.GetValueCount(), 12);
    EXPECT_EQ(Str(e.GetValue(S("n11"))), "1");
}

TEST_F(XmlNodeTest, DetachedChildKeepsContentAndMovesElsewhere) {
    CQelXmlElement a = m_doc.CreateElement(S("A"));
    CQelXmlElement b = m_doc.CreateElement(S("B"));
    CQelXmlElement c = m_doc.CreateElement(S("C"));
    c.SetAttribute(S("k"), S("v"));
    c.SetValue(S("N"), S("t"));
    c.AppendChild(m_doc.CreateElement(S("D")));
    ASSERT_TRUE(a.AppendChild(c));
    EXPECT_FALSE(b.AppendChild(c)) << "a child with a parent is refused";
    EXPECT_EQ(c.GetParent().GetId(), a.GetId());

    ASSERT_TRUE(c.Remove());
    EXPECT_FALSE(c.Remove());
    EXPECT_TRUE(c.GetParent().IsNull());
    EXPECT_TRUE(c.GetNextSibling().IsNull());
    EXPECT_EQ(Str(c.GetAttribute(S("k"))), "v");
    EXPECT_EQ(Str(c.GetValue(S("N"))), "t");
    EXPECT_EQ(c.GetFirstChild().GetName(), "D");
    ASSERT_TRUE(b.AppendChild(c));
    EXPECT_EQ(b.FindChild(S("C")).GetId(), c.GetId());
    EXPECT_TRUE(a.GetFirstChild().IsNull());
}

// An ancestor appended below its own descendant would close a cycle that is
// never freed and that every walk would go round for ever.
TEST_F(XmlNodeTest, AppendingAnAncestorIsRefused) {
    CQelXmlElement top = m_doc.CreateElement(S("Top"));
    CQelXmlElement mid = m_doc.CreateElement(S("Mid"));
    CQelXmlElement leaf = m_doc.CreateElement(S("Leaf"));
    ASSERT_TRUE(m_doc.AppendChild(top));
    ASSERT_TRUE(top.AppendChild(mid));
    ASSERT_TRUE(mid.AppendChild(leaf));
    ASSERT_TRUE(top.Remove());

    const struct {
        CQelXmlNode parent, child;
        const char* what;
    } cases[] = {
        {leaf, leaf, "itself"},
        {leaf, mid, "its parent"},
        {leaf, top, "the top of its tree"},
        {mid, top, "its parent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Str(c.parent.GetName()) + " <- " + c.what);
        EXPECT_FALSE(CQelXmlNode(c.parent).AppendChild(c.child));
    }
    EXPECT_TRUE(top.GetParent().IsNull());
    EXPECT_EQ(mid.GetParent().GetId(), top.GetId());
    EXPECT_TRUE(leaf.GetFirstChild().IsNull());
    EXPECT_EQ(CQelXmlNode(top).Write(S(""), S(" "), S("\n"), 0), "<Top>\n <Mid>\n  <Leaf/>\n </Mid>\n</Top>");
    // Moving a subtree to a place outside it still works.
    ASSERT_TRUE(leaf.Remove());
    EXPECT_TRUE(leaf.AppendChild(top));
    EXPECT_EQ(top.GetParent().GetId(), leaf.GetId());
}

TEST_F(XmlNodeTest, ReleasingTheDocumentFreesWhatNoHandleHolds) {
    CQelXmlNode kept;
    {
        CQelXmlDocument doc(S("Config"));
        CQelXmlElement root = doc.CreateElement(S("Root"));
        doc.AppendChild(root);
        for (int i = 0; i < 3; ++i) {
            CQelXmlElement e = doc.CreateElement(S("Item"));
            e.SetHiddenPtr(S("mark"), i, RecordRelease, 0, true);
            root.AppendChild(e);
            if (i == 1)
                kept = e;
        }
        EXPECT_EQ(root.GetParent().GetKind(), CQelXmlNode::eKindRoot);
        EXPECT_EQ(root.GetParent().GetName(), "");
        EXPECT_EQ(root.GetParent().GetId(), doc.GetRoot().GetId());
    }
    EXPECT_EQ(g_released, (std::vector<intptr_t>{0, 2}));
    EXPECT_FALSE(kept.IsNull());
    EXPECT_TRUE(kept.GetParent().IsNull());
    kept = CQelXmlNode();
    EXPECT_EQ(g_released, (std::vector<intptr_t>{0, 2, 1}));
}

// Freeing a tree never recurses, so even a very deep one built by a program goes.
TEST_F(XmlNodeTest, DeepTreeIsFreedWithoutRecursion) {
    {
        CQelXmlElement top = m_doc.CreateElement(S("L"));
        CQelXmlNode at = top;
        for (int i = 0; i < 20000; ++i) {
            CQelXmlElement next = m_doc.CreateElement(S("L"));
            ASSERT_TRUE(at.AppendChild(next));
            at = next;
        }
        at.SetHiddenPtr(S("deepest"), 7, RecordRelease, 0, true);
    }
    EXPECT_EQ(g_released, (std::vector<intptr_t>{7}));
}

TEST_F(XmlNodeTest, HiddenData) {
    CQelXmlElement e = m_doc.CreateElement(S("E"));
    bool found = true;
    EXPECT_EQ(e.GetHiddenValue(S("n"), -5, &found), -5);
    EXPECT_FALSE(found);

    EXPECT_EQ(e.SetHiddenPtr(S("p"), 10, RecordRelease, 20, true), 0);
    EXPECT_EQ(e.SetHiddenPtr(S("p"), 10, RecordRelease, 20, true), 0) << "the same triple changes nothing";
    EXPECT_TRUE(g_released.empty());
    EXPECT_EQ(e.GetHiddenPtr(S("p"), &found), 10);
    EXPECT_TRUE(found);
    EXPECT_EQ(e.SetHiddenPtr(S("p"), 11, RecordRelease, 20, false), 0) << "replaced without release";
    EXPECT_TRUE(g_released.empty());
    EXPECT_EQ(e.SetHiddenValue(S("p"), -3), 0);
    EXPECT_EQ(g_released, (std::vector<intptr_t>{11}));
    EXPECT_EQ(e.GetHiddenValue(S("p"), 0, &found), -3);

    EXPECT_EQ(e.SetHiddenPtr(S("q"), 30, RecordRelease, 0, true), 0);
    EXPECT_EQ(e.RemoveHiddenPtr(S("q"), true), 0);
    EXPECT_EQ(e.RemoveHiddenPtr(S("q"), true), 1);
    EXPECT_EQ(g_released, (std::vector<intptr_t>{11, 30}));

    // Hidden data is neither cloned nor written.
    e.SetHiddenPtr(S("r"), 40, RecordRelease, 0, true);
    CQelXmlNode copy = e.Clone(true);
    EXPECT_EQ(copy.GetHiddenPtr(S("r"), &found), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(e.Write(S(""), S(" "), S("\n"), 0), "<E/>");
    e = CQelXmlElement();
    EXPECT_EQ(g_released, (std::vector<intptr_t>{11, 30, 40}));
}

TEST_F(XmlNodeTest, CloneShallowAndDeep) {
    CQelXmlElement e = m_doc.CreateElement(S("E"));
    e.SetAttribute(S("b"), S("1"));
    e.SetAttribute(S("a"), S("2"));
    e.SetValue(S("V"), S("t"));
    CQelXmlElement c = m_doc.CreateElement(S("C"));
    c.SetAttribute(S("x"), S("y"));
    e.AppendChild(c);

    CQelXmlNode shallow = e.Clone(false);
    EXPECT_NE(shallow.GetId(), e.GetId());
    EXPECT_EQ(AttributeOrder(shallow), AttributeOrder(e));
    EXPECT_EQ(ValueOrder(shallow), ValueOrder(e));
    EXPECT_TRUE(shallow.GetFirstChild().IsNull());
    EXPECT_TRUE(shallow.GetParent().IsNull());

    CQelXmlNode deep = e.Clone(true);
    const CQelString layout[] = {S(""), S(" "), S("\n")};
    EXPECT_EQ(deep.Write(layout[0], layout[1], layout[2], 0), e.Write(layout[0], layout[1], layout[2], 0));
    EXPECT_NE(deep.GetFirstChild().GetId(), c.GetId());
    deep.GetFirstChild().SetAttribute(S("x"), S("changed"));
    EXPECT_EQ(Str(c.GetAttribute(S("x"))), "y");
}

TEST_F(XmlNodeTest, NullNodeGivesEmptyResults) {
    CQelXmlNode n;
    CQelXmlNode real = m_doc.CreateElement(S("R"));
    bool found = true;
    EXPECT_TRUE(n.IsNull());
    EXPECT_FALSE(n.IsProcessingInstruction());
    EXPECT_EQ(n.GetName(), "");
    EXPECT_EQ(n.GetAttribute(S("a"), &found), "");
    EXPECT_FALSE(found);
    EXPECT_TRUE(n.Clone(true).IsNull());
    EXPECT_TRUE(n.GetParent().IsNull());
    EXPECT_TRUE(n.GetFirstChild().IsNull());
    EXPECT_TRUE(n.NextWithSameName().IsNull());
    int32_t count = 9;
    EXPECT_TRUE(n.FindChild(S("a"), &count).IsNull());
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(n.SetAttribute(S("a"), S("b")));
    EXPECT_FALSE(n.SetValue(S("a"), S("b")));
    EXPECT_FALSE(n.RemoveAttribute(S("a")));
    EXPECT_FALSE(n.AppendChild(real));
    EXPECT_FALSE(real.AppendChild(n));
    EXPECT_FALSE(n.Remove());
    EXPECT_EQ(n.SetHiddenPtr(S("h"), 1, nullptr, 0, true), -1);
    EXPECT_EQ(n.RemoveHiddenPtr(S("h"), true), -1);
    EXPECT_EQ(n.GetHiddenValue(S("h"), 4), 4);
    EXPECT_EQ(n.Write(S(""), S(" "), S("\n"), 0), "");
    EXPECT_FALSE(n["a"] = S("b"));
}

TEST_F(XmlNodeTest, AttributeProxies) {
    CQelXmlElement e = m_doc.CreateElement(S("E"));
    CQelXmlElement child = m_doc.CreateElement(S("Port"));
    e.AppendChild(child);

    EXPECT_TRUE(e[S("Port")] = S("80"));
    EXPECT_TRUE(e.Attribute("Host") = "gw");
    EXPECT_EQ(Str(e[S("Port")].GetValue()), "80");
    EXPECT_EQ(e[S("Port")].GetChild().GetId(), child.GetId());
    EXPECT_TRUE(e[S("Port")].XmlAttrValueDiffers(S("81")));
    EXPECT_FALSE(e[S("Port")].XmlAttrValueDiffers(S("80")));
    EXPECT_TRUE(e[S("Copy")] = e[S("Host")]);
    EXPECT_EQ(Str(e.GetAttribute(S("Copy"))), "gw");

    const CQelXmlNode& constView = e;
    CQelXmlAttrRef ro = constView[S("Port")];
    EXPECT_TRUE(ro.IsReadOnly());
    CQelXmlAttrRef roCopy(ro);
    EXPECT_TRUE(roCopy.IsReadOnly());
    EXPECT_FALSE(ro = S("90"));
    EXPECT_FALSE(roCopy.Assign(e[S("Host")]));
    EXPECT_EQ(Str(e.GetAttribute(S("Port"))), "80");
    EXPECT_EQ(roCopy.GetNode().GetId(), e.GetId());

    // A proxy keeps its node alive.
    CQelXmlAttrRef held = CQelXmlElement(m_doc.CreateElement(S("Gone")))[S("a")];
    EXPECT_TRUE(held = S("still"));
    EXPECT_EQ(Str(held.GetValue()), "still");
}

TEST_F(XmlNodeTest, FindChildByAttributeSkipsTheGivenNode) {
    CQelXmlElement users = m_doc.CreateElement(S("Users"));
    std::vector<CQelXmlElement> u;
    for (const char* name : {"ann", "bob", "ann"}) {
        u.push_back(m_doc.CreateElement(S("User")));
        u.back().SetAttribute(S("Name"), S(name));
        users.AppendChild(u.back());
    }
    EXPECT_EQ(users.FindChildByAttribute(S("User"), S("Name"), S("ann")).GetId(), u[0].GetId());
    EXPECT_EQ(users.FindChildByAttribute(S("User"), S("Name"), S("ann"), u[0]).GetId(), u[2].GetId());
    EXPECT_EQ(users.FindChildByAttribute(S("User"), S("Name"), S("bob")).GetId(), u[1].GetId());
    EXPECT_TRUE(users.FindChildByAttribute(S("User"), S("Name"), S("eve")).IsNull());
    EXPECT_TRUE(users.FindChildByAttribute(S("User"), S("Missing"), S("")).IsNull());
}

TEST_F(XmlNodeTest, DocumentBuiltInTheUsualOrder) {
    CQelXmlProcessingInstruction decl = m_doc.CreateProcessingInstruction(S("xml"));
    EXPECT_TRUE(decl.SetParam(1, S("")));
    EXPECT_TRUE(decl.SetParam(2, S("")));
    EXPECT_FALSE(decl.SetParam(3, S("x")));
    EXPECT_TRUE(decl.IsProcessingInstruction());
    m_doc.AppendChild(decl);
    EXPECT_TRUE(m_doc.GetRootElement().IsNull());
    CQelXmlElement root = m_doc.CreateElement(S("Config"));
    m_doc.AppendChild(root);
    root.SetAttribute(S("Version"), S("2"));
    EXPECT_EQ(m_doc.GetRootElement().GetId(), root.GetId());
    EXPECT_EQ(m_doc.GetFirstChild().GetId(), decl.GetId());
    EXPECT_EQ(m_doc.Write(),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE Config>\n<Config Version=\"2\" />\n");

    CQelXmlDocument shared(m_doc);
    CQelXmlDocument copy(m_doc, true);
    root.SetAttribute(S("Version"), S("3"));
    EXPECT_EQ(Str(shared.GetRootElement().GetAttribute(S("Version"))), "3");
    EXPECT_EQ(Str(copy.GetRootElement().GetAttribute(S("Version"))), "2");
    EXPECT_EQ(copy.GetName(), "Config");
}

} // namespace
