#pragma once
// Two small services of the engine. SetSensitiveId lets the web server keep
// the TCP connection that carries a portal login or logout alive while that
// very request changes the user of the client's address: it sets the
// connection's close-on-user-change mark. FrameAdapterText names the adapter
// of a frame for log lines; a dial-up adapter that carries several WAN links
// is named by the link whose remote hardware address the frame carries.

#include <cstdint>

#include "foundation/core/QelString.h"

struct CZeltrane_Packet;

// Takes the global lock itself. True when the connection (client to server,
// as the client sees it) was found and marked.
bool SetSensitiveId(uint32_t clientIp, uint16_t clientPort, uint32_t serverIp, uint16_t serverPort,
                    uint8_t value);

// The interface name of the frame's adapter, "Incorrect Dst Mac for WAN
// interface <n>" when only a WAN link of another remote address has it, or
// "Unknown"; also stored in text. The caller holds the global lock.
CQelString FrameAdapterText(CQelString& text, const CZeltrane_Packet& frame);
