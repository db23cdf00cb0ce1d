#pragma once
// CGuiClient: the GUI's end of the link to the service, a TCP socket served
// by the link's own socket thread (GuiLinkThread). It connects, runs the
// handshake with the installation's link secret, takes the configuration
// (block 1) into GuiConfigText and hands every later block to the
// dispatcher of the shared data. Framing, handshake and cipher are the
// link's wire library (CGuiClientLink). Every reason the link ends is
// written to the common log; when the object goes, GuiLinkClient is cleared,
// the main sheet hears "link lost" (237) and GuiLoginEvent is set.
//
// SendBlock queues a block from any thread under GuiDataLock and says
// whether it was queued. The link's cipher and its reader belong to the
// socket thread alone: bytes are read, deciphered and split into blocks,
// and queued blocks are framed and enciphered, without GuiDataLock, which
// guards only the queue of blocks to send and the hand-over of results.

#include <cstdint>
#include <string>

#include "foundation/core/QelEvent.h"
#include "foundation/core/QelString.h"
#include "foundation/net/QelSockThread.h"
#include "foundation/net/QelSocketTimer.h"
#include "foundation/net/QelTcpSocket.h"
#include "service/guilink/wire/GuiClientLink.h"

// Why the last attempt or link ended; GuiLinkErrorText holds it in words.
enum EGuiLinkFailure {
    eGuiLinkFailNone,           // no attempt has failed
    eGuiLinkFailRefused,        // connection refused: nothing listens, the service is not running
    eGuiLinkFailNoAnswer,       // no answer to the connection or to the handshake in time
    eGuiLinkFailAuthentication, // the service refused the link secret
    eGuiLinkFailVersion,        // the handshake's sizes differ: another version of the service
    eGuiLinkFailClosed,         // the service closed the link
    eGuiLinkFailProtocol,       // the service sent what the GUI cannot read
    eGuiLinkFailUnresolved,     // the host name cannot be resolved
    eGuiLinkFailOther,          // any other socket error
};

class CGuiClient : public CQelTcpSocket {
public:
    static constexpr int32_t kDefaultPort = 10010;
    static constexpr int64_t kHandshakeMicros = 30000000;

    // Starts connecting; throws XVRKSockDnsErr for a host that cannot be resolved.
    CGuiClient(CQelFdSockets* set, const CQelString& host, int32_t port, const uint8_t secret[32]);
    ~CGuiClient() override;

    int32_t Notify_Connected(uint32_t ip, int32_t port, const char* text) override;
    int32_t Notify_Read() override;
    int32_t Notify_Write() override;
    [[noreturn]] int32_t Notify_Error() override;
    const char* GetName() override { return m_Name.CStr(); }

    void OnTimer(int32_t number);
    // Under GuiDataLock: puts the block on the send queue and wakes the
    // writer, which frames it on the link's thread; false when it could not
    // be queued (no keys yet, a type the GUI does not send, no memory).
    bool QueueBlock(uint32_t type, std::string body);
    // Any thread, under GuiDataLock: the link ends on its own thread.
    void CloseSoon() { m_Timers[0].SetTimer(1, 2); }

private:
    [[noreturn]] void Close(const char* place);
    // Records why the link ends, the first cause only: a refused secret is
    // followed by the close, which is no news.
    void Fail(EGuiLinkFailure failure, const char* detail = "");
    // A socket error's Winsock number as the cause in words.
    void FailWithSocketError(int32_t code);
    CQelString Endpoint() const;
    void OnBlock(uint32_t type, std::string& body);

    // Frames the queued blocks onto m_Write (the socket thread).
    void FrameQueued();

    CGuiClientLink m_Link; // the socket thread's
    std::string m_Write;   // the socket thread's
    // Blocks to frame and send, in order, and whether the keys are there
    // (the handshake's answer is framed before any of them): under GuiDataLock.
    CGuiClientLink::Blocks m_Queue;
    bool m_bKeyed = false;
    std::string m_ReadBuffer;
    CQelString m_Host;
    int32_t m_nPort;
    CQelString m_Name;
    bool m_bFailed = false;
    CQelSockTimerT<CGuiClient> m_Timers[5];
};

// The link's globals, all under GuiDataLock.
extern CQelSockThread* GuiLinkThread;
extern CGuiClient* GuiLinkClient;
extern CQelString GuiLinkCaption, GuiLinkErrorText, GuiConfigText;
extern EGuiLinkFailure GuiLinkFailure;
extern CQelEvent GuiLoginEvent;

// The failure in words for an endpoint ("127.0.0.1:10010"); detail is the
// system's own text for eGuiLinkFailOther and eGuiLinkFailProtocol.
CQelString GuiLinkFailureText(EGuiLinkFailure failure, const CQelString& endpoint, const char* detail = "");
// Under GuiDataLock: records the failure and its words.
void GuiLinkSetFailure(EGuiLinkFailure failure, const CQelString& endpoint, const char* detail = "");

// The caption of an endpoint: empty for 127.0.0.1 and 10010, else
// "host:port", or the host text itself when it names its port.
CQelString GuiLinkCaptionFor(const CQelString& host, int32_t port);

// One connection attempt: makes the link thread and the client and starts
// the thread. False with the reason when the host cannot be resolved or the
// thread cannot start (nothing is left behind then).
bool GuiLinkStart(const CQelString& host, int32_t port, const uint8_t secret[32], CQelString* error);
// Ends the link on its own thread and deletes the thread (waiting up to 10 s;
// a thread that has not ended by then is left, not deleted).
void GuiLinkStop();
// Whether the link thread still runs: false once the link has ended.
bool GuiLinkRunning();

// Queues one block on the live link: true when it was queued, false when
// there is no link or it could not take the block.
bool SendBlock(uint32_t type, const CQelString& body);
