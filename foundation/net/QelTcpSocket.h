#pragma once
// A TCP connection or listener served by a socket thread: sends and receives
// go through two per-direction shapers, and the socket keeps byte counters,
// time marks and an optional rate history.

#include <cstdint>
#include <netinet/in.h>

#include "foundation/net/QelConnectionInTimeCharacteristics.h"
#include "foundation/net/QelSocket.h"
#include "foundation/net/QelSocketTimer.h"
#include "foundation/net/QelTcpShaper.h"

class CQelTcpSocket : public CQelSocket, public CQelShaperClient {
public:
    // Fires while the peer's close is pending: reads what is left, then reports the close.
    class CCloseTimer : public CQelSocketTimer {
    public:
        explicit CCloseTimer(CQelTcpSocket* s) : CQelSocketTimer(2000), m_pSocket(s) {}
        void OnTimer() override;
        CQelTcpSocket* m_pSocket;
    };

    explicit CQelTcpSocket(CQelFdSockets* set);
    // For a connection that Accept gave: its options are Accept's.
    CQelTcpSocket(CQelFdSockets* set, CQelHandleToCome) : CQelSocket(set, CQelHandleToCome{}) {}
    ~CQelTcpSocket() override;

    // Hook for owners that attach their shapers; called once a second by the
    // shaper thread (under the global lock) while the node has conditions.
    virtual void AttachHook(CQelTcpShaper* /*node*/) {}
    virtual void ResetCounters(bool zeroRates);
    virtual void UpdateRates();
    virtual bool CreateRateHistory(int32_t s1, int32_t s60, int32_t s3600, int32_t sDay);
    virtual void DeleteRateHistory() { m_History.Delete(); }
    virtual void RestartRateHistory(bool secondPairOnly) {
        m_History.Restart(secondPairOnly, m_nSent, m_nReceived);
    }

    // The largest listen backlog the system takes (SOMAXCONN).
    static const int32_t kMaxBacklog;

    void Bind(int32_t port, uint32_t ip, bool reuse);
    void Listen(int32_t backlog);
    // Ends the sending direction (a FIN after the bytes already sent); the
    // receiving direction stays open. False when the system refused.
    bool ShutdownSend();
    // The next queued connection, its address in host order; throws when
    // there is none or the accept fails.
    int Accept(uint32_t* ip, int32_t* port);
    // The same without the throw: -1 (errno set) when none is queued any
    // more or the accept failed.
    int TryAccept(uint32_t* ip, int32_t* port);
    int32_t Connect(uint32_t ip, int32_t port);
    int32_t Connect(const char* host, int32_t port);
    // Connects this object again (to move a connection to another server, the
    // owner first swaps a fresh handle in); a ":port" in the text replaces the port.
    int32_t Reconnect(uint32_t ip, int32_t port);
    int32_t Reconnect(const char* host, int32_t port);
    int32_t ConnectAgain(int32_t how);
    // lastBeforeShutdown: the caller ends the sending direction right after
    // these bytes when all of them are taken, so they are held back for that
    // FIN to travel with them (one segment where there would be two). Held
    // only when the shaper lets them all go now: bytes it keeps for later
    // must not wait behind a FIN that is not coming yet.
    int32_t Send(const void* data, int32_t length, bool lastBeforeShutdown = false);
    int32_t Recv(void* buffer, int32_t length);
    static bool IsRecvClosed(int32_t result) { return result < 0; }
    int32_t GetLocalPort();
    void GetAddresses(uint32_t* localIp, int32_t* localPort, uint32_t* peerIp, int32_t* peerPort);
    void GetStatistics(int64_t* sent, int64_t* received, int32_t* sendRate, int32_t* recvRate,
                       bool fromShapers);
    int64_t SetTimeMark(int32_t i);
    int64_t GetTimeMark(int32_t i) const;
    int64_t GetTimeBetween(int32_t i, int32_t j, int64_t unit) const;
    [[noreturn]] void RaiseClose();

    int64_t m_nSent = 0, m_nReceived = 0;
    int64_t m_nSentAtUpdate = 0, m_nReceivedAtUpdate = 0;
    int32_t m_nSendRate = -1, m_nRecvRate = -1;
    CQelSocketRateHistory m_History;
    CCloseTimer m_CloseTimer{this};
    CQelTcpLLShaper m_SendShaper{this};
    CQelTcpLLShaper m_RecvShaper{this};
    sockaddr_in m_Address{};

protected:
    void OnShaperSignal() override { WakeThread(); }
    void OnShaperAttach(CQelTcpShaper* node) override { AttachHook(node); }

private:
    void StoreMode(int32_t set, int32_t clear);
    int32_t ShaperAllowed(CQelTcpLLShaper& s, int32_t wanted);
    void ShaperBook(CQelTcpLLShaper& s, int32_t n);
};

// Resolves a dotted address or a host name (a ":port" suffix sets *port);
// fills up to *count addresses (host order) and answers the first. Throws
// XVRKSockDnsErr for a name that cannot be resolved.
uint32_t QelResolveAddress(CQelSocket* s, const char* text, int32_t* port, uint32_t* list, int32_t* count);
