#include "foundation/net/QelHttpFields.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/Mutator.h"

namespace {

std::string Str(const CQelString& s) {
    return std::string(s.CStr(), size_t(s.Length()));
}

// Every spelling of a field that RFC 9110 allows reads as that field: any
// case, no blank or a tab after the colon, blanks before the colon (a
// lenient reader), folded continuations, bare LF line ends.
TEST(QelHttpFields, ReadsEverySpellingOfAField) {
    struct Case {
        const char* head;
        const char* name;
        bool present;
        const char* first;
        const char* list;
    } const cases[] = {
        {"GET / HTTP/1.1\r\nAuthorization: Basic eA==\r\n\r\n", "authorization", true,
         "Basic eA==", "Basic eA=="},
        {"GET / HTTP/1.1\r\nAuthorization:Basic eA==\r\n\r\n", "authorization", true,
         "Basic eA==", "Basic eA=="},
        {"GET / HTTP/1.1\r\nauthorization:\tBasic eA==\t\r\n\r\n", "Authorization", true,
         "Basic eA==", "Basic eA=="},
        {"GET / HTTP/1.1\r\nAUTHORIZATION :  x\r\n\r\n", "authorization", true, "x", "x"},
        {"GET / HTTP/1.1\r\nAuthorization:\r\n\r\n", "authorization", true, "", ""},
        {"GET / HTTP/1.1\nAuthorization: x\n\n", "authorization", true, "x", "x"},
        // the start line is never a field, nor is anything after the empty line
        {"Authorization: x\r\nHost: a\r\n\r\n", "authorization", false, "", ""},
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\nAuthorization: x\r\n", "authorization", false, "", ""},
        // a longer or shorter name is another field
        {"GET / HTTP/1.1\r\nAuthorization2: x\r\nAuth: y\r\n\r\n", "authorization", false, "", ""},
        // a folded line continues the field above it
        {"GET / HTTP/1.1\r\nX-A: one\r\n\ttwo\r\n  three\r\n\r\n", "x-a", true, "one two three",
         "one two three"},
        {"GET / HTTP/1.1\r\nX-B: b\r\n x-a: not a field\r\n\r\n", "x-a", false, "", ""},
        // a list field on several lines is one list
        {"HTTP/1.1 200 OK\r\nVary: Accept-Encoding\r\nX: 1\r\nvary:X-Lang, Cookie\r\n\r\n", "vary", true,
         "Accept-Encoding", "Accept-Encoding, X-Lang, Cookie"},
        {"HTTP/1.1 200 OK\r\nCache-Control: public\r\nCache-Control:\r\nCache-Control: private\r\n\r\n",
         "cache-control:", true, "public", "public, private"},
        // a head cut after a line without its end
        {"HTTP/1.1 200 OK\r\nETag: \"e\"", "etag", true, "\"e\"", "\"e\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.head) + " / " + c.name);
        const CQelString head(c.head);
        EXPECT_EQ(QelHttpHasField(head, c.name), c.present);
        EXPECT_EQ(Str(QelHttpField(head, c.name)), c.first);
        EXPECT_EQ(Str(QelHttpFieldList(head, c.name)), c.list);
    }
}

// The positions a head is edited at: the line's start, its end (before the
// CR LF of its last continuation) and the next line.
TEST(QelHttpFields, FindsLinePositionsForEditing) {
    const CQelString head("GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\n 3\r\nb: 4\r\n\r\n");
    CQelHttpFieldLine line;
    ASSERT_TRUE(QelHttpFindField(head, "b", 0, line));
    EXPECT_EQ(line.m_Start, 22);
    EXPECT_EQ(line.m_End, 30);
    EXPECT_EQ(line.m_Next, 32);
    EXPECT_EQ(line.m_Value, "2 3");
    ASSERT_TRUE(QelHttpFindField(head, "B", line.m_Start + 1, line));
    EXPECT_EQ(line.m_Start, 32);
    EXPECT_EQ(line.m_Value, "4");
    EXPECT_FALSE(QelHttpFindField(head, "b", line.m_Start + 1, line));
}

TEST(QelHttpFields, ListElements) {
    EXPECT_TRUE(QelHttpListHas("no-store, No-Cache", "no-cache"));
    EXPECT_TRUE(QelHttpListHas(" no-cache ", "no-cache"));
    EXPECT_FALSE(QelHttpListHas("no-cache=\"x\", y", "no-cache"));
    EXPECT_FALSE(QelHttpListHas("", "no-cache"));
    std::string seen;
    QelHttpForEachElement("a, b ,,\tc", [&](std::string_view e) { seen += "[" + std::string(e) + "]"; });
    EXPECT_EQ(seen, "[a][b][][c]");
}

// Reading many fields of a large head costs time in proportion to its size.
TEST(QelHttpFields, LargeHeadReadsInOnePass) {
    std::string text = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 20000; i++)
        text += "X-Filler-" + std::to_string(i) + ": value\r\n";
    text += "Vary: Cookie\r\n\r\n";
    const CQelString head(text.c_str());
    EXPECT_EQ(Str(QelHttpFieldList(head, "vary")), "Cookie");
}

// Damaged heads (a bounded number of mutations of real ones): every line
// the reader gives lies inside the head in order, its name is the text
// before its colon without blanks, and the list of a field holds the value
// of each of its lines.
TEST(QelHttpFields, MutatedHeadsStayInBounds) {
    const std::vector<std::string> seeds = {
        "GET / HTTP/1.1\r\nHost: h\r\nAuthorization:\tBasic eA==\r\nCookie: a=b\r\n\r\n",
        "HTTP/1.1 200 OK\r\nVary: Accept-Encoding\r\nvary : X-Lang,\r\n Cookie\r\nCache-Control: "
        "max-age=5\r\n\r\n",
        "HTTP/1.1 200 OK\nContent-Length: 3\nSet-Cookie:x\n\nbody",
    };
    const ZtMutator mutate{
        .delimiters = std::string_view("\r\n: \t,", 6), .seeds = &seeds, .longestRun = 5000};
    std::mt19937 rng(35);
    for (int round = 0; round < 20000; round++) {
        const std::string text = mutate(seeds[size_t(round) % seeds.size()], rng);
        const CQelString head(text.data(), int32_t(text.size()));
        CQelHttpFieldReader reader(head.View());
        CQelHttpFieldLine line;
        int32_t last = 0;
        while (reader.Next(line)) {
            ASSERT_GE(line.m_Start, last);
            ASSERT_LE(line.m_Start, line.m_End);
            ASSERT_LE(line.m_End, line.m_Next);
            ASSERT_LE(line.m_Next, head.Length());
            const std::string_view own(text.data() + line.m_Start, size_t(line.m_End - line.m_Start));
            ASSERT_NE(own.find(':'), std::string_view::npos);
            ASSERT_EQ(QelHttpTrimOws(own.substr(0, own.find(':'))), line.m_Name);
            ASSERT_EQ(QelHttpTrimOws(line.m_Value), std::string_view(line.m_Value));
            if (!line.m_Value.empty() && !line.m_Name.empty()) {
                const CQelString list = QelHttpFieldList(head, line.m_Name);
                ASSERT_NE(std::string(list.View()).find(line.m_Value), std::string::npos);
            }
            last = line.m_Next;
        }
    }
}

} // namespace
