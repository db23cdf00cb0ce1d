#pragma once
// Stands for what a DHCP client pass leaves on an adapter (the address the
// Windows helper's "ipconfig /renew" brings): sets an interface's IPv4
// address and mask through rtnetlink, in place of every IPv4 address it had.
// It does not ask any DHCP server; the caller names the address.

#include <cstdint>
#include <string>

// address and mask in host order; the interface is brought up. False with
// *error set when the interface is missing or the address cannot be set.
bool PlatformLinkSetIpv4(const std::string& name, uint32_t address, uint32_t mask, std::string* error);
