#pragma once
// The primary VPN server: the listener on TCP port 10005 whose accepted
// connections become CPrimaryVpn links (each on a socket thread of its own),
// its UDP socket on port 10005, the key rotation schedule, and what the
// links need of the VPN manager (flags, keys, the login check and the user
// registry). It also guards the port against guessing and floods: links
// that wait for a login are capped per address and in all, and failed
// logins are counted per address.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "foundation/net/QelSockThread.h"
#include "foundation/net/QelSocketTimer.h"
#include "foundation/net/QelUnivServer.h"
#include "service/vpn/Vpn.h"
#include "service/vpn/VpnClientRole.h"
#include "service/vpn/VpnLink.h"
#include "service/vpn/VpnLoginGuard.h"
#include "service/vpn/VpnUdpServer.h"

class CVpnCipherPool;

// The configuration's check of a login: -1 the user may not use the VPN, 0
// unknown or a wrong password, else the user's VPN address (id and
// secondary set). Called without the VPN lock.
using VpnLoginChecker = int64_t (*)(const std::string& login, const std::string& password, int32_t* id,
                                    bool* secondary);
// The user's name for the notices; called with the VPN lock held.
using VpnUserNamer = std::string (*)(int32_t id);

// What the links of the primary server need of the VPN manager. It lives
// beside the server's socket thread and outlasts it, since the links run on
// threads of their own that may end after the listener is gone.
class CPrimaryVpnSide : public IVpnPrimarySide, public IVpnUdpOwner {
public:
    // Links waiting for a login: at most this many from one address, and in all.
    static constexpr size_t kMostWaitingPerAddress = CVpnWaitingLinks::kMostPerAddress;
    static constexpr size_t kMostWaiting = CVpnWaitingLinks::kMost;
    // Failed logins of an address are forgotten this long after the first.
    static constexpr uint32_t kFailureWindowMs = CVpnLoginFailures::kWindowMs;

    explicit CPrimaryVpnSide(CVpn& vpn) : m_Vpn(vpn) {}
    ~CPrimaryVpnSide() override;

    void OnUdpServerGone(CVpnUdpServer* server) override;
    // Under the VPN lock.
    void SetUdpServer(CVpnUdpServer* udp) { m_pUdp = udp; }

    // IVpnPrimarySide, under the VPN lock unless said.
    uint32_t ReceiverFlags(int32_t receiverId) override;
    CVpnUdpServer* UdpServer() override { return m_pUdp; }
    CVpnRsaKeys* TakeKeySet() override;
    void GetKeyNumbers(uint8_t* keyNo, uint8_t* maxKeyNo, uint8_t* currentKeyNo) override;
    int64_t CheckLogin(const std::string& login, const std::string& password, int32_t* id) override;
    bool LogIn(CPrimaryVpn* link, int32_t id, uint32_t address, uint32_t flags,
               const std::string& ranges) override;
    // The same for a login relayed through secondary servers (relayIds: their
    // ids, outermost first, 4 bytes each in host order); the link is the
    // outermost server's and stays as it is.
    bool LogInRelayed(CPrimaryVpn* link, int32_t id, uint32_t address, uint32_t flags,
                      const std::string& ranges, const std::string& relayIds);
    void OnRecord(CPrimaryVpn* link, VpnRecord record) override;
    void OnLinkGone(CPrimaryVpn* link) override;
    bool AdmitLink(CPrimaryVpn* link, uint32_t address) override;
    int32_t CountLoginFailure(uint32_t address) override;
    uint32_t IssueChallenge() override;
    void DescribeUser(int32_t target, int32_t id, uint8_t pairKey[32], uint8_t nextPairKey[32],
                      std::string& name, std::string& ranges) override;
    void NextPairKeys(int32_t x, std::vector<std::pair<int32_t, VpnKey>>& out) override;
    void TxKeysDone() override;
    // Under the VPN lock: the listener whose timers check the key round (null once it is gone).
    void SetServer(class CPrimaryVpnServer* server) { m_pServer = server; }

    // Every link's timer periods (microseconds; tests shorten them).
    struct SPeriods {
        int64_t m_KeepAlive = CVpnLink::kKeepAliveMicros;
        int64_t m_Idle = CVpnLink::kIdleMicros;
        int64_t m_PreLogin = CPrimaryVpn::kPreLoginMicros;
        int64_t m_LoginDelay = CPrimaryVpn::kLoginDelayMicros;
        int64_t m_TxKeysWait = CPrimaryVpn::kTxKeysWaitMicros;
        int64_t m_TxKeysDone = CPrimaryVpn::kTxKeysDoneMicros;
        int64_t m_TxKeysCheck = 1000000; // the server's check after a link's part
        // the key rotation: checked this often, due once this long has
        // passed since the last, its old keys reset this long after the
        // switch (0: the wait the VPN asks for)
        int64_t m_RotationCheck = 1800LL * 1000000;
        uint32_t m_RotationDueMs = 10790000;
        int32_t m_KeyResetSeconds = 0;
    } m_Periods;
    VpnLoginChecker m_pChecker = nullptr; // null: the service's configuration
    VpnUserNamer m_pNamer = nullptr;      // null: the service's configuration
    // The records the link does not answer itself go here (the primary
    // processing); without it they are dropped. Called without the VPN lock.
    void (*m_pRecordHandler)(CPrimaryVpn* link, VpnRecord record) = nullptr;
    // The cipher pool that the UDP socket hands its datagrams to.
    CVpnCipherPool* m_pPool = nullptr;
    // The tables through which the UDP socket passes data records on at
    // once (null: they go to the pool too).
    IVpnPrimaryRouting* m_pRouting = nullptr;
    // The duplicate windows of the secondary servers whose relayed logins,
    // and whose departures (sealed with their link's own counter), are
    // checked (each with a lock of its own).
    CVpnSalts m_RelayedSalts, m_DepartureSalts;

    // Under the VPN lock: links now waiting for a login.
    size_t Waiting() const { return m_Waiting.Size(); }
    CVpn& Vpn() { return m_Vpn; }

private:
    CVpn& m_Vpn;
    CVpnUdpServer* m_pUdp = nullptr;
    class CPrimaryVpnServer* m_pServer = nullptr;
    CVpnWaitingLinks m_Waiting;
    CVpnLoginFailures m_Failures;
    CVpnChallenges m_Challenges;
    std::unordered_map<int32_t, bool> m_CheckedSecondary; // id -> may act as secondary server
};

// The listener: each accepted connection becomes a link on a socket thread
// of its own. With it go the UDP socket and the key rotation's timers.
class CPrimaryVpnServer : public CQelUnivServer {
public:
    // Listens on ip:port (0: the system's choice) and opens the UDP socket
    // on udpPort (-1: none). Throws XVRKSockErr when a socket fails.
    CPrimaryVpnServer(CQelFdSockets* set, CPrimaryVpnSide& side, int32_t port, uint32_t ip = 0,
                      int32_t udpPort = -1);
    ~CPrimaryVpnServer() override;

    CQelTcpSocket* CreateConnection(CQelFdSockets* set) override;
    void OnTimer(int32_t number);
    // Under the VPN lock: the key reset due in that many seconds.
    void ArmKeyReset(int32_t seconds);
    void ArmTxKeysDoneCheck(int64_t micros);

private:
    CPrimaryVpnSide& m_Side;
    CQelSockTimerT<CPrimaryVpnServer> m_Timer5, m_Timer7, m_Timer14;
    uint32_t m_nLastUpdate;
};

// The server on a socket thread of its own, as the VPN manager holds it.
class CPrimaryVpnServerPart : public IZtVpnPrimaryServer {
public:
    CPrimaryVpnServerPart(CVpn& vpn, int32_t port, uint32_t ip = 0, int32_t udpPort = kVpnServerPort,
                          const CPrimaryVpnSide::SPeriods& periods = {});
    ~CPrimaryVpnServerPart() override;
    void RequestStop() override;
    bool WaitStopped(int32_t timeoutMs) override;
    void StartLinksKeyUpdate() override;
    bool LinksHaveUpdateData() override;
    void SendSetCurKeyNo(uint8_t newKeyNo, uint8_t oldKeyNo) override;
    void ArmKeyResetTimer(int32_t seconds) override;
    void SwapLinksKeys() override;
    CPrimaryVpnSide& Side() { return *m_pSide; }
    int32_t Port() const { return m_nPort; }

private:
    CVpn& m_Vpn;
    // the side outlasts the thread, whose links may end after the listener
    std::unique_ptr<CPrimaryVpnSide> m_pSide;
    std::unique_ptr<CQelSockThread> m_pThread;
    int32_t m_nPort = 0;
    CPrimaryVpnServer* m_pServer = nullptr;
    bool m_bStopped = false;
};

// The service's role factory: makes the primary server with its cipher pool,
// and hands the records and datagrams of the server's links to the primary
// processing (VpnPrimaryProcessing.h) over the manager's tables. The client
// is the client role's (VpnClientRole.h); the secondary pool is not made here.
class CZtVpnPrimaryFactory : public IZtVpnRoleFactory {
public:
    std::unique_ptr<IZtVpnCipherPool> MakeCipherPool(bool primary, int32_t packets) override;
    std::unique_ptr<IZtVpnPrimaryServer> MakePrimaryServer(int32_t port) override;
    std::unique_ptr<IZtVpnClient> MakeClient(const CVpnClientSettings& settings) override;
    // Fills in the timer periods of the next server or client (the service's
    // settings); null: the built-in periods.
    void (*m_pTimes)(CPrimaryVpnSide::SPeriods& server, SVpnClientRoleOptions& client) = nullptr;

private:
    // The pool made last for the primary role, which the next server's UDP
    // socket feeds (the manager makes the pool first and stops it last).
    CVpnCipherPool* m_pPrimaryPool = nullptr;
};
