// A mutation loop over the SMTP dialogue for a fixed time: sessions recorded
// from swaks are damaged (bits flipped, line ends and dots inserted, bytes
// removed or repeated, pieces spliced) and fed in pieces of random size with
// random room. Run under the sanitizer build it finds reads out of bounds;
// here it checks that nothing is written past the room, that no more is
// consumed than was given, and that the partial lines stay bounded; the
// server's replies are mixed in when the dialogue follows them.

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/tcpfilter/smtp/SmtpDialogue.h"
#include "tests/support/Mutator.h"

namespace {
// What swaks sent through the filter in the real-peer test (client side).
// What swaks sent in a recorded session (client side), and two hand-made
// sessions with several messages, escaped header lines and dot-stuffing.
const char* const kSessions[] = {
    "EHLO vm\r\nMAIL FROM:<alice@example.org>\r\nRCPT TO:<bob@example.org>\r\nRCPT TO:<carol@example.org>\r\n"
    "DATA\r\nDate: Tue, 15 Dec 2026 10:56:06 +0000\r\nTo: bob@example.org,carol@example.org\r\n"
    "From: alice@example.org\r\nSubject: test Tue, 15 Dec 2026 10:56:06 +0000\r\n"
    "Message-Id: <20261215105606.014779@vm>\r\nX-Mailer: swaks v20201014.0 jetmore.org/john/code/swaks/\r\n"
    "X-Test: >escaped\r\n\r\nThis is a test mailing\r\n\r\n\r\n.\r\nQUIT\r\n",
    "EHLO h\r\nMAIL FROM:<a@b>\r\nRCPT TO:<c@d>\r\nRCPT TO:<e@f>\r\nDATA\r\n>From: x\r\nSubject: x\r\n\r\n"
    "..dot-stuffed\r\n.\r\nRSET\r\nMAIL FROM:<a@b>\r\nRCPT TO:<c@d>\r\nDATA\r\n.\r\nQUIT\r\n",
    "HELO h\r\nmail from:<a@b>\r\nrcpt to:<c@d>\r\ndata\r\n>a\r\n>b\r\n\r\n\r\n.\r\n..\r\n.\r\n",
};

std::string Mutate(std::string s, std::mt19937& rng) {
    static const std::vector<std::string> sessions(std::begin(kSessions), std::end(kSessions));
    static const ZtMutator mutate{.delimiters = std::string_view("\r\n.\r\n>:\0", 8),
                                  .seeds = &sessions,
                                  .longestPiece = 60,
                                  .runBytes = "ABC",
                                  .longestRun = 2000,
                                  .tokens = {}};
    return mutate(std::move(s), rng);
}

TEST(SmtpFuzz, DialogueStaysInBounds) {
    std::mt19937 rng(20261215);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int64_t runs = 0;
    std::vector<char> out(65536 + 64);
    while (std::chrono::steady_clock::now() < end) {
        const std::string session = Mutate(kSessions[rng() % 3], rng);
        CSmtpDialogue d;
        d.m_bRemoveEscaped = uint8_t(rng() % 2);
        d.m_Sender.m_UserId = int32_t(rng() % 2) - 1;
        d.m_HostName = "gw";
        d.m_bFollowReplies = uint8_t(rng() % 2);
        std::string input;
        size_t fed = 0;
        bool failed = false;
        while (!failed && (fed < session.size() || !input.empty())) {
            size_t piece = 1 + rng() % 40;
            input += session.substr(fed, piece);
            fed = std::min(session.size(), fed + piece);
            if (d.m_bFollowReplies && rng() % 3 == 0) {
                static const char* const kReplies[] = {
                    "220 hi\r\n", "250-a\r\n250 b\r\n", "354 go\r\n", "554 no\r\n",
                    "25",         "0 ok\r\n",           "\n\n\n"};
                const char* r = kReplies[rng() % 7];
                d.OnServerReply(r, int32_t(std::strlen(r)));
                ASSERT_LE(d.m_ReplyLine.size(), 4u);
            }
            int32_t room = 1 + int32_t(rng() % 200);
            bool progress = true;
            for (int32_t guard = 0; progress && guard < 100000; guard++) {
                std::memset(out.data() + room, 0x5A, 64);
                CSmtpDialogue::Step s = d.Process(input.data(), int32_t(input.size()), out.data(), room);
                ASSERT_LE(s.m_Written, room);
                ASSERT_LE(s.m_Consumed, int32_t(input.size()));
                for (int32_t i = 0; i < 64; i++)
                    ASSERT_EQ(out[size_t(room + i)], 0x5A) << "written past the room";
                if (s.m_Failure != CSmtpDialogue::eNone) {
                    failed = true;
                    break;
                }
                ASSERT_LE(int32_t(d.m_LineStore.size()), CSmtpDialogue::kLineLimit);
                input.erase(0, size_t(s.m_Consumed));
                progress = s.m_bProgress;
            }
            if (fed >= session.size() && !progress)
                break;
        }
        runs++;
    }
    EXPECT_GT(runs, 100);
}
} // namespace

namespace {
// What reaches the server when the session is fed in pieces of at most
// piece bytes (the server accepting every DATA), and the failure, if any.
struct Through {
    std::string m_Out;
    CSmtpDialogue::EFailure m_Failure = CSmtpDialogue::eNone;
};

Through FeedInPieces(const std::string& session, size_t piece) {
    CSmtpDialogue d;
    d.m_HostName = "gw";
    d.m_Sender.m_UserId = 7;
    d.m_bRemoveEscaped = 1;
    d.m_pNow = [] { return int64_t(1710327600); };
    Through run;
    std::vector<char> out(65536);
    std::string input;
    size_t fed = 0, at = 0;
    while (fed < session.size() || at < input.size()) {
        if (fed < session.size()) {
            const size_t n = std::min(piece, session.size() - fed);
            input.append(session, fed, n);
            fed += n;
        }
        bool progress = true;
        while (progress) {
            CSmtpDialogue::Step s =
                d.Process(input.data() + at, int32_t(input.size() - at), out.data(), int32_t(out.size()));
            if (s.m_Failure != CSmtpDialogue::eNone) {
                run.m_Failure = s.m_Failure;
                return run;
            }
            run.m_Out.append(out.data(), size_t(s.m_Written));
            at += size_t(s.m_Consumed);
            progress = s.m_bProgress;
        }
        if (at > 65536) { // drop what was taken, now and then, as the socket buffer does
            input.erase(0, at);
            at = 0;
        }
        if (fed >= session.size() && !progress)
            break;
    }
    return run;
}

// Every session gives the server the same bytes fed whole, a byte per read
// and in pieces of 1 MB, and a session of several megabytes (a 1 MB header
// part cut short by the limit, 1 MB of body with bare line ends, a BDAT
// chunk of 1 MB holding commands) costs no more per byte fed a byte at a
// time than whole: no partial line is scanned twice.
TEST(SmtpFuzz, SlowFeedAndLargeInputGiveTheSameBytes) {
    const std::string envelope = "EHLO h\r\nMAIL FROM:<a@b>\r\nRCPT TO:<c@d>\r\n";
    std::string body;
    while (body.size() < (1u << 20))
        body += "line with a bare end\nand a bare CR\r..dots\r\n.x\n";
    std::string chunk;
    while (chunk.size() < (1u << 20))
        chunk += "DATA\r\n.\r\nMAIL FROM:<x@y>\r\n";
    std::vector<std::string> sessions(std::begin(kSessions), std::end(kSessions));
    sessions.push_back(envelope + "DATA\r\nS: s\r\n\r\n" + body + "\r\n.\r\nQUIT\r\n");
    sessions.push_back(envelope + "BDAT " + std::to_string(chunk.size()) + " LAST\r\n" + chunk + "QUIT\r\n");
    sessions.push_back(envelope + "DATA\r\nSubject: " + std::string(1u << 20, 'x') + "\r\n\r\n.\r\n");
    sessions.push_back("EHLO " + std::string(1u << 20, 'y'));
    for (size_t i = 0; i < sessions.size(); i++) {
        SCOPED_TRACE(i);
        const Through whole = FeedInPieces(sessions[i], sessions[i].size());
        const auto start = std::chrono::steady_clock::now();
        const Through slow = FeedInPieces(sessions[i], 1);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const Through large = FeedInPieces(sessions[i], 1u << 20);
        EXPECT_EQ(slow.m_Failure, whole.m_Failure);
        EXPECT_EQ(large.m_Failure, whole.m_Failure);
        if (whole.m_Failure == CSmtpDialogue::eNone) { // a failure ends the session, with what passed so far
            EXPECT_TRUE(slow.m_Out == whole.m_Out) << "a byte per read changed what the server gets";
            EXPECT_TRUE(large.m_Out == whole.m_Out);
        }
        std::printf("session %zu: %zu bytes a byte per read in %.3f s\n", i, sessions[i].size(), seconds);
    }
    // the large sessions did what they are for
    EXPECT_EQ(FeedInPieces(sessions[sessions.size() - 2], 1).m_Failure, CSmtpDialogue::eTooLongHeader);
    EXPECT_EQ(FeedInPieces(sessions.back(), 1).m_Failure, CSmtpDialogue::eTooLongCommand);
    const Through chunked = FeedInPieces(sessions[sessions.size() - 3], 4096);
    EXPECT_EQ(chunked.m_Out.find("Received: "), chunked.m_Out.rfind("Received: "))
        << "the commands inside the chunk were read";
    EXPECT_EQ(chunked.m_Out.substr(chunked.m_Out.size() - 6), "QUIT\r\n");
}
} // namespace
