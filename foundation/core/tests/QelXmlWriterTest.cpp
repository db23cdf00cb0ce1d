#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "foundation/core/QelBuffer.h"
#include "foundation/core/QelXmlDocument.h"
#include "foundation/core/QelXmlText.h"
#include "foundation/core/tests/XmlTreeCompare.h"

namespace {

CQelString S(const char* text) {
    return CQelString(text);
}

CQelString Bytes(const std::string& s) {
    return CQelString(s.data(), static_cast<int32_t>(s.size()));
}

std::string Str(const CQelString& s) {
    return std::string(s.CStr(), s.Length());
}

std::string WriteNode(const CQelXmlNode& n, int32_t flags = 0) {
    return Str(n.Write(S(""), S(" "), S("\n"), flags));
}

TEST(XmlWriterTest, EscapeTable) {
    const struct {
        std::string in;
        int32_t flags;
        std::string out;
    } cases[] = {
        {"a<b>&\"c\"", 0, "a&lt;b>&amp;&quot;c&quot;"},
        {"x]]>y>]>", 0, "x]]&gt;y>]>"},
        {"]]]>", 0, "]]]&gt;"},
        {"a>b]]>", kQelXmlEscapeGreater, "a&gt;b]]&gt;"},
        {"l1\r\nl2", 0, "l1&#13;&#10;l2"},
        {"l1\r\nl2", CQelXmlDocument::eWriteRawLineBreaks, "l1\r\nl2"},
        {std::string("z\0z", 3), 0, "z&#0;z"},
        {"it's \xD0\x96\xFF\t", 0, "it's \xD0\x96\xFF\t"},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(Str(QelXmlEscape(Bytes(c.in), c.flags)), c.out);
        CQelBuffer b(0, -1);
        b.Append("pre:", 4);
        QelXmlEscapeTo(b, Bytes(c.in), c.flags);
        EXPECT_EQ(Str(b.ToString()), "pre:" + c.out);
    }
}

TEST(XmlWriterTest, ElementForms) {
    CQelXmlDocument doc(S("T"));
    CQelXmlElement name = doc.CreateElement(S("Name"));
    EXPECT_EQ(WriteNode(name), "<Name/>");
    name.SetAttribute(S("id"), S("1"));
    EXPECT_EQ(WriteNode(name), "<Name id=\"1\" />");

    CQelXmlElement row = doc.CreateElement(S("Row"));
    row.AppendChild(doc.CreateElement(S("Item")));
    row.SetAttribute(S("id"), S("7"));
    row.SetValue(S("Name"), S("a&b"));
    row.SetValue(S("Empty"), S(""));
    EXPECT_EQ(WriteNode(row), "<Row id=\"7\" >\n <Name>a&amp;b</Name>\n <Empty/>\n <Item/>\n</Row>");
    // In a named value every ">" is a reference; in an attribute only "]]>" needs one.
    CQelXmlElement note = doc.CreateElement(S("Notes"));
    note.SetAttribute(S("a"), S("x>y"));
    note.SetValue(S("Note"), S("a>b"));
    EXPECT_EQ(WriteNode(note), "<Notes a=\"x>y\" >\n <Note>a&gt;b</Note>\n</Notes>");

    CQelXmlElement bare = doc.CreateElement(S("Bare"));
    bare.SetValue(S("V"), S("l1\nl2"));
    EXPECT_EQ(WriteNode(bare), "<Bare>\n <V>l1&#10;l2</V>\n</Bare>");
    EXPECT_EQ(WriteNode(bare, CQelXmlDocument::eWriteRawLineBreaks), "<Bare>\n <V>l1\nl2</V>\n</Bare>");
    // Indent, step and line end as the caller gives them; WriteTo appends the same text.
    row.AppendChild(bare);
    const std::string custom = Str(row.Write(S("\t"), S("--"), S("\r\n"), 0));
    EXPECT_EQ(custom, "\t<Row id=\"7\" >\r\n\t--<Name>a&amp;b</Name>\r\n\t--<Empty/>\r\n\t--<Item/>\r\n"
                      "\t--<Bare>\r\n\t----<V>l1&#10;l2</V>\r\n\t--</Bare>\r\n\t</Row>");
    CQelBuffer b(0, 1);
    row.WriteTo(b, S("\t"), S("--"), S("\r\n"), 0);
    EXPECT_EQ(Str(b.ToString()), custom);

    // An attribute set again is written last.
    row.SetAttribute(S("a"), S("x"));
    row.SetAttribute(S("id"), S("8"));
    EXPECT_EQ(WriteNode(row).substr(0, 21), "<Row a=\"x\" id=\"8\" >\n ");
}

TEST(XmlWriterTest, DocumentLayout) {
    CQelXmlDocument doc(S("Config"));
    doc.AppendChild(doc.CreateElement(S("Config")));
    EXPECT_EQ(Str(doc.Write()), "<?xml?>\n<!DOCTYPE Config>\n<Config/>\n");
    EXPECT_EQ(Str(doc.Write(-1, S(""), S(" "), S("\n"), CQelXmlDocument::eWriteNoDoctype)),
              "<?xml?>\n<Config/>\n");
    EXPECT_EQ(Str(CQelXmlDocument(S("")).Write()), "<?xml?>\n");

    CQelXmlDocument declared(S("State"));
    CQelXmlProcessingInstruction pi = declared.CreateProcessingInstruction(S("xml"));
    pi.SetParam(1, S(""));
    pi.SetParam(2, S(""));
    declared.AppendChild(pi);
    CQelXmlProcessingInstruction other = declared.CreateProcessingInstruction(S(""));
    other.SetAttribute(S("raw"), S("a\"<b"));
    declared.AppendChild(other);
    declared.AppendChild(declared.CreateElement(S("State")));
    EXPECT_EQ(
        Str(declared.Write(16)),
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE State>\n<?xml raw=\"a\"<b\"?>\n<State/>\n");
}

TEST(XmlWriterTest, EmptyNamedValueReadBackByOption) {
    CQelXmlDocument doc(S("D"));
    // With empty tags read as values, an empty "<?xml?>" would be one too.
    CQelXmlProcessingInstruction pi = doc.CreateProcessingInstruction(S("xml"));
    pi.SetParam(1, S(""));
    doc.AppendChild(pi);
    CQelXmlElement root = doc.CreateElement(S("R"));
    doc.AppendChild(root);
    root.SetValue(S("V"), S(""));
    root.SetValue(S("W"), S("text"));
    const CQelString text = doc.Write();

    CQelXmlDocument asValue, asChild;
    ASSERT_TRUE(asValue.Parse(text, nullptr, nullptr, nullptr, CQelXmlDocument::eParseEmptyValues));
    ExpectEqualTrees(asValue, doc);
    ASSERT_TRUE(asChild.Parse(text, nullptr, nullptr, nullptr, CQelXmlDocument::eParseTextValues));
    EXPECT_EQ(asChild.GetRootElement().GetValueCount(), 1);
    EXPECT_EQ(Str(asChild.GetRootElement().GetFirstChild().GetName()), "V");
}

// A configuration-sized document: nested sections with repeated elements,
// attributes needing escapes, Cyrillic text, named values.
CQelXmlDocument MakeConfiguration(int rules) {
    CQelXmlDocument doc(S("Config"));
    CQelXmlProcessingInstruction pi = doc.CreateProcessingInstruction(S("xml"));
    pi.SetParam(1, S(""));
    pi.SetParam(2, S(""));
    doc.AppendChild(pi);
    CQelXmlElement root = doc.CreateElement(S("Config"));
    doc.AppendChild(root);
    root.SetAttribute(S("Version"), S("4"));
    CQelXmlElement rulesNode = doc.CreateElement(S("Rules"));
    root.AppendChild(rulesNode);
    for (int i = 0; i < rules; ++i) {
        CQelXmlElement rule = doc.CreateElement(S("Rule"));
        const std::string n = std::to_string(i);
        rule.SetAttribute(S("Id"), Bytes(n));
        rule.SetAttribute(S("Name"), Bytes("Правило \"" + n + "\" <a&b> ]]> ок"));
        rule.SetAttribute(S("Src"), Bytes("10.0." + std::to_string(i % 256) + ".0/24"));
        rule.SetAttribute(S("Comment"), Bytes("line one\r\nline two\ttab"));
        CQelXmlElement cond = doc.CreateElement(S("Condition"));
        cond.SetAttribute(S("Expr"), S("rate > 10 && size < 5"));
        rule.AppendChild(cond);
        if (i % 3 == 0)
            rule.AppendChild(doc.CreateElement(S("Log")));
        rulesNode.AppendChild(rule);
    }
    CQelXmlElement users = doc.CreateElement(S("Users"));
    root.AppendChild(users);
    for (int i = 0; i < rules / 2; ++i) {
        CQelXmlElement user = doc.CreateElement(S("User"));
        user.SetAttribute(S("Login"), Bytes("пользователь" + std::to_string(i)));
        user.SetAttribute(S("Balance"), S("-12.50"));
        users.AppendChild(user);
    }
    return doc;
}

std::string ScratchFile(const char* name, const std::string& bytes) {
    const char* tmp = std::getenv("TMPDIR");
    std::string path =
        std::string(tmp != nullptr ? tmp : "/tmp") + "/" + name + std::to_string(getpid()) + ".xml";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Generated documents whose values and attributes are full of ">" (and the
// other bytes that need references) read back as the same tree.
TEST(XmlWriterTest, GeneratedDocumentsWithGreaterThanSignsRoundTrip) {
    const std::string alphabet[] = {">", ">",   "]]>",      "<",    "&",  "\"",
                                    "a", "b c", "\xD0\x96", "&gt;", "\t", "\n"};
    uint32_t seed = 12;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    auto text = [&] {
        std::string t;
        for (uint32_t k = 1 + next(8); k > 0; --k)
            t += alphabet[next(std::size(alphabet))];
        return t;
    };
    for (int d = 0; d < 300; ++d) {
        SCOPED_TRACE("document " + std::to_string(d));
        CQelXmlDocument doc(S("Config"));
        CQelXmlProcessingInstruction pi = doc.CreateProcessingInstruction(S("xml"));
        pi.SetParam(1, S(""));
        doc.AppendChild(pi);
        CQelXmlElement root = doc.CreateElement(S("Config"));
        doc.AppendChild(root);
        root.SetValue(S("Note"), Bytes(text()));
        for (uint32_t i = next(4); i > 0; --i) {
            CQelXmlElement item = doc.CreateElement(S("Item"));
            item.SetAttribute(S("Name"), Bytes(text()));
            for (uint32_t v = 1 + next(3); v > 0; --v)
                item.SetValue(Bytes("V" + std::to_string(v)), Bytes(text()));
            root.AppendChild(item);
        }
        const CQelString written = doc.Write();
        CQelXmlDocument back;
        CQelString message;
        int32_t line = 0, column = 0;
        ASSERT_TRUE(back.Parse(written, &message, &line, &column, CQelXmlDocument::eParseTextValues))
            << Str(message) << " at " << line << ":" << column << "\n"
            << Str(written);
        ExpectEqualTrees(back, doc);
    }
}

TEST(XmlWriterTest, ConfigurationRoundTripAndXmllint) {
    const CQelXmlDocument doc = MakeConfiguration(2000);
    const CQelString text = doc.Write();
    ASSERT_GT(text.Length(), 100000);

    for (const std::string mark : {"", "\xEF\xBB\xBF"}) {
        SCOPED_TRACE(mark.empty() ? "no mark" : "UTF-8 mark");
        CQelXmlDocument back(S("Other"));
        CQelString message;
        int32_t line = 0, column = 0;
        ASSERT_TRUE(back.Parse(Bytes(mark + Str(text)), &message, &line, &column))
            << Str(message) << " " << line;
        ExpectEqualTrees(back, doc);
        EXPECT_EQ(Str(back.Write()), Str(text));
    }

    const std::string path = ScratchFile("zt_xml_lint", Str(text));
    const std::string command = "xmllint --noout " + path + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char chunk[256];
    while (size_t got = fread(chunk, 1, sizeof chunk, p))
        output.append(chunk, got);
    const int status = pclose(p);
    std::remove(path.c_str());
    EXPECT_EQ(status, 0) << output.substr(0, 2000);
}

} // namespace
