#pragma once
// CGuiServer: the service's end of the GUI link, listening on TCP port
// 10010 of 127.0.0.1; every accepted connection is a CGuiConn on a socket
// thread of its own. The live connections are listed in a CGuiServerRef,
// which each connection also holds a counted reference to, so the list
// outlives the server until the last connection is gone; connections never
// point to the server itself. NotifyAll tells every connection what
// changed (log rows, adapters, routes, dialogs, relay status).

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/core/QelString.h"
#include "foundation/net/QelSocketTimer.h"
#include "foundation/net/QelUnivServer.h"
#include "service/guilink/server/GuiConn.h"
#include "service/guilink/wire/GuiLinkSecret.h"

// The list of a server's live connections, changed and walked only under
// the global lock.
class CGuiServerRef : public CQelReference {
public:
    std::vector<CGuiConn*> m_Connections;
    // The connections that have not finished their handshake, in all and
    // by the peer's user id.
    int32_t m_nWaiting = 0;
    std::map<uint32_t, int32_t> m_WaitingByUser;
};

// What tests change of a server; the service runs with the defaults.
struct SGuiServerOptions {
    int64_t m_HandshakeMicros = 30000000; // from acceptance to a checked answer
    // A connection whose output has waited this long without a byte written
    // is closed: its GUI has stopped reading.
    int64_t m_StallMicros = 60000000;
    // Builds the state document of blocks 2 and 51.
    std::string (*m_StateDocument)(uint32_t sections) = nullptr;
    // Connections that have not finished their handshake: at most this many
    // of one local user and in all; each holds a thread until its handshake
    // time ends, so that a local user cannot take the gateway's memory.
    int32_t m_MostWaitingPerUser = 4;
    int32_t m_MostWaiting = 16;
};

class CGuiServer : public CQelServer<CGuiConn> {
public:
    static constexpr int32_t kPort = 10010;

    // Listens on the port of 127.0.0.1 (throws when it cannot) and stores
    // itself in the global slot. The secret is the installation's link secret.
    CGuiServer(CQelFdSockets* set, CGuiServer** slot, int32_t port, const CGuiLinkSecret& secret,
               const SGuiServerOptions& options = SGuiServerOptions());
    ~CGuiServer() override;

    void OnTimer(int32_t number);
    // Makes every connection's close timer due; each ends on its own thread.
    void CloseAllConnections();
    // With the global lock held: ends the server on its socket thread soon.
    void EndSoon() { m_Timer.SetTimer(1, 2); }
    // With the global lock held, from any thread: the code (4 to 8 log rows,
    // value the HTTP row of code 8; 0x100, 0x200, 0x2000, 0x4000000 events)
    // reaches every connection of the server in the global slot.
    static void NotifyAll(uint32_t code, int32_t value);
    // The live connections of every server (changed under the global lock,
    // read without it).
    static std::atomic<int32_t> s_nConnections;

    int32_t GetPort() const { return m_nPort; }

    CQelSockTimerT<CGuiServer> m_Timer{this, 0, 0};
    CGuiServer** m_ppSlot;
    CGuiServerRef* m_pRef;
    uint8_t m_Secret[32];
    SGuiServerOptions m_Options;

private:
    int32_t m_nPort;
};

// The service's one GUI link server; null when there is none.
extern CGuiServer* g_pGuiServer;
