#pragma once
// The connection tables and ageing lists of the packet engine. For each of
// TCP, UDP, non-echo ICMP and echo ("ping") one keyed table for frames that
// the router's own stack sends (S) and one for frames that arrive from an
// adapter (R); each maps a 12-byte key to the record that owns it and the
// key's number in that record (TcpConnInfo2.h, UdpConnInfo1.h). The lists
// hold records in order of last use, oldest first; the housekeeping thread
// ages them (AgeConnectionRecords). Everything here is touched only with the
// global lock held.
//
// What a record's end asks of the rest of the engine (giving translation
// ports back, the anti-SYN-flood count, the fast path, the hand-over's
// sockets) goes through IZeConnRecordHooks, which the engine
// installs; without it those steps do nothing.

#include <cstdint>
#include <functional>

#include "foundation/core/QelKeyedHash.h"
#include "service/config/TcpHashKey.h"
#include "service/records/conn/IcmpConnInfo1.h"
#include "service/records/conn/TcpConnInfo2.h"
#include "service/records/conn/UdpConnInfo1.h"

// The value under a key: the key's number in its record (0 to 3) and the record.
struct CTcpHashData {
    int32_t b = 0;
    void* p = nullptr;

    CTcpConnInfo2* Tcp() const { return static_cast<CTcpConnInfo2*>(p); }
    CUdpConnInfo1* Udp() const { return static_cast<CUdpConnInfo1*>(p); }
    CIcmpConnInfo1* Icmp() const { return static_cast<CIcmpConnInfo1*>(p); }
};

// Keys come from the wire: the tables hash them with the process's secret
// key, so that no sender can pick keys that share a chain.
using CConnHash = CQelUnivHash_Keyed<CTcpHashKey, CTcpHashData>;

// The tables share one node pool; each starts with 16 entries and doubles
// when it fills; adding a key that is present fails (1).
extern CConnHash g_hTcpSRedirs, g_hTcpRRedirs;
extern CConnHash g_hUdpSRedirs, g_hUdpRRedirs;
extern CConnHash g_hIcmpSRedirs, g_hIcmpRRedirs;
extern CConnHash g_hPingSRedirs, g_hPingRRedirs;

// A doubly linked list of records through two of their links (m_pNext and
// m_pPrev unless named), oldest at the head. A record is in at most one
// list of its kind.
template <class T, auto kNext = &T::m_pNext, auto kPrev = &T::m_pPrev> class CZeConnList {
public:
    CZeConnList() = default;
    CZeConnList(const CZeConnList&) = delete;
    CZeConnList& operator=(const CZeConnList&) = delete;

    void AddTail(T* r) {
        r->*kNext = nullptr;
        r->*kPrev = m_pTail;
        if (m_pTail)
            m_pTail->*kNext = r;
        else
            m_pHead = r;
        m_pTail = r;
        ++m_nCount;
    }
    bool Contains(const T* r) const { return r->*kPrev || m_pHead == r; }
    // Takes the record out when it is in this list.
    void Unlink(T* r) {
        if (!Contains(r))
            return;
        (r->*kPrev ? r->*kPrev->*kNext : m_pHead) = r->*kNext;
        (r->*kNext ? r->*kNext->*kPrev : m_pTail) = r->*kPrev;
        r->*kNext = r->*kPrev = nullptr;
        --m_nCount;
    }
    // To the tail (the newest end).
    void MoveToTail(T* r) {
        Unlink(r);
        AddTail(r);
    }
    T* GetHead() const { return m_pHead; }
    static T* GetNext(const T* r) { return r->*kNext; }
    uint64_t GetCount() const { return m_nCount; }
    bool IsEmpty() const { return !m_pHead; }
    // Unlinks and deletes every record, oldest first.
    void RemoveAll() {
        while (T* r = m_pHead) {
            Unlink(r);
            delete r;
        }
    }

private:
    T* m_pHead = nullptr;
    T* m_pTail = nullptr;
    uint64_t m_nCount = 0;
};

extern CZeConnList<CTcpConnInfo2> g_TcpConnInfo2SynList;
extern CZeConnList<CTcpConnInfo2> g_TcpConnInfo2WaitForAcceptList;
extern CZeConnList<CTcpConnInfo2> g_TcpConnInfo2RemoveListFast1;
extern CZeConnList<CTcpConnInfo2> g_TcpConnInfo2RemoveListFast2;
extern CZeConnList<CTcpConnInfo2> g_TcpConnInfo2RemoveList;
extern CZeConnList<CUdpConnInfo1> g_UdpConnInfo1RemoveList;
extern CZeConnList<CIcmpConnInfo1> g_IcmpConnInfo1RemoveList;

// The list of proxied TCP connections that reports walk (through m_AllNode).
// A report that copies many rows walks it in several holds of the global
// lock with a cursor: a node of the list without a record, which keeps its
// place while records come and go between the holds, and which the other
// walks step over. Global lock for every call.
class CZeAllConnectionsList {
public:
    void AddTail(CTcpConnInfo2* r);
    void Unlink(CTcpConnInfo2* r);
    CTcpConnInfo2* GetHead() const;
    static CTcpConnInfo2* GetNext(const CTcpConnInfo2* r);
    uint64_t GetCount() const { return m_nCount; } // the records, not the cursors

    // The record after the cursor's place (the first one for a cursor not
    // in the list), the cursor moved past it; null at the list's end, the
    // cursor then out of the list.
    CTcpConnInfo2* Advance(CTcpConnInfo2Link& cursor);
    // Takes the cursor out of the list (nothing when it is not in it).
    void Remove(CTcpConnInfo2Link& cursor);

private:
    static CTcpConnInfo2* OwnerFrom(const CTcpConnInfo2Link* l);
    void LinkAfter(CTcpConnInfo2Link* prev, CTcpConnInfo2Link* l);
    void UnlinkNode(CTcpConnInfo2Link* l);

    CTcpConnInfo2Link* m_pHead = nullptr;
    CTcpConnInfo2Link* m_pTail = nullptr;
    uint64_t m_nCount = 0;
};
extern CZeAllConnectionsList gAllConnectionsList;
// Visits at most count records of gAllConnectionsList after the cursor's
// place, moving the cursor past them (global lock held); false once none is
// left.
bool ZeVisitConnections(CTcpConnInfo2Link& cursor, int32_t count,
                        const std::function<void(CTcpConnInfo2*)>& visit);

// The ended TCP records (those on the three removal lists) that still hold
// their translation port, in the order they ended. The port stays theirs
// while the pool has others to give; once it has none, a new connection
// takes the port of the record that ended first (ZeTakeEndedTcpPort).
using CZeEndedPortList = CZeConnList<CTcpConnInfo2, &CTcpConnInfo2::m_pPortNext, &CTcpConnInfo2::m_pPortPrev>;
extern CZeEndedPortList g_TcpEndedPortHolders;
// The translation port of the record that ended first, which gives it up
// with its client side (CTcpConnInfo2::GiveUpClientSide); -1 when no ended
// record holds one.
int32_t ZeTakeEndedTcpPort();

// With the TCP records at their bound, a new connection takes the room of
// the oldest ended one (on a removal list, its hand-over over): that record
// ends now, its late frames then find no connection. False when no record
// has ended.
bool ZeReclaimEndedTcpRecord();

// The TCP list of a record's m_nList (null for eListNone or an unknown value).
CZeConnList<CTcpConnInfo2>* TcpListOf(int32_t nList);
// Takes the record off its list and appends it to the list named (eListNone:
// none), setting m_nList; the last-use tick is left alone. A record that
// enters a removal list with its translation port joins the ended port
// holders and gives back its address's share of the bounds; any other move
// (and the record's end) takes it out of the port holders.
void MoveTcpRecord(CTcpConnInfo2* r, int32_t nList);
// The records of one client address in their set-up (the SYN and the
// accept-wait lists), kept by MoveTcpRecord: what that address's unfinished
// handshakes hold of the gateway and of the servers behind it.
uint32_t ZeTcpSetupsOf(uint32_t address);

// Ages of the lists, milliseconds since the last use.
inline constexpr uint32_t kTcpWaitForAcceptAgeMs = 30000;
// A hand-over whose server-facing side has not connected in this time ends
// (the client's SYN is answered with a reset): a server that never answers
// holds no set-up longer than a client that never answers does.
inline constexpr uint32_t kTcpConnectAgeMs = 30000;
inline constexpr uint32_t kTcpRemoveFast1AgeMs = 2000;
inline constexpr uint32_t kTcpRemoveFast2AgeMs = 10000;
inline constexpr uint32_t kTcpRemoveAgeMs = 130000;
inline constexpr uint32_t kUdpAgeMs = 30000;
inline constexpr uint32_t kIcmpAgeMs = 7000;

// One ageing pass at the tick now: each list from its oldest record,
// stopping at the first one younger than its age. A record of the removal
// list gives its client side back kTcpEndedClientKeysAgeMs (TcpLimits.h)
// after its hand-over ended. Records of the removal,
// UDP and ICMP lists are destroyed; an expired record waiting for its accept
// loses keys 0 and 1 and its hand-over is closed (the record stays for the
// hand-over to end); a record still connecting to its server after
// kTcpConnectAgeMs leaves the SYN list and its hand-over is closed. Answers
// how many records were destroyed.
uint64_t AgeConnectionRecords(uint32_t now);
// Destroys every record of the removal, UDP and ICMP lists (at shut-down);
// the wait-for-accept and SYN lists are left alone.
void ClearConnectionRecords();

class IZeConnRecordHooks {
public:
    virtual ~IZeConnRecordHooks() = default;
    virtual void FreeTcpPort(int32_t port) = 0;
    virtual void FreeUdpPort(int32_t port) = 0;
    virtual void FreeIcmpId(int32_t id) = 0;
    virtual void AntiSynRelease(uint32_t ip) = 0;
    // Withdraws the record's kernel fast-path entry when it is registered.
    virtual void WithdrawFastPath(CTcpConnInfo2& r) = 0;
    // Fires the close timer of one socket of the hand-over pair at once;
    // false when that failed.
    virtual bool FireCloseTimer(CZTTcpFilterBase* socket) = 0;
};
void ZeSetConnRecordHooks(IZeConnRecordHooks* hooks);
IZeConnRecordHooks* ZeConnRecordHooks();
