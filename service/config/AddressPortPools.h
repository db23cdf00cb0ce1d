#pragma once
// What a rule-match record needs of the TCP filters' two relay address pools:
// giving back an (address, port) pair that stood for a waiting connection.
// The TCP filters own the pools (CAddressPortPool) and install their
// implementation at start-up; until then a release goes nowhere.

#include <cstdint>

class IZtAddressPortPools {
public:
    virtual ~IZtAddressPortPools() = default;
    // kind 1: the first pool (accept side), 0: the second (connect side).
    virtual void Release(uint8_t kind, uint32_t ip, uint16_t port) = 0;
};

// Installs the pools (null removes them); answers the previous ones.
IZtAddressPortPools* ZtInstallAddressPortPools(IZtAddressPortPools* pools);
IZtAddressPortPools* ZtAddressPortPools();
