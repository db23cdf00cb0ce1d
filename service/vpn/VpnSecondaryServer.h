#pragma once
// The secondary VPN server: on a member gateway in the role "Secondary VPN
// Server", once its VPN client has logged in, it listens on TCP and UDP
// port 10005 for direct links from other members, so that their traffic
// with this gateway, and with each other, need not pass the primary server.
// Each accepted connection is a CSecondaryVpn link (VpnLink.h), known by a
// temporary negative id until the primary server's answer to its relayed
// login names its member (VpnRelayedLogins.h); the server finds links by
// that id, by established member and by remote address.
//
// The server belongs to the VPN client's data (CVpnClientData, whose
// m_SecondaryServer it is) but holds no reference to it: the data's last
// release, under the global lock, tells the server, which then closes with
// every link. Readers take a reference under the global lock (TakeData).
// The tables and the list are changed under the VPN lock, since the
// client's thread, the cipher threads and the packet threads read them.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "foundation/net/QelSockThread.h"
#include "foundation/net/QelSocketTimer.h"
#include "foundation/net/QelUnivServer.h"
#include "service/vpn/Vpn.h"
#include "service/vpn/VpnLink.h"
#include "service/vpn/VpnLoginGuard.h"
#include "service/vpn/VpnUdpServer.h"

class CVpnCipherPool;
class CVpnClientData;

class CSecondaryVpnServer : public CQelUnivServer, public IVpnSecondarySide, public IVpnUdpOwner {
public:
    static constexpr int32_t kFirstTemporaryId = -3;
    static constexpr int32_t kLastTemporaryId = -1000000000;

    // Listens on ip:port (0: the system's choice) and opens the UDP socket
    // on udpPort (-1: none), whose datagrams go to the pool in the slot
    // (VpnSecondaryProcessing.h). data: the VPN client's data, whose
    // secondary server this is from now on. Throws XVRKSockErr when a
    // socket fails.
    CSecondaryVpnServer(CQelFdSockets* set, CVpnClientData* data, int32_t port, uint32_t ip = 0,
                        int32_t udpPort = -1, CQelWin32Lock* lock = &g_VpnLock);
    ~CSecondaryVpnServer() override;

    CQelTcpSocket* CreateConnection(CQelFdSockets* set) override;
    void OnTimer(int32_t number);
    // From any thread: the server closes on its own thread, its links with it.
    void CloseSoon() { m_CloseTimer.SetTimer(1, 2); }

    // The client data with a reference taken (null once it is gone); takes
    // the global lock, so callers that hold the VPN lock keep the lock order.
    CVpnClientData* TakeData();
    // From the data's last release, under the global lock: the server forgets it and closes.
    void OnDataGone();

    // --- the tables, under the VPN lock
    // Moves the link from its present id to id; an id that another link
    // holds stays that link's.
    void SetLinkId(CSecondaryVpn* link, int32_t id);
    CSecondaryVpn* LinkByAnyId(int32_t id) const;
    CSecondaryVpn* LinkByMember(int32_t id) const;
    CSecondaryVpn* LinkByAddress(uint32_t ip) const;
    // A relayed login result named the link's member: the link is
    // established under it, and an older link of the same address closes.
    void EstablishLink(CSecondaryVpn* link, int32_t id, uint32_t flags);
    // The member left (eVpnUserGone).
    void ForgetMember(int32_t id);
    const std::vector<CSecondaryVpn*>& Links() const { return m_Links; }
    CQelWin32Lock* Lock() const { return m_pLock; }

    // --- the way of local packets (CVpnClientData::SendPacket), under the VPN lock
    // Over the established direct link to member (forced for control
    // records); false without one.
    bool SendDirect(int32_t member, const uint8_t* begin, const uint8_t* end, bool force = false);
    // Members with an established direct link, in list order.
    std::vector<int32_t> DirectMembers() const;

    // --- IVpnSecondarySide, for the links
    uint32_t ReceiverFlags(int32_t receiverId) override;
    CVpnUdpServer* UdpServer() override { return m_pUdp; }
    bool GetClientIds(int32_t* ownId, uint8_t* maxKeyNo) override;
    void OnRecord(CSecondaryVpn* link, VpnRecord record) override;
    void OnLinkGone(CSecondaryVpn* link) override;
    bool AdmitLink(CSecondaryVpn* link, uint32_t address) override { return m_Waiting.Admit(link, address); }
    void OnUdpServerGone(CVpnUdpServer* server) override;

    // The server that runs on this gateway (the newest, where tests run
    // several), null when none; and whether a server still lives. Under the
    // VPN lock.
    static CSecondaryVpnServer* Running();
    static bool IsLive(const CSecondaryVpnServer* server);

    // Every link's timer periods in microseconds (tests shorten them).
    struct SPeriods {
        int64_t m_KeepAlive = CVpnLink::kKeepAliveMicros;
        int64_t m_Idle = CVpnLink::kIdleMicros;
        int64_t m_PreLogin = 60 * CVpnLink::kSecond;
        int64_t m_LoginDelay = CPrimaryVpn::kLoginDelayMicros;
    } m_Periods;
    // Failed logins of the direct members, by address (under the VPN lock).
    CVpnLoginFailures m_Failures;

private:
    // Under the VPN lock: a new link takes the next free temporary id.
    void EnterTemporary(CSecondaryVpn* link);
    template <typename K>
    static void Erase(std::unordered_map<K, CSecondaryVpn*>& table, CSecondaryVpn* link);

    CQelWin32Lock* m_pLock;
    CVpnClientData* m_pData; // under the global lock
    CSecondaryUdpVpnServer* m_pUdp = nullptr;
    CQelSockTimerT<CSecondaryVpnServer> m_CloseTimer;
    int32_t m_nNextTemporaryId = kFirstTemporaryId;
    std::unordered_map<int32_t, CSecondaryVpn*> m_LinksByAnyId;
    std::unordered_map<int32_t, CSecondaryVpn*> m_LinksByMember;
    std::unordered_map<uint32_t, CSecondaryVpn*> m_LinksByAddress;
    std::vector<CSecondaryVpn*> m_Links;
    CVpnWaitingLinks m_Waiting;
};

// The server on a socket thread of its own, as the VPN client holds it
// (made after its login in mode 2). Deleting it closes the links and ends
// the thread (at most 4 s).
class CSecondaryVpnServerPart {
public:
    CSecondaryVpnServerPart(CVpnClientData* data, int32_t port = kVpnServerPort, uint32_t ip = 0,
                            int32_t udpPort = kVpnServerPort);
    ~CSecondaryVpnServerPart();
    // The VPN client's way in after its login in mode 2: the server on port
    // 10005, or null when it could not be made (logged as the client's
    // creation error).
    static std::unique_ptr<CSecondaryVpnServerPart> Start(CVpnClientData* data);
    CSecondaryVpnServerPart(const CSecondaryVpnServerPart&) = delete;
    CSecondaryVpnServerPart& operator=(const CSecondaryVpnServerPart&) = delete;
    int32_t Port() const { return m_nPort; }
    // Under the VPN lock; null once the server closed.
    CSecondaryVpnServer* Server() const;

private:
    std::unique_ptr<CQelSockThread> m_pThread;
    CSecondaryVpnServer* m_pServer = nullptr; // deleted on its thread: checked with IsLive
    int32_t m_nPort = 0;
};
