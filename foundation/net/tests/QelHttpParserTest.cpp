#include "foundation/net/QelHttpParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int32_t kLimit = 10485760;

std::string Str(const CQelString& s) {
    return std::string(s.CStr(), size_t(s.Length()));
}

// Everything a parser hands over for one input: the messages, then either
// the error it raised or what IsComplete gave at the close.
struct Outcome {
    std::vector<std::string> messages; // "status|header|body"
    std::string end;                   // "error: ..." or "close N|status|header|body"
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    for (const auto& m : o.messages)
        os << "[" << m << "] ";
    return os << "end: " << o.end;
}

std::string Message(int32_t status, const CQelString& header, const CQelString& body) {
    return std::to_string(status) + "|" + Str(header) + "|" + Str(body);
}

// Feeds text cut at the given positions, drains carried-over messages after
// each hand-over, and ends with IsComplete.
Outcome Feed(const std::string& text, const std::vector<size_t>& cuts, const char* method = "GET",
             int32_t limit = kLimit) {
    CQelHttpParser parser(20);
    Outcome out;
    CQelString m(method);
    try {
        size_t from = 0;
        std::vector<size_t> ends = cuts;
        ends.push_back(text.size());
        for (size_t to : ends) {
            const char* data = text.data() + from;
            int32_t length = int32_t(to - from);
            from = to;
            for (;;) {
                CQelString header, body, rest;
                int32_t status = 0;
                if (parser.Parse(m, data, length, header, body, limit, status, &rest) != 1)
                    break;
                out.messages.push_back(Message(status, header, body));
                data = nullptr;
                length = 0;
                m = method;
            }
        }
        CQelString header, body;
        int32_t status = 0;
        int32_t r = parser.IsComplete(header, body, status);
        out.end = "close " + std::to_string(r) + "|" + Message(status, header, body);
    } catch (const CQelString& error) {
        out.end = "error: " + Str(error);
    }
    return out;
}

// The outcome must not depend on how the bytes are split: whole, cut once at
// every position, and one byte per call.
Outcome FeedEverySplit(const std::string& text, const char* method = "GET", int32_t limit = kLimit) {
    Outcome whole = Feed(text, {}, method, limit);
    for (size_t cut = 1; cut < text.size(); ++cut) {
        Outcome split = Feed(text, {cut}, method, limit);
        EXPECT_EQ(split, whole) << "cut at " << cut;
        if (split != whole)
            break;
    }
    std::vector<size_t> bytes;
    for (size_t i = 1; i < text.size(); ++i)
        bytes.push_back(i);
    EXPECT_EQ(Feed(text, bytes, method, limit), whole) << "one byte per call";
    return whole;
}

const char* const kCloseEmpty = "close 2|-1||";

struct FramingCase {
    const char* name;
    std::string response;
    const char* method;
    std::vector<std::string> messages;
    std::string end;
};

class HttpFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(HttpFraming, SameMessagesForEverySplit) {
    const FramingCase& c = GetParam();
    Outcome got = FeedEverySplit(c.response, c.method);
    EXPECT_EQ(got.messages, c.messages);
    EXPECT_EQ(got.end, c.end);
}

const std::string kOk = "HTTP/1.1 200 OK\r\n";

INSTANTIATE_TEST_SUITE_P(
    Responses, HttpFraming,
    ::testing::Values(
        FramingCase{"Counted",
                    kOk + "Content-Length: 5\r\n\r\nhello",
                    "GET",
                    {"200|" + kOk + "Content-Length: 5\r\n\r\n|hello"},
                    kCloseEmpty},
        FramingCase{"CountedBlanksAroundValue",
                    kOk + "Content-Length:  12 \r\n\r\nhello world!",
                    "GET",
                    {"200|" + kOk + "Content-Length:  12 \r\n\r\n|hello world!"},
                    kCloseEmpty},
        FramingCase{"CountedValueOnContinuationLine",
                    kOk + "Content-Length:\r\n 7\r\n\r\n1234567",
                    "GET",
                    {"200|" + kOk + "Content-Length:\r\n 7\r\n\r\n|1234567"},
                    kCloseEmpty},
        FramingCase{"CountedTabBeforeValue",
                    kOk + "Content-Length:\t5\t\r\n\r\nhello",
                    "GET",
                    {"200|" + kOk + "Content-Length:\t5\t\r\n\r\n|hello"},
                    kCloseEmpty},
        FramingCase{"CountedSameLengthTwice",
                    kOk + "Content-Length: 3\r\ncontent-length:3\r\n\r\nabcHTTP/1.1 204 X\r\n\r\n",
                    "GET",
                    {"200|" + kOk + "Content-Length: 3\r\ncontent-length:3\r\n\r\n|abc",
                     "204|HTTP/1.1 204 X\r\n\r\n|"},
                    kCloseEmpty},
        FramingCase{"CountedLargestLength",
                    kOk + "Content-Length: 9223372036854775807\r\n\r\nab",
                    "GET",
                    {},
                    "close 2|200|" + kOk + "Content-Length: 9223372036854775807\r\n\r\n|ab"},
        FramingCase{"Chunked",
                    kOk + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
                    "GET",
                    {"200|" + kOk + "Content-Length: 5\r\n\r\n|hello"},
                    kCloseEmpty},
        FramingCase{"ChunkedDropsOriginalLength",
                    kOk + "Content-Length: 99\r\nServer: t\r\ntransfer-encoding:  chunked\r\n\r\n"
                          "3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n",
                    "GET",
                    {"200|" + kOk + "Server: t\r\nContent-Length: 7\r\n\r\n|abcdefg"},
                    kCloseEmpty},
        FramingCase{"ChunkedTrailerBeforeLength",
                    kOk + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-Sum: 1\r\n\r\n",
                    "GET",
                    {"200|" + kOk + "X-Sum: 1\r\nContent-Length: 5\r\n\r\n|hello"},
                    kCloseEmpty},
        FramingCase{"ChunkExtensionIgnored",
                    kOk +
                        "Transfer-Encoding: chunked\r\n\r\n4;name=v\r\nabcd\r\nA \r\n0123456789\r\n0\r\n\r\n",
                    "GET",
                    {"200|" + kOk + "Content-Length: 14\r\n\r\n|abcd0123456789"},
                    kCloseEmpty},
        FramingCase{"ChunkedWithOtherCodingReadsToClose",
                    kOk + "Transfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello\r\n",
                    "GET",
                    {},
                    "close 3|200|" + kOk + "Transfer-Encoding: gzip, chunked\r\n\r\n|5\r\nhello\r\n"},
        FramingCase{"ContinueThenOk",
                    "HTTP/1.1 100 Continue\r\n\r\n" + kOk + "Content-Length: 2\r\n\r\nhi",
                    "GET",
                    {"200|" + kOk + "Content-Length: 2\r\n\r\n|hi"},
                    kCloseEmpty},
        FramingCase{"EarlyHintsThenOk",
                    "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + kOk + "Content-Length: 2\r\n\r\nhi",
                    "GET",
                    {"200|" + kOk + "Content-Length: 2\r\n\r\n|hi"},
                    kCloseEmpty},
        FramingCase{"HeadHasNoBody",
                    kOk + "Content-Length: 1000\r\n\r\n",
                    "head",
                    {"200|" + kOk + "Content-Length: 1000\r\n\r\n|"},
                    kCloseEmpty},
        FramingCase{"NoContent",
                    "HTTP/1.1 204 No Content\r\nContent-Length: 3\r\n\r\nabc",
                    "GET",
                    {"204|HTTP/1.1 204 No Content\r\nContent-Length: 3\r\n\r\n|"},
                    "close 2|-1||"},
        FramingCase{"NotModified",
                    "HTTP/1.1 304 Not Modified\r\n\r\n",
                    "GET",
                    {"304|HTTP/1.1 304 Not Modified\r\n\r\n|"},
                    kCloseEmpty},
        FramingCase{"SwitchingWithoutBody",
                    "HTTP/1.1 101 Switching\r\nUpgrade: x\r\n\r\n",
                    "GET",
                    {"101|HTTP/1.1 101 Switching\r\nUpgrade: x\r\n\r\n|"},
                    kCloseEmpty},
        FramingCase{"SwitchingWithLength",
                    "HTTP/1.1 101 Switching\r\nContent-Length: 10\r\n\r\n0123456789",
                    "GET",
                    {"101|HTTP/1.1 101 Switching\r\nContent-Length: 10\r\n\r\n|0123456789"},
                    kCloseEmpty},
        FramingCase{"LowerCaseProtocolName",
                    "http/1.0 404 Not Found\r\nContent-Length: 1\r\n\r\nx",
                    "GET",
                    {"404|http/1.0 404 Not Found\r\nContent-Length: 1\r\n\r\n|x"},
                    kCloseEmpty},
        FramingCase{"TwoResponsesBackToBack",
                    kOk + "Content-Length: 1\r\n\r\nA" + "HTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nB",
                    "GET",
                    {"200|" + kOk + "Content-Length: 1\r\n\r\n|A",
                     "201|HTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\n|B"},
                    kCloseEmpty},
        FramingCase{"UntilClose",
                    kOk + "Server: t\r\n\r\nall of it",
                    "GET",
                    {},
                    "close 3|200|" + kOk + "Server: t\r\n\r\n|all of it"},
        FramingCase{"CountedCutShort",
                    kOk + "Content-Length: 100\r\n\r\n" + std::string(50, 'x'),
                    "GET",
                    {},
                    "close 2|200|" + kOk + "Content-Length: 100\r\n\r\n|" + std::string(50, 'x')},
        FramingCase{"CountedCutShortWithoutBlank",
                    kOk + "content-length:100\r\n\r\nxyz",
                    "GET",
                    {},
                    "close 2|200|" + kOk + "content-length:100\r\n\r\n|xyz"},
        FramingCase{"ChunkedCutShort",
                    kOk + "Transfer-Encoding: chunked\r\n\r\n5\r\nhel",
                    "GET",
                    {},
                    "close 2|200|" + kOk + "Transfer-Encoding: chunked\r\n\r\n|"},
        FramingCase{"HeaderCutShort", "HTTP/1.1 200 OK\r\nServer:", "GET", {}, kCloseEmpty}),
    [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
    const char* name;
    std::string response;
    int32_t limit;
    std::string error;
};

class HttpErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(HttpErrors, SameErrorForEverySplit) {
    const ErrorCase& c = GetParam();
    Outcome got = FeedEverySplit(c.response, "GET", c.limit);
    EXPECT_EQ(got.end, "error: " + c.error);
}

const std::string kChunked = kOk + "Transfer-Encoding: chunked\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Responses, HttpErrors,
    ::testing::Values(
        ErrorCase{"SecureProtocolName", "HTTPS/1.1 200 OK\r\n\r\n", kLimit, "Header error"},
        ErrorCase{"NoProtocolName", "200 OK\r\n\r\n", kLimit, "Header error"},
        ErrorCase{"NoStatusNumber", "HTTP/1.1 OK\r\n\r\n", kLimit, "Header error"},
        ErrorCase{"HeaderTooLong", kOk + "X: " + std::string(200, 'a') + "\r\n\r\n", 100,
                  "Too long header error (>100)\n"},
        ErrorCase{"LeadingEmptyLineNeverCompletes",
                  "\r\n\r\n" + kOk + "Content-Length: 0\r\n\r\n" + std::string(80, 'z'), 100,
                  "Too long header error (>100)\n"},
        // A length the parser cannot take as one decimal number frames nothing.
        ErrorCase{"CountedLetters", kOk + "Content-Length: abc\r\n\r\n", kLimit, "Header error"},
        ErrorCase{"CountedNegative", kOk + "Content-Length: -1\r\n\r\nHTTP/1.1 200 X\r\n\r\n", kLimit,
                  "Header error"},
        ErrorCase{"CountedSigned", kOk + "Content-Length: +1\r\n\r\nx", kLimit, "Header error"},
        ErrorCase{"CountedOverflowing", kOk + "Content-Length: 99999999999999999999\r\n\r\nx", kLimit,
                  "Header error"},
        ErrorCase{"CountedJustBeyond63Bits", kOk + "Content-Length: 9223372036854775808\r\n\r\n", kLimit,
                  "Header error"},
        ErrorCase{"CountedHex", kOk + "Content-Length: 0x5\r\n\r\nhello", kLimit, "Header error"},
        ErrorCase{"CountedTwoNumbers", kOk + "Content-Length: 5 5\r\n\r\nhello", kLimit, "Header error"},
        ErrorCase{"CountedList", kOk + "Content-Length: 5, 5\r\n\r\nhello", kLimit, "Header error"},
        ErrorCase{"CountedEmpty", kOk + "Content-Length: \r\n\r\nhello", kLimit, "Header error"},
        ErrorCase{"CountedConflicting", kOk + "Content-Length: 1\r\nContent-Length: 6\r\n\r\nAHTTP/1\r\n",
                  kLimit, "Header error"},
        ErrorCase{"CountedTooLong", kOk + "Content-Length: 150\r\n\r\n" + std::string(150, 'b'), 100,
                  "Too long data (>100)\n"},
        ErrorCase{"UntilCloseTooLong", kOk + "\r\n" + std::string(101, 'b'), 100, "Too long data (>100)\n"},
        ErrorCase{"ChunkSizeBeyond31Bits", kChunked + "100000005\r\n", kLimit, "Chunk error 1"},
        ErrorCase{"ChunkSizeFollowedByJunk", kChunked + "5x\r\nhello\r\n", kLimit, "Chunk error 2"},
        ErrorCase{"ChunkSizeMissing", kChunked + "\r\nhello\r\n", kLimit, "Chunk error 3"},
        ErrorCase{"LastChunkWithExtension", kChunked + "0;x\r\n\r\n", kLimit, "Chunk error 4"},
        ErrorCase{"LastChunkTwoZeros", kChunked + "00\r\n\r\n", kLimit, "Chunk error 4"},
        ErrorCase{"ChunkDataNotEnded", kChunked + "3\r\nabcd\r\n0\r\n\r\n", kLimit, "Chunk error 4"},
        ErrorCase{"ChunkedTooLong", kChunked + "3c\r\n" + std::string(60, 'c') + "\r\n28\r\n", 100,
                  "Too long chunked data (>100)\n"},
        ErrorCase{"ChunkExtensionTooLong", kChunked + "5;" + std::string(4200, 'e'), kLimit,
                  "Too long chunk-ext-name(s) (>4096)"},
        ErrorCase{"TrailerTooLong", kChunked + "0\r\nX: " + std::string(200, 't'), 150,
                  "Too long header error (>150)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpParser, RestHoldsTheNextResponseAndLengthZeroGoesOn) {
    std::string first = kOk + "Content-Length: 1\r\n\r\nA";
    std::string second = "HTTP/1.1 202 Accepted\r\nContent-Length: 1\r\n\r\nB";
    std::string both = first + second;
    CQelHttpParser parser(20);
    CQelString method("GET");
    ASSERT_EQ(parser.Parse(method, both.data(), int32_t(both.size()), kLimit), 1);
    EXPECT_EQ(Str(method), "");
    EXPECT_EQ(parser.ResStatus(), 200);
    EXPECT_EQ(Str(parser.ResBody()), "A");
    EXPECT_EQ(Str(parser.ResRest()), second);
    method = "GET";
    ASSERT_EQ(parser.Parse(method, nullptr, 0, kLimit), 1);
    EXPECT_EQ(parser.ResStatus(), 202);
    EXPECT_EQ(Str(parser.ResBody()), "B");
    EXPECT_EQ(Str(parser.ResRest()), "");
    EXPECT_EQ(parser.Parse(method, nullptr, 0, kLimit), 0);
}

TEST(HttpParser, LongSlowChunkedBodyDecodesWhole) {
    std::string body;
    std::string wire = kChunked;
    for (int i = 0; i < 300; ++i) {
        std::string chunk(size_t(1 + (i * 37) % 5000), char('a' + i % 26));
        char line[16];
        snprintf(line, sizeof line, "%zx\r\n", chunk.size());
        wire += line;
        wire += chunk;
        wire += "\r\n";
        body += chunk;
    }
    wire += "0\r\n\r\n";
    CQelHttpParser parser(20);
    CQelString method("GET");
    int32_t got = 0;
    for (size_t at = 0; at < wire.size(); at += 1460)
        got =
            parser.Parse(method, wire.data() + at, int32_t(std::min<size_t>(1460, wire.size() - at)), kLimit);
    ASSERT_EQ(got, 1);
    EXPECT_EQ(Str(parser.ResBody()), body);
    EXPECT_EQ(Str(parser.ResHeader()), kOk + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
}

} // namespace
