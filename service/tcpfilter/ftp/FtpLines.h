#pragma once
// The FTP filter's reading of single lines: which client commands are
// logged (and how a PASS line is shown), PORT commands and 227 replies with
// their six numbers, EPRT commands ("EPRT |1|h1.h2.h3.h4|port|") and 229
// replies ("229 ... (|||port|)"), and the lines that replace them. Lines come from the
// line framing (FilterLines.h): at most 1025 bytes with their line feed,
// NUL-terminated.

#include <cstdint>

enum class EZtFtpLine : uint8_t {
    eCopy,    // passes unchanged
    eLogged,  // a logged command, passes unchanged
    ePort,    // a PORT command with its address and port
    eBadPort, // a PORT command whose numbers cannot be read
    e227,     // a 227 reply with its address and port
    eBad227,  // a 227 reply without "(" or whose numbers cannot be read
    eEprt,    // an EPRT command with its IPv4 address and port
    eBadEprt, // an EPRT command that cannot be read
    eEprtNet, // an EPRT command of another network protocol than IPv4
    e229,     // a 229 reply with its port (the address is the control connection's)
    eBad229,  // a 229 reply that cannot be read
};

struct CZtFtpLine {
    EZtFtpLine m_Kind = EZtFtpLine::eCopy;
    uint32_t m_Ip = 0;
    uint16_t m_Port = 0;
    int32_t m_TextLength = 0; // the line without its line end
    int32_t m_WordLength = 0; // logged: the command word (up to the first blank)
    int32_t m_ParamStart = 0; // logged: the parameter, after the blanks behind the word
    bool m_bPass = false;     // logged: a PASS line, shown without its parameter
};

// Reads "%d,%d,%d,%d,%d,%d" at text (each number 0 to 255): the address
// h1.h2.h3.h4 and the port p1 * 256 + p2. False when they cannot be read.
bool ZtFtpReadNumbers(const char* text, uint32_t* ip, uint16_t* port);

// A line from the client; a line from the server.
CZtFtpLine ZtFtpClientLine(const char* line, int32_t length);
CZtFtpLine ZtFtpServerLine(const char* line, int32_t length);

// The replacement lines, written to out (room for 64 bytes); answer their length.
int32_t ZtFtpPortLine(char* out, uint32_t ip, uint16_t port);
int32_t ZtFtpPassiveLine(char* out, uint32_t ip, uint16_t port);
int32_t ZtFtpEprtLine(char* out, uint32_t ip, uint16_t port);
int32_t ZtFtpExtendedPassiveLine(char* out, uint16_t port);

// The refusals that reach the client.
inline constexpr char kZtFtpPortRefused[] = "500 Zeltrane: Illegal IP or PORT range rejected.\r\n";
inline constexpr char kZtFtpPasvRefused[] = "500 Zeltrane: Syntax error in server reply for PASV.\r\n";
static_assert(sizeof kZtFtpPortRefused - 1 == 50 && sizeof kZtFtpPasvRefused - 1 == 54);
// EPRT for IPv6 (or any other family): the client may fall back to IPv4 or PORT.
inline constexpr char kZtFtpEprtNetRefused[] = "522 Zeltrane: Network protocol not supported, use (1)\r\n";
