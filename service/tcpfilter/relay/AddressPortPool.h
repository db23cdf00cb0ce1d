#pragma once
// CAddressPortPool: a table of unique (IPv4 address, port) keys, each
// standing for one waiting connection record, for the hand-over of
// connections to congestion-control relays. The first pool's keys are the
// source of a client's connection steered to a relay's accept server (the
// relay sends the key back when it connects to the service); the second
// pool's keys name, in the header of the connect way, where the relay's
// onward connection goes, so that the engine recognises it.
//
// Keys are drawn at random from the pool's range, so a stranger cannot
// guess the key of a waiting connection from the keys it saw. A draw that
// finds its key taken draws again, a bounded number of times; a pool that
// stays full refuses with a log line. Every call holds the global lock
// (Find: the caller holds it).

#include <cstdint>

#include "foundation/core/QelUnivHash_New.h"
#include "service/config/AddressPortPools.h"
#include "service/records/conn/TcpConnInfo2.h"

class CAddressPortPool {
public:
    // Draws of a free key before Alloc gives up.
    static constexpr int32_t kDrawLimit = 256;

    CAddressPortPool(uint32_t firstIp, uint32_t lastIp, uint16_t firstPort, uint16_t lastPort);

    // A free key entered for the record; false (logged) when none was found.
    bool Alloc(uint32_t* ip, uint16_t* port, CTcpConnInfo2* record);
    // Removes the key; its record copied out when asked. False when absent.
    bool Release(uint32_t ip, uint16_t port, CTcpConnInfo2** record = nullptr);
    // The key's record, or null; the caller holds the global lock.
    CTcpConnInfo2* Find(uint32_t ip, uint16_t port);
    uint64_t GetCount();

    struct Key {
        uint32_t m_Ip;
        uint16_t m_Port;
        uint16_t m_Pad;
        bool operator==(const Key&) const = default;
    };

    uint32_t m_FirstIp, m_LastIp;
    uint16_t m_FirstPort, m_LastPort;
    CQelUnivHash_New<Key, CTcpConnInfo2*> m_Keys{16};
    uint32_t m_LastIpHandedOut;
    uint16_t m_LastPortHandedOut;
};

// The two pools: accept way 1.0.0.1-1.0.255.254, connect way
// 1.1.0.1-1.1.255.254, ports 2000-2999 each.
CAddressPortPool& AcceptWayPool();
CAddressPortPool& ConnectWayPool();

// The pools as the rule-match records give their keys back (kind 1: the
// first pool, 0: the second); installed at start-up.
class CZtAddressPortPools : public IZtAddressPortPools {
public:
    void Release(uint8_t kind, uint32_t ip, uint16_t port) override;
};
void ZtInstallRelayPools();
