#pragma once
// The DNS log: DumpDns writes a DNS message that crosses the gateway to the
// protocol log, hands one row per resource record to the GUI link's DNS log
// list (IZeDnsLog, installed by the link) and remembers the names that A
// answers give for addresses (the name cache, read by the state report).
// Everything here runs with the global lock held.

#include <cstdint>

#include "foundation/core/QelString.h"

class CZTIpPacket;

// One DNS log row: one resource record of a message.
struct ZeDnsLogRow {
    int64_t m_Time = 0; // -1 on the rows after the first accepted row of a message
    int32_t m_UserId = -1;
    uint32_t m_ClientIp = 0;
    uint32_t m_ServerIp = 0;
    uint16_t m_Id = 0;
    uint16_t m_Flags = 0;
    int32_t m_Section = 0; // 0 question, 1 answer, 2 authority, 3 additional
    int32_t m_Number = 0;  // in its section, from 0
    uint16_t m_Type = 0;
    uint16_t m_Class = 0;
    // -1 not classified, 0 query, 1 PTR, 2 NS, 3 A, 4 CNAME, 5 SOA, 6 not handled
    int32_t m_Kind = -1;
    CQelString m_Name, m_Name2, m_Name3;
    uint32_t m_Ips[4] = {};
};

// The GUI link's DNS log list.
class IZeDnsLog {
public:
    virtual ~IZeDnsLog() = default;
    // True when the row was accepted.
    virtual bool AddRec(const ZeDnsLogRow& row) = 0;
};
void ZeSetDnsLog(IZeDnsLog* log);

// Logs the DNS message of a UDP datagram; a client or server address of 0
// stands for the datagram's source or destination.
void DumpDns(const CZTIpPacket& packet, uint32_t clientIp, uint32_t serverIp, int32_t userId);

// The name cache: the owner name and TTL the last A answer gave for the
// address; false when none did.
bool ZeDnsCachedName(uint32_t ip, CQelString* name, uint32_t* ttl);
void ZeDnsClearCache();
