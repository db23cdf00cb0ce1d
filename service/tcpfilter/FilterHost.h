#pragma once
// CZtFilterHost: the TCP interception's part of the firewall object. It owns
// the two filter listeners ("Recv" on 10001, "Send" on 10002) on a server
// socket thread of their own, the filter socket threads with their managers,
// the hand-over of intercepted connections (DoTcpConnect), and the TCP log
// text that the main object writes to the daily TCP log. The packet engine
// makes one and installs itself as the host's IZtTcpEngine.
//
// The road of one intercepted connection:
//  1. the engine keeps the client's SYN, makes the record and calls
//     DoTcpConnect (this file), which picks a filter thread and queues it;
//  2. the thread's manager runs the filter factory there
//     (UdpServerSocketsManager.cpp, FilterFactory.cpp): the server-facing
//     side is made and connects (ZTTcpFilterBase.cpp);
//  3. connected, it releases the kept SYN (SendSyn, through IZtTcpEngine);
//  4. the listener accepts the client, parks the socket in the record and
//     fires the side's timer 2 (ZTTcpFilterServer.cpp);
//  5. the side makes the client-facing side around the parked socket
//     (plain/ZTTcpFilterTcpProxy.cpp, ZTTcpFilterBaseT.h);
//  6. the pair relays or filters until both directions are done or one
//     side fails; the last side to go logs the connection (TcpLogLine.cpp)
//     and gives the record back to the engine's removal lists.
// A connection sent through a congestion-control relay by the accept way
// reaches step 4 through the relay accept server instead of a listener
// (relay/CCControlFirstReadAcceptServer.cpp); the relay links run on child
// threads of the listeners' thread (relay/RelayLinks.cpp).

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/core/QelString.h"
#include "foundation/net/QelSockThread.h"
#include "service/records/conn/ManagersByLoad.h"
#include "service/records/conn/TcpConnInfo2.h"
#include "service/records/conn/TcpLimits.h"

class IZtTcpEngine;
class IZtFtpCommandLog;
class CZTTcpFilterServer;
class CQelUdpServerSocketsManager;
class CCControlFirstReadAcceptServer;

class CZtFilterHost {
public:
    static constexpr int32_t kRecvPort = 10001;
    static constexpr int32_t kSendPort = 10002;
    // A thread takes new connections while its load is at most this.
    static constexpr int32_t kMaxLoadToShare = 10;
    static constexpr int32_t kTcpLogLimit = 204800;
    static constexpr int32_t kTcpLogNotify = 65536;

    explicit CZtFilterHost(IZtTcpEngine* engine);
    ~CZtFilterHost();
    CZtFilterHost(const CZtFilterHost&) = delete;
    CZtFilterHost& operator=(const CZtFilterHost&) = delete;

    // Makes both listeners (on bindIp, 0 for every local address) and the
    // relay accept server (m_nRelayAcceptPort) and starts their thread; false
    // when a listener could not be made (a relay accept server that cannot
    // listen is logged and left out).
    bool StartListeners(uint32_t bindIp = 0, int32_t recvPort = kRecvPort, int32_t sendPort = kSendPort);
    // Ends every filtered connection and relay link, then the listeners and the filter threads.
    void Stop();

    // Hands a new intercepted connection to the least loaded filter thread
    // while its load is 10 or less; otherwise new threads are made, at least
    // two and up to twice the processor count less one (never beyond
    // m_nMaxThreads), and the connection goes to the last one made. With
    // m_nMaxThreads made, the least loaded one takes it while its load is
    // below m_nMaxThreadLoad. Stores the thread in the record. 0; -11 while
    // a listener is missing, 102 while stopping, 100 when no thread could be
    // made, 101 when it could not be started, kThreadsFull when every thread
    // is as loaded as it may be (counted, and logged at most once a period).
    int32_t DoTcpConnect(CTcpConnInfo2* record);
    static constexpr int32_t kThreadsFull = 103;
    // While the filters hold their memory cap (FilterMemory.h) a new
    // connection is refused with kMemoryFull (counted, logged once a period).
    static constexpr int32_t kMemoryFull = 104;
    // Under the global lock: the manager's place in the heap after its load changed.
    void SortManager(CQelUdpServerSocketsManager* manager);
    // Under the global lock, from the count update of a manager: when that
    // manager has been idle for more than m_nIdleTrimMs, every manager idle
    // that long beyond the first m_nMaxIdle idle ones leaves the heap and the
    // list and is closed; closed managers (never the caller) move to *closed,
    // for the caller to delete once it has released the lock.
    void TrimIdleManagers(CQelUdpServerSocketsManager* caller,
                          std::vector<std::unique_ptr<CQelUdpServerSocketsManager>>* closed);

    IZtTcpEngine* Engine() const { return m_pEngine; }
    CZTTcpFilterServer* GetListener(bool send) const { return send ? m_pSend : m_pRecv; }
    // The listener's destructor: clears its own pointer only.
    void OnListenerGone(CZTTcpFilterServer* listener);
    int32_t GetThreadCount() const;
    // The listeners' thread, parent of the relay links' threads; null before the start.
    CQelSockThread* ServerThread() const { return m_pServerThread.get(); }
    // The port relays connect back to: the relay accept server's, else the setting.
    int32_t RelayAcceptPort() const;
    CCControlFirstReadAcceptServer* GetRelayServer() const { return m_pRelayServer; }
    void OnRelayServerGone(CCControlFirstReadAcceptServer* server);

    // The TCP log text: a line is added while the text holds fewer than
    // 204800 bytes; crossing 65536 bytes posts notification 8. The text has
    // a lock of its own, taken with or without the global lock held.
    void AppendTcpLog(const CQelString& line);
    CQelString TakeTcpLog();

    int32_t m_nMinThreads;
    // Idle managers kept by the trim: twice the processor count.
    int32_t m_nMaxIdle;
    // The bounds of the filter threads (TcpLimits.h; tests lower them).
    int32_t m_nMaxThreads = kZtMaxFilterThreads;
    int32_t m_nMaxThreadLoad = kZtMaxFilterThreadLoad;
    // The sockets one filter thread serves (its socket set's bound).
    int32_t m_nThreadSockets = kZtMaxFilterThreadSockets;
    // Connections refused because every filter thread was full (global lock).
    uint64_t RefusedCount() const { return m_FullLog.Count(); }
    // Connections refused because the filters' memory was full (global lock).
    uint64_t MemoryRefusedCount() const { return m_MemoryLog.Count(); }
    // The managers' count period and the quiet time before a trim (tests shorten them).
    int64_t m_nCountPeriodMicro = 5000000;
    uint32_t m_nIdleTrimMs = 4000;
    // The UDP port of the managers' placeholders on 127.0.0.1 (0: any, for tests).
    int32_t m_nManagerPort = 10000;
    // The relay accept server's port: kRelayAcceptFromSettings takes the
    // setting (CcAcceptPortSetting, 10007 by default), kRelayAcceptAnyPort a
    // port the system picks (tests), 0 makes no such server.
    static constexpr int32_t kRelayAcceptFromSettings = -1;
    static constexpr int32_t kRelayAcceptAnyPort = -2;
    int32_t m_nRelayAcceptPort = kRelayAcceptFromSettings;
    // The FTP command log the FTP filter adds its rows to; none: dropped.
    IZtFtpCommandLog* m_pFtpCommandLog = nullptr;

private:
    IZtTcpEngine* m_pEngine;
    CZTTcpFilterServer* m_pSend = nullptr;
    CZTTcpFilterServer* m_pRecv = nullptr;
    CCControlFirstReadAcceptServer* m_pRelayServer = nullptr;
    std::unique_ptr<CQelSockThread> m_pServerThread;
    std::vector<std::unique_ptr<CQelUdpServerSocketsManager>> m_Managers;
    std::vector<std::unique_ptr<CQelUdpServerSocketsManager>> m_Retired; // trimmed, not yet deleted
    CZtLimitLog m_FullLog;   // the refusals of full filter threads
    CZtLimitLog m_MemoryLog; // the refusals while the filters' memory is full
    CManagersByLoad<CQelUdpServerSocketsManager> m_ManagersByLoad;
    uint8_t m_bStopping = 0;
    std::mutex m_TcpLogLock; // a leaf: nothing else is taken under it
    std::string m_TcpLog;
};
