#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "foundation/core/QelXmlDocument.h"
#include "foundation/core/tests/XmlTreeCompare.h"
#include "tests/support/ScratchFolder.h"

namespace {

CQelString S(const char* text) {
    return CQelString(text);
}

std::string Str(const CQelString& s) {
    return std::string(s.CStr(), s.Length());
}

// A scratch program folder for each test.
class XmlFileTest : public ::testing::Test {
protected:
    CScratchFolder m_Scratch{CScratchFolder::eHome, "zt-xml-file"};
    std::string Path(const char* name) const { return m_dir + "/" + name; }
    const std::string m_dir = m_Scratch.Path();
};

TEST_F(XmlFileTest, SaveAndLoad) {
    CQelXmlDocument doc(S("Config"));
    CQelXmlProcessingInstruction pi = doc.CreateProcessingInstruction(S("xml"));
    pi.SetParam(1, S(""));
    pi.SetParam(2, S(""));
    doc.AppendChild(pi);
    CQelXmlElement root = doc.CreateElement(S("Config"));
    root.SetAttribute(S("Password"), S("s&cret"));
    doc.AppendChild(root);

    const std::string path = Path("ZT.xml");
    ASSERT_TRUE(doc.SaveFile(CQelString(path.c_str()), true));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::stringstream bytes;
    bytes << std::ifstream(path, std::ios::binary).rdbuf();
    EXPECT_EQ(bytes.str(), Str(doc.Write()));

    root.SetAttribute(S("Password"), S("other"));
    ASSERT_TRUE(doc.SaveFile(CQelString(path.c_str()), true));
    CQelXmlDocument back;
    ASSERT_TRUE(back.LoadFile(CQelString(path.c_str())));
    ExpectEqualTrees(back, doc);
}

TEST_F(XmlFileTest, LoadFailuresKeepTheDocument) {
    std::ofstream(Path("bad.xml"), std::ios::binary) << "<a>\n<b></a>";
    const struct {
        std::string path;
        bool parseError;
    } cases[] = {{Path("missing.xml"), false}, {m_dir, false}, {Path("bad.xml"), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CQelXmlDocument doc(S("Before"));
        ASSERT_TRUE(doc.Parse(S("<Old/>")));
        CQelString message;
        int32_t line = -1, column = -1;
        EXPECT_FALSE(doc.LoadFile(CQelString(c.path.c_str()), &message, &line, &column));
        EXPECT_GT(message.Length(), 0);
        if (c.parseError) {
            EXPECT_EQ(Str(message), "element name to be closed mismatch");
            EXPECT_EQ(line, 2);
            EXPECT_EQ(column, 6);
        } else {
            EXPECT_EQ(line, 0);
        }
        EXPECT_EQ(Str(doc.GetName()), "Before");
        EXPECT_EQ(Str(doc.GetRootElement().GetName()), "Old");
    }
}

} // namespace
