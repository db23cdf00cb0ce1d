#pragma once
// What the state document reads of the rest of the service, as copies: the
// main object's adapters and routes, the ARP records, the filters' connection
// rows, the process's usage sample, the running configuration with the
// accounts' and counters' values, the logons, the HTTP caches' counters and
// the VPN. The service host installs its implementation at start
// (ZtSetStateSources); tests install their own. Without one every section is
// written as its source were absent.
//
// Every call but ArpSource, Phonebook and Vpn is made with the global lock held, and
// must only copy: the document is formatted after the lock is let go.

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/core/QelString.h"
#include "foundation/core/QelXmlNode.h"
#include "service/tcpfilter/EnumConn.h"

class IZtArpSource;

struct ZtStateAdapter {
    CQelString m_RealName;
    CQelString m_Name;            // the phone-book entry for a dial-up adapter, else the connection name
    int32_t m_AdapterNumber = -1; // -1: no system record
    uint8_t m_Mac[6] = {};
    uint32_t m_Ip = 0, m_Mask = 0; // host order
    bool m_IsWan = false;
    uint8_t m_DestMac[6] = {}; // WAN only
    uint32_t m_ServerIp = 0;   // WAN only
};

struct ZtStateRoute {
    uint32_t m_DestIp = 0, m_Mask = 0, m_NextHop = 0;
    int32_t m_Metric = 0;
    CQelString m_Nic; // empty: the route has no adapter
};

struct ZtStateUsage {
    int64_t m_PagefileUsage = 0, m_PeakPagefileUsage = 0;
    double m_Kernel = 0, m_User = 0, m_Summ = 0; // percent of all processors
    int32_t m_Cores = 1;
};

struct ZtStateCacheCounters {
    int64_t FileSize = 0, CompletedFiles = 0, CompletedSize = 0, InCompletedFiles = 0, InCompletedSize = 0,
            nSegmentsListsFiles = 0, SegmentsListsSize = 0, nFiles = 0, UsedSize = 0;
    int32_t nRefs = 0; // references left after the reader dropped its own
};

struct ZtStateAccount {
    double m_Balance = 0, m_MinBalance = 0;
    int32_t m_IdleTimeout = -1; // milliseconds, -1 none
};

struct ZtStateConnCounter {
    int32_t m_Count = 0, m_Max = 0; // INT32_MAX: unlimited
    uint32_t m_LastAddition = 0;
};

struct ZtStateLogon {
    int32_t m_UserId = 0;
    uint32_t m_Ip = 0;
    int64_t m_LogonTime = 0;     // seconds since 1970
    uint32_t m_LastActivity = 0; // tick count
};

struct ZtStateVpnUser {
    int32_t m_Id = 0;
    uint32_t m_Ip = 0;
    CQelString m_Name;
    std::vector<std::pair<uint32_t, uint32_t>> m_LanRanges; // first, last
};

struct ZtStateVpn {
    uint32_t m_RouterIp = 0, m_ClientIp = 0, m_SubnetMask = 0;
    CQelString m_ConnectStatus;
    CQelString m_ServerFingerprint = "<no key>";
    CQelString m_ClientFingerprint = "<no key>";
    std::vector<ZtStateVpnUser> m_Users;
};

class IZtStateSources {
public:
    virtual ~IZtStateSources() = default;
    virtual void Adapters(std::vector<ZtStateAdapter>& out) = 0;
    virtual void Routes(std::vector<ZtStateRoute>& out) = 0;
    // The ARP rows' source (its system table is read before the lock is
    // taken, its service records under it); null when there is none.
    virtual IZtArpSource* ArpSource() = 0;
    // The visible rows of the filtered connections, under the global lock:
    // their copied fields (CopyTcpConnections).
    virtual void Connections(std::vector<CEnumConn>& out) = 0;
    // The same rows copied without the caller holding the global lock: a
    // source that can copies them in several short holds, which it takes
    // itself, and sets *longestHoldNs to the longest. By default one hold
    // around Connections.
    virtual void ConnectionsInParts(std::vector<CEnumConn>& out, int64_t* longestHoldNs);
    // After the lock is let go: the rows' names (FinishTcpConnections); rows
    // that come whole need nothing more.
    virtual void FinishConnections(std::vector<CEnumConn>& /*rows*/) {}
    // False when there is no main object.
    virtual bool Usage(ZtStateUsage& out) = 0;
    // The running configuration's root element; null when none runs.
    virtual CQelXmlNode RunningConfig() = 0;
    // An object that stands for the running configuration: another one each
    // time another configuration is put in force, and never the same while
    // it is held, so a held stamp cannot be mistaken for a later one. The
    // users, caches and rules the document names are read from the
    // configuration again only when the stamp changes; null (no stamp) reads
    // them every time.
    virtual std::shared_ptr<const void> RunningConfigStamp() { return nullptr; }
    // False when no live cache has the name.
    virtual bool CacheCounters(const CQelString& name, ZtStateCacheCounters& out) = 0;
    // False when the user has no account, or no counter.
    virtual bool Account(int32_t userId, ZtStateAccount& out) = 0;
    virtual bool UserCounter(int32_t userId, ZtStateConnCounter& out) = 0;
    virtual bool RuleCounter(const CQelString& rule, ZtStateConnCounter& out) = 0;
    virtual void Logons(std::vector<ZtStateLogon>& out) = 0;

    // Without the global lock: the dial-up phone-book entries in their order,
    // 0 or the error number.
    virtual int32_t Phonebook(std::vector<CQelString>& out) = 0;
    // Without the global lock (the VPN takes its own): the VPN's addresses,
    // status, key fingerprints and member directory; the addresses of the
    // VPN network in force and "<no key>" when there is no VPN.
    virtual void Vpn(ZtStateVpn& out) = 0;
};

void ZtSetStateSources(IZtStateSources* sources); // null: none
IZtStateSources* ZtStateSources();
