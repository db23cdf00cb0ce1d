#pragma once
// CZTTcpFilterBase: one side of the pair of proxy sockets that an intercepted
// TCP connection becomes, and the base of every protocol filter and of the
// plain relay. The server-facing side is made by the filter factory on a
// filter socket thread and connects to the server; once connected it
// releases the client's kept SYN toward a filter listener, which parks the
// accepted client socket in the record and fires timer 2; the derived class
// then makes the client-facing side around that socket. Both sides share the
// engine's record; the last one to go writes the connection log line and
// gives the record back to the engine.
//
// Timers: 0 close now (the engine and the partner fire it), 1 time-out
// (armed by derived classes), 2 accept notice (fired by the listener),
// 3 statistics (every second).

#include <atomic>
#include <cstdint>

#include "foundation/net/QelTcpSocket.h"
#include "foundation/net/QelSocketTimer.h"
#include "service/records/conn/TcpConnInfo2.h"
#include "service/tcpfilter/FilterMemory.h"
#include "service/shaper/ZtFilterShaperConnection.h"

class CZtFilterHost;
class CZtFilterSockThread;
class CQelUdpServerSocketsManager;

class CZTTcpFilterBase : public CQelTcpSocket {
public:
    // The server-facing side for the record, to connect to ip:port (host
    // order) with StartConnect. It takes no lock: its maker names it
    // (NameServerSide), and the hold that enters it in its record attaches
    // its shapers (AddShaperLocked).
    CZTTcpFilterBase(CZtFilterSockThread* thread, uint32_t ip, int32_t port, CTcpConnInfo2* record);
    // The client-facing side around the accepted socket parked in the record.
    explicit CZTTcpFilterBase(CZTTcpFilterBase* serverSide);
    ~CZTTcpFilterBase() override;

    int32_t Notify_Connected(uint32_t ip, int32_t port, const char* text) override;
    int32_t Notify_Error() override;
    const char* GetName() override { return m_Name.CStr(); }

    virtual int32_t Notify_Error2();
    virtual void OnTimer(int32_t number);
    virtual bool GetSecondaryRule(const CTcpHashKey& key, RuleMatchInfo& rule, const CQelString& adapter);
    virtual int32_t OnServerConnected() { return eRead | eWrite | eWatchClose; }
    // Evaluates the shaper conditions of the connection under the node it
    // was attached to; nothing without conditions. Called on the shaper
    // thread under the global lock (once a second for each attached link).
    virtual void ApplyShapers(CQelTcpShaper* shaper);
    void AttachHook(CQelTcpShaper* node) override { ApplyShapers(node); }

    // The server side's name from the filter name it was made for.
    void NameServerSide(const CQelString& filter) { FormatName("secondary", filter); }
    // Starts the server side's connect (without the global lock); throws
    // what the connect throws.
    void StartConnect();
    // With the global lock held, after StartConnect: the socket enters the
    // record, and the record the list of connections with a filter pair.
    void RecordServerSocket();
    // Warns on a socket that is no longer valid (WSAENOTSOCK); answers 0.
    int32_t CheckNotSocket();
    // The relayed-connect exchange: true when the call was consumed by it.
    bool SendConnectToHeader();
    bool ReadRemoteCcStatus();
    void SendSyn();
    void SendReset();
    // A new rate history for AddShaperLocked, made without the lock.
    void MakeHistory(CQelSocketRateHistory* history) const;
    // With the global lock held: the history in place, and the side's
    // shapers attached when it carries the rule's shaper level. A server
    // side reads its rule's relay header, a client side becomes its record's
    // client filter.
    void AddShaperLocked(CQelSocketRateHistory& history);
    // Both, in a hold of its own.
    void AddShaper();
    // first reaches the link under the send root, second the link under the
    // receive root (bytes per second, negative none); answers the links attached.
    int32_t SetConnectionSpeed(int32_t first, int32_t second, int32_t fixed);
    // The side's time marks into its record (under the global lock); true
    // when a shaper is attached to the side.
    bool UpdateStatistics(bool final);
    // Timer 3 updates the side's rates and its record's statistics once a
    // second while bytes move; a second in which none moved either way stops
    // it, so that an idle connection wakes no thread. The data paths call
    // BytesMoved after a receive or a send, which starts it again on this
    // side and the pair's other one (both on this socket thread).
    void BytesMoved(CZTTcpFilterBase* other) {
        KeepStatisticsTicking();
        if (other)
            other->KeepStatisticsTicking();
    }
    void KeepStatisticsTicking() {
        if (!m_Timers[3].IsEnabled())
            m_Timers[3].SetTimer(kStatisticsMicros, 1);
    }
    static constexpr int64_t kStatisticsMicros = 1000000;
    void SetUrlAndHost(const CQelString& url, const CQelString& host, CQelString lowerUrl,
                       CQelString lowerHost, CQelString wideUrl, CQelString wideHost, CQelString lowerWideUrl,
                       CQelString lowerWideHost);
    // Ends the sending direction of this side's socket once.
    void ShutdownWrite();
    // Fires timer 0 now, from any thread: the side ends on its own thread.
    void CloseSoon() { m_Timers[0].SetTimer(1, 2); }

    CTcpConnInfo2* m_pInfo;
    CZtFilterHost* m_pHost;
    CZtFilterSockThread* m_pThread;
    // the thread's manager, kept here: the thread object may be half gone
    // while it deletes its last sockets
    CQelUdpServerSocketsManager* m_pManager;
    uint8_t m_bServerSide;
    uint32_t m_ServerIp = 0; // where StartConnect connects
    int32_t m_ServerPort = 0;
    // A server side that was never connected for its record (the record was
    // refused or evicted meanwhile) ends without ending the record.
    uint8_t m_bAbandoned = 0;
    uint8_t m_bConnected = 0; // the server-facing connect completed
    uint8_t m_bShutSent = 0;
    CQelString m_Name;
    CQelString m_ConnectToHeader;
    uint8_t m_bRemoteCcPending = 0;
    int32_t m_RemoteCcRead = 0;
    uint32_t m_RemoteCcCode = 0, m_RemoteCcMessageLength = 0;
    CQelString m_RemoteCcMessage;
    int32_t m_ShaperOrder = -1;
    CQelString m_Url, m_LowerUrl, m_WideUrl, m_LowerWideUrl;
    CQelString m_Host, m_LowerHost, m_WideHost, m_LowerWideHost;
    CQelSockTimerT<CZTTcpFilterBase> m_Timers[4];
    // Starts of timer 2 that a listener owes this side: counted under the
    // global lock while the record names the side (OweTimerStart), made
    // after the listener's hold (MakeOwedTimerStart). The side waits for them
    // before its timers go; while it waits, kEndWaits is set beside the count
    // and the last start owed wakes it. Neither side of the handshake takes a
    // lock unless the side's end finds a start still owed.
    std::atomic<int32_t> m_nTimerStartsDue{0};
    static constexpr int32_t kEndWaits = 1 << 30;
    void OweTimerStart() { m_nTimerStartsDue.fetch_add(1, std::memory_order_relaxed); }
    // Starts timer 2 with the wake mode, as owed: the side may be gone as
    // soon as this has counted the start made.
    void MakeOwedTimerStart(int32_t wakeMode);
    // How many sides have waited at their end for a start a listener owed
    // them (diagnostics and tests).
    static uint64_t OwedStartWaits();
    // the connection as the shaper conditions see it
    CZtFilterShaperConnection<CZTTcpFilterBase> m_ShaperConnection{this};
    // What the side holds of its own, counted against the filters' memory
    // cap: its object (FilterMemory.h; its buffers are charged while they hold bytes).
    CZtMemoryCharge m_Memory{kZtFilterSideBytes};

protected:
    // Raises the error that ends this side (the socket thread deletes it).
    [[noreturn]] void End(const char* place) { RaiseError(place); }
    // Starts the client-facing side made around the accepted socket: its
    // accept answer selects its events, then the record names it and its
    // shapers attach (also when it fails, so its destructor finds the record
    // filled). A socket error of this side passes on; false when the client
    // side failed otherwise, and the caller ends the pair.
    bool StartClientSide(CZTTcpFilterBase* client);
    void LogLine(const char* text);

private:
    // A side's statistics block as its record keeps it (TcpConnInfo2.h):
    // time marks 0-3 and their elapsed times, the final ones when m_bFinal.
    struct CSideStatistics {
        int64_t m_Block[10] = {};
        bool m_bFinal = false;
    };
    // Reads the side's own marks (without the lock: only its thread moves them).
    void ReadStatistics(bool final, CSideStatistics* stats) const;
    // With the global lock held: the block into the record.
    void StoreStatistics(const CSideStatistics& stats);
    void InitCommon();
    // The side's name from the rule's filter name (read under the lock).
    void FormatName(const char* kind, const CQelString& filter);
    void OnRemoteCcStatus();
    bool RemoteCcStatusComplete() const;
    // Logs the text and ends this side with it as the socket error's message.
    [[noreturn]] void FailRemoteCc(const CQelString& text);
    // Receives status bytes: the count, 0 when none are there yet, negative at the end.
    int32_t RecvRemoteCc(void* into, int32_t length);
    void TakeServerRule();
};
