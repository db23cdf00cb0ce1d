#pragma once
// The checks the lease script makes on what a DHCP server offers before
// anything is changed: an address a host may hold, a mask of at least /8,
// and a router inside the offered subnet, so that a hostile server can give
// neither a loopback, multicast, broadcast or "this network" address nor a
// short mask whose route would go around the rule "a default route only
// when there is none". Addresses are in network byte order.

#include <cstdint>
#include <string>

// False, with the reason in *why, when the lease is refused. prefix: the
// mask's length; router: 0 when the lease names none.
bool ZtLeaseAcceptable(uint32_t address, uint32_t prefix, uint32_t router, std::string* why);
