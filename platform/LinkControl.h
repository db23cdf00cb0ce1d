#pragma once
// Stands for what a Windows driver asks of its lower adapter through requests
// (current address, maximum frame size, link speed, media state) and for the
// binding's control over the adapter: moving it between network namespaces,
// bringing it up or down, its MTU, turning off receive offloads that merge
// frames (GRO, LRO) and IPv6 auto-configuration. Everything acts in the
// calling thread's network namespace, through rtnetlink (libnl) and the
// ethtool ioctl. No addresses or routes are touched.

#include <cstdint>
#include <string>

struct PlatformLinkState {
    int m_Index = 0;
    uint8_t m_Mac[6] = {};
    uint32_t m_Mtu = 0;
    bool m_AdminUp = false;
    bool m_LowerUp = false; // carrier
};

// false with *error set when the interface does not exist.
bool PlatformLinkQuery(const std::string& name, PlatformLinkState& state, std::string* error);
bool PlatformLinkMoveToNetns(const std::string& name, int nsFd, std::string* error);
bool PlatformLinkSetUp(const std::string& name, bool up, std::string* error);
bool PlatformLinkSetMtu(const std::string& name, uint32_t mtu, std::string* error);
// GRO and LRO off; best effort (an interface without them is fine).
void PlatformLinkDisableMergingOffloads(const std::string& name);
// Whether the interface takes TCP segments whole (TCP segmentation offload
// on): a packet socket that bypasses the queueing discipline can hand it
// segments only then, as the kernel cuts none on that way.
bool PlatformLinkSegmentsTcp(const std::string& name);
// No IPv6 addresses, so the kernel never sends on the interface itself.
void PlatformLinkDisableIpv6(const std::string& name);
// Link speed in Mbit/s; 0 when unknown.
uint32_t PlatformLinkSpeedMbps(const std::string& name);
