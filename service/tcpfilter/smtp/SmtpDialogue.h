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
// Line ends: a command line ends at its line feed (a bare one goes out as CR
// LF); inside DATA a bare LF and a bare CR both go out as CR LF, so the
// server and the filter agree on where the content ends: only a "." line
// between two CR LF ends it on either side, and no second message can hide
// in the first one's content.
//
// BDAT (CHUNKING): the chunk's bytes are content, passed as counted and never
// read as commands. The first chunk after MAIL FROM carries the Received
// line: its BDAT command goes out with the size grown by the line's length.
//
// STARTTLS: once the server accepts it (or at once, when the replies are not
// followed), every byte passes both ways unexamined: it is TLS.
//
// Each byte is looked at once: a partial line is only added to, never
// rescanned, so input that comes a byte per read costs no more than whole.
//
// When it follows the server's replies (m_bFollowReplies), the content after
// DATA waits for the server's answer to DATA: a 3xx lets the Received line
// and the content go; any other answer (no valid recipient, say) leaves the
// dialogue in command mode, so that no Received line lands among the commands
// and the next message is still seen. The bytes after STARTTLS wait for its
// answer the same way. Replies are matched to commands in order, the greeting
// first, as pipelining keeps them.

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/core/QelString.h"

// What the Received line says of the sender and of the gateway.
struct SmtpSender {
    uint32_t m_ClientIp = 0;
    int32_t m_ClientPort = 0;
    int32_t m_UserId = -1;
    uint32_t m_SourceIp = 0; // the gateway's source address toward the server (0: not known yet)
    bool m_bNat = false;     // the rule translates addresses
};

class CSmtpDialogue {
public:
    static constexpr int32_t kLineLimit = 102400;
    // The longest BDAT command line that is held back until its end, so that
    // its size can be rewritten; longer ones pass as they come.
    static constexpr int32_t kHeldLineLimit = 64;
    enum EFailure : int32_t { eNone = 0, eTooLongCommand, eTooLongHeader, eTooManyRecipients, eBadChunkSize };

    struct Step {
        int32_t m_Consumed = 0; // input bytes dealt with
        int32_t m_Written = 0;  // output bytes appended
        bool m_bProgress = false;
        EFailure m_Failure = eNone;
    };

    // Examines at most room bytes of the input and writes what passes to out
    // (room bytes free). A pending Received line goes out first, on a call of
    // its own that touches no input. A failure names the limit that was passed.
    // Inside DATA a byte may grow to two (a bare line end), so the input taken
    // may be less than the room.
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
    // Asked for the gateway's source address at DATA while m_Sender has none
    // (the server-side socket gets its address after the filter is made).
    std::function<uint32_t()> m_SourceOf;

    CQelString m_Recipients;    // the RCPT TO parameters since the last MAIL FROM
    std::string m_LineStore;    // commands: the partial line; DATA: the line's first bytes (257 at most)
    CQelString m_PendingInsert; // the Received line still to be sent
    uint8_t m_bInsert = 0;
    uint8_t m_bData = 0;
    uint8_t m_bHeader = 1;
    uint8_t m_bRemoveEscaped = 0;
    uint8_t m_bFollowReplies = 0;
    uint8_t m_bDataReplyPending = 0; // DATA was sent; its answer has not come
    uint8_t m_bTlsReplyPending = 0;  // STARTTLS was sent; its answer has not come
    uint8_t m_bTunnel = 0;           // after STARTTLS: everything passes unexamined
    int32_t m_nOutstanding = 1;      // commands (and the greeting) without their final reply
    std::string m_ReplyLine;         // the start of the reply line being received

    // DATA: the line being passed
    int32_t m_nLineLength = 0; // its bytes so far, line end not counted
    uint8_t m_bCr = 0;         // its last byte was CR (passed); a line feed may follow
    uint8_t m_bDropLine = 0;   // an escaped header line: nothing of it passes
    // commands: the partial line in m_LineStore has not been passed yet
    uint8_t m_bLineHeld = 1;
    // BDAT
    int64_t m_nChunkLeft = 0; // content bytes of the current chunk still to pass
    uint8_t m_bChunking = 0;  // the transaction's first chunk went (until MAIL FROM or RSET)
    uint8_t m_bInsertNow = 0; // the pending insert opens a chunk: it goes without waiting for input

private:
    struct Out {
        char* m_pAt;
        int32_t m_nRoom;
        int32_t m_nWritten = 0;
        int32_t Free() const { return m_nRoom - m_nWritten; }
        void Put(char c) { m_pAt[m_nWritten++] = c; }
        void Put(const char* bytes, int32_t n);
    };
    // Each examines in[*at, n), moving *at past what it dealt with and
    // writing what passes to out; false ends the examination of the input.
    bool Data(const char* in, int32_t n, int32_t* at, Out* out, Step* step);
    bool Chunk(const char* in, int32_t n, int32_t* at, Out* out);
    bool Command(const char* in, int32_t n, int32_t* at, Out* out, Step* step);
    // The end of a content line; true when it ended the content.
    bool EndDataLine();
    // Answers false after DATA and STARTTLS: the bytes behind them wait.
    bool OnCommand(const std::string& command, Step* step);
    // A BDAT command line: counts its chunk; when the line was held (nothing
    // of it passed yet) writes it, the size grown by the Received line when
    // the chunk opens a message.
    void OnBdat(const std::string& command, bool held, Out* out, Step* step);
    void StartData();
    void PrepareInsert();
};
