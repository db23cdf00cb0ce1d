#pragma once
// For the engine tests that build the adapter table by hand: an address of
// the gateway's own goes into g_MibII and into the list the rule matches
// read, as reading the adapters does.
#include "service/engine/frame/MibII.h"

inline void ZeTestOwnAddress(uint32_t ip, CMibII::NicInfo* nic) {
    g_MibII.m_hIp2If[ip] = nic;
    ZePublishOwnAddresses();
}
