#pragma once
// "vpn.txt" of the program folder: the custom VPN network as one line, a
// dotted address, "/" and a prefix length ("10.8.0.0/16"). The service's
// packet engine and the GUI both read it through here.

#include <cstdint>

// The file's network address and prefix length (24 when the length does not
// read); false without the file or with an address that does not read.
// folder: the program folder when null.
bool ZtReadVpnNetworkFile(const char* folder, uint32_t* address, int32_t* prefix);
