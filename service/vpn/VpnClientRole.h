#pragma once
// The VPN client role as the VPN manager holds it (m_Client): the member's
// link to its server (CVpnClient, VpnLink.h) on a socket thread of its own,
// directly or through an HTTP proxy's CONNECT tunnel, with the member's
// view of the VPN (CVpnClientData). Its side of the link:
//   1. the login answer makes the gateway a member: its id, VPN address and
//      session keys go into the client data and the peer directory, the
//      VPN adapter takes the address, the failures are forgotten;
//   2. login and logout notices (eVpnLoggedInUsers) fill the directory with
//      the members, their pair keys and LAN ranges;
//   3. the key round (eVpnUpdateKeys, eVpnChangeKeys) brings the next
//      generation of keys in and switches to it;
//   4. data and broadcasts addressed to the member, from the link or from
//      the client's UDP socket, are checked and go to the packet engine
//      (VpnPacketPath.h); local packets go out over the link or by UDP
//      (CVpnClientData::SendPacket, the route below). Unicast datagrams
//      are deciphered, and local unicast packets sealed, on the role's two
//      ordered cipher pools (VpnCipherPool.h), each in the order it came;
//   5. the end of the link counts a failure (the main object restarts the
//      VPN after 15, 60 or 90 s), except when the manager stopped it.

#include <cstdint>
#include <memory>
#include <string>

#include "service/vpn/Vpn.h"
#include "service/vpn/VpnClientData.h"
#include "service/vpn/VpnLink.h"

class CQelSockThread;

// What the client makes known to the rest of the service when it changes
// (the packet engine's copies): the gateway's own VPN address (0 when not
// logged in), the address and port the link connects to (the proxy's
// through a proxy) and the configured VPN gateway address (0: none).
struct SVpnClientPublished {
    uint32_t m_OwnIp = 0;
    uint32_t m_ServerIp = 0;
    int32_t m_ServerPort = 0;
    uint32_t m_GatewayIp = 0;
};
// Installed by the service; called with the VPN lock held (the global lock
// may be taken).
using VpnClientPublisher = void (*)(const SVpnClientPublished& values);
void ZtSetVpnClientPublisher(VpnClientPublisher publisher);

// What tests change of a client role.
struct SVpnClientRoleOptions {
    int32_t m_ServerPort = -1; // -1: 10005, or the port in the server text
    int32_t m_UdpPort = kVpnClientUdpPort;
    uint32_t m_LocalIp = 0; // the link's own address (0: the system's choice)
    int64_t m_ProxyWaitMicros = 30 * 1000000LL;
    int64_t m_KeepAliveMicros = CVpnLink::kKeepAliveMicros;
    int64_t m_IdleMicros = CVpnLink::kIdleMicros;
};

class CVpnClientRole : public IZtVpnClient {
public:
    // Builds the client on a new socket thread and starts its connect; vpn
    // (null in tests) keeps the count of failures. Throws XVRKSockErr (and
    // its kinds) when the server or proxy does not resolve or the connect
    // cannot start, std::exception otherwise.
    CVpnClientRole(CVpn* vpn, const CVpnClientSettings& settings, const SVpnClientRoleOptions& options = {});
    ~CVpnClientRole() override;
    CVpnClientRole(const CVpnClientRole&) = delete;
    CVpnClientRole& operator=(const CVpnClientRole&) = delete;

    // IZtVpnThreadPart / IZtVpnClient, under the VPN lock but WaitStopped.
    void RequestStop() override;
    bool WaitStopped(int32_t timeoutMs) override;
    bool Reconfigure(const CVpnClientSettings& settings) override;
    bool LinkEnded() override;

    // Under the VPN lock: the link (null once it ended) and the member's data.
    CVpnClient* Client();
    CVpnClientData& Data() { return *m_pData; }

private:
    class CSide;
    CVpnClientSettings m_Settings;
    CVpnClientData* m_pData = nullptr; // one reference
    std::unique_ptr<CSide> m_pSide;
    // declared after the side: the thread, and the link with it, go first
    std::unique_ptr<CQelSockThread> m_pThread;
    bool m_bStopped = false;
};

// The role factory's maker of the client (the service's factory calls it).
std::unique_ptr<IZtVpnClient> MakeVpnClientRole(const CVpnClientSettings& settings,
                                                const SVpnClientRoleOptions& options = {});
