#pragma once
// The GUI's command interpreter (ZtGuiRunCommands, declared with the
// connection's view in GuiLinkParts.h) and the number readers its commands
// share. Numbers in command attributes: "int" as "%d" reads it (leading
// blanks, a sign, digits up to the first other character), "double" the same
// for a floating-point number (finite only), "int64" a whole signed decimal
// with nothing behind it.

#include <cstdint>

#include "foundation/core/QelString.h"
#include "service/guilink/GuiLinkParts.h"
#include "service/guilink/commands/TrafficReports.h"
// The replies go as the blocks of the link's one block table, which both ends share.
#include "service/guilink/wire/GuiLinkBlocks.h"

// Bits of the state-section mask that RetriveConnectionsInfo switches.
inline constexpr uint32_t kZtGuiStateTcpConnections = 0x8; // eStateTcpConnections
inline constexpr uint32_t kZtGuiStateLocalTcp = 0x80;      // eStateLocalTcp

// False (value untouched) when the text does not read.
bool ZtGuiParseDouble(const CQelString& text, double& value);
bool ZtGuiParseInt64(const CQelString& text, int64_t& value);

// The VPN network file "vpn.txt" of the program folder.
CQelString ZtGuiVpnNetworkFile();
