#pragma once
// CZtLoopbackEngine: the loopback stand-in of the packet engine, the test
// seam of the TCP interception. Each route opens a test port on 127.0.0.1;
// a client that connects there is accepted at once and held (it stands for
// the client's kept SYN), a connection record is made for it and handed over
// with DoTcpConnect, as the engine does. Releasing the kept SYN hands the
// held socket to the "Recv" listener's accept path; refusing it resets the
// client. Records end on removal lists whose ages the test may shorten.
//
// Expected connections (FTP data, IRC DCC): a port of the data-connection
// pool is a listener on 127.0.0.1 that the stand-in opens for it. A client
// of such a port is looked up in the table of expected connections as the
// engine looks a SYN up; on a hit it gets the control connection's secondary
// rule (kept for the test in m_SecondaryRules) and is relayed to the rule's
// redirect target, where the engine would translate and forward it.
// Without a sockets library in the program it makes one for its lifetime.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "foundation/net/QelSocketsLibrary.h"
#include "service/tcpfilter/FilterHost.h"
#include "service/tcpfilter/TcpEngine.h"

class CZtLoopbackEngine : public IZtTcpEngine {
public:
    CZtLoopbackEngine();
    ~CZtLoopbackEngine() override;

    // Starts the listeners on free loopback ports; false when they cannot listen.
    bool Start();
    // Stops the accept thread, the host (every connection ends) and frees the records.
    void Stop();
    // Opens a test port whose clients are intercepted toward serverPort on
    // 127.0.0.1 under the rule; answers the port, 0 on failure.
    // sourceIp: the address from which the gateway reaches the server, as
    // the record says (0: the client's own, no translation).
    int32_t AddRoute(int32_t serverPort, const RuleMatchInfo& rule, uint32_t serverIp = 0x7f000001,
                     uint32_t sourceIp = 0);

    // Frees the records whose removal time has come (all of them with force).
    void Reap(bool force = false);
    int32_t RecordCount();
    int32_t HeldCount();

    CZtFilterHost& Host() { return *m_pHost; }
    // Holds each released client this long before the listener accepts it,
    // so a test can let the server side act before the client side exists.
    int32_t m_nAcceptDelayMs = 0;
    uint32_t m_nRemoveAgeMs = 130000;
    uint32_t m_nRemoveFastAgeMs = 2000;
    std::map<int32_t, CQelString> m_UserNames; // under the global lock
    // "Unknown user Id=%d" texts made while the caller held the global lock
    std::atomic<int32_t> m_nUnknownNamesMadeLocked{0};
    std::map<uint32_t, CQelString> m_DnsNames;
    // When set, a released client is handed here (with its socket, which the
    // hook then owns) instead of to the listener: a relay's accept way.
    std::function<void(CTcpConnInfo2* record, int client)> m_OnReleaseSyn;
    std::atomic<int32_t> m_nRefused{0};
    std::atomic<int32_t> m_nUncounted{0};
    // When set, runs without the global lock as a filter enters the connect
    // gate, right before its server-side connect.
    std::function<void()> m_OnConnectGate;
    void EnterConnectGate() override {
        if (m_OnConnectGate)
            m_OnConnectGate();
    }
    // Marks every record evicted, as the engine does to free table space;
    // answers how many records ended on the short removal list so far.
    void EvictAll();
    int32_t m_nRemovedFast = 0; // under the global lock
    // under the global lock: the pool's size, the ports in use, the rules
    // given to expected connections, the clients of pool ports that matched
    // no entry, and the adapters by name
    int32_t m_nDataPortLimit = 64;
    std::set<int32_t> m_DataPorts;
    std::vector<RuleMatchInfo> m_SecondaryRules;
    int32_t m_nUnexpected = 0;
    std::map<CQelString, uint32_t> m_Adapters;
    // A copy of the table of expected connections (under the global lock inside).
    std::vector<std::pair<CTcpHashKey, CTcpConnInfo2*>> ExpectedEntries();

    void MoveToWaitForAccept(CTcpConnInfo2* record) override;
    void UnlinkFromList(CTcpConnInfo2* record) override;
    void MoveToRemoveList(CTcpConnInfo2* record, bool fast) override;
    void LinkAllConnections(CTcpConnInfo2* record) override;
    void ForEachConnection(const std::function<void(CTcpConnInfo2*)>& visit) override;
    bool FindWaitingAtListener(const CTcpHashKey& key, int32_t* kind, CTcpConnInfo2** record) override;
    void UnregisterFastPath(CTcpConnInfo2*) override {}
    bool ReleaseSynCount(CTcpConnInfo2*, int32_t* left) override {
        *left = -1;
        return false;
    }
    void UncountConnection(RuleMatchInfo& rule, const char*) override;
    CQelString GetUserName(int32_t userId) override;
    bool FindUserName(int32_t userId, CQelString* name) override;
    CQelString GetDnsName(uint32_t ip) override;
    void ReleaseSyn(CTcpConnInfo2* record, std::vector<uint8_t> syn) override;
    void RefuseSyn(CTcpConnInfo2* record, std::vector<uint8_t> syn) override;
    bool AddExpected(const CTcpHashKey& key, CTcpConnInfo2* record) override;
    void RemoveExpected(const CTcpHashKey& key) override;
    CTcpConnInfo2* FindExpected(const CTcpHashKey& key) override;
    int32_t AllocDataPort() override;
    void FreeDataPort(int32_t port) override;
    bool GetAdapterIp(const CQelString& name, uint32_t* ip) override;

private:
    struct Route {
        int m_hListen;
        int32_t m_nPort;
        uint32_t m_nServerIp;
        int32_t m_nServerPort;
        RuleMatchInfo m_Rule;
        uint32_t m_nSourceIp = 0;
        uint8_t m_bDataPort = 0; // a port of the data-connection pool
        uint8_t m_bGone = 0;     // given back: the accept loop closes it
    };
    struct Held {
        int m_hClient;
        uint32_t m_nIp;
        int32_t m_nPort;
    };

    void AcceptLoop();
    void Intercept(const Route& route, int client, uint32_t ip, int32_t port);
    void InterceptExpected(int client, uint32_t ip, int32_t port);
    void Free(CTcpConnInfo2* record);
    // The held client of a released SYN, handed to the listener (or the hook).
    void ReleaseHeld(CTcpConnInfo2* record);

    // the sockets library (clock, shaper thread) when the program has none yet
    std::unique_ptr<CQelSocketsLibrary> m_pLibrary;
    std::unique_ptr<CZtFilterHost> m_pHost;
    std::vector<std::unique_ptr<Route>> m_Routes;
    std::thread m_Acceptor;
    std::vector<std::thread> m_Delayed;
    int m_Wake[2] = {-1, -1};
    std::atomic<bool> m_bStop{false};
    // under the global lock
    std::set<CTcpConnInfo2*> m_Records;
    std::set<CTcpConnInfo2*> m_All;
    std::map<CTcpConnInfo2*, uint32_t> m_RemoveAt;
    std::map<CTcpConnInfo2*, Held> m_Held;
    std::map<std::tuple<uint32_t, uint16_t, uint16_t>, CTcpConnInfo2*> m_SRedirs;
    std::map<std::tuple<uint32_t, uint32_t, uint16_t, uint16_t>, CTcpConnInfo2*> m_Expected;
};
