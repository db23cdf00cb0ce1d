#pragma once
// The socket-thread side of a CQelTcpFile: makes or takes over the
// connection, runs the receive and send operations the file asks for with
// their total and idle time-outs, and reports every outcome into the file's
// shared record. The file only calls StartRecv, StartSend, RearmInterrupt and
// the close timer; everything else runs on the connection's own thread.

#include <cstdint>
#include <string>

#include "foundation/core/QelString.h"
#include "foundation/net/QelTcpSocket.h"
#include "foundation/net/QelSocketTimer.h"

class CQelTcpFile;

class CQelTcpFileConnection : public CQelTcpSocket {
public:
    CQelTcpFileConnection(CQelFdSockets* set, const CQelString& host, int32_t port, CQelTcpFile* file);
    CQelTcpFileConnection(CQelFdSockets* set, int handle, CQelTcpFile* file);
    ~CQelTcpFileConnection() override;

    bool StartRecv(char* dest, int32_t wanted, int32_t total, int32_t idle);
    bool StartSend(const std::string& text, int32_t total, int32_t idle);
    // Arms the interrupt poll with the file's period, or stops it (lock held).
    void RearmInterrupt();
    void Close() { m_T0.SetTimer(1, 2); }
    void OnTimer(int32_t number);

    void DiagnosticHook(const char* text, int32_t flag) override;
    int32_t Notify_Read() override;
    int32_t Notify_Write() override;
    int32_t Notify_Error() override;
    int32_t Notify_Accepted(uint32_t ip, int32_t port) override;
    int32_t Notify_Connected(uint32_t ip, int32_t port, const char* text) override;
    const char* GetName() override { return m_Name.CStr(); }

private:
    using Timer = CQelSockTimerT<CQelTcpFileConnection>;
    void AttachTimers(bool withAcceptTimer);
    void ReportConnected();
    // Ends the receive (recv) or the send; which < 0: the send when one runs, else the receive.
    void EndOperation(int32_t which, bool idle);
    [[noreturn]] void EndOnPeerClose(const char* place);
    void InterruptCheck();
    static void Arm(Timer& t, int64_t ms) { t.SetTimer(ms * 1000, 1); }

    CQelTcpFile* m_pFile;
    uint32_t m_LocalIp = 0, m_PeerIp = 0;
    int32_t m_LocalPort = 0, m_PeerPort = 0;
    Timer m_T0{this, 0}, m_T1{this, 1}, m_T11{this, 11}, m_T2{this, 2}, m_T3{this, 3}, m_T4{this, 4},
        m_T33{this, 33}, m_T44{this, 44}, m_T8{this, 8};
    int32_t m_nRecvTotal = 0, m_nSentTotal = 0;
    CQelString m_Trace;
    int32_t m_flg1 = 0;
    char* m_pDest = nullptr;
    int32_t m_nReceived = 0, m_nWanted = 0;
    int32_t m_nSent = 0, m_nToSend = 0;
    uint32_t m_Ops = 0;
    int32_t m_RecvTotal = -1, m_SendTotal = -1, m_RecvIdle = -1, m_SendIdle = -1;
    CQelString m_Name;
    std::string m_SendBuf;
};
