#pragma once
// CTcpConnInfo2: the packet engine's record of one intercepted TCP
// connection, shared by the engine (which makes it, keeps the client's SYN
// and ages it on its lists) and the pair of filter objects of the TCP
// interception (which connect, relay, count and log it). Every field is read
// and written under the service's global lock.
//
// Side 0 is the client side (the frame as received and as rewritten toward
// the filter listener), side 1 the server side (the outgoing connection as
// made and as the server sees it).

#include <cstdint>
#include <vector>

#include "service/config/RuleMatchInfo.h"
#include "service/config/TcpHashKey.h"

class CQelSockThread;
class CZTTcpFilterBase;

// One list link of a record (the engine list it is on, or the list of
// records that got a filter pair).
struct CTcpConnInfo2Link {
    CTcpConnInfo2Link* m_pPrev = nullptr;
    CTcpConnInfo2Link* m_pNext = nullptr;
    bool IsLinked() const { return m_pNext != nullptr; }
};

struct CTcpConnSide {
    CTcpHashKey m_Key;          // client side: client --> asked destination; server side: gateway --> server
    CTcpHashKey m_KeyRewritten; // client side: as rewritten; server side: as the server sees it
    uint8_t m_bDirection = 0;   // the side's direction flag: sent and received trade places
    uint8_t m_bFlag2 = 0;
};

class CTcpConnInfo2 {
public:
    enum : int32_t { eStateSynReleased = 3, eStateReset = 4 };
    enum : int32_t { eFirstSent = 0, eFirstReceived = 1, eFirstRouted = 2 };
    // The engine list the record is on (m_nList).
    enum : int32_t {
        eListNone = 0,
        eListWaitForAccept = 1,
        eListRemove = 2,
        eListRemoveFast = 3,
        eListEngine = 4
    };

    CTcpConnInfo2Link m_ListLink; // the engine list (m_nList)
    CTcpConnInfo2Link m_AllLink;  // the list of records that got a filter pair
    int32_t m_nList = eListNone;

    CTcpConnSide m_Side[2];
    uint8_t m_bEvicted = 0;       // the engine ended the connection to free table space
    int32_t m_nCloseMark = 0;     // why the engine fired timer 0 (0 none)
    int64_t m_nCreationStamp = 0; // monotonic counter at creation (microseconds)
    int64_t m_nCreationTime = 0;  // seconds since 1970
    int64_t m_nEndTime = -1;      // seconds since 1970, -1 while live
    int32_t m_nFirstDirection = eFirstSent;
    int32_t m_nState = 0;
    int32_t m_nState2 = 0;     // 4 when evicted
    uint32_t m_nLastUse = 0;   // tick count
    uint8_t m_bSynCounted = 0; // counted by the anti-SYN-flood table
    uint8_t m_bReleasedByReset = 0;
    RuleMatchInfo m_Rule;
    std::vector<uint8_t> m_Syn;  // the kept client SYN frame, empty when none
    int32_t m_nListenerPort = 0; // the filter listener the SYN is steered to
    uint8_t m_bFastPathRegistered = 0;
    uint8_t m_bFastPathWithdrawn = 0;
    CQelSockThread* m_pFilterThread = nullptr;
    CZTTcpFilterBase* m_pClientFilter = nullptr; // set when made, cleared by its destructor
    CZTTcpFilterBase* m_pServerFilter = nullptr;
    int m_hAccepted = -1; // the parked accepted client socket
    uint8_t m_bAccepted = 0;
    int m_hServerSocket = -1;                           // the server-facing socket handle
    int64_t m_nClientSent = -1, m_nClientReceived = -1; // -1 unmeasured
    int64_t m_nServerSent = -1, m_nServerReceived = -1;
    int64_t m_Stats[2][10] = {}; // per side: time marks 0-3, final mark 1, elapsed 0-3, final elapsed 1

    // The server address and port the server-facing side connects to.
    uint32_t ServerIp() const { return m_Side[1].m_Key.ip_b; }
    uint16_t ServerPort() const { return m_Side[1].m_Key.port_b; }
};
