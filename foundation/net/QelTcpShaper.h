#pragma once
// Bandwidth-sharing trees. A node (CQelTcpShaper) has a maximum speed and a
// weight; every shaped TCP connection attaches one per-direction record
// (CQelTcpLLShaper) to a node and draws on the banks of that node and all its
// ancestors. Speeds are given in bytes per second and kept per 200 ms tick.
// Every operation runs under the global lock, which the callers hold.

#include <atomic>
#include <cstdint>

#include "foundation/core/QelDList.h"
#include "foundation/core/QelString.h"
#include "foundation/core/QelUnivHash_New.h"

class CQelConnectionInTimeCharacteristics;
class CQelTcpShaper;

constexpr int32_t kQelShaperUnlimited = 2147483647;

// What a per-connection record needs of the connection that holds it (the TCP
// socket): a wake when it may transfer again, and the once-a-second hook in
// which the owner re-evaluates its shaper conditions.
class CQelShaperClient {
public:
    virtual ~CQelShaperClient() = default;
    // The record's flag went up: wake the thread that serves the connection.
    virtual void OnShaperSignal() {}
    // Called by the shaper thread under the global lock, at most once a second.
    virtual void OnShaperAttach(CQelTcpShaper* /*node*/) {}
    int32_t m_nAskedSecond = -1; // the second in which the hook last ran
};

// One connection's draw on a node, for one direction.
class CQelTcpLLShaper : public CQelDLink {
public:
    explicit CQelTcpLLShaper(CQelShaperClient* client = nullptr) : m_pClient(client) {}
    ~CQelTcpLLShaper();
    CQelTcpLLShaper(const CQelTcpLLShaper&) = delete;
    CQelTcpLLShaper& operator=(const CQelTcpLLShaper&) = delete;

    // Bytes the connection may transfer now of the wanted count; a positive
    // want also raises or lowers the signal flag.
    int32_t GetAllowed(int32_t wanted);
    // Books transferred bytes on the record, its node and every ancestor.
    void OnTransferred(int32_t bytes);
    // -2 leaves the limit; a fixed limit is changed only by a call with fixed >= 0.
    void SetMaxSpeedLimit(int32_t limit, int32_t fixed);
    bool IsAttached() const { return m_Shaper != nullptr; }
    // Whether the record was ever attached to a node, readable without the
    // global lock: a connection that never had a shaper (most of them) skips
    // the lock on its sends and receives. Set with the first attach and never
    // cleared, so that a move between nodes never reads as "never attached".
    bool WasEverAttached() const { return m_bEverAttached.load(std::memory_order_acquire); }
    // The signal stands for a manual-reset event: up while the connection may
    // transfer. Raising it wakes the client's thread.
    void Signal();
    void Reset() { m_bSignalled = false; }
    bool IsSignalled() const { return m_bSignalled; }

    CQelTcpShaper* m_Shaper = nullptr;
    std::atomic<bool> m_bEverAttached{false};
    CQelShaperClient* m_pClient;
    bool m_bSignalled = true;
    int32_t m_MaxSpeedLimit = -1; // bytes per tick, -1 for none
    int32_t m_nUsed = 0;
    int32_t m_nSecondBytes = 0;
    int32_t m_nLastSecond = 0;
    double m_Weight = 1.0;
    int32_t m_nReserved = kQelShaperUnlimited;
    int32_t m_nGuaranteed = kQelShaperUnlimited;
    int32_t m_nQuota = kQelShaperUnlimited;
    double m_dReserved = 2147483647.0;
    uint8_t m_bFixed = 0;
    double m_dCleared = 0;
    double m_dShare = 0, m_dShare1 = 0, m_dShare2 = 0;
    double m_dCap = 2147483647.0;
    uint8_t m_bSaturated = 0, m_bFinished = 0;
};

class CQelTcpShaper : public CQelDLink {
public:
    // A condition that moves connections between nodes; the service derives
    // its own, this tree only stores, copies and deletes them.
    class Condition : public CQelDLink {
    public:
        virtual ~Condition() = default;
        // A new, unlinked copy, or null when memory is short.
        virtual Condition* Clone() { return new (std::nothrow) Condition; }
    };
    // The link of a node in its parent's list of children.
    struct L : CQelDLink {
        CQelTcpShaper* m_pNode = nullptr;
    };

    CQelTcpShaper(const CQelString& name, double weight, int32_t maximum);
    CQelTcpShaper(const CQelString& name, int32_t userId, double weight, int32_t maximum);
    CQelTcpShaper(int32_t type, const CQelString& name, double weight, int32_t maximum, int32_t userId);
    // Takes the node from its parent; connections and children are only unlinked.
    ~CQelTcpShaper();
    CQelTcpShaper(const CQelTcpShaper&) = delete;
    CQelTcpShaper& operator=(const CQelTcpShaper&) = delete;

    void Init(int32_t type, const CQelString& name, double weight, int32_t maximum, int32_t userId);
    void SetSpeed(int32_t maximum, double weight);
    void SetLimits(double weight, int32_t maximum);
    void SetConditions(CQelDListAD<Condition>& other, bool move);

    bool AddChild(CQelTcpShaper* child);
    bool RemoveChild(CQelTcpShaper* child);
    CQelString GetFullName() const;
    int32_t GetChildrenCount() const { return m_nActiveChildren; }
    int32_t GetConnectionsCount(bool recursive) const { return recursive ? m_nSubtreeConn : m_nDirectConn; }
    CQelTcpShaper* FindChildById(int32_t userId) const;
    CQelTcpShaper* FindChildByName(const CQelString& name) const;
    CQelTcpShaper* FirstChild() const;
    CQelTcpShaper* NextChild(const CQelTcpShaper* child) const;
    int32_t ConditionCount() const;
    // Writes one line per node of the subtree, this node first, through the
    // library's message output; nothing without one.
    void Dump() const;

    bool AddConnection(CQelTcpLLShaper* c);
    bool RemoveConnection(CQelTcpLLShaper* c);
    void SetConnectionSpeedLimit(int32_t limit, bool recursive);

    static CQelTcpShaper* CreateUserShaper(CQelTcpShaper* parent, int32_t userId, CQelTcpShaper* tmpl);
    static void CopyTemplate(CQelTcpShaper* node, CQelTcpShaper* tmpl);
    static void SyncFromTemplate(CQelTcpShaper* tmpl, CQelTcpShaper* node);

    // Bytes per tick for a speed in bytes per second: a fifth, at least 1.
    static int32_t PerTick(int32_t bytesPerSecond);

    int32_t m_Type = 0; // 0 named, 1 user, 2 automatic user node
    int32_t m_UserId = -3;
    CQelString m_Name;
    CQelUnivHash_New<int32_t, CQelTcpShaper*> m_ById{16};
    CQelUnivHash_New_KeyIsClass<CQelString, CQelTcpShaper*> m_ByName{16};
    int32_t m_MaxSpeed = 1;
    int32_t m_Bank = 0;
    double m_Weight = 1.0;
    int32_t m_nSetup1 = 0, m_nSetup2 = 0;
    int32_t m_nTickBytes = 0;
    int32_t m_nSecondBytes = 0;
    int32_t m_nLastSecond = 0;
    double m_dSetup = 0;
    double m_dAvailable = 0;
    double m_dGiven = 0;
    double m_dCap = 2147483647.0;
    uint8_t m_bFullFilled = 0, m_bFinished = 0;
    int32_t m_nDirectConn = 0, m_nSubtreeConn = 0, m_nActiveChildren = 0;
    CQelTcpShaper* m_Shaper = nullptr; // the parent
    L m_ChildLink;
    CQelConnectionInTimeCharacteristics* m_History[4] = {};
    CQelDList<L> m_Children;
    CQelDList<CQelTcpLLShaper> m_Connections;
    CQelDListAD<Condition> m_Conditions;

private:
    void DeleteHistory();
    void CloneConditionsFrom(const CQelTcpShaper* other);
    void CountConnection(int32_t delta);
};
