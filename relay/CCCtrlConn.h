#pragma once
// CCCtrlConn: one half of a relayed connection. The accepted half talks to
// the peer that reached an algorithm server; the connecting half, made on the
// same socket thread, talks to where the pair relays to. Each copies what its
// peer sends into the other half's 64 KB write buffer and stops reading while
// that buffer is full.
//
//   connect side: the service sends ConnectToHeader (12 bytes: source address
//     and port, destination address and port, network order); the connecting
//     half connects to the destination; the service gets RemoteCcConnectStatus
//     (4 zero bytes, or code, length and message of the failure), then the
//     relayed bytes
//   accept side: the connecting half connects to the control command's cIp at
//     once and sends ConnectToHeader with the accepted peer's address and port
//     and the local address and port it was accepted on, then the relayed bytes
//
// When one peer ends, its half closes at once; the other half sends what it
// holds and closes. Open accepted halves are counted per source address; past
// the bound (512 unless the command line says otherwise) a new connection is
// refused.
//
// Timers: 0 closes at once, 1 closes once the write buffer is empty, 2 reports
// a connect that failed at its start.

#include <cstdint>
#include <memory>

#include "foundation/core/QelString.h"
#include "foundation/net/QelSocketTimer.h"
#include "foundation/net/QelTcpSocket.h"

class CCCtrlServer;

inline constexpr int32_t kConnectToHeaderSize = 12;
inline constexpr uint32_t kUnknownConnectError = 305419896;
inline constexpr int32_t kMaxStatusMessage = 512;

// ConnectToHeader in network order.
void ZtPutConnectToHeader(uint8_t out[12], uint32_t srcIp, uint16_t srcPort, uint32_t dstIp,
                          uint16_t dstPort);
void ZtGetConnectToHeader(const uint8_t in[12], uint32_t* srcIp, uint16_t* srcPort, uint32_t* dstIp,
                          uint16_t* dstPort);
// RemoteCcConnectStatus of a failed connect: code, length, message (cut to 512).
std::string ZtConnectFailureStatus(int32_t code, const std::string& message);

// The bound of open accepted halves per source address.
void ZtSetMaxConnectionsPerSource(int32_t limit);
int32_t ZtMaxConnectionsPerSource();
// Open accepted halves from the address (tests).
int32_t ZtConnectionsFrom(uint32_t ip);

class CCCtrlConn : public CQelTcpSocket {
public:
    // The accepted half of a server.
    CCCtrlConn(CQelFdSockets* set, CCCtrlServer* server);
    // The connecting half of an accepted half; throws when the algorithm
    // cannot be applied.
    CCCtrlConn(CQelFdSockets* set, CCCtrlConn* other);
    ~CCCtrlConn() override;

    int32_t Notify_Accepted(uint32_t ip, int32_t port) override;
    int32_t Notify_Connected(uint32_t ip, int32_t port, const char* text) override;
    int32_t Notify_Read() override;
    int32_t Notify_Write() override;
    int32_t Notify_Error() override;
    const char* GetName() override { return m_Name.CStr(); }
    void OnTimer(int32_t number);

    CCCtrlConn* m_pOtherSide = nullptr;
    bool m_bConnected = false;
    CCCtrlServer* m_pServer = nullptr; // under the socket library's lock
    bool m_bAcceptSide = false;
    CQelString m_Name;
    uint32_t m_ConnectIp = 0;
    uint16_t m_ConnectPort = 0;
    uint8_t m_Header[12] = {};
    int32_t m_HeaderLen = 0;
    std::unique_ptr<uint8_t[]> m_WriteBuf;
    int32_t m_WriteLen = 0;
    // Closes at once (the socket's own close timer stays CQelTcpSocket's).
    CQelSockTimerT<CCCtrlConn> m_CloseTimer{this, 0};
    CQelSockTimerT<CCCtrlConn> m_DrainTimer{this, 1};
    CQelSockTimerT<CCCtrlConn> m_FailTimer{this, 2};

private:
    [[noreturn]] void Close(const char* reason);
    bool HeaderWait() const {
        return !m_bAcceptSide && !m_pOtherSide && m_ConnectIp == 0 && m_ConnectPort == 0;
    }
    void SetOtherWrite(const void* data, int32_t length);
    void AttachTimers();
    void AddToServer(CCCtrlServer* server);

    uint32_t m_CountedSource = 0; // the source address counted for this half
    bool m_bCounted = false;
    int32_t m_nFailCode = 0; // a connect that failed at once, reported by timer 2
};
