#pragma once
// IZtTcpEngine: what the TCP interception asks of the packet engine. The
// engine owns the connection records, their lists, its connection tables and
// the driver; it installs its implementation in the filter host at start-up.
// The loopback stand-in of the tests (tests/LoopbackEngine.h) implements it
// over real loopback sockets.
//
// Calls marked "locked" are made with the service's global lock held; the
// frame calls are made after it is released.

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/core/QelString.h"
#include "service/records/conn/TcpConnInfo2.h"

class IZtTcpEngine {
public:
    virtual ~IZtTcpEngine() = default;

    // Locked: unlink the record from its engine list, stamp its last use and
    // link it at the head of the list of records waiting for the accept.
    virtual void MoveToWaitForAccept(CTcpConnInfo2* record) = 0;
    // Locked: unlink the record from the engine list it is on (none: nothing).
    virtual void UnlinkFromList(CTcpConnInfo2* record) = 0;
    // Locked: link the record at the head of a removal list: the fast one
    // (2000 ms) for a connection the engine evicted, else the 130000 ms one.
    virtual void MoveToRemoveList(CTcpConnInfo2* record, bool fast) = 0;
    // Locked: the list of records that got a filter pair.
    virtual void LinkAllConnections(CTcpConnInfo2* record) = 0;
    virtual void ForEachConnection(const std::function<void(CTcpConnInfo2*)>& visit) = 0;
    // The same walk in parts, each under one hold of the global lock that
    // the call takes: at most count records after the cursor's place (from
    // the first for a cursor not in the list); false once no record is left.
    // EndConnectionWalk (global lock taken) takes the cursor out of the list,
    // as a walk that stops early must. An engine without cursors visits
    // every record in the first part.
    virtual bool ForEachConnectionPart(CTcpConnInfo2Link& /*cursor*/, int32_t /*count*/,
                                       const std::function<void(CTcpConnInfo2*)>& visit) {
        ForEachConnection(visit);
        return false;
    }
    virtual void EndConnectionWalk(CTcpConnInfo2Link& /*cursor*/) {}
    // Locked: the connection steered to a filter listener under the key
    // (0, client address, listener port, client port); false when none.
    virtual bool FindWaitingAtListener(const CTcpHashKey& key, int32_t* kind, CTcpConnInfo2** record) = 0;
    // Locked: withdraw the record's kernel fast-path entry.
    virtual void UnregisterFastPath(CTcpConnInfo2* record) = 0;
    // Locked: release the client's half-open count after its reset; answers
    // whether the address was counted and (in *left) its remaining count.
    virtual bool ReleaseSynCount(CTcpConnInfo2* record, int32_t* left) = 0;
    // Locked: take the connection out of the connection counters once;
    // place is a text of the program's own that lives as long as it does
    // (a literal naming the caller).
    virtual void UncountConnection(RuleMatchInfo& rule, const char* place) = 0;
    // Locked: the user's name ("Unknown user Id=%d" when unknown).
    virtual CQelString GetUserName(int32_t userId) = 0;
    // Locked: the login of a known user in *name; false, *name untouched,
    // for an unknown id, so that the caller makes that user's text after its
    // hold and the hold formats nothing.
    virtual bool FindUserName(int32_t userId, CQelString* name) {
        *name = GetUserName(userId);
        return true;
    }
    // Locked: the name the DNS responder last resolved for the address, empty when none.
    virtual CQelString GetDnsName(uint32_t ip) = 0;
    // Locked, on the filter thread, right after the server-facing socket was
    // made (its connect started): the record's server side takes the
    // socket's local address and port and enters the engine's tables before
    // the socket's first frame can reach the engine (held by the global lock
    // or by the connect gate below); false when it could not (the pair then
    // ends).
    virtual bool AddServerSide(CTcpConnInfo2*, uint32_t /*localIp*/, int32_t /*localPort*/) { return true; }
    // Not locked: a server-side connect made without the global lock enters
    // the engine's connect gate before it begins, and leaves it once its
    // side is in the tables (after the hold that calls AddServerSide) or the
    // connect failed: the engine holds the gateway's own SYNs at the gate
    // meanwhile, so the socket's first frame still finds its record. The
    // gate is entered without the global lock.
    virtual void EnterConnectGate() {}
    virtual void LeaveConnectGate() {}

    // Locked: the table of expected secondary connections (FTP data, IRC
    // DCC), from a key (first address 0 for any, first port always 0) to the
    // record of the control connection that announced it. Adding answers
    // false when the key is already there.
    virtual bool AddExpected(const CTcpHashKey& key, CTcpConnInfo2* record) = 0;
    virtual void RemoveExpected(const CTcpHashKey& key) = 0;
    virtual CTcpConnInfo2* FindExpected(const CTcpHashKey& key) = 0;
    // Locked: a port of the firewall's data-connection pool (m_DataPortPool,
    // 15000 to 19999), -1 when every port is in use; and its return.
    virtual int32_t AllocDataPort() = 0;
    virtual void FreeDataPort(int32_t port) = 0;
    // Locked: the IPv4 address of the adapter of that name; false when none has it.
    virtual bool GetAdapterIp(const CQelString& name, uint32_t* ip) = 0;

    // Locked or not: the kept client SYN, released toward the filter
    // listener: rewritten for the record's first side (in the caller's hold
    // when it has one) and given to the driver once the caller lets the
    // global lock go (at once when it holds none).
    virtual void ReleaseSyn(CTcpConnInfo2* record, std::vector<uint8_t> syn) = 0;
    // The kept client SYN refused: a TCP reset answering it goes to the driver.
    virtual void RefuseSyn(CTcpConnInfo2* record, std::vector<uint8_t> syn) = 0;
    // Locked: the address is one of the gateway's own (its table of local
    // addresses); an engine without the table knows none.
    virtual bool IsLocalAddress(uint32_t /*ip*/) { return false; }
};

// A walk of the engine's list of connections in parts (ForEachConnectionPart),
// its cursor taken out of the list when the walk goes, however it ends.
class CZtConnectionWalk {
public:
    explicit CZtConnectionWalk(IZtTcpEngine* engine) : m_pEngine(engine) {}
    ~CZtConnectionWalk() { m_pEngine->EndConnectionWalk(m_Cursor); }
    CZtConnectionWalk(const CZtConnectionWalk&) = delete;
    CZtConnectionWalk& operator=(const CZtConnectionWalk&) = delete;
    bool Next(int32_t count, const std::function<void(CTcpConnInfo2*)>& visit) {
        return m_pEngine->ForEachConnectionPart(m_Cursor, count, visit);
    }

private:
    IZtTcpEngine* m_pEngine;
    CTcpConnInfo2Link m_Cursor;
};
