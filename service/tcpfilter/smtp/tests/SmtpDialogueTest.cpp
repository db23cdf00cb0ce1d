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
    const char* m_Client; // the client's bytes
    const char* m_Server; // then the server's reply bytes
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
        d.OnServerReply(e.m_Server, int32_t(std::strlen(e.m_Server)));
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
