#pragma once
// The IRC filter's reading of one line: a CTCP DCC SEND or DCC CHAT request
// ("\1DCC SEND name address port size\1" or "\1DCC CHAT chat address
// port\1", after an optional ":prefix"), and the line rebuilt with another
// address and port. Anything else, and any request that does not read
// whole, is not a DCC request here and passes unchanged. Lines come from the
// line framing (FilterLines.h), NUL-terminated, with their line feed.

#include <cstdint>

#include "service/tcpfilter/FilterLines.h"

struct CZtDccLine {
    bool m_bSend = false; // SEND, else CHAT
    int32_t m_ArgEnd = 0; // just past the file name or chat word
    uint32_t m_Ip = 0;    // the address as one number, first byte highest
    uint16_t m_Port = 0;  // the low 16 bits of the port number
    uint32_t m_Size = 0;  // SEND only
    bool m_bCrLf = false; // the line ended with CR LF (else a lone line feed)
};

// Room a rebuilt line may need: the kept part, the numbers, the closing byte and the line end.
inline constexpr int32_t kZtDccLineRoom = kZtMaxLine + 40;

bool ZtDccParse(const char* line, int32_t length, CZtDccLine* dcc);
// Writes the line up to the argument, then the address, port (and size) and
// the closing byte with the line end; answers the length.
int32_t ZtDccRebuild(const char* line, const CZtDccLine& dcc, uint32_t ip, uint16_t port, char* out);
