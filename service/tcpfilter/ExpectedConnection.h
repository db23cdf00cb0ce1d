#pragma once
// CExpectedConnection: the expected secondary connection (an FTP data or IRC
// DCC connection) that one control connection has announced, as its pair
// data holds it, with the engine table entry it stands for, and the rule a
// matching new connection is given.
//
// The entry is registered in the engine's table of expected connections
// under its key: first address the one the connection will come from (0 for
// any), first port 0 (any), second address and port where it will go. The
// engine looks every new SYN up as (source, destination, 0, destination
// port), then (0, destination, 0, destination port); on a hit it asks the
// control connection's filter for the new connection's rule
// (GetSecondaryRule, see ZtFindSecondaryRule below), which is built here
// from the control connection's own match.

#include <cstdint>

#include "foundation/core/QelString.h"
#include "service/config/RuleMatchInfo.h"
#include "service/config/TcpHashKey.h"

class CTcpConnInfo2;
class IZtTcpEngine;

struct CExpectedConnection {
    uint8_t m_bRegistered = 0;
    uint8_t m_bPassive = 0; // FTP: made from a 227 reply
    CTcpHashKey m_Key;
    uint32_t m_RealIp = 0; // the data endpoint as the peer announced it
    uint16_t m_RealPort = 0;
    int32_t m_PoolPort = -1; // taken from the data-connection pool, -1 none

    // Withdraws the entry (table key and pool port) under the global lock
    // taken with the holder name; nothing when none is registered.
    void Withdraw(IZtTcpEngine* engine, const char* holder);
    // Locked: gives the pool port back, if one is held.
    void FreePoolPort(IZtTcpEngine* engine);
};

// Fills the rule of a new connection that matched the entry, from the
// control connection's match. sameDirection: the new connection goes the
// way the control connection went (FTP passive; the IRC filter gives no rule
// that way: the rules judge a local client's connection to an endpoint
// offered from outside). The protocol name also names the filter (not present).
// In the opposite direction, natAddress is the NAT address of an FTP active
// data connection (NAT on, not given as an address) or 0 for IRC (NAT off),
// and oppositeLog opens the log line of the source-adapter decision.
void MakeDataConnRule(const CExpectedConnection& entry, const RuleMatchInfo& control, RuleMatchInfo& rule,
                      const CQelString& adapter, bool sameDirection, const char* protocol, bool natOpposite,
                      uint32_t natAddress, const char* oppositeLog);

// "%I:%d --> %I:%d" of a key, first address and port first.
CQelString ZtKeyText(const CTcpHashKey& key);

// The engine's step for a new SYN (key: source, destination, source port,
// destination port): the two look-ups in the table of expected connections
// and, on a hit whose record names a filter object, that object's
// GetSecondaryRule. Locked. True when the rule was filled; false leaves the
// new connection to the ordinary rules.
bool ZtFindSecondaryRule(IZtTcpEngine* engine, const CTcpHashKey& syn, RuleMatchInfo& rule,
                         const CQelString& adapter);
