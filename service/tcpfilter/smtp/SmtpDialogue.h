#pragma once
// CSmtpDialogue: the client-to-server half of an SMTP session as the SMTP
// filter follows it, apart from the sockets so that it can be driven (and
// fuzzed) on its own. In command mode it collects the recipients of the
// message; on DATA it prepares a Received line naming the gateway, which goes
// out before the first byte of the message content; inside DATA it can drop
// header lines that begin with ">" and watches for the "\r\n.\r\n" that ends
// the content, also when it is split across reads.
//
// Every command of the bytes at hand is examined, so pipelined commands are
// seen too. A lone "." line while still in the headers also ends the content
// (a message with no empty line after its headers).
//
// When it follows the server's replies (m_bFollowReplies), the content after
// DATA waits for the server's answer to DATA: a 3xx lets the Received line
// and the content go; any other answer (no valid recipient, say) leaves the
// dialogue in command mode, so that no Received line lands among the commands
// and the next message is still seen. Replies are matched to commands in
// order, the greeting first, as pipelining keeps them.

#include <cstdint>
#include <string>

#include "foundation/core/QelString.h"

// What the Received line says of the sender and of the gateway.
struct SmtpSender {
    uint32_t m_ClientIp = 0;
    int32_t m_ClientPort = 0;
    int32_t m_UserId = -1;
    uint32_t m_SourceIp = 0; // the gateway's source address toward the server
    bool m_bNat = false;     // the rule translates addresses
};

class CSmtpDialogue {
public:
    static constexpr int32_t kLineLimit = 102400;
    enum EFailure : int32_t { eNone = 0, eTooLongCommand, eTooLongHeader, eTooManyRecipients };

    struct Step {
        int32_t m_Consumed = 0; // input bytes dealt with
        int32_t m_Written = 0;  // output bytes appended
        bool m_bProgress = false;
        EFailure m_Failure = eNone;
    };

    // Examines at most room bytes of the input and writes what passes to out
    // (room bytes free). A pending Received line goes out first, on a call of
    // its own that touches no input. A failure names the limit that was passed.
    Step Process(const char* in, int32_t inLength, char* out, int32_t room);

    // The server's reply bytes as they pass toward the client; answers true
    // when the answer to DATA arrived (the content may go on now).
    bool OnServerReply(const char* bytes, int32_t length);

    // The text of a failure, as the connection is closed with it.
    static const char* FailureText(EFailure failure);

    SmtpSender m_Sender;
    bool m_bRussian = false;
    CQelString m_HostName;
    int64_t (*m_pNow)() = nullptr; // seconds since 1970; null: the platform clock

    CQelString m_Recipients;    // the RCPT TO parameters since the last MAIL FROM
    std::string m_LineStore;    // the partial line; in the body, the last four bytes
    CQelString m_PendingInsert; // the Received line still to be sent
    uint8_t m_bInsert = 0;
    uint8_t m_bData = 0;
    uint8_t m_bHeader = 1;
    uint8_t m_bRemoveEscaped = 0;
    uint8_t m_bFollowReplies = 0;
    uint8_t m_bDataReplyPending = 0; // DATA was sent; its answer has not come
    int32_t m_nOutstanding = 1;      // commands (and the greeting) without their final reply
    std::string m_ReplyLine;         // the start of the reply line being received

private:
    // Each examines chunk[*at, n), moving *at past what it dealt with and
    // appending what passes to *pass; false ends the examination of the chunk.
    bool Header(const char* chunk, int32_t n, int32_t* at, std::string* pass, Step* step);
    bool Body(const char* chunk, int32_t n, int32_t* at, std::string* pass);
    bool Command(const char* chunk, int32_t n, int32_t* at, std::string* pass, Step* step);
    bool OnCommand(const std::string& command, Step* step);
    void StartData();
};
