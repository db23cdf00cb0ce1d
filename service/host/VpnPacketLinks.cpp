#include "service/host/VpnPacketLinks.h"

#include <algorithm>
#include <cstring>

#include "foundation/core/QelWin32Locker.h"
#include "service/config/EngineSwitches.h"
#include "service/records/base/ZeltranePacket.h"
#include "service/engine/driver/ZeltraneApi.h"
#include "service/engine/frame/Arp.h"
#include "service/engine/frame/MibII.h"
#include "service/engine/frame/PktThread.h"
#include "service/engine/ip/VpnEntry.h"
#include "service/engine/core/VpnNetwork.h"
#include "service/engine/tcp/TcpPath.h"
#include "service/vpn/Vpn.h"
#include "service/vpn/VpnClientRole.h"
#include "service/vpn/VpnClientData.h"
#include "service/vpn/VpnPacketPath.h"

namespace {

// The engine's questions about members, answered from the peer directory
// (the engine holds the global lock around them).
class CVpnPeersOfDirectory : public IZeVpnPeers {
public:
    void LockVpn() override { g_VpnLock.Lock(-1); }
    void UnlockVpn() override { g_VpnLock.UnLock(); }
    bool HasClientDataLink() override { return g_VpnPeers.m_Owner != nullptr; }
    bool AddressOwner(uint32_t address, int32_t* peer) override {
        auto it = g_VpnPeers.m_IdByIp.find(address);
        if (it == g_VpnPeers.m_IdByIp.end())
            return false;
        *peer = it->second;
        return true;
    }
    uint32_t OwnVpnAddress() override { return g_VpnPeers.m_OwnIp; }
    int32_t LanRangeOwner(uint32_t address) override {
        const int32_t id = g_VpnPeers.FindVpnLanRange(address);
        return id == -1 ? -2 : id;
    }
    uint32_t PeerAddress(int32_t peer) override {
        auto it = g_VpnPeers.m_IpById.find(peer);
        return it == g_VpnPeers.m_IpById.end() ? 0 : it->second;
    }
};

// What the engine's ARP and open-text checks ask of the VPN's addresses,
// answered from the member directory (the global lock is held).
class CVpnAddressesOfDirectory : public IZeVpnAddresses {
public:
    bool PeerFor(uint32_t address, uint32_t* peer) override {
        if (IsPeerAddress(address)) {
            *peer = address;
            return true;
        }
        return BridgedLanPeer(address, peer);
    }
    uint32_t OwnAddress() override { return g_VpnPeers.m_OwnIp; }
    bool IsServerAddress(uint32_t address) override {
        return g_VpnPeers.m_OwnIp != 0 && address == g_VpnPeers.m_OwnIp;
    }
    bool IsPeerAddress(uint32_t address) override { return g_VpnPeers.IsVpnPeerIp(address); }
    bool BridgedLanPeer(uint32_t address, uint32_t* peer) override {
        const int32_t id = g_VpnPeers.FindVpnLanRange(address);
        if (id == -1 || id == g_VpnPeers.m_OwnId)
            return false;
        auto it = g_VpnPeers.m_IpById.find(id);
        if (it == g_VpnPeers.m_IpById.end())
            return false;
        *peer = it->second;
        return true;
    }
    bool ClientLinkExists() override { return g_VpnPeers.m_Owner != nullptr && g_VpnPeers.m_OwnIp != 0; }
    uint32_t ClientAddress() override { return g_VpnPeers.m_OwnIp; }
    bool ClientKnowsAddress(uint32_t address) override { return g_VpnPeers.IsVpnPeerIp(address); }
    bool ClientLanRange(uint32_t address, bool* own) override {
        const int32_t id = g_VpnPeers.FindVpnLanRange(address);
        *own = id != -1 && id == g_VpnPeers.m_OwnId;
        return id != -1;
    }
};

// Frames of the VPN adapter into the client's data.
class CVpnTunnelOfClientData : public IZeVpnTunnel {
public:
    bool IsUp() override { return g_VpnPeers.m_Owner && g_VpnPeers.m_OwnIp != 0; }
    bool SendFrame(const CZeltrane_Packet& packet) override {
        bool taken = false;
        SendFrames(&packet, 1, &taken);
        return taken;
    }
    // The run under one look at the client, its packets queued on the send
    // lane with one wake-up for them all.
    void SendFrames(const CZeltrane_Packet* packets, uint32_t count, bool* taken) override {
        std::fill(taken, taken + count, false);
        uint8_t mac[6] = {};
        CVpnClientData* data = nullptr;
        {
            CQelWin32Locker global(g_QelGlobalLock, CQelString("CVpnTunnelOfClientData::SendFrame()"));
            global.Lock(-1);
            if (g_VpnPeers.m_Owner && g_VpnPeers.m_OwnIp != 0) {
                data = g_VpnPeers.m_Owner;
                data->AddRef();
            }
            // members stand behind the virtual MACs the engine's ARP gives
            // for them (g_VpnMac's first two bytes and the member's address),
            // whatever MAC the VPN adapter itself has
            memcpy(mac, g_VpnMac, sizeof mac);
            global.UnLock();
        }
        if (!data)
            return;
        // the VPN lock comes before the global lock: the frames are sealed with neither held
        {
            CVpnSendBurst burst(*data);
            for (uint32_t i = 0; i < count; ++i) {
                const CZeltrane_Packet& p = packets[i];
                taken[i] = p.m_Header.m_Length <= sizeof p.m_Frame &&
                           data->SendPacket(p.m_Frame, p.m_Header.m_Length, nullptr, mac);
            }
        }
        data->Release();
    }
    void HoldWakes() override { VpnHoldSendWakes(); }
    void ReleaseWakes() override { VpnReleaseSendWakes(); }
};

// The client's values into the engine's copies (the VPN lock is held).
void PublishClientValues(const SVpnClientPublished& v) {
    CQelWin32Locker global(g_QelGlobalLock, CQelString("PublishClientValues()"));
    global.Lock(-1);
    g_VpnClientIp = v.m_OwnIp ? v.m_OwnIp : g_VpnDefaultClientIp;
    g_VpnServerIp = v.m_ServerIp;
    g_VpnServerPort = uint16_t(v.m_ServerPort);
    g_VpnRouterIp = v.m_GatewayIp;
    global.UnLock();
}

CVpnPeersOfDirectory g_Peers;
CVpnAddressesOfDirectory g_Addresses;
CVpnTunnelOfClientData g_Tunnel;

} // namespace

void ZtInstallVpnPacketLinks() {
    ZtSetVpnClientPublisher(PublishClientValues);
    VpnSetPacketSink([](const uint8_t* packet, int32_t length, int32_t peer, int32_t kind) {
        return OnVpnPacketReceived(packet, length, peer, kind);
    });
    CQelWin32Locker global(g_QelGlobalLock, CQelString("ZtInstallVpnPacketLinks()"));
    global.Lock(-1);
    ZeSetVpnPeers(&g_Peers);
    g_pZeVpnTunnel = &g_Tunnel;
    g_pZeVpnAddresses = &g_Addresses;
    global.UnLock();
}
