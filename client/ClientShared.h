#pragma once
// What the client's dialog shares with the socket thread of its session,
// all guarded by the client lock: the status text, the dialog (null while
// none exists) with its pointers to the session and the message receiver,
// the key-exchange element that a key load fills, and the last message
// from the gateway. The socket thread never touches a window: it reaches
// the dialog only by posting a code (PostAuthMessage), which the dialog
// handles on the user-interface thread.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "foundation/core/QelXmlNode.h"

class CZTHttpAuth;
class CZTMsgUdpServ;

// Codes posted to the dialog (window message 2024 on the system the client
// came from).
enum EZTAuthCode : int32_t {
    eAuthKeyLoaded = 1,   // the public key is in the key-exchange element
    eAuthKeyMismatch = 2, // the gateway's key differs from the stored one
    eAuthBadLogin = 3,    // logon refused: the login dialog opens
    eAuthClosed = 4,      // the session ended: "Connection closed"
    eAuthQuietEnd = 5,    // the session ended quietly
    eAuthStateChanged = 6,
    eAuthMessage = 7, // a message from the gateway is stored
    // logged on: the dialog opens the connection's start page on its own thread
    eAuthOpenStartPage = 8,
};

// The dialog as the session sees it. Every field is read and written under
// g_ClientLock.
class IZTClientDialog {
public:
    virtual ~IZTClientDialog() = default;
    // Posts the code to the dialog; any thread, never blocks.
    virtual void PostAuthMessage(int32_t code) = 0;

    CZTHttpAuth* m_pSession = nullptr;
    CZTMsgUdpServ* m_pReceiver = nullptr;
    CQelXmlElement m_KeyExchange; // a detached `Connection` element
    std::string m_ServerMessage;
};

extern std::recursive_mutex g_ClientLock;
// The dialog, or null while none exists.
extern IZTClientDialog* g_pClientDlg;
// Counted up by every keep-alive; 0 at program start.
extern std::atomic<uint32_t> g_KeepAliveSequence;

void SetStatusText(const std::string& text);
std::string StatusText();

// Posts the code while a dialog exists.
void PostAuthMessage(int32_t code);
