#pragma once
// The listening side of a CQelTcpFile: listens on its own socket thread and
// hands accepted connections to the file one at a time, keeping up to 100
// that arrive before the file asks for them. The file only calls
// RequestAccept, RearmInterrupt and the close timer.

#include <cstdint>

#include "foundation/core/QelDList.h"
#include "foundation/core/QelString.h"
#include "foundation/net/QelTcpSocket.h"
#include "foundation/net/QelSocketTimer.h"

class CQelTcpFile;

class CQelTcpFileServer : public CQelTcpSocket {
public:
    static constexpr int32_t kMaxEarly = 100;
    struct sAcceptedSocketsLink : CQelDLink {
        int m_hSocket = -1;
        uint32_t m_Ip = 0;
        int32_t m_Port = 0;
    };

    // Binds (ip in host order, 0 = any), listens with a backlog of 5 and joins the set.
    CQelTcpFileServer(CQelFdSockets* set, uint16_t port, uint32_t ip, CQelTcpFile* file, bool reuse,
                      const char* name = nullptr);
    // Closes every handle still queued.
    ~CQelTcpFileServer() override;

    // Asks for the next connection within timeoutMs (-1 none); lock held by the caller or not.
    void RequestAccept(int* handle, uint32_t* ip, int32_t* port, int32_t timeoutMs);
    void RearmInterrupt();
    void Close() { m_T0.SetTimer(1, 2); }
    void OnTimer(int32_t number);

    int32_t Notify_Read() override;
    int32_t Notify_Write() override { return eDisableWrite; }
    int32_t Notify_Error() override;
    const char* GetName() override { return m_Name.CStr(); }

private:
    using Timer = CQelSockTimerT<CQelTcpFileServer>;
    void FinishAccept();
    void InterruptCheck();

    CQelTcpFile* m_pFile;
    Timer m_T0{this, 0}, m_T1{this, 1}, m_T2{this, 2}, m_T3{this, 3}, m_T8{this, 8};
    CQelDList<sAcceptedSocketsLink> m_Early;
    int32_t m_nEarly = 0;
    CQelString m_Name;
    uint32_t m_AcceptRequested = 0;
    int32_t m_AcceptTimeout = -1;
    int32_t m_AcceptActive = 0;
    int m_hAccepted = -1;
    uint32_t m_AcceptedIp = 0;
    int32_t m_AcceptedPort = 0;
    int* m_pHandle = nullptr;
    uint32_t* m_pIp = nullptr;
    int32_t* m_pPort = nullptr;
};
