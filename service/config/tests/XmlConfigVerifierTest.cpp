// Verifying configuration documents: an empty document becomes the checked-in
// complete skeleton byte for byte; damaged documents are repaired as listed.
#include "service/config/XmlConfigVerifier.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string SourceFile(const std::string& relative) {
    const char* root = std::getenv("ZT_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : ".") + "/service/config/tests/" + relative, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string Text(const CQelXmlDocument& document) {
    return std::string(document.Write().View());
}

CQelXmlDocument Verified(const char* text) {
    CQelXmlDocument document;
    CQelString message;
    EXPECT_TRUE(document.Parse(text, &message)) << message.CStr();
    XmlConfigVerifier().Verify(document);
    return document;
}

TEST(XmlConfigVerifier, AnEmptyDocumentBecomesTheSkeleton) {
    CQelXmlDocument document;
    XmlConfigVerifier().Verify(document);
    std::string expected = SourceFile("data/EmptyVerified.xml");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Text(document), expected);
    // A second pass changes nothing.
    XmlConfigVerifier().Verify(document);
    EXPECT_EQ(Text(document), expected);
}

// Each damaged document and a piece of text its repaired form must (or must
// not) hold, in that order of appearance.
struct RepairCase {
    const char* name;
    const char* input;
    const char* mustHold;
    const char* mustLack;
};

const RepairCase kRepairCases[] = {
    {"declaration rewritten", "<?xml version=\"1.1\" encoding=\"windows-1251\"?><Config/>",
     "<?xml version=\"1.0\" encoding=\"utf-8\"?>", "1.1"},
    {"root of another name kept", "<?xml version=\"1.0\"?><Other><Rules><Rule Name=\"a\"/></Rules></Other>",
     "<Other>\n <Rules>\n  <Rule Name=\"a\" />\n </Rules>\n <Adapters/>", "<Config"},
    {"missing sections appended after existing ones",
     "<?xml version=\"1.0\"?><Config><Settings Proxy=\"x\"/><Mine/></Config>",
     "<Settings Proxy=\"x\" />\n <Mine/>\n <Adapters/>", nullptr},
    {"filter names compare exactly",
     "<?xml version=\"1.0\"?><Config><FiltersData><Filter Name=\"http\"/>"
     "<Filter Name=\"FTP\" x=\"1\"/></FiltersData></Config>",
     "<Filter Name=\"http\" />\n  <Filter Name=\"FTP\" x=\"1\" />\n  <Filter Name=\"HTTP\" />\n  <Filter "
     "Name=\"SMTP\" />",
     "<Filter Name=\"FTP\" />"},
    {"dangling list reference removed",
     "<?xml version=\"1.0\"?><Config><IpAddressesLists><List name=\"A\"><List value=\"B\"/><List "
     "value=\"C\"/>"
     "<List value=\"A\"/></List><List name=\"B\"/></IpAddressesLists></Config>",
     "<List name=\"A\" >\n   <List value=\"B\" />\n   <List value=\"A\" />\n  </List>", "value=\"C\""},
    {"declaration put in front of a document without one", "<Config/>",
     "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Config>", nullptr},
};

TEST(XmlConfigVerifier, DamagedDocumentsAreRepaired) {
    for (const RepairCase& c : kRepairCases) {
        SCOPED_TRACE(c.name);
        std::string text = Text(Verified(c.input));
        EXPECT_NE(text.find(c.mustHold), std::string::npos) << text;
        if (c.mustLack) {
            EXPECT_EQ(text.find(c.mustLack), std::string::npos) << text;
        }
        // The result parses again to the same text.
        EXPECT_EQ(Text(Verified(text.c_str())), text);
    }
}

TEST(XmlConfigVerifier, OnlyTheFirstOfTwoDeclarationsIsRewritten) {
    CQelXmlDocument document;
    CQelXmlProcessingInstruction first = document.CreateProcessingInstruction("xml");
    first.SetParam(1, "1.1");
    CQelXmlProcessingInstruction second = document.CreateProcessingInstruction("xml");
    second.SetParam(1, "1.1");
    second.SetParam(2, "windows-1251");
    document.AppendChild(first);
    document.AppendChild(second);
    XmlConfigVerifier().Verify(document);
    std::string text = Text(document);
    EXPECT_EQ(text.find("<?xml version=\"1.0\" encoding=\"utf-8\"?>"), 0u) << text;
    EXPECT_NE(text.find("windows-1251"), std::string::npos) << text;
}

} // namespace
