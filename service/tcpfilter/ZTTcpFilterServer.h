#pragma once
// CZTTcpFilterServer: a filter listener. The engine steers the client's SYN
// of every intercepted connection to one of the two listeners ("Recv" on
// 10001, "Send" on 10002) once the pair's server-facing side has reached the
// server; the listener accepts it, finds the record the engine entered for
// it, parks the socket in the record and fires timer 2 of the server-facing
// side. A connection that belongs to no waiting pair is closed at once.

#include <atomic>
#include <cstdint>

#include "foundation/core/QelString.h"
#include "foundation/net/QelTcpSocket.h"
#include "foundation/net/QelSocketTimer.h"

class CQelSockThread;
class CZtFilterHost;

class CZTTcpFilterServer : public CQelTcpSocket {
public:
    // send: the "Send" listener (port 10002), else "Recv" (10001); port 0
    // takes the kind's port. Listens with SO_REUSEADDR and the largest backlog.
    CZTTcpFilterServer(CQelSockThread* thread, bool send, CZtFilterHost* host, int32_t port = 0,
                       uint32_t bindIp = 0);
    ~CZTTcpFilterServer() override;

    int32_t Notify_Read() override;
    int32_t Notify_Error() override;
    const char* GetName() override { return m_Name.CStr(); }
    void OnTimer(int32_t number);

    // One accepted connection: its handle and the client's ip:port (host order).
    struct CAccepted {
        int m_hSocket = -1;
        uint32_t m_nIp = 0;
        int32_t m_nPort = 0;
    };
    // The most connections one read of the listener accepts before it pairs
    // them with their records.
    static constexpr int32_t kAcceptBurst = 16;

    // The accept path for accepted connections, paired with their records
    // under one hold of the global lock for each burst of them; each filter
    // thread that gets work is woken once, after the hold. A connection of
    // no waiting record is closed.
    int32_t OnAccepted(const CAccepted* accepted, int32_t count);
    int32_t OnAccepted(int handle, uint32_t ip, int32_t port) {
        CAccepted one{handle, ip, port};
        return OnAccepted(&one, 1);
    }
    // Called after the accept path's hold, before it starts the timers it
    // owes the server sides it paired, when it owes some (tests hold the
    // starts back there); null unless a test sets one.
    using ArmingHook = void (*)();
    static std::atomic<ArmingHook> s_BeforeArming;

    CQelString m_Name;
    bool m_bSend;
    int32_t m_nPort;
    CZtFilterHost* m_pHost;
    CQelSockTimerT<CZTTcpFilterServer> m_Timer{this, 0};
};
