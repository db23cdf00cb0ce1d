#include "service/engine/dnsdhcp/Dhcp.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/core/QelWin32Locker.h"
#include "service/config/EngineSwitches.h"
#include "service/engine/frame/Arp.h"
#include "service/engine/frame/Checksum.h"
#include "service/engine/dnsdhcp/DhcpServer.h"
#include "service/records/base/EngineLog.h"
#include "service/engine/frame/MibII.h"
#include "service/engine/frame/PacketPool.h"
#include "service/engine/frame/PassThrough.h"
#include "service/engine/core/VpnNetwork.h"
#include "service/engine/driver/ZeltraneApi.h"

namespace {

void PutOption(std::vector<uint8_t>& d, uint8_t code, uint32_t value, int32_t bytes) {
    d.push_back(code);
    d.push_back(uint8_t(bytes));
    for (int32_t b = bytes - 1; b >= 0; --b)
        d.push_back(uint8_t(value >> (8 * b)));
}

// Answers the gateway's own DHCP client on the VPN adapter (global lock
// held by the locker).
bool VpnDhcpResponder(CZeltraneApi& api, CZTIpPacket& packet, CQelWin32Locker& lock) {
    CZeltrane_Packet* first = packet.First();
    CQelString name;
    CMibII::NicInfo* nic = FindPacketAdapter(*first, name);
    int32_t payload = packet.m_PayloadLength;
    if (!nic || payload < 8 + 240)
        return false;
    std::vector<uint8_t> udp(65536);
    packet.Gather(udp.data());
    int32_t length = std::min<int32_t>(ZtGet16(udp.data() + 4), payload);
    if (length < 8 + 240 || udp[8] != 1)
        return false;
    ZtDhcpOptions options;
    if (!ZtReadDhcpOptions(udp.data() + 8, length - 8, options))
        return false;
    const int32_t type = options.m_Type;
    uint32_t requested = options.m_Requested;
    ZeLog(0, "VpnClientIp=%I\n", g_VpnClientIp);
    uint32_t ciaddr = ZtGet32(udp.data() + 8 + 12);
    if (!requested)
        requested = ciaddr;
    if (type != 1 && type != 3)
        return false;
    int32_t reply = type == 1 ? 2 : (requested && requested != g_VpnClientIp ? 6 : 5);
    std::vector<uint8_t> dhcp(udp.begin() + 8, udp.begin() + 8 + 240);
    dhcp[0] = 2;
    ZtPut32(dhcp.data() + 16, g_VpnClientIp);
    PutOption(dhcp, 53, uint32_t(reply), 1);
    PutOption(dhcp, 54, g_VpnDhcpServerIp, 4);
    if (reply != 6)
        PutOption(dhcp, 51, 86400, 4);
    PutOption(dhcp, 1, g_VpnNetMask, 4);
    if (g_VpnRouterIp && g_VpnClientIp != g_VpnDefaultClientIp)
        PutOption(dhcp, 3, g_VpnRouterIp, 4);
    dhcp.push_back(255);
    uint32_t source = ZtGet32(first->Ip() + 12);
    uint32_t destination = ciaddr ? ciaddr : source ? source : g_VpnClientIp;
    if (reply == 6) {
        ZtPut32(dhcp.data() + 16, 0);
        ZtPut32(dhcp.data() + 20, 0);
    }
    uint8_t ether[14];
    memcpy(ether, first->m_Frame + 6, 6);
    memcpy(ether + 6, g_VpnMac, 6);
    ether[12] = 0x08;
    ether[13] = 0x00;
    if (ZtGet16(dhcp.data() + 10) & 0x8000) {
        memset(ether, 0xFF, 6);
        destination = 0xFFFFFFFF;
    }
    uint8_t ip[60];
    int32_t headerLength = (first->Ip()[0] & 0x0F) * 4;
    memcpy(ip, first->Ip(), size_t(headerLength));
    ZtPut32(ip + 12, g_VpnDhcpServerIp);
    ZtPut32(ip + 16, destination);
    std::vector<uint8_t> out(8 + dhcp.size());
    ZtPut16(out.data(), 67);
    ZtPut16(out.data() + 2, 68);
    memcpy(out.data() + 8, dhcp.data(), dhcp.size());
    FinishUdpChecksums(ip, out.data(), uint16_t(out.size()));
    ZeLog(5, "Replying VPN dhcp %s\n", ZtDhcpTypeText(reply));
    ZeLog(5, "%I:%d -> %I:%d\n", g_VpnDhcpServerIp, 67, destination, 68);
    first->m_Header.m_Status |= ZT_PKT_UP;
    first->m_Header.m_NdisFlags = 0;
    int32_t mtu = 1500;
    if (nic->m_UserPtr && nic->m_UserPtr->m_Info.m_MaxFrameSize)
        mtu = int32_t(nic->m_UserPtr->m_Info.m_MaxFrameSize);
    ZTPacketPool& pool = ZtThePacketPool();
    CZTIpPacket* built = MakeIpPacket(pool, *first, ether, ip, out.data(), mtu, int32_t(out.size()));
    if (!built)
        return true;
    lock.UnLock();
    if (built->First())
        built->PutAll(api, 0xFFFFFFFF);
    lock.Lock(-1);
    pool.FreeIpPacket(built);
    return true;
}

class CDhcpFrameHooks : public IZeFrameHooks {
public:
    bool OnArpReply(uint32_t sender, const uint8_t mac[6]) override { return ZeDhcpOnArpReply(sender, mac); }
    void TryToAutoLoginByMAC(uint32_t, const uint8_t*) override {}
};

} // namespace

bool DoDhcp(CZeltraneApi& api, CZTIpPacket& packet) {
    CZeltrane_Packet* first = packet.First();
    if (!first)
        return false;
    CQelWin32Locker lock(g_QelGlobalLock, "DoDhcp()");
    lock.Lock(-1);
    bool taken = false;
    if (first->IsUp()) {
        CQelString name;
        if (FindPacketAdapter(*first, name))
            for (auto& server : m_DhcpServers)
                if (server->AdapterName() == name) {
                    taken = server->AddRequest(packet);
                    break;
                }
    } else if (g_VpnAdapterNumber >= 0 && first->m_Header.m_Adapter == uint32_t(g_VpnAdapterNumber)) {
        taken = VpnDhcpResponder(api, packet, lock);
    }
    lock.UnLock();
    return taken;
}

IZeFrameHooks& ZeDhcpFrameHooks() {
    static CDhcpFrameHooks hooks;
    return hooks;
}
