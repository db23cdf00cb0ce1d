#pragma once
// CCControlConnection: the control link to one congestion-control relay
// server, a TCP connection from the service to the relay's control port on a
// socket thread of its own. Both sides exchange numbered blocks (an 8-byte
// header: block number and body size, network order; then the body, an XML
// document but for block 7): the service opens with an empty block 0, the
// relay answers with its list of algorithms; the service sends the list back
// as block 1 with the port range to use and the address to connect back to
// ("cIp"); the relay's answer to block 1, with the ports it opened, makes the
// link ready. A ready link sends block 7 every 10 s and expects its echo
// within 20 s.
//
// The links live in one list read and changed under the global lock; the
// packet engine finds a ready link by name there, and the relayed-connection
// server on the service's accept port takes connections only from the
// addresses of ready links.
//
// Timers: 0 close now, 1 opening limit (30 s), 2 keep-alive (10 s), 3 echo limit (20 s).

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/core/QelDList.h"
#include "foundation/core/QelString.h"
#include "foundation/core/QelXmlDocument.h"
#include "foundation/net/QelSocketTimer.h"
#include "foundation/net/QelTcpSocket.h"

class CQelSockThread;

// One algorithm of a relay, from its answer to block 1.
struct CCAlgorithm {
    CQelString m_Name;
    CQelString m_Description;
    CQelString m_LongDescription;
    int32_t m_AcceptPort = -1; // -1 when absent or not a number
    int32_t m_ConnectPort = -1;
    bool m_bEnabled = true; // "bEnabled" other than "false"
};

// The link's time limits in microseconds; tests shorten them.
struct CCControlTimes {
    int64_t m_Opening = 30000000;
    int64_t m_KeepAlive = 10000000;
    int64_t m_Echo = 20000000;
};
CCControlTimes& CCControlTiming();

class CCControlConnection : public CQelTcpSocket {
public:
    // The bound of each buffer, so of a block (head and body). The buffers
    // grow as blocks need, from kBufferStart, and are let go once drained
    // when grown past it: an idle link holds no buffer of that size.
    static constexpr int32_t kBufferSize = 131072;
    static constexpr int32_t kBufferStart = 4096;
    enum : uint32_t { eBlockOpening = 0, eBlockPorts = 1, eBlockKeepAlive = 7 };

    // Registers with mode 7 on the thread's set and starts the connect to ip:port.
    CCControlConnection(CQelSockThread* thread, uint32_t ip, int32_t port, uint32_t ip2, uint32_t hostOnlyIp,
                        uint32_t hostOnlyIp2, const CQelString& portRange, const CQelString& callBack,
                        const CQelString& name);
    ~CCControlConnection() override;

    int32_t Notify_Read() override;
    int32_t Notify_Write() override;
    int32_t Notify_Error() override;
    int32_t Notify_Connected(uint32_t ip, int32_t port, const char* text) override;
    const char* GetName() override { return m_Name.CStr(); }
    void OnTimer(int32_t number);

    // Appends one block to the send buffer and switches writing on; a block
    // that does not fit ends the link (throwing) or answers false.
    bool SendBlock(uint32_t number, const CQelString& body, bool throwing);
    void OnBlock(uint32_t number, const CQelString& body);
    // One of the relay's addresses (global lock held).
    bool IsAddressOf(uint32_t ip) const;
    // The algorithms of the relay's last answer to block 1 (global lock held).
    std::vector<CCAlgorithm> GetAlgorithms() const;
    // The bytes its two buffers held after the link's last read or write
    // (readable from any thread). It is noted where a buffer grows or is let
    // go, not at every read or write, since only those change it.
    size_t BufferBytes() const { return m_nBufferBytes.load(std::memory_order_relaxed); }
    // Fires timer 0: the link ends on its own thread.
    void CloseSoon() { m_Timers[0].SetTimer(1, 2); }

    uint8_t m_bReady = 0;
    uint8_t m_bProxy = 0;
    uint8_t m_bConnected = 0;
    CQelString m_ServerName;
    CQelXmlDocument m_Algorithms{CQelString("NoName")};
    std::vector<uint8_t> m_RBuf; // its size is the room to read into; m_RLen bytes are in
    std::vector<uint8_t> m_WBuf; // the bytes still to send
    int32_t m_RLen = 0;
    uint32_t m_Ip;
    uint16_t m_Port;
    uint32_t m_Ip2, m_HostOnlyIp, m_HostOnlyIp2;
    CQelString m_PortRange, m_CallBack;
    CQelString m_Name{"CCControlConnection"};
    CQelSockTimerT<CCControlConnection> m_Timers[4];

private:
    [[noreturn]] void End(const char* place) { RaiseError(place); }
    void NoteBuffers() {
        m_nBufferBytes.store(m_RBuf.capacity() + m_WBuf.capacity(), std::memory_order_relaxed);
    }
    std::atomic<size_t> m_nBufferBytes{0};
    [[noreturn]] void BadDocument(uint32_t number, int32_t size, int32_t line, int32_t column,
                                  const CQelString& message);
};

// One entry of the list of links.
struct CCControlConnectionEntry : public CQelDLink {
    explicit CCControlConnectionEntry(CCControlConnection* link) : m_pLink(link) {}
    CCControlConnection* m_pLink;
};

// The list of links; read and changed under the global lock.
CQelDList<CCControlConnectionEntry>& CCControlConnections();
// Under the global lock: the ready link of that name, or null.
CCControlConnection* FindReadyCCLink(const CQelString& name);
// Under the global lock: whether the address is one of a ready link's.
bool IsReadyRelayAddress(uint32_t ip);
