#pragma once
// The PPTP control-message processor (RFC 2637 control connection), one
// direction at a time: whole messages are checked for their length and
// Magic Cookie, and the call set-up and clearing messages get their call ids
// exchanged for the gateway's own (toward the server) or back for the
// client's (toward the client), with the tables of PPTPPairData.h kept in
// step. Apart from the sockets so that it can be driven (and fuzzed) alone.

#include <cstdint>

#include "service/tcpfilter/pptp/PPTPPairData.h"

// The message types of the control connection.
enum EPptpControlType : uint16_t {
    ePptpStartRequest = 1,
    ePptpStartReply = 2,
    ePptpStopRequest = 3,
    ePptpStopReply = 4,
    ePptpEchoRequest = 5,
    ePptpEchoReply = 6,
    ePptpOutgoingCallRequest = 7,
    ePptpOutgoingCallReply = 8,
    ePptpIncomingCallRequest = 9,
    ePptpIncomingCallReply = 10,
    ePptpIncomingCallConnected = 11,
    ePptpCallClearRequest = 12,
    ePptpCallDisconnectNotify = 13,
    ePptpWanErrorNotify = 14,
    ePptpSetLinkInfo = 15,
};
inline constexpr uint32_t kPptpMagicCookie = 0x1a2b3c4d;

// Handles the messages at the front of in[0, count) one after the other
// while at least 12 bytes remain and the next whole message fits in the
// room, appending each (changed) to out; *written is the count appended.
// Answers the bytes consumed. A malformed message, a refused call set-up or a
// table failure is logged and thrown as its text, a CQelString (the connection ends).
int32_t PptpProcessControl(CPPTPPairData& pair, bool clientToServer, const uint8_t* in, int32_t count,
                           uint8_t* out, int32_t room, int32_t* written);
