#pragma once
// CZTHttpAuth: the client's session with one gateway, a TCP connection to
// the gateway's web server on the session's socket thread. In one
// connection it fetches the secure portal's login page (the gateway's RSA
// public key and a fresh salt), checks the key against the connection's
// stored one, posts the login block (salt, a new 32-byte session key,
// login and password) enciphered with that key, then keeps the logon alive
// with a sealed keep-alive record every 120 s and logs out with a last
// request when the user disconnects. In mode 1 it only fetches the public
// key and hands it to the dialog ("&Update keys"). Every answer must come
// within 30 s, else the session ends with "TimeOut".
//
// States: 0 the login page was asked for; 1 the login block was sent; 2
// logged on, keep-alives run; -1 the logout was sent.
//
// The dialog makes one object per connect and never deletes it: the object
// ends itself by raising the library's socket error, which the socket
// thread turns into its deletion. The destructor posts code 5 when the
// quiet flag is set, else 4, and clears the dialog's pointer.

#include <atomic>
#include <cstdint>
#include <string>

#include "foundation/core/QelXmlNode.h"
#include "foundation/crypto/LongInt2.h"
#include "foundation/net/QelSocketTimer.h"
#include "foundation/net/QelTcpSocket.h"

class CQelSockThread;

constexpr int64_t kZTKeepAliveMicros = 120000000;
constexpr int64_t kZTLogoutMicros = 5000000;
constexpr int64_t kZTAnswerMicros = 30000000;
constexpr int32_t kZTReplyMost = 204800;
constexpr int32_t kZTMessagePort = 10007;

class CZTHttpAuth : public CQelTcpSocket {
public:
    enum EMode { eLogon = 0, eLoadKey = 1 };
    enum ETimer { eLogoutTimer = 0, eKeepAliveTimer = 1, eAnswerTimer = 2 };

    // Reads the connection element, makes the default route through its
    // Gateway when that is a dotted IPv4 address, and starts connecting.
    // Runs on the user-interface thread before the socket thread starts.
    // Throws when a stored key is not hexadecimal or the server text cannot
    // be resolved.
    CZTHttpAuth(CQelSockThread* thread, const CQelXmlElement& connection, int32_t mode);
    ~CZTHttpAuth() override;

    int32_t Notify_Read() override;
    int32_t Notify_Write() override;
    int32_t Notify_Error() override;
    int32_t Notify_Connected(uint32_t ip, int32_t port, const char* text) override;
    const char* GetName() override { return m_Description.c_str(); }

    void OnTimer(int32_t number);
    // A datagram of the message receiver, with the client lock held.
    void OnServerMessage(const uint8_t* data, int32_t length);

    // Under the client lock.
    bool IsLoggedOn() const { return m_State > 1; }
    void SetQuiet() { m_bQuiet = true; }
    // Makes the logout due at once (the dialog's Disconnect), under the client lock.
    void LogoutNow();

    // The port the message receiver binds (tests use their own; 0 lets the
    // system choose).
    static void SetMessagePort(int32_t port);
    static int32_t MessagePort();

    // The session's secrets and state, for the tests' own datagrams.
    uint32_t Counter() const { return m_Counter; }
    const uint8_t* SessionKey() const { return m_SessionKey; }
    int32_t State() const { return m_State; }
    // Replies taken so far, and how long until the next keep-alive (-1: none due).
    int32_t Replies() const { return m_nReplies.load(); }
    int64_t KeepAliveDueIn() const;

private:
    void SendRequest();
    // Handles every complete reply in the receive buffer.
    void ParseReply();
    void HandleReply(const std::string& head, const std::string& body);
    void HandleLoginPage(const std::string& body);
    [[noreturn]] void End(const std::string& text);
    void AdvanceCounter();
    void MakeRoute(const std::string& gateway);

    int32_t m_Mode;
    std::atomic<int32_t> m_State{0}; // read by the dialog under the client lock
    std::string m_Name, m_Server, m_Description, m_StartPage;
    std::string m_Login, m_Password;
    LongInt2 m_N{1}, m_E{1};
    std::atomic<uint32_t> m_Counter{0};
    // The salt of the last message taken (0: none yet): the gateway gives its
    // messages salts of their own, from a counter apart from the keep-alives'.
    uint32_t m_LastMessageSalt = 0;
    uint8_t m_SessionKey[32] = {};
    std::string m_Send, m_Receive, m_Body;
    std::string m_ConnectedText;
    bool m_bQuiet = false;
    std::atomic<int32_t> m_nReplies{0};
    CQelSockTimerT<CZTHttpAuth> m_Timers[3] = {
        {this, eLogoutTimer}, {this, eKeepAliveTimer}, {this, eAnswerTimer}};
};
