// The SMTP dialogue on its own: sessions fed in pieces as reads would bring
// them, with the bytes that reach the server checked whole.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/tcpfilter/smtp/SmtpDialogue.h"
#include "tests/support/LogLines.h"

namespace {
constexpr char kReceivedStart[] = "Received: from [10.0.0.5] (port=1234, userid=7) with Zeltrane firewall (";

int64_t FixedNow() {
    return 1710327600;
}

struct Fed {
    std::string m_Out;
    CSmtpDialogue::EFailure m_Failure = CSmtpDialogue::eNone;
};

// Feeds the pieces one after the other, as the filter does: the processor
// runs until it deals with nothing more; unconsumed bytes wait for the next piece.
Fed Feed(CSmtpDialogue& d, const std::vector<std::string>& pieces, int32_t room = 65536) {
    Fed run;
    std::string input;
    for (const std::string& piece : pieces) {
        input += piece;
        for (;;) {
            std::string out(size_t(room), '\0');
            CSmtpDialogue::Step s = d.Process(input.data(), int32_t(input.size()), out.data(), room);
            if (s.m_Failure != CSmtpDialogue::eNone) {
                run.m_Failure = s.m_Failure;
                return run;
            }
            run.m_Out.append(out.data(), size_t(s.m_Written));
            input.erase(0, size_t(s.m_Consumed));
            if (!s.m_bProgress)
                break;
        }
    }
    return run;
}

CSmtpDialogue Dialogue(bool removeEscaped = false, int32_t user = 7) {
    CSmtpDialogue d;
    d.m_Sender.m_ClientIp = 0x0a000005;
    d.m_Sender.m_ClientPort = 1234;
    d.m_Sender.m_UserId = user;
    d.m_Sender.m_SourceIp = 0xc0a80101;
    d.m_HostName = "gw";
    d.m_pNow = FixedNow;
    d.m_bRemoveEscaped = removeEscaped ? 1 : 0;
    return d;
}

const std::string kEnvelope =
    "EHLO client\r\nMAIL FROM:<a@example.org>\r\nRCPT TO:<b@example.org>\r\nDATA\r\n";

struct Case {
    const char* m_Name;
    bool m_bRemoveEscaped;
    std::vector<std::string> m_Content; // after the envelope, in pieces
    std::string m_Expected;             // what reaches the server after the Received line
};

TEST(SmtpDialogue, ContentCases) {
    const Case cases[] = {
        {"plain", false, {"Subject: s\r\n\r\nbody\r\n.\r\n"}, "Subject: s\r\n\r\nbody\r\n.\r\n"},
        {"escaped kept when removal is off",
         false,
         {">From: x\r\nSubject: s\r\n\r\n.\r\n"},
         ">From: x\r\nSubject: s\r\n\r\n.\r\n"},
        {"escaped dropped",
         true,
         {">From: x\r\nSubject: s\r\n\r\n>body\r\n.\r\n"},
         "Subject: s\r\n\r\n>body\r\n.\r\n"},
        {"escaped line split over reads dropped whole",
         true,
         {"Subject: s\r\n>Fr", "om: x", "\r", "\nTo: y\r\n\r\n.\r\n"},
         "Subject: s\r\nTo: y\r\n\r\n.\r\n"},
        {"plain header line split passes whole",
         true,
         {"Subj", "ect: s\r\n\r\n.\r\n"},
         "Subject: s\r\n\r\n.\r\n"},
        {"dot-stuffed lines do not end the content",
         false,
         {"S: s\r\n\r\n..one\r\n..\r\n.x\r\n.\r\n"},
         "S: s\r\n\r\n..one\r\n..\r\n.x\r\n.\r\n"},
        {"end split between reads",
         false,
         {"S: s\r\n\r\nbody\r", "\n.", "\r", "\n"},
         "S: s\r\n\r\nbody\r\n.\r\n"},
        {"end straight after the headers", false, {"S: s\r\n\r\n", ".\r\n"}, "S: s\r\n\r\n.\r\n"},
        {"end without an empty line", false, {"S: s\r\n.\r\n"}, "S: s\r\n.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        CSmtpDialogue d = Dialogue(c.m_bRemoveEscaped);
        std::vector<std::string> pieces{kEnvelope};
        pieces.insert(pieces.end(), c.m_Content.begin(), c.m_Content.end());
        pieces.push_back("MAIL FROM:<c@example.org>\r\nRCPT TO:<d@example.org>\r\nDATA\r\n");
        pieces.push_back("S: 2\r\n\r\n.\r\nQUIT\r\n");
        Fed run = Feed(d, pieces);
        ASSERT_EQ(run.m_Failure, CSmtpDialogue::eNone);
        ASSERT_EQ(run.m_Out.compare(0, kEnvelope.size(), kEnvelope), 0) << run.m_Out;
        std::string rest = run.m_Out.substr(kEnvelope.size());
        ASSERT_EQ(rest.compare(0, sizeof kReceivedStart - 1, kReceivedStart), 0) << rest;
        EXPECT_NE(rest.find("with smtp nat module 192.168.1.1 gw)\r\n\tfor <b@example.org>; "),
                  std::string::npos)
            << rest;
        const size_t received = rest.find("\r\n", rest.find("\tfor ")) + 2;
        EXPECT_EQ(rest.substr(received, c.m_Expected.size()), c.m_Expected);
        // the end was seen: the second message gets its own Received line first
        std::string second = rest.substr(received + c.m_Expected.size());
        const std::string mail2 = "MAIL FROM:<c@example.org>\r\nRCPT TO:<d@example.org>\r\nDATA\r\n";
        ASSERT_EQ(second.compare(0, mail2.size(), mail2), 0) << second;
        EXPECT_EQ(second.compare(mail2.size(), sizeof kReceivedStart - 1, kReceivedStart), 0) << second;
        EXPECT_NE(second.find("\tfor <d@example.org>; "), std::string::npos);
        EXPECT_EQ(second.substr(second.size() - 17), "S: 2\r\n\r\n.\r\nQUIT\r\n");
    }
}

TEST(SmtpDialogue, RemovalIsLogged) {
    CZtLogLines::Start();
    CSmtpDialogue d = Dialogue(true);
    Feed(d, {kEnvelope, ">" + std::string(300, 'x') + "\r\n\r\n.\r\n"});
    EXPECT_EQ(CZtLogLines::Count("SMTP: data header line removed: \">" + std::string(255, 'x') + "...\"\n"),
              1)
        << CZtLogLines::All();
    QelSetLogSink(nullptr);
}

TEST(SmtpDialogue, PipelinedEnvelopeInOneRead) {
    CSmtpDialogue d = Dialogue();
    Fed run = Feed(d, {kEnvelope + "S: s\r\n\r\nb\r\n.\r\n"});
    const size_t at = run.m_Out.find("Received: ");
    EXPECT_EQ(at, kEnvelope.size()) << run.m_Out;
    EXPECT_EQ(run.m_Out.substr(run.m_Out.size() - 14), "S: s\r\n\r\nb\r\n.\r\n");
}

TEST(SmtpDialogue, NoReceivedLineForAnUntranslatedUnknownSender) {
    CSmtpDialogue d = Dialogue(false, -1);
    d.m_Sender.m_SourceIp = d.m_Sender.m_ClientIp;
    Fed run = Feed(d, {kEnvelope, "S: s\r\n\r\n.\r\n"});
    EXPECT_EQ(run.m_Out, kEnvelope + "S: s\r\n\r\n.\r\n");
    d.m_Sender.m_bNat = true; // a NATed rule gets it again
    run = Feed(d, {kEnvelope, "S: s\r\n\r\n.\r\n"});
    EXPECT_NE(run.m_Out.find("Received: from [10.0.0.5] (port=1234, userid=-1)"), std::string::npos);
}

TEST(SmtpDialogue, RecipientsFoldBeforeEighty) {
    CSmtpDialogue d = Dialogue();
    std::string env = "MAIL FROM:<a@x>\r\n";
    for (int i = 0; i < 12; i++) {
        char r[32];
        std::snprintf(r, sizeof r, "<user%02d@example.org>", i); // 20 characters
        env += std::string("RCPT TO:") + r + "\r\n";
    }
    Feed(d, {env + "DATA\r\n"});
    std::string list(d.m_PendingInsert.View());
    list = list.substr(list.find("\tfor ") + 5);
    list = list.substr(0, list.rfind("; "));
    size_t lines = 1, start = 0, at;
    while ((at = list.find("\r\n\tfor ", start)) != std::string::npos) {
        EXPECT_LT(at - start, 80u);
        start = at + 2;
        lines++;
    }
    EXPECT_EQ(lines, 4u) << list;
    EXPECT_EQ(list.substr(0, 44), "<user00@example.org>, <user01@example.org>, ");
}

TEST(SmtpDialogue, LimitsEndTheSession) {
    struct Limit {
        const char* m_Name;
        std::vector<std::string> m_Pieces;
        CSmtpDialogue::EFailure m_Failure;
    };
    const std::string big(CSmtpDialogue::kLineLimit + 1, 'a');
    std::string many = "MAIL FROM:<a@x>\r\n";
    for (int i = 0; i < 6000; i++)
        many += "RCPT TO:<someone-with-a-long-name@example.org>\r\n";
    const Limit limits[] = {
        {"command", {"EHLO ", big}, CSmtpDialogue::eTooLongCommand},
        {"header line", {kEnvelope, "Subject: ", big}, CSmtpDialogue::eTooLongHeader},
        {"recipients", {many}, CSmtpDialogue::eTooManyRecipients},
    };
    for (const Limit& l : limits) {
        SCOPED_TRACE(l.m_Name);
        CSmtpDialogue d = Dialogue();
        EXPECT_EQ(Feed(d, l.m_Pieces).m_Failure, l.m_Failure);
    }
    CSmtpDialogue d = Dialogue();
    EXPECT_EQ(Feed(d, {kEnvelope, std::string("S: s\r\n\r\n") + big + "\r\n.\r\n"}).m_Failure,
              CSmtpDialogue::eNone)
        << "body lines have no limit";
}

TEST(SmtpDialogue, SmallRoomSendsTheInsertInParts) {
    CSmtpDialogue d = Dialogue();
    Fed run = Feed(d, {kEnvelope, "S: s\r\n\r\n.\r\n"}, 16);
    EXPECT_EQ(run.m_Out.find("Received: "), kEnvelope.size());
    EXPECT_EQ(run.m_Out.substr(run.m_Out.size() - 11), "S: s\r\n\r\n.\r\n");
}
} // namespace

namespace {
// The dialogue following the server's replies: the content after DATA waits
// for the answer to DATA; a refused DATA keeps the commands as commands.
struct Exchange {
    std::string m_Client; // the client's bytes
    std::string m_Server; // then the server's reply bytes
};

std::string Follow(CSmtpDialogue& d, const std::vector<Exchange>& steps) {
    std::string out, input;
    auto run = [&] {
        for (;;) {
            std::string buf(65536, '\0');
            CSmtpDialogue::Step s = d.Process(input.data(), int32_t(input.size()), buf.data(), 65536);
            out.append(buf.data(), size_t(s.m_Written));
            input.erase(0, size_t(s.m_Consumed));
            if (!s.m_bProgress)
                break;
        }
    };
    for (const Exchange& e : steps) {
        input += e.m_Client;
        run();
        d.OnServerReply(e.m_Server.data(), int32_t(e.m_Server.size()));
        run();
    }
    return out;
}

TEST(SmtpDialogue, RefusedDataKeepsCommandsAsCommands) {
    CSmtpDialogue d = Dialogue();
    d.m_bFollowReplies = 1;
    const std::string out =
        Follow(d, {
                      {"", "220 ready\r\n"},
                      {"EHLO c\r\n", "250-hi\r\n250 PIPELINING\r\n"},
                      {"MAIL FROM:<a@x>\r\nRCPT TO:<nobody@x>\r\nDATA\r\n", ""},
                      {"", "250 ok\r\n550 no such user\r\n"},
                      {"", "554 no valid recipients\r\n"},
                      {"RSET\r\nMAIL FROM:<a@x>\r\nRCPT TO:<b@x>\r\nDATA\r\n", "250 ok\r\n"},
                      {"", "250 ok\r\n250 ok\r\n"},
                      {"S: s\r\n\r\nbody\r\n.\r\n", ""}, // sent early; waits
                      {"", "354 go on\r\n"},
                      {"QUIT\r\n", "250 queued\r\n221 bye\r\n"},
                  });
    const std::string commands = "EHLO c\r\nMAIL FROM:<a@x>\r\nRCPT TO:<nobody@x>\r\nDATA\r\nRSET\r\n"
                                 "MAIL FROM:<a@x>\r\nRCPT TO:<b@x>\r\nDATA\r\n";
    ASSERT_EQ(out.compare(0, commands.size(), commands), 0) << out;
    EXPECT_EQ(out.compare(commands.size(), sizeof kReceivedStart - 1, kReceivedStart), 0) << out;
    EXPECT_NE(out.find("\tfor <b@x>; "), std::string::npos) << out;
    const std::string tail = "S: s\r\n\r\nbody\r\n.\r\nQUIT\r\n";
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    EXPECT_EQ(out.find("Received:"), out.rfind("Received:")) << "one Received line, for the accepted message";
}

TEST(SmtpDialogue, ContentWaitsForTheAnswerToData) {
    CSmtpDialogue d = Dialogue();
    d.m_bFollowReplies = 1;
    d.OnServerReply("220 ready\r\n", 11);
    std::string input = kEnvelope + "S: s\r\n\r\n.\r\n";
    std::string buf(65536, '\0');
    CSmtpDialogue::Step s = d.Process(input.data(), int32_t(input.size()), buf.data(), 65536);
    EXPECT_EQ(s.m_Consumed, int32_t(kEnvelope.size())) << "the content stays until the server answers";
    input.erase(0, size_t(s.m_Consumed));
    EXPECT_FALSE(d.Process(input.data(), int32_t(input.size()), buf.data(), 65536).m_bProgress);
    EXPECT_FALSE(d.OnServerReply("250 hi\r\n250 ok\r\n250 ok\r\n", 24))
        << "replies to the commands before DATA";
    EXPECT_TRUE(d.OnServerReply("354 go\r\n", 8));
    s = d.Process(input.data(), int32_t(input.size()), buf.data(), 65536);
    EXPECT_EQ(std::string(buf.data(), 10), "Received: ");
}
} // namespace

namespace {
// Line ends inside DATA: a bare LF or a bare CR goes out as CR LF, so that a
// "." line ends the content for the server exactly when it does for the
// filter, and the commands behind it are seen (and the next message gets
// its Received line) on both sides alike.
TEST(SmtpDialogue, BareLineEndsInTheContentGoOutAsCrLf) {
    struct Smuggle {
        const char* m_Name;
        std::string m_Content;  // after the envelope
        std::string m_Expected; // the first message's content as the server gets it
    };
    const std::string second = "MAIL FROM:<forged@example.org>\r\nRCPT TO:<victim@example.org>\r\nDATA\r\n";
    const Smuggle cases[] = {
        {"bare LF end", "S: s\r\n\r\nhello\n.\n", "S: s\r\n\r\nhello\r\n.\r\n"},
        {"bare CR end", "S: s\r\n\r\nhello\r.\r", "S: s\r\n\r\nhello\r\n.\r\n"},
        {"LF then CR LF", "S: s\r\n\r\nhello\n.\r\n", "S: s\r\n\r\nhello\r\n.\r\n"},
        {"CR LF then bare LF", "S: s\r\n\r\nhello\r\n.\n", "S: s\r\n\r\nhello\r\n.\r\n"},
        {"bare ends in the headers", "S: s\nT: t\r\r\nbody\r\n.\r\n", "S: s\r\nT: t\r\n\r\nbody\r\n.\r\n"},
        {"CR CR LF", "S: s\r\n\r\nx\r\r\n.\r\n", "S: s\r\n\r\nx\r\n\r\n.\r\n"},
        {"LF CR is two ends", "S: s\r\n\r\nx\n\r.\r\n", "S: s\r\n\r\nx\r\n\r\n.\r\n"},
    };
    for (const Smuggle& c : cases) {
        for (const bool byteByByte : {false, true}) {
            SCOPED_TRACE(std::string(c.m_Name) + (byteByByte ? ", a byte per read" : ""));
            CSmtpDialogue d = Dialogue();
            std::vector<std::string> pieces{kEnvelope};
            const std::string rest = c.m_Content + second + "forged\r\n.\r\nQUIT\r\n";
            if (byteByByte) {
                for (char ch : rest)
                    pieces.emplace_back(1, ch);
            } else {
                pieces.push_back(rest);
            }
            Fed run = Feed(d, pieces);
            ASSERT_EQ(run.m_Failure, CSmtpDialogue::eNone);
            const size_t first = run.m_Out.find("Received: ");
            ASSERT_EQ(first, kEnvelope.size()) << run.m_Out;
            const size_t content = run.m_Out.find("\r\n", run.m_Out.find("\tfor ", first)) + 2;
            EXPECT_EQ(run.m_Out.substr(content, c.m_Expected.size() + second.size()), c.m_Expected + second);
            // the second message is seen as one: its own Received line goes in front of it
            const size_t again = run.m_Out.find("Received: ", content);
            ASSERT_EQ(again, content + c.m_Expected.size() + second.size()) << run.m_Out;
            EXPECT_NE(run.m_Out.find("\tfor <victim@example.org>; ", again), std::string::npos);
            EXPECT_EQ(run.m_Out.substr(run.m_Out.size() - 17), "forged\r\n.\r\nQUIT\r\n");
        }
    }
}

TEST(SmtpDialogue, BareLineFeedEndsACommand) {
    CSmtpDialogue d = Dialogue();
    Fed run = Feed(d, {"EHLO c\nMAIL FROM:<a@x>\nRCPT TO:<b@x>\nDATA\n", "S: s\r\n\r\n.\r\n"});
    const std::string commands = "EHLO c\r\nMAIL FROM:<a@x>\r\nRCPT TO:<b@x>\r\nDATA\r\n";
    ASSERT_EQ(run.m_Out.compare(0, commands.size(), commands), 0) << run.m_Out;
    EXPECT_EQ(run.m_Out.compare(commands.size(), sizeof kReceivedStart - 1, kReceivedStart), 0) << run.m_Out;
}

TEST(SmtpDialogue, TheGatewaysAddressIsAskedForWhenNotKnownYet) {
    CSmtpDialogue d = Dialogue();
    d.m_Sender.m_SourceIp = 0; // the server side had no address when the filter was made
    d.m_SourceOf = [] { return 0xc0a80202u; };
    Fed run = Feed(d, {kEnvelope, "S: s\r\n\r\n.\r\n"});
    EXPECT_NE(run.m_Out.find("with smtp nat module 192.168.2.2 gw)"), std::string::npos) << run.m_Out;
    EXPECT_EQ(run.m_Out.find("0.0.0.0"), std::string::npos) << run.m_Out;
}

// After the server's 220 to STARTTLS, the bytes are TLS records: they pass
// both ways unread, however long they run without a line end.
TEST(SmtpDialogue, AfterStartTlsEverythingPassesUnread) {
    std::string tls(300000, '\0');
    for (size_t i = 0; i < tls.size(); i++)
        tls[i] = char((i * 7 + 3) % 251); // no CR LF pairs, a "DATA" nowhere
    tls.replace(1000, 12, "\r\nDATA\r\n.\r\n");
    CSmtpDialogue d = Dialogue();
    d.m_bFollowReplies = 1;
    const std::string out = Follow(d, {
                                          {"", "220 ready\r\n"},
                                          {"EHLO c\r\n", "250-hi\r\n250 STARTTLS\r\n"},
                                          {"STARTTLS\r\n", ""},
                                          {tls.substr(0, 500), "220 go ahead\r\n" + tls.substr(5000, 800)},
                                          {tls.substr(500), ""},
                                      });
    const std::string commands = "EHLO c\r\nSTARTTLS\r\n";
    ASSERT_EQ(out.compare(0, commands.size(), commands), 0) << out.substr(0, 100);
    EXPECT_TRUE(out.substr(commands.size()) == tls) << "the TLS bytes went through changed";
    EXPECT_EQ(out.find("Received:"), std::string::npos);
    EXPECT_FALSE(d.OnServerReply("354 go\r\n", 8)) << "replies are not read any more";
}

TEST(SmtpDialogue, RefusedStartTlsKeepsTheDialogue) {
    CSmtpDialogue d = Dialogue();
    d.m_bFollowReplies = 1;
    const std::string out = Follow(d, {
                                          {"", "220 ready\r\n"},
                                          {"EHLO c\r\nSTARTTLS\r\n", "250 hi\r\n"},
                                          {"MAIL FROM:<a@x>\r\n", "454 not now\r\n"},
                                          {"RCPT TO:<b@x>\r\nDATA\r\n", "250 ok\r\n250 ok\r\n354 go\r\n"},
                                          {"S: s\r\n\r\n.\r\n", ""},
                                      });
    const std::string commands = "EHLO c\r\nSTARTTLS\r\nMAIL FROM:<a@x>\r\nRCPT TO:<b@x>\r\nDATA\r\n";
    ASSERT_EQ(out.compare(0, commands.size(), commands), 0) << out;
    EXPECT_EQ(out.compare(commands.size(), sizeof kReceivedStart - 1, kReceivedStart), 0) << out;
    EXPECT_EQ(out.substr(out.size() - 11), "S: s\r\n\r\n.\r\n");
}

// BDAT chunks are content: their bytes are counted, never read as commands,
// and the first chunk after MAIL FROM carries the Received line, its size
// grown to match.
TEST(SmtpDialogue, BdatChunksAreContent) {
    const std::string chunk1 = "Subject: c\r\n\r\nDATA\r\n.\r\nRCPT TO:<x@y>\r\n"; // 38 bytes
    const std::string chunk2 = "MAIL FROM:<z@y>\r\n";                              // 17 bytes
    for (const bool byteByByte : {false, true}) {
        SCOPED_TRACE(byteByByte ? "a byte per read" : "whole");
        CSmtpDialogue d = Dialogue();
        const std::string session = "EHLO c\r\nMAIL FROM:<a@x>\r\nRCPT TO:<b@x>\r\nbdat 38\r\n" + chunk1 +
                                    "BDAT 17 LAST\r\n" + chunk2 + "BDAT 0 LAST\r\nQUIT\r\n";
        std::vector<std::string> pieces;
        if (byteByByte) {
            for (char ch : session)
                pieces.emplace_back(1, ch);
        } else {
            pieces.push_back(session);
        }
        Fed run = Feed(d, pieces);
        ASSERT_EQ(run.m_Failure, CSmtpDialogue::eNone);
        const std::string head = "EHLO c\r\nMAIL FROM:<a@x>\r\nRCPT TO:<b@x>\r\nbdat ";
        ASSERT_EQ(run.m_Out.compare(0, head.size(), head), 0) << run.m_Out;
        const size_t lineEnd = run.m_Out.find("\r\n", head.size());
        const int64_t size = std::stoll(run.m_Out.substr(head.size(), lineEnd - head.size()));
        const size_t received = lineEnd + 2;
        EXPECT_EQ(run.m_Out.compare(received, sizeof kReceivedStart - 1, kReceivedStart), 0) << run.m_Out;
        const size_t content = run.m_Out.find("\r\n", run.m_Out.find("\tfor <b@x>; ", received)) + 2;
        EXPECT_EQ(int64_t(content - received) + 38, size) << "the chunk's size counts the Received line";
        EXPECT_EQ(run.m_Out.substr(content),
                  chunk1 + "BDAT 17 LAST\r\n" + chunk2 + "BDAT 0 LAST\r\n" + "QUIT\r\n")
            << "one Received line, the chunks unchanged, the command after them seen";
        // a chunk after LAST without a new MAIL FROM opens no message
        EXPECT_EQ(run.m_Out.find("Received: ", content), std::string::npos);
    }
}

TEST(SmtpDialogue, BdatSizesBeyondReasonEndTheSession) {
    CSmtpDialogue d = Dialogue();
    EXPECT_EQ(Feed(d, {"BDAT 1234567890123456789012 LAST\r\n"}).m_Failure, CSmtpDialogue::eBadChunkSize);
    CSmtpDialogue bad = Dialogue();
    Fed run = Feed(bad, {"BDAT x\r\nNOOP\r\n"});
    EXPECT_EQ(run.m_Out, "BDAT x\r\nNOOP\r\n") << "a BDAT the server refuses has no chunk";
}
} // namespace
