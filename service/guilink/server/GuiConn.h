#pragma once
// CGuiConn: one GUI's connection to the service. Only 127.0.0.1 is taken;
// the connection runs the handshake (answer within 30 s), then sends the
// configuration (block 1) and the state (block 2), pushes the state every
// second, the log rows and events as they come, and takes new
// configurations (101) and command documents (102). Every protocol fault
// ends the connection with its log line; nothing else changes.
//
// Timers: 0 close (the server's stop), 1 state push (every second),
// 2 log push, 3 events, 4 handshake time-out.
//
// Output: at most one block of each type 0 to 19 waits unsent; no block
// is queued past 10 MiB of unsent output. A GUI that stops reading is
// closed: when a block finds the output full, or when the output has
// waited without a byte written for the stall time.

#include <cstdint>
#include <string>

#include "foundation/core/QelString.h"
#include "foundation/core/QelUnivHash_New.h"
#include "foundation/net/QelSocketTimer.h"
#include "foundation/net/QelTcpSocket.h"
#include "service/guilink/GuiLinkParts.h"
#include "service/guilink/wire/GuiBlockReader.h"
#include "service/guilink/wire/GuiLinkBlocks.h"
#include "service/guilink/wire/GuiHandshake.h"
#include "service/guilink/wire/GuiLinkCipher.h"

class CQelUnivServer;
class CGuiServerRef;

class CGuiConn : public CQelTcpSocket, public IZtGuiCommandLink {
public:
    static constexpr int32_t kAwaitingKey = -3;
    static constexpr int32_t kRunning = -1;
    static constexpr uint32_t kDefaultStateMask = 0xFFFFFF77;
    static constexpr int32_t kLogBudget = 0xA0000;

    // On the server's thread, for the accepted socket's new thread's set.
    CGuiConn(CQelFdSockets* set, CQelUnivServer* server);
    ~CGuiConn() override;

    int32_t Notify_Read() override;
    int32_t Notify_Write() override;
    [[noreturn]] int32_t Notify_Error() override;
    int32_t Notify_Accepted(uint32_t ip, int32_t port) override;
    const char* GetName() override { return m_Name.CStr(); }

    void OnTimer(int32_t number);

    // IZtGuiCommandLink
    bool SendBlock(uint32_t type, const std::string& body) override;
    uint32_t GetStateMask() const override { return m_nStateMask; }
    void SetStateMask(uint32_t mask) override { m_nStateMask = mask; }
    void PushStateNow() override { PushState(); }
    void SetStateBlocksDeflated(bool on) override { m_bDeflateState = on; }

    // The log streams: the document of the next rows, empty when none.
    CQelString SendCommonLog(int32_t budget);
    CQelString SendDnsLog(int32_t budget);
    CQelString SendFtpLog(int32_t budget);
    CQelString SendHttpLog(int32_t budget);
    CQelString SendHttpUpdateLog(int32_t budget);

    // With the global lock held (CGuiServer::NotifyAll).
    void Notify(uint32_t code, int32_t value);
    // Makes the close timer due (CGuiServer::CloseAllConnections).
    void CloseSoon();

private:
    struct SSlot {
        uint64_t m_Position = 0;
        uint8_t m_bFree = 1;
    };

    // Logs why the connection ends and ends it.
    [[noreturn]] void End(const char* why);
    void OnBlockReceived(uint32_t type, std::string& body);
    void OnHandshakeDone();
    void OnNewConfig(const std::string& body);
    bool SlotFree(uint32_t type) const { return type >= 20 || m_Slots[type].m_bFree; }
    // Queues a log document of the type while its slot is free.
    void QueueLog(uint32_t type, const CQelString& text);
    // SendBlock of a body already enciphered for this block (enciphered),
    // or to be enciphered here.
    bool SendBlock(uint32_t type, const std::string& body, bool enciphered);
    void PushState();
    // Registers with the state cache the key and register the next
    // compressed state block will use, while this GUI takes them and may get
    // one; withdraws the registration otherwise.
    void RegisterNextState();
    void EventPass();
    std::string StateDocument(uint32_t sections) const;

    CGuiBlockReader m_Reader{true};
    std::string m_Output;
    size_t m_nOutputStart = 0; // bytes of m_Output already written
    int32_t m_nState = kAwaitingKey;
    CGuiServerRef* m_pRef;
    CGuiHandshake m_Handshake;
    CGuiLinkCipher m_Send{kGuiDirectionToGui}, m_Recv{kGuiDirectionToService};
    uint64_t m_nWritten = 0;
    SSlot m_Slots[20];
    int32_t m_LogPositions[4] = {};
    CQelUnivHash_New<int32_t, uint8_t> m_ChangedHttp{16};
    CQelString m_LastRelayStatus;
    uint32_t m_nStateMask = kDefaultStateMask;
    bool m_bDeflateState = false; // the GUI asked for block 55 in place of block 2
    uint64_t m_nStateTaker;       // this connection's number with the state cache
    bool m_bStateRegistered = false;
    CQelSockTimerT<CGuiConn> m_Timers[5];
    CQelString m_Name;
    uint32_t m_nPending = 0;
    int64_t m_nHandshakeMicros;
    int64_t m_nStallMicros;
    int64_t m_nLastProgress = 0; // socket clock of the last write that took bytes
    std::string (*m_StateDocument)(uint32_t);
    std::string m_ReadBuffer;
    const char* m_pCloseReason = nullptr; // why timer 0 was made due, when not by the server
    int32_t m_nMostWaitingPerUser;
    int32_t m_nMostWaiting;
    uint32_t m_nPeerUser = 0;
    bool m_bCountedWaiting = false; // among the server's connections before the handshake
    // Leaves the count of connections before the handshake (global lock held).
    void Unwait();
};
