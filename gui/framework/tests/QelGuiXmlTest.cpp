#include "gui/framework/QelGuiXml.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/core/QelFile.h"

namespace {

// A parent with children named by the letters of `names`, each with an
// attribute "n" counting them ("a0", "b1", ...). Many children make the
// parent build its child-name index; few are searched in place.
struct Tree {
    explicit Tree(const std::string& names) : parent(CQelXmlNode::eKindElement, CQelString("List")) {
        for (size_t i = 0; i < names.size(); ++i) {
            CQelXmlNode c(CQelXmlNode::eKindElement, CQelString(std::string(1, names[i]).c_str()));
            c.SetAttribute(CQelString("n"),
                           CQelString((std::string(1, names[i]) + std::to_string(i)).c_str()));
            parent.AppendChild(c);
            children.push_back(c);
        }
    }
    std::string Order() const {
        std::string s;
        for (CQelXmlNode c = parent.GetFirstChild(); !c.IsNull(); c = c.GetNextSibling())
            s += std::string(c.GetAttribute(CQelString("n")).View()) + " ";
        return s;
    }
    int32_t Count(const char* name, std::string* first = nullptr) const {
        int32_t count = 0;
        CQelXmlNode f = parent.FindChild(CQelString(name), &count);
        if (first != nullptr)
            *first = f.IsNull() ? "" : std::string(f.GetAttribute(CQelString("n")).View());
        return count;
    }
    CQelXmlNode parent;
    std::vector<CQelXmlNode> children;
};

// Both forms of the parent: searched in place (3 + 2 children) and indexed (many).
const char* const kShapes[] = {"aaabb", "aaabbxxxxxxxxxx"};

} // namespace

TEST(QelGuiXml, RenameKeepsTheIndexRight) {
    for (const char* shape : kShapes) {
        SCOPED_TRACE(shape);
        Tree t(shape);
        QelXmlSetName(t.children[1], CQelString("z"));
        std::string first;
        EXPECT_EQ(t.Count("a", &first), 2);
        EXPECT_EQ(first, "a0");
        EXPECT_EQ(t.Count("z", &first), 1);
        EXPECT_EQ(first, "a1");
        QelXmlSetName(t.children[0], CQelString("z"));
        EXPECT_EQ(t.Count("z", &first), 2);
        EXPECT_EQ(first, "a0");
        EXPECT_EQ(t.Count("a", &first), 1);
        EXPECT_EQ(first, "a2");
        // Renaming the first of a name after a later one moves the first back.
        QelXmlSetName(t.children[4], CQelString("a"));
        EXPECT_EQ(t.Count("a", &first), 2);
        EXPECT_EQ(first, "a2");
        QelXmlSetName(t.children[2], CQelString("q"));
        EXPECT_EQ(t.Count("a", &first), 1);
        EXPECT_EQ(first, "b4");
    }
}

TEST(QelGuiXml, MovesUpAndDown) {
    for (const char* shape : kShapes) {
        SCOPED_TRACE(shape);
        Tree t(shape);
        EXPECT_FALSE(QelXmlMoveUp(t.children[0]));
        EXPECT_FALSE(QelXmlMoveDown(t.children[2]));
        EXPECT_FALSE(QelXmlMoveUp(CQelXmlNode()));
        EXPECT_TRUE(QelXmlMoveUp(t.children[1]));
        std::string first;
        EXPECT_EQ(t.Count("a", &first), 3);
        EXPECT_EQ(first, "a1");
        EXPECT_EQ(t.Order().substr(0, 15), "a1 a0 a2 b3 b4 ");
        // Down past the last "a": the "b" siblings between stay where they are.
        Tree u("abba");
        EXPECT_TRUE(QelXmlMoveDown(u.children[0]));
        EXPECT_EQ(u.Order(), "b1 b2 a3 a0 ");
        EXPECT_EQ(u.Count("a", &first), 2);
        EXPECT_EQ(first, "a3");
        EXPECT_TRUE(QelXmlMoveUp(u.children[0]));
        EXPECT_EQ(u.Order(), "b1 b2 a0 a3 ");
        EXPECT_EQ(u.Count("a", &first), 2);
        EXPECT_EQ(first, "a0");
    }
}

TEST(QelGuiXml, MoveBeforeAndAfter) {
    for (const char* shape : kShapes) {
        SCOPED_TRACE(shape);
        Tree t(shape);
        CQelXmlNode fresh(CQelXmlNode::eKindElement, CQelString("a"));
        fresh.SetAttribute(CQelString("n"), CQelString("new"));
        std::string first;
        EXPECT_TRUE(QelXmlMoveBefore(fresh, t.children[0]));
        EXPECT_EQ(t.Count("a", &first), 4);
        EXPECT_EQ(first, "new");
        CQelXmlNode other(CQelXmlNode::eKindElement, CQelString("a"));
        EXPECT_FALSE(QelXmlMoveBefore(other, t.children[3])); // a "b": another name
        EXPECT_TRUE(other.GetParent().IsNull());
        EXPECT_FALSE(QelXmlPlaceAfter(t.children[1], t.children[2])); // already has a parent

        // From another parent: it leaves that parent's index.
        Tree s("aa");
        EXPECT_TRUE(QelXmlMoveAfter(s.children[0], t.children[2]));
        EXPECT_EQ(s.Count("a", &first), 1);
        EXPECT_EQ(first, "a1");
        EXPECT_EQ(t.Count("a", &first), 5);
        EXPECT_EQ(t.Order().substr(0, 19), "new a0 a1 a2 a0 b3 ");
        EXPECT_TRUE(s.children[0].GetParent().GetId() == t.parent.GetId());
    }
}

TEST(QelGuiXml, RemoveAndReplaceWhere) {
    for (const char* shape : kShapes) {
        SCOPED_TRACE(shape);
        Tree t(shape);
        t.children[0].SetAttribute(CQelString("ref"), CQelString("L1"));
        t.children[2].SetAttribute(CQelString("ref"), CQelString("L1"));
        t.children[1].SetAttribute(CQelString("ref"), CQelString("L2"));
        t.children[3].SetAttribute(CQelString("ref"), CQelString("L1")); // a "b": not walked
        EXPECT_EQ(QelXmlReplaceAttributeWhere(t.parent, CQelString("a"), CQelString("ref"), CQelString("L2"),
                                              CQelString("L3")),
                  1);
        EXPECT_TRUE(t.children[1].GetAttribute(CQelString("ref")) == CQelString("L3"));
        EXPECT_EQ(QelXmlRemoveChildrenWhere(t.parent, CQelString("a"), CQelString("ref"), CQelString("L1")),
                  2);
        std::string first;
        EXPECT_EQ(t.Count("a", &first), 1);
        EXPECT_EQ(first, "a1");
        EXPECT_EQ(t.Count("b"), 2);
        // Children without the attribute are never removed, even for an empty value.
        EXPECT_EQ(QelXmlRemoveChildrenWhere(t.parent, CQelString("b"), CQelString("none"), CQelString("")),
                  0);
        EXPECT_EQ(QelXmlRemoveAllAttributes(t.children[1]), 2);
        EXPECT_EQ(t.children[1].GetAttributeCount(), 0);
        EXPECT_EQ(QelXmlRemoveAllAttributes(CQelXmlNode()), 0);
    }
}

TEST(QelGuiXml, LoadFromFile) {
    char dir[] = "/tmp/guifw_xml_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string good = std::string(dir) + "/good.xml", big = std::string(dir) + "/big.xml";
    {
        FILE* f = fopen(good.c_str(), "w");
        fputs("<ZT><List Name=\"x\"/></ZT>", f);
        fclose(f);
        // A document whose closing tag lies beyond the first 30 MB.
        f = fopen(big.c_str(), "w");
        fputs("<ZT><A v=\"", f);
        std::string fill(1 << 20, 'x');
        for (int i = 0; i < 31; ++i)
            fwrite(fill.data(), 1, fill.size(), f);
        fputs("\"/></ZT>", f);
        fclose(f);
    }
    CQelXmlDocument doc(CQelString("old"));
    EXPECT_FALSE(QelXmlLoadFromFile(doc, CQelString((std::string(dir) + "/missing.xml").c_str()), false));
    CQelString error;
    EXPECT_FALSE(QelXmlLoadFromFile(doc, CQelString(big.c_str()), false, &error));
    EXPECT_TRUE(doc.GetName() == CQelString("old"));
    EXPECT_TRUE(QelXmlLoadFromFile(doc, CQelString(good.c_str()), false, &error));
    EXPECT_TRUE(doc.GetName() == CQelString("doc"));
    EXPECT_TRUE(doc.GetRootElement().GetName() == CQelString("ZT"));
    remove(good.c_str());
    remove(big.c_str());
    rmdir(dir);
}
