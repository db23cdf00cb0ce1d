#pragma once
// Stands for the IP helper's adapter table and the addresses a DHCP client
// sets (GetInterfaceInfo, the lease side of IpRenewAddress and
// IpReleaseAddress), over rtnetlink.
//
// The adapter table is every interface but the loopback. An address that
// came from a DHCP lease is an IPv4 address with a finite lifetime (the
// lease's), so the kernel drops it when the lease runs out unless a renewal
// sets it again; addresses set by hand are permanent and are never touched
// here, except by PlatformLinkSetIpv4. Failures answer false with the reason
// in *error.

#include <cstdint>
#include <string>
#include <vector>

struct PlatformAdapterEntry {
    uint32_t m_Index = 0;
    std::string m_Name;
};

// The interfaces of the host (this network namespace) but the loopback, in
// index order.
std::vector<PlatformAdapterEntry> PlatformAdapterTable();

// Sets the leased address (network byte order) with its prefix length and
// the lease's seconds as lifetime, and removes the interface's other leased
// IPv4 addresses.
bool PlatformAddressSetLease(const std::string& name, uint32_t address, uint32_t prefix,
                             uint32_t leaseSeconds, std::string* error);
// Removes every leased IPv4 address of the interface.
bool PlatformAddressDropLeases(const std::string& name, std::string* error);
// Adds a default route through gateway (network byte order) on the
// interface when the main table has no default route yet; true when one is
// there afterwards.
bool PlatformAddressAddDefaultRoute(const std::string& name, uint32_t gateway, std::string* error);
// The interface's IPv4 addresses as "a.b.c.d/prefix" with "dynamic" or
// "permanent" after them (for logs and tests).
std::vector<std::string> PlatformAddressList(const std::string& name);

// Stands for what a DHCP client pass leaves on an adapter whose address the
// caller knows (the VPN adapter's renewal): sets the interface's IPv4 address
// and mask (host order) in place of every IPv4 address it had, and brings it
// up. No DHCP server is asked.
bool PlatformLinkSetIpv4(const std::string& name, uint32_t address, uint32_t mask, std::string* error);
