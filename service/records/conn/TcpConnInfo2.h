#pragma once
// CTcpConnInfo2: the packet engine's record of one intercepted TCP
// connection, shared by the engine (which makes it, keeps the client's SYN,
// puts its keys into the TCP tables and ages it on its lists) and the pair of
// filter objects of the TCP interception (which connect, relay, count and log
// it). Every field is read and written under the service's global lock.
//
// A record owns up to four keys of the TCP tables (ConnTables.h):
//   0  k0 of side 1: the client's frames as they arrive
//   1  k1 of side 1: frames travelling back to the client, before rewriting
//   2  k0 of side 2: frames sent towards the server, before rewriting
//   3  k1 of side 2: the server's frames as they arrive
// A frame matching key 0 is rewritten to the reverse of key 1 and the other
// way round; likewise keys 2 and 3.
//
// The filters' older names of some fields (m_Side[], m_Key, m_Rule, m_nState
// and the rest) are references to the same storage, so that both read one
// value.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/ZeltraneIoctl.h"
#include "service/config/RuleMatchInfo.h"
#include "service/config/TcpHashKey.h"
#include "service/records/conn/ConnBudget.h"

class CQelSockThread;
class CZTTcpFilterBase;
struct CZeltrane_Packet;

// A list link with its owner: the record's place in the list of proxied
// connections (and, in the filters' tests, a mark that it is linked).
struct CTcpConnInfo2Link {
    CTcpConnInfo2Link* m_pNext = nullptr;
    CTcpConnInfo2Link* m_pPrev = nullptr;
    class CTcpConnInfo2* m_pOwner = nullptr;
    bool IsLinked() const { return m_pNext != nullptr; }
};

// One side of a TCP record: its two keys and how frames of each key leave
// after rewriting (1 travelling up to the router's own stack, 0 down to an
// adapter). The filters' names: m_Key, m_KeyRewritten, m_bDirection, m_bFlag2.
struct CTcpConnSide {
    CTcpConnSide() : k0(), k1() {}
    union {
        CTcpHashKey k0;
        CTcpHashKey m_Key;
    };
    union {
        CTcpHashKey k1;
        CTcpHashKey m_KeyRewritten;
    };
    union {
        uint8_t m_bK0Up = 0;
        uint8_t m_bDirection;
    };
    union {
        uint8_t m_bK1Up = 0;
        uint8_t m_bFlag2;
    };
};
static_assert(offsetof(CTcpConnSide, m_bK1Up) == 25);

// Adapter and hardware addresses of the first key-2 frame: key-3 frames
// leave on that adapter with the two addresses exchanged.
struct CTcpServerReturn {
    uint32_t m_Adapter = 0;
    uint8_t m_SrcMac[6] = {};
    uint8_t m_DstMac[6] = {};
};

class CTcpConnInfo2 {
public:
    enum : int32_t {
        eStateNew = 0,
        eStateAdmitted = 1,
        eStateHandedOver = 2,
        eStateSynReleased = 3,
        eStateReset = 4
    };
    enum : int32_t { eFirstSent = 0, eFirstReceived = 1, eFirstRouted = 2 };
    // The engine list the record is on (m_nList).
    enum : int32_t {
        eListNone = 0,
        eListWaitForAccept = 1,
        eListRemove = 2,
        eListRemoveFast = 3, // closed to free resources (2000 ms)
        eListEngine = 4,     // handed to a filter, outgoing connection not yet made
        eListSyn = eListEngine,
        eListRemoveFast2 = 5 // closed for reason 2 (10000 ms)
    };
    // Bits of m_KeyFlags: key k is in a table (bit k) and in the S table (bit k + 4).
    static constexpr uint32_t KeyIn(int k) { return 1u << k; }
    static constexpr uint32_t KeyInS(int k) { return 0x10u << k; }

    explicit CTcpConnInfo2(int32_t protocol = 6);
    ~CTcpConnInfo2();
    CTcpConnInfo2(const CTcpConnInfo2&) = delete;
    CTcpConnInfo2& operator=(const CTcpConnInfo2&) = delete;

    // Puts the keys of one side into the TCP tables: 0 done, -1 the side's
    // keys are in already, else the table's error (nothing of the side stays).
    int32_t AddToHashes(bool side1);
    // Takes out the keys whose bit (key k = bit k) is in mask and in
    // m_KeyFlags; the fast-path registration is withdrawn first. 0, or the
    // first non-zero result (1: a key was not found).
    int32_t RemoveFromHashes(uint32_t mask);
    // An ended record gives up its client side to a new connection: keys 0
    // and 1 leave the tables (frames of key 0 are rewritten to key 1, which
    // names the translation port) and the port is handed over; -1 when it
    // held none. The server side's keys stay for its late frames.
    int32_t GiveUpClientSide();
    // Notes why the hand-over is told to close (0, 1 for resources, 2) and
    // fires the timers of both sockets of the pair at once; false when arming
    // one failed.
    bool Close(int32_t reason);
    // Connection adapters of a client's SYN (NextHop.cpp): keys of side 1,
    // the kind, the adapters of the rule match and the proxy port (a new one
    // unless the record holds one already).
    bool FindConnAdapters(const CZeltrane_Packet& packet, const CTcpHashKey& key, int32_t userId,
                          const char* flags);
    CTcpConnSide& Side(int k) { return m_Side[k >> 1]; }
    const CTcpHashKey& Key(int k) const { return (k & 1) ? m_Side[k >> 1].k1 : m_Side[k >> 1].k0; }

    CTcpConnInfo2* m_pNext = nullptr; // link in one of the TCP lists, or none
    CTcpConnInfo2* m_pPrev = nullptr;
    // link among the ended records that still hold their translation port
    CTcpConnInfo2* m_pPortNext = nullptr;
    CTcpConnInfo2* m_pPortPrev = nullptr;
    ZTTcpOptRecord m_OptRecord{}; // the kernel fast-path record, kept ready
    CTcpConnInfo2Link m_AllNode;  // link in gAllConnectionsList
    CTcpConnSide m_Side[2];       // m_Side1, m_Side2
    uint8_t m_bCloseReason0 = 0, m_bClosedForResources = 0, m_bCloseReason2 = 0;
    int64_t m_CreateCounter = 0; // microsecond counter at construction
    int32_t m_Ttl = -1;          // TTL of rewritten frames: the SYN's minus 1
    uint32_t m_KeyFlags = 0;
    uint32_t m_LastUseTick = 0; // tick of the last hand-over event: the ageing order
    int32_t m_State = eStateNew;
    int32_t m_Protocol = 6;
    uint32_t m_InAdapter[4] = {}; // adapter of the last frame of key 0..3
    uint32_t m_Side1Adapter = 0;  // adapter of the client's SYN
    uint32_t m_Side2Adapter = 0;  // adapter of key-2 frames, 0 = decide per frame
    uint8_t m_Side1PeerMac[6] = {}, m_Side1OwnMac[6] = {};
    uint8_t m_bAntiSynCounted = 0;
    uint8_t m_bEstablished = 0;
    uint8_t m_bSynAckSeen = 0;
    uint32_t m_SynAckSeq = 0, m_SynAckAck = 0;
    // The SYN the filter listener was given (its packet record), kept until
    // the gateway's stack answers it; set once it was sent again.
    std::vector<uint8_t> m_ListenerSyn;
    uint8_t m_bListenerSynAgain = 0;
    // The client side's FINs as they pass the engine: the client's (key 0)
    // and the gateway socket's (key 1).
    uint8_t m_bClientFinSeen = 0, m_bStackFinSeen = 0;
    // The server side as its frames pass: open from the server's SYN-ACK
    // (key 3) until the server has heard the end of the gateway's socket;
    // the sequence number just past that socket's FIN (key 2), once seen.
    uint8_t m_bServerSideOpen = 0, m_bServerFinSeen = 0;
    uint32_t m_ServerFinEnd = 0;
    // The removal list the record goes to once the server has heard that
    // end, when its hand-over ended before (eListNone: none).
    int32_t m_nListOnceServerHeard = 0;
    uint8_t m_bHaveServerReturn = 0, m_bServerReturnSet = 0;
    CTcpServerReturn m_ServerReturn;
    uint8_t m_Side2DstMac[6] = {}, m_Side2SrcMac[6] = {};
    uint8_t m_bResolveSide2 = 0, m_bSide2SrcMacSet = 0;
    uint32_t m_Side2NextHop = 0, m_Side2OwnIp = 0;
    const char* m_pKindText = ""; // "send", "recv" or "route"
    int32_t m_Kind = eFirstSent;  // 0 send, 1 recv, 2 route
    uint8_t m_bSide2ToNetwork = 0;
    int32_t m_ProxyPort = -1, m_ProxyPort2 = -1; // from the firewall's TCP port pool
    RuleMatchInfo m_Match;
    CZeConnCharge m_Charge; // the record's share of the bounds (its address's until it ends)
    CZeltrane_Packet* m_pSynPacket = nullptr; // the client's SYN, headers only; owned
    CQelSockThread* m_pThread = nullptr;      // the socket thread of the hand-over
    CZTTcpFilterBase* m_pSideA = nullptr;     // the two sockets of the hand-over pair
    CZTTcpFilterBase* m_pSideB = nullptr;
    int64_t s1 = -1; // a socket owned by the record, closed by the destructor
    int64_t m_AcceptedSocket = -1;
    int64_t m_CreateTime = 0, m_CloseTime = -1;
    int64_t m_Times[4] = {-1, -1, -1, -1};
    int64_t m_Stats[2][10] = {}; // per side: time marks 0-3, final mark 1, elapsed 0-3, final elapsed 1

    // The sides under their own names.
    CTcpConnSide& m_Side1 = m_Side[0];
    CTcpConnSide& m_Side2 = m_Side[1];

    // What the filters keep of their own.
    int32_t m_nList = eListNone;
    int32_t m_nCloseMark = 0; // why the engine fired timer 0 (0 none)
    int32_t m_nState2 = 0;    // 4 when evicted
    uint8_t m_bReleasedByReset = 0;
    std::vector<uint8_t> m_Syn;  // the kept client SYN frame for the filters, empty when none
    int32_t m_nListenerPort = 0; // the filter listener the SYN is steered to
    uint8_t m_bFastPathRegistered = 0;
    uint8_t m_bFastPathWithdrawn = 0;
    uint8_t m_bFastPathClientSide = 0; // registered with the client side's keys only
    int m_hAccepted = -1;              // the parked accepted client socket
    uint8_t m_bAccepted = 0;
    int m_hServerSocket = -1;                           // the server-facing socket handle
    int64_t m_nClientSent = -1, m_nClientReceived = -1; // -1 unmeasured
    int64_t m_nServerSent = -1, m_nServerReceived = -1;
    // The client-facing filter side has ended (its socket is closed): from
    // then on a SYN of the client on the four numbers is a new connection.
    uint8_t m_bClientSideEnded = 0;
    // Counted among its client address's set-ups (ZeTcpSetupsOf of
    // ConnTables.h) while in the SYN or accept-wait list, under that address.
    uint8_t m_bSetupCounted = 0;
    uint32_t m_SetupAddress = 0;

    // The filters' names of shared fields.
    CTcpConnInfo2Link& m_AllLink = m_AllNode;
    uint8_t& m_bEvicted = m_bClosedForResources; // ended by the engine to free table space
    int64_t& m_nCreationStamp = m_CreateCounter;
    int64_t& m_nCreationTime = m_CreateTime;
    int64_t& m_nEndTime = m_CloseTime;
    int32_t& m_nFirstDirection = m_Kind;
    int32_t& m_nState = m_State;
    uint32_t& m_nLastUse = m_LastUseTick;
    uint8_t& m_bSynCounted = m_bAntiSynCounted;
    RuleMatchInfo& m_Rule = m_Match;
    CQelSockThread*& m_pFilterThread = m_pThread;
    CZTTcpFilterBase*& m_pClientFilter = m_pSideA;
    CZTTcpFilterBase*& m_pServerFilter = m_pSideB;

    // The server address and port the server-facing side connects to.
    uint32_t ServerIp() const { return m_Side[1].k0.ip_b; }
    uint16_t ServerPort() const { return m_Side[1].k0.port_b; }
};
