#pragma once
// The TCP links that carry VPN records: CPrimaryVpn (the primary server's
// end of a member's connection), CSecondaryVpn (a secondary server's end of
// a member's direct connection) and CVpnClient (a member's connection to its
// server). They share CVpnLink: the input cut into records, the output
// buffer with its capped overflow of control records, data records diverted
// to UDP where the receiver allows it, broadcasts blocked for members that
// want none, the drain with the VPN lock let go around the socket send, and
// the close, output, handshake, keep-alive and idle timers.
//
// Sends come from any thread, under the VPN lock (Send takes it itself);
// they wake the link's socket thread, which alone runs the callbacks. What
// the rest of the VPN keeps for a link (flags, the UDP server, keys, the
// user registry) it offers through the side interfaces below, so a link
// works the same under the VPN manager and in a test.

#include <array>
#include <atomic>
#include <cstring>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/core/QelString.h"
#include "foundation/net/QelSocketTimer.h"
#include "foundation/net/QelTcpSocket.h"
#include "service/vpn/VpnLoginGuard.h"
#include "service/vpn/VpnUdpServer.h"
#include "service/vpn/core/VpnLinkOutput.h"
#include "service/vpn/core/VpnLogin.h"
#include "service/vpn/core/VpnRecord.h"
#include "service/vpn/core/VpnRsaKeys.h"

class CQelWin32Lock;

// Holds the VPN lock (recursive) for a scope; a null lock holds nothing.
class CVpnHold {
public:
    explicit CVpnHold(CQelWin32Lock* lock);
    ~CVpnHold();
    CVpnHold(const CVpnHold&) = delete;
    CVpnHold& operator=(const CVpnHold&) = delete;
    // Lets the lock go early (for the socket calls) and takes it again.
    void Release();
    void Take();
    // Copies n bytes, with the lock let go around the copy when let is set.
    void CopyOutside(bool let, void* to, const void* from, size_t n);

private:
    CQelWin32Lock* m_pLock;
    bool m_bHeld = false;
};

using VpnKey = std::array<uint8_t, 32>;

// What direct and relayed logins on the primary server share: the RSA step
// with the key set whose public key went out (its reference is released),
// in one of the shared turns at low priority: -1 when the block was
// deciphered, else the eVpnLoginError code to answer (no complete key set;
// no turn within 20 s, or RSA failed, logged); and the lines of the common
// log and the VPN log for a user refused the VPN and for a user logged in.
int32_t VpnDecipherLoginInTurn(CVpnRsaKeys* keys, const uint8_t* payload, size_t size, CVpnLoginBlock& block,
                               CVpnLoginBlock::EParse* parse);
void VpnLogLoginNotPermitted(const std::string& login);
void VpnLogUserLoggedIn(const std::string& login);

class CVpnLink : public CQelTcpSocket {
public:
    enum ETimer {
        eCloseTimer = 0,      // made due by the VPN's stop: close
        eHandshakeTimer = 1,  // client: no public key within 60 s
        eLoginDelayTimer = 3, // server links: the held-back answer to a failed login
        eOutputTimer = 10,    // due at once after queueing: ask for write notifications
        eKeepAliveTimer = 11,
        eIdleTimer = 12, // 300 s without a keep-alive from the other end
        kTimers = 13,
    };
    static constexpr int64_t kSecond = 1000000;
    static constexpr int64_t kHandshakeMicros = 60 * kSecond;
    static constexpr int64_t kKeepAliveMicros = 120 * kSecond;
    static constexpr int64_t kIdleMicros = 300 * kSecond;

    // className names the link in its log lines ("CPrimaryVpn"); greeting,
    // when given, is the first thing in the output.
    CVpnLink(CQelFdSockets* set, CQelWin32Lock* lock, const char* className, std::string_view greeting = {});
    ~CVpnLink() override;

    // Queues one or more whole records back to back; from any thread. True
    // when queued; false when dropped, blocked or sent by UDP instead.
    bool Send(const uint8_t* begin, const uint8_t* end, bool force);

    int32_t Notify_Read() override;
    int32_t Notify_Write() override;
    [[noreturn]] int32_t Notify_Error() override;
    const char* GetName() override { return m_NameText.c_str(); }

    virtual void OnTimer(int32_t number);

    // From any thread: the link closes itself on its socket thread.
    void CloseSoon(const char* why = nullptr);
    // The link closes itself once all its output is sent.
    void CloseAfterFlush();
    // Under the VPN lock: where Send (not forced) would send the data record
    // for the receiver as a datagram, for a sender that sends it without the
    // lock; false when Send would queue it on the stream instead, or refuse it.
    bool DatagramTarget(int32_t receiver, sVpnDatagramTarget* target);

    // Under the VPN lock.
    uint32_t GetPeerAddress() const { return m_nPeerAddress; }
    size_t OutputWaiting() const { return m_Output.Waiting(); }
    size_t OverflowSize() const { return m_Output.OverflowSize(); }
    CQelWin32Lock* VpnLock() const { return m_pLock; }
    // Why the link closed itself ("OnTimer(12)", "fFlushEndExit", ...), null
    // while it lives or when the peer closed; for the owner's notice of its end.
    const char* ClosedBy() const { return m_pClosedBy; }
    // The next value of the link's send counter.
    uint32_t NextSalt();
    // Periods in microseconds in place of 60, 120 and 300 s (tests).
    void SetTimerPeriods(int64_t handshake, int64_t keepAlive, int64_t idle);
    // A failed login's answer, held back by the rule of VpnLoginGuard.h:
    // counts the failure on the link, logs it, and queues the answer after
    // the delay; the link ends once it is out when the rule says so.
    // addressFailures: the address's recent failures, this one included;
    // unit: the wait per failure. From any thread, without the VPN lock.
    void HoldFailedLoginAnswer(const uint8_t* answer, size_t size, int32_t addressFailures, int64_t unit);
    // Under the VPN lock: an answer to a failed login still waits.
    bool AnswerHeld() const { return !m_HeldAnswer.empty(); }
    // The UDP port that diverted data records go to at the peer's address:
    // 10004 from a server, 10005 from a client.
    void SetPeerUdpPort(int32_t port) { m_nPeerUdpPort = port; }

    CQelSockTimerT<CVpnLink> m_Timers[kTimers];

protected:
    // One whole record from the stream, on the socket thread, no lock held.
    // The record may be deciphered in place.
    virtual void OnRecord(VpnRecord record) = 0;
    // Bytes the client's greeting reader takes before records: how many of
    // the bytes it used (the rest are records); the default takes none.
    virtual size_t TakeBeforeRecords(const uint8_t* /*data*/, size_t /*size*/) { return 0; }
    // Under the VPN lock, after a send moved n bytes.
    virtual void OnSentBytes(size_t /*n*/) {}
    // Under the VPN lock, for a data or broadcast record: the receiver's
    // flags (bit 0 TCP only, bit 1 no broadcasts), and the UDP server of the
    // link's side (null: none).
    virtual uint32_t ReceiverFlags(int32_t receiverId) = 0;
    virtual CVpnUdpServer* SideUdpServer() = 0;
    // The peer closed, or the socket failed (text): before the link closes.
    virtual void OnPeerClosed() {}
    virtual void OnSocketError(const char* /*text*/) {}

    // An accepted connection: the peer's address and the link's name are
    // set, and a link the side does not admit (Admit, under the VPN lock)
    // is closed with its log line.
    void TakeAccepted(uint32_t ip, int32_t port, const char* role);
    virtual bool Admit(uint32_t /*address*/) { return true; }
    // Ends the link now: its socket thread deletes it.
    [[noreturn]] void Close(const char* why);
    bool StopRequested() const;
    // Appends what the socket gave to the record input and runs the records.
    void ProcessInput(const uint8_t* data, size_t size);

    CQelWin32Lock* m_pLock;
    const char* m_pClassName;
    std::string m_NameText;
    uint32_t m_nPeerAddress = 0;
    int32_t m_nPeerPort = 0;
    int32_t m_nPeerUdpPort = kVpnClientUdpPort;
    int64_t m_nHandshakeMicros = kHandshakeMicros;
    int64_t m_nKeepAliveMicros = kKeepAliveMicros;
    int64_t m_nIdleMicros = kIdleMicros;
    uint32_t m_nSendSalt;

private:
    int32_t m_nLoginFailures = 0;
    std::vector<uint8_t> m_HeldAnswer; // a failed login's answer, sent by timer 3
    bool m_bCloseAfterHeld = false;
    CVpnLinkOutput m_Output;
    CVpnStreamReader m_Input;
    std::string m_Scratch; // one receive's bytes
    bool m_bCloseAfterFlush = false;
    const char* m_pClosedBy = nullptr;
    std::atomic<const char*> m_pCloseReason{nullptr};
};

class CPrimaryVpn;

// A link of the primary server as the primary processing sees it (VpnPrimaryProcessing.h). Every call runs
// under the VPN lock.
class IVpnPrimaryLink {
public:
    virtual ~IVpnPrimaryLink() = default;
    virtual bool LinkLoggedIn() const = 0;
    // The user logged in over the link, -1 before.
    virtual int32_t LinkUserId() const = 0;
    // The link's session key of a user, table A (tableB false) or B; null
    // when the table has none.
    virtual const VpnKey* LinkKey(int32_t id, bool tableB) const = 0;
    // The next value of the link's send counter (never 0).
    virtual uint32_t LinkNextSalt() = 0;
    // Queues whole records on the link.
    virtual bool LinkSend(const uint8_t* begin, const uint8_t* end, bool force) = 0;
};

// What the primary server offers its links. Called under the VPN lock
// unless said otherwise.
class IVpnPrimarySide {
public:
    virtual ~IVpnPrimarySide() = default;
    // Flags a member sent at its login (m_ClientFlags).
    virtual uint32_t ReceiverFlags(int32_t receiverId) = 0;
    virtual CVpnUdpServer* UdpServer() = 0;
    // The key set in force with a reference taken (null: none).
    virtual CVpnRsaKeys* TakeKeySet() = 0;
    virtual void GetKeyNumbers(uint8_t* keyNo, uint8_t* maxKeyNo, uint8_t* currentKeyNo) = 0;
    // Without the VPN lock: the configuration's check of a login: -1 the
    // user may not use the VPN, 0 unknown or a wrong password, else the
    // user's VPN address (id set).
    virtual int64_t CheckLogin(const std::string& login, const std::string& password, int32_t* id) = 0;
    // Registers a checked user on the link (ending any other session of the
    // id); false when that fails.
    virtual bool LogIn(CPrimaryVpn* link, int32_t id, uint32_t address, uint32_t flags,
                       const std::string& ranges) = 0;
    // Without the VPN lock: every record the link does not answer itself.
    virtual void OnRecord(CPrimaryVpn* /*link*/, VpnRecord /*record*/) {}
    // The link is going (from its destructor).
    virtual void OnLinkGone(CPrimaryVpn* /*link*/) {}
    // An accepted link before its login: false refuses it (too many links
    // of that address, or in all, wait for a login).
    virtual bool AdmitLink(CPrimaryVpn* /*link*/, uint32_t /*address*/) { return true; }
    // A failed login from the address: how many the address has had lately,
    // this one included.
    virtual int32_t CountLoginFailure(uint32_t /*address*/) { return 1; }
    // The challenge of a public key answer (under the VPN lock).
    virtual uint32_t IssueChallenge() { return VpnRandomSalt(); }
    // What a login notice to target says of the user id: the pair keys of
    // the two generations (zeros: none), the name and the LAN ranges (8-byte
    // entries, host order).
    // The key round: for user x of a link, the next pair key with every
    // other logged-in user that has one.
    virtual void NextPairKeys(int32_t /*x*/, std::vector<std::pair<int32_t, std::array<uint8_t, 32>>>& out) {
        out.clear();
    }
    // A link sent its part of the key round: the server checks the round soon.
    virtual void TxKeysDone() {}
    virtual void DescribeUser(int32_t /*target*/, int32_t id, uint8_t pairKey[32], uint8_t nextPairKey[32],
                              std::string& name, std::string& ranges) {
        std::memset(pairKey, 0, 32);
        std::memset(nextPairKey, 0, 32);
        name = "Unknown user Id=" + std::to_string(id);
        ranges.clear();
    }
};

// The primary server's end of one member's connection. It answers the
// public-key request and the login itself; every other record goes to the
// side.
class CPrimaryVpn : public CVpnLink, public IVpnPrimaryLink {
public:
    enum EPrimaryTimer {
        ePreLoginTimer = 1,      // a link that has not logged in within 60 s closes
        eNoticeTimer = 2,        // due at once after a notice is queued
        eUpdateKeysTimer = 4,    // due at once when a key round starts: send the new keys
        eTxKeysTimer = 5,        // the link's part of the key round is sent
        eRelayedAnswerTimer = 6, // held-back answers to failed relayed logins are due
    };
    // Answers to failed relayed logins held back at once on one link.
    static constexpr size_t kMostHeldRelayedAnswers = 64;
    static constexpr int64_t kTxKeysWaitMicros = 60 * kSecond;
    static constexpr int64_t kTxKeysDoneMicros = 120 * kSecond;
    static constexpr int64_t kPreLoginMicros = 60 * kSecond;
    static constexpr int64_t kLoginDelayMicros = 1 * kSecond;
    static constexpr int32_t kLoginFailuresPerLink = kVpnLoginFailuresPerLink;
    static constexpr int32_t kLoginFailuresPerAddress = kVpnLoginFailuresPerAddress;

    CPrimaryVpn(CQelFdSockets* set, CQelWin32Lock* lock, IVpnPrimarySide* side);
    ~CPrimaryVpn() override;

    int32_t Notify_Accepted(uint32_t ip, int32_t port) override;
    void OnTimer(int32_t number) override;
    // Periods in microseconds in place of 60 s before the login and of 1 s
    // per failed login (tests).
    void SetLoginPeriods(int64_t preLogin, int64_t failureDelay) {
        m_nPreLoginMicros = preLogin;
        m_nLoginDelayMicros = failureDelay;
    }

    // Queues a 9-byte login or logout notice: for every id of the link
    // (target -1) or for target only; the link sends it on its own thread.
    // From any thread; takes the VPN lock.
    void QueueLoginNotice(int32_t id, uint32_t ip, bool loggedIn, int32_t target);
    // Sends everything queued as eVpnLoggedInUsers records (timer 2).
    void SendLoginNotify();
    // The key round (timers 4 and 5): the new keys to every user of the
    // link, the end of the link's part, the switch of generations.
    void SendUpdateKeys();
    void OnTxKeysDone();
    // Under the VPN lock: eVpnChangeKeys (first, second) to every user.
    void SendSetCurKeyNo(uint8_t first, uint8_t second);
    // Under the VPN lock: bytes of the key round still to go out.
    int32_t UnsentUpdate() const { return m_nUnsentUpdate; }
    void SetKeyRoundPeriods(int64_t wait, int64_t done) {
        m_nTxKeysWaitMicros = wait;
        m_nTxKeysDoneMicros = done;
    }

    // A user who logged in through secondary servers left: one
    // eVpnUserGone for each server on the user's way (ids, from this link
    // inwards), each sealed with that server's key of the generation in
    // force and carrying the record of the next server after the departed
    // id, in one forced send; the list stops at the first id without a key.
    // From any thread, without the VPN lock.
    void SendUserGone(const std::vector<int32_t>& ids, int32_t departedId);

    // Under the VPN lock: the challenge of the public key the link sent last
    // (0 when none went out), and that key set with a reference taken (null:
    // none); relayed logins are deciphered with it.
    uint32_t LoginChallenge() const { return m_bChallengeSent ? m_nChallenge : 0; }
    CVpnRsaKeys* TakeLoginKeys();
    int64_t LoginDelayMicros() const { return m_nLoginDelayMicros; }
    // The answer to a failed relayed login goes out after delay, behind the
    // answers held before it, so that a secondary server's members guess
    // no faster than the link's own member could; false (dropped) when too
    // many wait. From any thread, without the VPN lock.
    bool HoldRelayedAnswer(std::vector<uint8_t> answer, int64_t delay);

    // Under the VPN lock.
    bool IsLoggedIn() const { return m_bLoggedIn; }
    int32_t GetUserId() const { return m_nUserId; }
    // The member's key with the server, table A (generation in force) and B.
    std::map<int32_t, VpnKey> m_KeysA, m_KeysB;
    // Every user id logged in over the link -> its VPN address.
    std::map<int32_t, uint32_t> m_Ids;
    // Notices for every id of the link, and for one id only.
    std::string m_GeneralNotices;
    std::map<int32_t, std::string> m_NoticesById;

    // The link as the primary processing sees it (under the VPN lock).
    bool LinkLoggedIn() const override { return m_bLoggedIn; }
    int32_t LinkUserId() const override { return m_nUserId; }
    const VpnKey* LinkKey(int32_t id, bool tableB) const override;
    uint32_t LinkNextSalt() override { return NextSalt(); }
    bool LinkSend(const uint8_t* begin, const uint8_t* end, bool force) override {
        return Send(begin, end, force);
    }

protected:
    void OnRecord(VpnRecord record) override;
    uint32_t ReceiverFlags(int32_t receiverId) override {
        return m_pSide ? m_pSide->ReceiverFlags(receiverId) : 0;
    }
    CVpnUdpServer* SideUdpServer() override { return m_pSide ? m_pSide->UdpServer() : nullptr; }
    void OnSentBytes(size_t n) override;
    bool Admit(uint32_t address) override { return !m_pSide || m_pSide->AdmitLink(this, address); }

private:
    // Under the VPN lock: the round waits until what is queued now has left.
    void MarkRoundBytes();
    void AnswerPublicKey(VpnRecord request);
    void AnswerLogin(VpnRecord request);
    void SendLoginError(int32_t receiver, uint32_t code);
    void SendKeepAlive();

    IVpnPrimarySide* m_pSide;
    int64_t m_nPreLoginMicros = kPreLoginMicros;
    int64_t m_nLoginDelayMicros = kLoginDelayMicros;
    // answers to failed relayed logins with the time each is due
    std::deque<std::pair<int64_t, std::vector<uint8_t>>> m_RelayedHeld;
    int64_t m_nRelayedDue = 0;
    void SendDueRelayedAnswers();
    int32_t m_nUnsentUpdate = 0;
    int64_t m_nTxKeysWaitMicros = kTxKeysWaitMicros;
    int64_t m_nTxKeysDoneMicros = kTxKeysDoneMicros;
    CVpnRsaKeys* m_pLoginKeys = nullptr; // the set whose public key went out
    uint32_t m_nChallenge = 0;
    bool m_bChallengeSent = false;
    int32_t m_nChallenges = 0; // public key answers given on the link
    bool m_bLoggedIn = false;
    int32_t m_nUserId = -1;
};

class CSecondaryVpn;

// What a secondary server offers its direct links (under the VPN lock).
class IVpnSecondarySide {
public:
    virtual ~IVpnSecondarySide() = default;
    // From the VPN client data's flag table.
    virtual uint32_t ReceiverFlags(int32_t receiverId) = 0;
    virtual CVpnUdpServer* UdpServer() = 0;
    // The VPN client's own id and newest key number, for the keep-alive;
    // false while there is no VPN client.
    virtual bool GetClientIds(int32_t* ownId, uint8_t* maxKeyNo) = 0;
    // Without the VPN lock: every record the link reads.
    virtual void OnRecord(CSecondaryVpn* /*link*/, VpnRecord /*record*/) {}
    virtual void OnLinkGone(CSecondaryVpn* /*link*/) {}
    // An accepted link before its login: false refuses it (too many links
    // of that address, or in all, wait for a login).
    virtual bool AdmitLink(CSecondaryVpn* /*link*/, uint32_t /*address*/) { return true; }
};

// A secondary server's end of a member's direct connection. Its server
// (VpnSecondaryServer.h) reads its records and keeps the tables that find
// it; the link itself greets, keeps its timers and ends a member that never
// logs in.
class CSecondaryVpn : public CVpnLink {
public:
    enum ESecondaryTimer {
        ePreLoginTimer = 1, // a link that has not logged in within 60 s closes
    };
    enum EState { eAccepted = -1, eKeyAsked = 0, eEstablished = 3 };

    CSecondaryVpn(CQelFdSockets* set, CQelWin32Lock* lock, IVpnSecondarySide* side);
    ~CSecondaryVpn() override;

    int32_t Notify_Accepted(uint32_t ip, int32_t port) override;
    void OnTimer(int32_t number) override;
    // Once the member behind the link has logged in: keep-alives every 120
    // s, and the pre-login lifetime ends. Under the VPN lock.
    void StartKeepAlive(int32_t peerId);
    void SetPreLoginPeriod(int64_t micros) { m_nPreLoginMicros = micros; }
    // The server is going (under the VPN lock): the link forgets it.
    void ForgetSide() { m_pSide = nullptr; }

    // Under the VPN lock.
    int32_t m_nMemberId = -2; // then a temporary id, then the member's id
    int32_t m_nState = eAccepted;
    uint32_t m_nChallenge;        // the challenge given with the public key, the same every time
    bool m_bLoginPending = false; // a login of the member went up and has no answer yet

protected:
    void OnRecord(VpnRecord record) override;
    uint32_t ReceiverFlags(int32_t receiverId) override {
        return m_pSide ? m_pSide->ReceiverFlags(receiverId) : 0;
    }
    CVpnUdpServer* SideUdpServer() override { return m_pSide ? m_pSide->UdpServer() : nullptr; }
    bool Admit(uint32_t address) override { return !m_pSide || m_pSide->AdmitLink(this, address); }

private:
    IVpnSecondarySide* m_pSide;
    int32_t m_nPeerId = 0;
    int64_t m_nPreLoginMicros = 60 * kSecond;
};

class CVpnClient;

// What the VPN offers its client. Called under the VPN lock unless said.
class IVpnClientSide {
public:
    virtual ~IVpnClientSide() = default;
    // The server public key from the configuration (m_ServerPublicKey).
    virtual const CVpnRsaKeys& ServerPublicKey() = 0;
    // Stores the key received on the link (m_ReceivedServerKey).
    virtual void SetReceivedServerKey(const CVpnRsaKeys& key) = 0;
    // Without the VPN lock: notification code to the main object (3 a new
    // server key to accept, 4 credentials wanted, 7 a login error, 40 no VPN
    // access).
    virtual void Notify(int32_t code) = 0;
    // The login result of an accepted login, after the client stored it.
    virtual void OnLoggedIn(CVpnClient* /*client*/, const CVpnLoginResult& /*result*/) {}
    // Without the VPN lock: every record the client does not handle itself,
    // from the link or (datagram set) from its UDP server.
    virtual void OnRecord(CVpnClient* /*client*/, VpnRecord /*record*/, bool /*datagram*/) {}
    // Around the datagrams of one burst of the UDP server (its socket
    // thread): records queued during one are handed on at its end.
    virtual void OnDatagramBurst(bool /*begin*/) {}
    // From the client's destructor: the client is gone (m_Client to null;
    // countFailure: the end counts as a failed connection).
    virtual void OnClientGone(CVpnClient* /*client*/, bool /*countFailure*/) {}
};

// The settings a client logs in with.
struct SVpnClientSettings {
    CQelString m_Server; // the server as the administrator wrote it
    std::string m_Login, m_Password;
    std::string m_Ranges;
    uint32_t m_Flags = 0; // bit 0 TCP only, bit 1 no broadcasts
    int32_t m_UdpPort = kVpnClientUdpPort;
    // Through an HTTP proxy: the CONNECT request that goes first (empty:
    // no proxy), and how long the proxy may take to answer it.
    std::string m_ProxyRequest;
    int64_t m_ProxyWaitMicros = 30 * 1000000LL;
};

// A member's connection to its server: reads the greeting, asks for the
// public key, logs in, keeps the link alive and drops a server that falls
// silent.
class CVpnClient : public CVpnLink, public IVpnUdpOwner, public IVpnDatagramReader {
public:
    enum EState {
        eWaitingGreeting = -1,
        eGreetingTaken = 0,
        ePublicKeyReceived = 1,
        eRefused = 2,
        eLoggedIn = 3,
    };
    enum EClientTimer {
        eNewLoginTimer = 2, // due at once: a login with a new account on the same link
    };

    // Registers with the set; Connect follows.
    CVpnClient(CQelFdSockets* set, CQelWin32Lock* lock, IVpnClientSide* side,
               const SVpnClientSettings& settings);
    ~CVpnClient() override;

    int32_t Notify_Connected(uint32_t ip, int32_t port, const char* text) override;
    void OnTimer(int32_t number) override;

    // kind 0 eVpnGetPublicKey, 2 eVpnLogin; others send nothing.
    void SendVpnControl(int32_t kind);
    // Under the VPN lock, from any thread: a client whose login was refused,
    // or that waits with the server's key, logs in again with the new
    // account on the same link; false in the other states.
    bool TryNewLogin(const std::string& login, const std::string& password);
    // The users reached over a direct link that closed: one
    // eVpnRelayedUsersGone to the server (as many ids as fit in 64 KiB),
    // sealed with the client's key in force; nothing without that key or
    // without ids. From any thread, without the VPN lock.
    void SendRelayedUsersGone(const std::vector<int32_t>& ids);

    void OnUdpServerGone(CVpnUdpServer* server) override;
    void OnVpnDatagram(uint8_t* data, size_t size, uint32_t ip, int32_t port) override;
    void OnVpnBurst(bool begin) override;

    // Under the VPN lock.
    EState GetState() const { return m_eState; }
    int32_t GetOwnId() const { return m_nOwnId; }
    uint32_t GetAddress() const { return m_nAddress; }
    CVpnClientUdpServer* GetUdpServer() const { return m_pUdp; }
    // The challenge the server gave with its public key, 4 bytes as received
    // (a secondary server puts it into the logins it relays).
    void GetServerSalt(uint8_t salt[4]) const { memcpy(salt, m_Challenge, sizeof m_Challenge); }
    uint8_t m_KeyNo = 0, m_MaxKeyNo = 0, m_CurrentKeyNo = 0;
    VpnKey m_KeyA{}, m_KeyB{};
    bool m_bCountFailure = true;
    bool m_bReportDisconnect = true;
    CVpnSalts m_Salts;

protected:
    void OnRecord(VpnRecord record) override;
    size_t TakeBeforeRecords(const uint8_t* data, size_t size) override;
    uint32_t ReceiverFlags(int32_t) override { return m_Settings.m_Flags; }
    CVpnUdpServer* SideUdpServer() override;
    void OnPeerClosed() override;
    void OnSocketError(const char* text) override;

private:
    void OnPublicKey(VpnRecord record);
    // The proxy's answer in front of the greeting: false while it waits for more.
    bool TakeProxyAnswer();
    void OnLoginResult(VpnRecord record);
    void OnLoginError(VpnRecord record);
    void SendKeepAlive();

    IVpnClientSide* m_pSide;
    SVpnClientSettings m_Settings;
    EState m_eState = eWaitingGreeting;
    bool m_bViaProxy = false, m_bProxyAnswered = false;
    std::string m_CloseText;
    std::string m_Greeting;
    uint8_t m_Challenge[4] = {};
    int32_t m_nOwnId = kVpnNewClientId;
    int32_t m_nServerId = kVpnServerId;
    uint32_t m_nAddress = 0;
    uint32_t m_nServerAddress = 0;
    int32_t m_nServerPort = 0;
    CVpnClientUdpServer* m_pUdp = nullptr;
};
