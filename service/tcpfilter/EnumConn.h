#pragma once
// Rows of filtered connections for the GUI's state report, and the commands
// that end or limit one connection. A row is a snapshot taken under the
// service's global lock, so the GUI never touches live filter objects.
//
// A connection is named by its record, the server-facing socket handle and
// the record's creation stamp: the system reuses both the record's memory
// and socket numbers at once, the stamp tells a newer connection apart.

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/core/QelString.h"
#include "service/records/conn/TcpConnInfo2.h"

class CQelTcpShaper;
class CZtFilterHost;
class IZtTcpEngine;

// One node of a shaper's chain as copied under the lock, leaf first.
struct ZtShaperLink {
    int32_t m_Type = 0;
    int32_t m_UserId = -3;
    CQelString m_Name;
};

class CEnumConn {
public:
    // Copies the record's own fields (the caller holds the global lock); the
    // names come from FinishTcpConnections.
    explicit CEnumConn(CTcpConnInfo2* record);
    // The same with the socket clock (QelSocketClockNow) read once by the
    // caller for the rows of one hold.
    CEnumConn(CTcpConnInfo2* record, int64_t socketClockNow);

    CTcpConnInfo2* m_pRecord;
    int32_t m_hServerSocket;
    uint8_t m_IsVisible = 0;
    uint8_t m_IsConnected0 = 0;
    uint8_t m_IsConnected1 = 0;
    int64_t m_TimeCnt64 = 0;
    int32_t m_UserId = -1;
    int32_t m_Protocol = 6;
    int32_t m_FirstDirection = 0;
    CQelString m_ProtocolName;
    CQelString m_RuleName;
    CTcpHashKey m_Blocks[4];
    uint8_t m_Directions[4] = {};
    int32_t m_Rates[4] = {-1, -1, -1, -1};
    int64_t m_Counts[4] = {-1, -1, -1, -1};
    int64_t m_StartTime = 0;
    int64_t m_EndTime = -1;
    int64_t m_Stats[20] = {};
    CQelString m_ShaperNames[4];
    CQelString m_DnsNames[8];
    // Until the names are made: the chains of the four shapers, shaper k's
    // m_ShaperDepth[k] links from m_ShaperFirst[k] on in the links that the
    // rows of one enumeration share.
    std::shared_ptr<std::vector<ZtShaperLink>> m_pShaperLinks;
    int32_t m_ShaperFirst[4] = {};
    int32_t m_ShaperDepth[4] = {};
};

// The display name of a shaper: its parents' names joined with "." before
// its own part (its name, "user(name)" or "auto(name)"); empty for none.
CQelString GetShaperDisplayName(const CQelTcpShaper* shaper, IZtTcpEngine* engine);

// One row per connection that got a filter pair and is still to be shown.
void EnumTcpConnections(CZtFilterHost* host, std::vector<CEnumConn>& rows);
// The same in two steps, so that the global lock is held for the copies
// only: CopyTcpConnections appends the rows' copied fields (under the global
// lock, which it takes for kTcpRowsPerHold rows at a time, so that a caller
// that holds none lets others in between: a row's copy takes some
// microseconds, so a part holds the lock well under a millisecond and the
// cursor's link costs each part next to nothing; *longestHoldNs, when given, is its
// longest hold), FinishTcpConnections then fills in their DNS and shaper
// names, holding the lock only for the look-ups of the distinct addresses
// and users.
constexpr int32_t kTcpRowsPerHold = 200;
void CopyTcpConnections(CZtFilterHost* host, std::vector<CEnumConn>& rows, int64_t* longestHoldNs = nullptr);
void FinishTcpConnections(CZtFilterHost* host, std::vector<CEnumConn>& rows);
// How long the last FinishTcpConnections held the global lock.
int64_t LastTcpNameLookupNanoseconds();
// Ends the connection of the row identity; false when no live connection has it.
bool KillTcpConnection(CZtFilterHost* host, const CTcpConnInfo2* record, int32_t serverSocket, int64_t stamp);
// Limits the connection's speed (bytes per second, negative none); false as above.
bool SetTcpConnectionSpeed(CZtFilterHost* host, const CTcpConnInfo2* record, int32_t serverSocket,
                           int64_t stamp, int32_t first, int32_t second, int32_t fixed);
// Ends every filtered connection.
void CloseAllTcpFilterConnections(CZtFilterHost* host);
