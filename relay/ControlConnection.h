#pragma once
// CControlConnection: one control link from a firewall service. Blocks of an
// 8-byte header (block number, body size, network order) and a body:
//   0  the service's opening; answered with the algorithm list (g_ListText)
//   1  a port request (the list document with PortRange and cIp); answered
//      with the same document, each served FlowPacing element carrying the
//      AcceptServerPort and ConnectServerPort of its pair of algorithm
//      servers (CCCtrlServer.h)
//   7  keep-alive, echoed at once
// Every other block number is parsed and ignored. Each answer is queued
// before the next received block is handled.
//
// The link is bounded (RelayLimits.h): a block of a body of 131,064 bytes or
// more, a block that is not whole within 30 s, answers that the peer does not
// read for 30 s or that overflow the send buffer close it with a message; a
// port request gets servers for at most 64 algorithms.
//
// Timers: 0 closes the link now ("OnTimer(0)"); 1 watches for a stalled
// block or a peer that does not read.

#include <cstdint>
#include <memory>

#include "foundation/core/QelString.h"
#include "foundation/core/QelUnivHash_New.h"
#include "foundation/core/QelXmlDocument.h"
#include "foundation/net/QelSocketTimer.h"
#include "foundation/net/QelTcpSocket.h"
#include "relay/RelayLimits.h"

class CControlServer;
class CCCtrlServer;

class CControlConnection : public CQelTcpSocket {
public:
    enum : uint32_t { eBlockList = 0, eBlockPorts = 1, eBlockKeepAlive = 7 };
    static constexpr int64_t kStallCheckMicros = 1000000;

    CControlConnection(CQelFdSockets* set, CControlServer* server);
    ~CControlConnection() override;

    int32_t Notify_Accepted(uint32_t ip, int32_t port) override;
    int32_t Notify_Read() override;
    int32_t Notify_Write() override;
    int32_t Notify_Error() override;
    const char* GetName() override { return m_Name.CStr(); }
    void OnTimer(int32_t number);

    void OnBlock(uint32_t number, const CQelString& body);
    bool SendBlock(uint32_t number, const CQelString& body);
    // Under the socket library's lock.
    void RecheckServer(CCCtrlServer* server);
    // Called by a server's destructor under the socket library's lock.
    void RemoveServer(CCCtrlServer* server);

    // Every port of this connection's servers: 1 accept side, 2 connect side.
    CQelUnivHash_New<int, int> m_Ports{16};
    CQelUnivHash_New_KeyIsClass<CQelString, CCCtrlServer*> m_AcceptServers{16};
    CQelUnivHash_New_KeyIsClass<CQelString, CCCtrlServer*> m_ConnectServers{16};
    CQelXmlDocument m_Command;
    CControlServer* m_pServer;
    std::unique_ptr<uint8_t[]> m_RecvBuf;
    int32_t m_RecvLen = 0;
    std::unique_ptr<uint8_t[]> m_SendBuf;
    int32_t m_SendLen = 0;
    CQelString m_Name{"CControlConnection"};
    CQelSockTimerT<CControlConnection> m_Timer{this, 0};
    CQelSockTimerT<CControlConnection> m_StallTimer{this, 1};

private:
    [[noreturn]] void Close(const CQelString& reason);
    void ServePortRequest(CQelXmlDocument& doc);
    // Makes the pair of one algorithm; false leaves the element without ports.
    bool MakePair(CQelXmlNode& element, const CQelString& name, int32_t* start, int32_t high, uint32_t ip,
                  uint16_t port);
    int32_t FreePort(int32_t from, int32_t high);

    int64_t m_nBlockSince = 0; // when the held part of a block began; 0 none
    int64_t m_nSendSince = 0;  // when queued bytes last left or first waited; 0 none
};

// The port range of a command's PortRange: "%d-%d"; with check, a range
// outside 1-65535 or reversed gives 2000-4999, as does an unreadable one.
void ZtReadPortRange(const CQelString& text, bool check, int32_t* low, int32_t* high);
// The target of a command's cIp: "a.b.c.d[:port]", port 10007 when absent;
// address 0 when unreadable (also for a port outside 1-65535).
void ZtReadTarget(const CQelString& text, uint32_t* ip, uint16_t* port);
