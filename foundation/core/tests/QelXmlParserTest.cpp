#include <gtest/gtest.h>

#include <string>

#include "foundation/core/QelXmlDocument.h"
#include "foundation/core/QelXmlText.h"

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

std::string Nest(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += "<e>";
    for (int i = 0; i < depth; ++i)
        s += "</e>";
    return s;
}

struct SErrorCase {
    std::string text;
    uint32_t options;
    const char* message;
    int32_t line, column;
};

// Every message of the parser, with where it is reported.
const SErrorCase g_errors[] = {
    {"<a>text</a>", 0, "'<' expected", 1, 4},
    {"<r><a>1>0</a></r>", 0, "'<' expected", 1, 7},
    {"<a v='x\r\ny'/>%", 0, "'<' expected", 2, 5},
    {"<r>\r\r<x y='1\r\n2'/>\r%", 0, "'<' expected", 5, 1},
    {"<a/>  <  ", 0, "missed element name after '<'", 1, 8},
    {"< >", 0, "element name expected after '<'", 1, 3},
    {"<a/></ a>", 0, "element name expected after '<'", 1, 7},
    {"<1a/>", 0, "element name expected after '<'", 1, 2},
    {"<a></a x>", 0, "expected '>' in closing element name", 1, 8},
    {"</a>", 0, "element is not opened", 1, 3},
    {"<a></b>", 0, "element name to be closed mismatch", 1, 6},
    {"<r>\n  <a>\r\n</b>", 0, "element name to be closed mismatch", 3, 3},
    {"<a%>", 0, "unexpected character in element name", 1, 3},
    {"<a.b/>", 0, "unexpected character in element name", 1, 3},
    {"<!-- x -->", 0, "\"DOCTYPE\" is expected", 1, 3},
    {"<!DOCTYPE >", 0, "name of \"DOCTYPE\" is expected", 1, 11},
    {"<!DOCTYPE Config x>", 0, "'>' is expected", 1, 18},
    {"<?xml a='1'? x>", 0, "'>' is expected", 1, 14},
    {"<a/ x>", 0, "'>' is expected", 1, 5},
    {"<a b='1'", 0, "'>' is expected", 1, 9},
    {"<a =1/>", 0, "attribute name is expected", 1, 4},
    {"<a b = '1'/>", 0, "'=' is expected", 1, 5},
    {"<a b=1/>", 0, "'\"' or '\\'' is expected", 1, 6},
    {"<a b='1/>\n", 0, "'\"' or '\\'' not found", 2, 1},
    {"<a b='x'c='y'/>", 0, "space or newline or '/' or '>' is expected", 1, 9},
    {"<?xml a='1'>", 0, "'?' is expected", 1, 12},
    {"<a b='1'?>", 0, "'?' is unexpected", 1, 9},
    {"<a>text</a>", 1, "element for new string is not opened", 1, 1},
    {"\n <?xml?>", 3, "element for new string is not opened", 2, 2},
    {"<a>", 0, "not all elements are closed", 1, 4},
    {std::string("\xFF\xFE<\0r\0o\0o\0t\0/\0>\0", 16), 0, "'=' is expected", 1, 6},
    {Nest(CQelXmlDocument::eMaxParseDepth + 1), 0, "elements are nested too deeply", 1,
     3 * CQelXmlDocument::eMaxParseDepth + 3},
};

TEST(XmlParserTest, ErrorsGiveMessageLineAndColumnAndKeepTheDocument) {
    for (const SErrorCase& c : g_errors) {
        SCOPED_TRACE(c.text.substr(0, 40) + " / options " + std::to_string(c.options));
        CQelXmlDocument doc(S("Before"));
        ASSERT_TRUE(doc.Parse(S("<Old a='1'/>")));
        CQelString message;
        int32_t line = -1, column = -1;
        EXPECT_FALSE(doc.Parse(Bytes(c.text), &message, &line, &column, c.options));
        EXPECT_EQ(Str(message), c.message);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(column, c.column);
        EXPECT_EQ(Str(doc.GetName()), "Before");
        EXPECT_EQ(Str(doc.GetRootElement().GetName()), "Old");
    }
}

// A hostile peer cannot make the parse, or the freeing of what it built, run
// out of stack: the nesting limit stops it, and what the system writes stays
// well within it.
TEST(XmlParserTest, NestingLimit) {
    CQelXmlDocument doc;
    EXPECT_TRUE(doc.Parse(Bytes(Nest(CQelXmlDocument::eMaxParseDepth))));
    int depth = 0;
    for (CQelXmlNode n = doc.GetRootElement(); !n.IsNull(); n = n.GetFirstChild())
        ++depth;
    EXPECT_EQ(depth, CQelXmlDocument::eMaxParseDepth);
    CQelString written = doc.Write();
    CQelXmlDocument again;
    EXPECT_TRUE(again.Parse(written));

    std::string hostile;
    for (int i = 0; i < 1000000; ++i)
        hostile += "<e a='1'>";
    CQelString message;
    EXPECT_FALSE(doc.Parse(Bytes(hostile), &message));
    EXPECT_EQ(Str(message), "elements are nested too deeply");
}

TEST(XmlParserTest, BlankTextsAndByteOrderMarks) {
    for (const char* text : {"", " \r\n\t ", "\xEF\xBB\xBF", "\xEF\xBB\xBF\n"}) {
        SCOPED_TRACE(text);
        CQelXmlDocument doc(S("Keep"));
        EXPECT_TRUE(doc.Parse(S(text)));
        EXPECT_TRUE(doc.GetFirstChild().IsNull());
        EXPECT_EQ(Str(doc.GetName()), "Keep");
    }
    CQelXmlDocument plain, marked;
    ASSERT_TRUE(plain.Parse(S("<a x='1'><b/></a>")));
    ASSERT_TRUE(marked.Parse(S("\xEF\xBB\xBF<a x='1'><b/></a>")));
    EXPECT_EQ(Str(marked.Write()), Str(plain.Write()));
    // Only one mark is removed.
    EXPECT_FALSE(plain.Parse(S("\xEF\xBB\xBF\xEF\xBB\xBF<a/>")));
}

TEST(XmlParserTest, AttributesAndStructure) {
    CQelXmlDocument doc;
    ASSERT_TRUE(
        doc.Parse(S("<?xml version=\"1.0\" encoding='utf-8'?>\n<!DOCTYPE Config>\n"
                    "<Config\tb='1' b='2' lt='<>' q='\"' crlf='x\r\ny' ent='&#65;&#300;&amp;x&bad;' e=''\n"
                    "  ><x:y-1_2 /><\xC0\xE1 \xB8='1'/>\n</Config><")));
    EXPECT_EQ(Str(doc.GetName()), "Config");
    CQelXmlNode decl = doc.GetFirstChild();
    EXPECT_TRUE(decl.IsProcessingInstruction());
    EXPECT_EQ(Str(decl.GetAttribute(S("encoding"))), "utf-8");
    CQelXmlElement root = doc.GetRootElement();
    EXPECT_EQ(root.GetAttributeCount(), 6);
    const struct {
        const char* name;
        std::string value;
    } attrs[] = {{"b", "2"}, {"lt", "<>"}, {"q", "\""}, {"crlf", "x\r\ny"}, {"ent", "A?&x&bad;"}, {"e", ""}};
    for (const auto& a : attrs) {
        bool found = false;
        EXPECT_EQ(Str(root.GetAttribute(S(a.name), &found)), a.value) << a.name;
        EXPECT_TRUE(found) << a.name;
    }
    EXPECT_EQ(Str(root.GetFirstChild().GetName()), "x:y-1_2");
    EXPECT_EQ(Str(root.GetFirstChild().GetNextSibling().GetAttribute(S("\xB8"))), "1");
    EXPECT_TRUE(root.GetFirstChild().GetNextSibling().GetNextSibling().IsNull());
}

TEST(XmlParserTest, TextModeFoldsTextIntoNamedValues) {
    const struct {
        const char* text;
        uint32_t options;
        const char* values;   // name=text pairs of the root element, in order
        const char* children; // names of its child elements
    } cases[] = {
        {"<r><a>x &lt; y</a><b/></r>", 1, "a=x < y;", "b;"},
        {"<r><a>x &lt; y</a><b/></r>", 3, "a=x < y;b=;", ""},
        {"<r><a/><b/></r>", 2, "", "a;b;"},
        {"<r><a> spaced\n</a><a>two</a></r>", 1, "a=two;", ""},
        {"<r><a>kept</ a\n ></r>", 1, "a=kept;", ""},
        {"<r><a></a><b x='1'/></r>", 1, "a=;", "b;"},
        {"<r><a><c/></a></r>", 1, "", "a;"},
        {"<r><?pi?></r>", 3, "pi=;", ""},
        // A raw ">" in a text is a plain byte.
        {"<r><Note>a>b</Note></r>", 1, "Note=a>b;", ""},
        {"<r><a>>x>></a><b/><c>]]></c></r>", 1, "a=>x>>;c=]]>;", "b;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / options " + std::to_string(c.options));
        CQelXmlDocument doc;
        CQelString message;
        ASSERT_TRUE(doc.Parse(S(c.text), &message, nullptr, nullptr, c.options)) << Str(message);
        CQelXmlElement r = doc.GetRootElement();
        std::string values, children;
        r.ForEachValue(
            [&](const CQelString& n, const CQelString& v) { values += Str(n) + "=" + Str(v) + ";"; });
        for (CQelXmlNode n = r.GetFirstChild(); !n.IsNull(); n = n.GetNextSibling())
            children += Str(n.GetName()) + ";";
        EXPECT_EQ(values, c.values);
        EXPECT_EQ(children, c.children);
    }
    // Line counting goes on through a folded text.
    CQelXmlDocument doc;
    int32_t line = 0, column = 0;
    EXPECT_FALSE(doc.Parse(S("<r><a>1\n2\r\n3</a>\n%</r>"), nullptr, &line, &column, 1));
    EXPECT_EQ(line, 4);
    EXPECT_EQ(column, 1);
}

TEST(XmlParserTest, EntityDecoding) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"&#65;&#300;&amp;x&bad;", "A?&x&bad;"},
        {"&lt;&gt;&quot;&amp;", "<>\"&"},
        {"&#0;", std::string(1, '\0')},
        {"&#0255;&#9999;", "\xFF?"},
        {"&#12345;&#x41;&#;&#65", "&#12345;&#x41;&#;&#65"},
        {"a&&lt;&amp", "a&<&amp"},
        {"&apos;", "&apos;"},
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(Str(QelXmlUnescape(Bytes(c.in))), c.out);
    }
}

} // namespace
