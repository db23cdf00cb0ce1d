#pragma once
// Messages to users' clients: the administrator's short text reaches every
// user client that holds a secure portal session of the user, as one UDP
// datagram to the message port of the session's address. The datagram is a
// VpnRecord sealed with the session's key: every header field 0 but Length
// (the text's length, at most 1000 bytes) and Salt, with Time 0 and the text
// as payload. The Salt, from which the cipher's initial value is made, is the
// session's message counter: it starts half the counter space away from the
// portal counter that the client's keep-alives carry and advances with every
// datagram, so no two records under one key share an initial value (which
// would give away the exclusive-or of their texts); the portal counter is not
// advanced by a message. Delivery is best
// effort: no acknowledgement, no second attempt, no log of a failure.
//
// Route of a message:
//  1. the GUI command SendMessageToUser calls CQelHttpServerWrapper::PassCommand (HttpServerWrapper.h).
//  2. CZwSecureSessions::QueueUserMessage hands the text to each session of the user (WebRequest.h)
//     and makes its connection's message timer due.
//  3. CMyHttpConn::OnTimer(3) builds the datagram (ZwUserMessageDatagram) and sends it
//     (ZwSendUserMessage) on its own thread (MyHttpConn.cpp).

#include <cstdint>
#include <string>

class CQelFdSockets;

constexpr int32_t kZwMessagePort = 10007;
constexpr size_t kZwMessageMost = 1000; // longer texts are cut to their first bytes

// The sealed datagram of a text (cut to kZwMessageMost bytes): 25 + n bytes.
std::string ZwUserMessageDatagram(const std::string& text, uint32_t salt, const uint8_t key[32]);

// Sends the datagram to ip:port (host order) from a UDP socket made on the
// set for this one send and closed after it; false when making the socket
// or sending failed (nothing is logged then).
bool ZwSendUserMessage(CQelFdSockets* set, uint32_t ip, int32_t port, const std::string& datagram);
