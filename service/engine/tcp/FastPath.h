#pragma once
// The service's side of the driver's kernel fast path: the fast-path record
// that each intercepted TCP connection keeps ready, the learning of the way
// each of its four keys leaves the gateway, its registration and withdrawal,
// and the small driver calls that keep the driver's logins and journals in
// step. Every call is made with the global lock held; the connection
// records' registrations and withdrawals reach the driver only after the
// calling thread lets the lock go, in the order they were made.
//
// The record's first 20 bytes are not read by the driver; the service keeps
// there the key-presence word (offset 0: while learning bit k = key k learnt;
// once registered the connection's key flags), the registered byte (4) and
// the never-register byte (5).

#include <cstdint>

#include "driver/ZeltraneIoctl.h"
#include "service/config/TcpHashKey.h"

class CZeltraneApi;
class CTcpConnInfo2;

// The record as a new connection starts it: per-key adapter and length slots
// -1, hardware addresses and sequence slots 0, TTL, user id and journal id
// -1, every flag 0.
void InitFastPathRecord(ZTTcpOptRecord& record);

uint32_t FastPathKeyBits(const ZTTcpOptRecord& record);
bool FastPathRegistered(const ZTTcpOptRecord& record);
bool FastPathNeverRegister(const ZTTcpOptRecord& record);
void SetFastPathNeverRegister(ZTTcpOptRecord& record);
// Both sequence slots of the key: the sequence number of the last SYN on it.
void SetFastPathSynSequence(ZTTcpOptRecord& record, int32_t key, uint32_t sequence);

// A frame of key k forwarded as it leaves: its adapter, the adapter's MTU (0
// taken as 1500) and its 12 Ethernet address bytes. Answers true when all
// four keys are learnt now.
bool LearnFastPathKey(ZTTcpOptRecord& record, int32_t key, uint32_t adapter, int32_t mtu,
                      const uint8_t ether[12]);

// What registration copies into the record besides what learning stored.
// Whether the connection's user is on its server side, the side its own
// link carries: a connection made towards the user (an FTP data connection
// in active mode, one a rule redirects to a LAN host); else the client's.
bool ZeUserOnServerSide(const CTcpConnInfo2& r);

struct ZeFastPathConnection {
    CTcpHashKey m_Keys[4];   // keys 0, 1 (the client's leg), 2, 3 (the server's leg)
    uint8_t m_Up[4] = {};    // a frame matching the key goes up to the own stack after rewriting
    uint32_t m_KeyFlags = 0; // bits 0-3 key k in a table, bits 4-7 key k in the S table
    uint8_t m_HasJournal = 0;
    // The journal is of the server's interface: what passes on the client's
    // side (keys 0 and 1) counts in the directions of keys 2 and 3.
    uint8_t m_JournalServerLeg = 0;
    // The user is on the server's side (TcpStages.h): the journal counts keys 2 and 3.
    uint8_t m_UserOnServerSide = 0;
    uint8_t m_Side2ToNetwork = 0;
    int32_t m_Kind = 0; // 0: opened by the gateway's own stack
    int32_t m_Ttl = -1; // written into frames of key 2
    uint32_t m_UserAddress = 0;
    int32_t m_UserId = -1;
    int32_t m_JournalId = -1;
};

// Fills the record and registers it with the driver (when there is one);
// the registered byte is set either way: it follows the service's intent.
void RegisterFastPath(ZTTcpOptRecord& record, const ZeFastPathConnection& connection, CZeltraneApi* api);
// Withdraws the record from the driver (when there is one); clears the byte.
void UnregisterFastPath(ZTTcpOptRecord& record, CZeltraneApi* api);

// The driver's login table: the user logged on at an address (the address
// itself is answered when there is no driver), and its removal.
uint32_t DriverLoginIp(uint32_t address, int32_t userId, CZeltraneApi* api);
void DriverLogoutIp(uint32_t address, CZeltraneApi* api);
// The driver's journal records into the buffer (count 0 when there is no driver).
void FetchJournalRecs(ZTJournalReply& buffer, CZeltraneApi* api);

// The same for a connection record, with the driver interface object and
// the journals of the engine: registration copies the record's keys, key
// flags, rule journal, user and TTL; withdrawal keeps the bits learnt, so
// that the next forwarded frame registers it again (unless it must never be).
// The record's state changes at once; the driver call is queued and made
// when the calling thread releases the global lock (at once without it).
// With clientSide, only the client side's keys (0 and 1) are registered,
// the server side's left out with their learnt bits, so that learning them
// later registers the whole connection.
void RegisterFastPath(CTcpConnInfo2& record, bool clientSide = false);
void UnregisterFastPath(CTcpConnInfo2& record);
bool MayRegisterFastPath(const CTcpConnInfo2& record);
void SetNeverRegister(CTcpConnInfo2& record);
// How many connection records are registered now (kept by the two above,
// under the global lock), so that a report need not walk every record.
int64_t ZeFastPathRegisteredCount();
// Makes the queued driver calls now (the engine before it clears the
// driver's table); call it without the global lock.
void ZeSendFastPathCalls();
