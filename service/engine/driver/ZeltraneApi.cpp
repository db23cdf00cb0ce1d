#include "service/engine/driver/ZeltraneApi.h"

#include <algorithm>

#include <cstring>

#include "foundation/core/QelWin32Locker.h"
#include "service/engine/frame/Checksum.h"
#include "service/records/base/DropCounters.h"
#include "service/records/base/EngineLog.h"
#include "service/engine/driver/FrameBatches.h"

CZeltraneApi* g_pZeltraneApi = nullptr;
IZeVpnTunnel* g_pZeVpnTunnel = nullptr;

CZeltraneApi::CZeltraneApi(const char* deviceName) : CQelDrvApi(deviceName) {}

CZeltraneApi::~CZeltraneApi() = default;

int32_t CZeltraneApi::IoControl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                                uint32_t* returned) {
    if (IZeBatchSink* batch = t_pZeBatchSink)
        batch->Flush(); // the frames decided before this request leave before it
    m_Lock.Lock(-1);
    int32_t result = 0;
    try {
        result = CQelDrvApi::IoControl(code, in, inSize, out, outSize, returned);
    } catch (...) {
        result = 0;
    }
    m_Lock.UnLockF("CZeltraneApi::IoControl()", __LINE__);
    return result;
}

CQelString CZeltraneApi::VersionText(uint32_t value, int32_t* debug) {
    const char* suffix = "";
    if (value & 0x80000000u) {
        value &= 0x7FFFFFFFu;
        suffix = " (Debug)";
        if (debug)
            *debug = 1;
    }
    uint32_t high = value >> 16;
    return CQelString::Format("%d.%02d-%d%s", int32_t(high / 100), int32_t(high % 100),
                              int32_t(value & 0xFFFF), suffix);
}

bool CZeltraneApi::GetVersion(int32_t* major, int32_t* minor, int32_t* build, CQelString* text,
                              int32_t* debug) {
    for (int32_t* p : {major, minor, build, debug})
        if (p)
            *p = 0;
    if (text)
        *text = CQelString("");
    if (!IsOpen())
        return false;
    uint32_t value = 0, got = 0;
    if (!IoControl(ZT_IOCTL_GET_VERSION, nullptr, 0, &value, 4, &got))
        return false;
    CQelString t = VersionText(value, debug);
    value &= 0x7FFFFFFFu;
    if (major)
        *major = int32_t((value >> 16) / 100);
    if (minor)
        *minor = int32_t((value >> 16) % 100);
    if (build)
        *build = int32_t(value & 0xFFFF);
    if (text)
        *text = t;
    return true;
}

int32_t CZeltraneApi::GetAdapterList(uint32_t* numbers, int32_t capacity) {
    if (!numbers) {
        numbers = m_List;
        capacity = 512;
    }
    uint32_t got = 0;
    uint32_t size = uint32_t(capacity) * 4;
    if (!IoControl(ZT_IOCTL_GET_ADAPTER_LIST, nullptr, 0, numbers, size, &got))
        return 0;
    if (int32_t(got) < 0 || got >= size)
        return -1;
    return int32_t(got / 4);
}

CQelString CZeltraneApi::GetWanAdapterName(const CQelString& deviceName) {
    static const struct {
        const char* device;
        const char* name;
    } kWan[] = {{"\\device\\ndiswanip", "WAN Network Interface (IP)"},
                {"\\device\\ndiswanipv6", "WAN Network Interface (IPv6)"},
                {"\\device\\ndiswanbh", "WAN Network Interface (BH)"}};
    std::string lower(deviceName.View());
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    for (const auto& w : kWan)
        if (lower == w.device)
            return CQelString(w.name);
    // There is no registry of connection names here: the driver's shown name
    // is already the interface's own name.
    return deviceName;
}

bool CZeltraneApi::GetAdapterInfo(uint32_t number, ZTAdapterInfo* record) {
    if (!record)
        record = &m_Info;
    uint32_t got = 0;
    if (!IoControl(ZT_IOCTL_GET_ADAPTER_INFO, &number, 4, record, sizeof *record, &got) ||
        got != sizeof *record || int32_t(record->m_AdapterIndex) < 0)
        return false;
    char16_t wide[257] = {};
    memcpy(wide, record->m_Name, sizeof record->m_Name);
    CQelString name = GetWanAdapterName(CQelString::WideToUtf8(wide));
    int32_t n = std::min<int32_t>(name.Length(), 511);
    memset(record->m_Name, 0, sizeof record->m_Name);
    memcpy(record->m_Name, name.CStr(), size_t(n));
    return true;
}

bool CZeltraneApi::FrameIoControl(uint32_t code, CZeltrane_Packet& p, uint32_t inSize, uint32_t* returned) {
    // A driver hosted in this process serves frame requests of several
    // threads at once; the object's lock serialises those of a device only.
    if (IZeFrameBatches* hosted = ZeFrameBatches()) {
        if (IZeBatchSink* batch = t_pZeBatchSink)
            batch->Flush();
        *returned = 0;
        return hosted->FrameRequest(code, p.Buffer(), inSize, kZtPacketBufferSize, returned) == 0;
    }
    return IoControl(code, p.Buffer(), inSize, p.Buffer(), kZtPacketBufferSize, returned) != 0;
}

bool CZeltraneApi::GetPacket(CZeltrane_Packet& p) {
    p.m_Header.m_Length = 0;
    p.m_Header.m_Status = 0x12340000;
    uint32_t got = 0;
    if (!FrameIoControl(ZT_IOCTL_GET_PACKET, p, 4, &got))
        return false;
    p.m_Header.m_Status &= ~0xFF00u;
    if (got <= 4)
        return false;
    if (got > kZtPacketBufferSize) {
        ZeLog(1, "GetPacket(): SizeRet == %d > %d\n", int32_t(got), int32_t(kZtPacketBufferSize));
        got = kZtPacketBufferSize;
    }
    return true;
}

namespace {

bool IsVpnIpFrame(const CZeltrane_Packet& p) {
    return g_VpnAdapterNumber >= 0 && p.m_Header.m_Adapter == uint32_t(g_VpnAdapterNumber) &&
           p.EtherType() == 0x0800;
}

// The installed tunnel when it is up, else null.
IZeVpnTunnel* TunnelUp() {
    CQelWin32Locker lock(g_QelGlobalLock, "CZeltraneApi::PutPacket()");
    lock.Lock(-1);
    IZeVpnTunnel* up = g_pZeVpnTunnel && g_pZeVpnTunnel->IsUp() ? g_pZeVpnTunnel : nullptr;
    lock.UnLock();
    return up;
}

} // namespace

bool CZeltraneApi::PutToDriver(CZeltrane_Packet& p) {
    // The answer comes back in the buffer's first word (the adapter number),
    // so that a device in this process handles the request in place.
    if (IZeBatchSink* batch = t_pZeBatchSink; batch && batch->Put(p))
        return true; // sent with the batch the thread decides on
    uint32_t adapter = p.m_Header.m_Adapter;
    uint32_t got = 0;
    uint32_t in = uint32_t(sizeof(ZTPacketHeader)) + p.m_Header.m_Length;
    bool ok = FrameIoControl(ZT_IOCTL_PUT_PACKET, p, in, &got);
    int32_t answer = int32_t(p.m_Header.m_Adapter);
    p.m_Header.m_Adapter = adapter;
    if (!ok || got < 4 || answer <= 0) {
        ZeLog(1, "CZeltraneApi::PutPacket(): returning FALSE, aNum = %d\n", int32_t(p.m_Header.m_Adapter));
        ZeDrop(eZeDropPutRefused);
        return false;
    }
    return true;
}

bool CZeltraneApi::PutPacket(CZeltrane_Packet& p, uint32_t flags) {
    bool vpn = IsVpnIpFrame(p);
    bool broadcast = vpn && p.IsBroadcastDestination();
    if (vpn && !p.IsUp()) {
        if (!broadcast) {
            if (TunnelUp()) {
                // the packet threads decide on their batches at once: the
                // frame goes in its flow's turn, behind the flow's earlier ones
                if (IZeBatchSink* batch = t_pZeBatchSink; batch && batch->HoldForTunnel(p))
                    return true;
                if (g_pZeVpnTunnel->SendFrame(p))
                    return true;
            }
        } else {
            if ((flags & ZE_PUT_TUNNEL_BROADCAST) && TunnelUp())
                g_pZeVpnTunnel->SendFrame(p);
            if (!(flags & ZE_PUT_DRIVER_BROADCAST))
                return true;
        }
    }
    if (p.m_Header.m_Length > ZT_MAX_FRAME) {
        ZeLog(1, "CZeltraneApi::PutPacket(): Error: Len = %d\n", int32_t(p.m_Header.m_Length));
        ZeDrop(eZeDropPutRefused);
        return false;
    }
    bool fromTunnel = (p.m_Header.m_Status & ZT_PKT_FROM_TUNNEL) != 0;
    bool upBroadcast = broadcast && p.IsUp();
    if (!(upBroadcast && fromTunnel && (flags & ZE_PUT_DRIVER_BROADCAST)) && !PutToDriver(p))
        return false;
    if (upBroadcast)
        RelayVpnBroadcast(p, flags);
    return true;
}

void CZeltraneApi::PutHeldForTunnel(CZeltrane_Packet* packets, uint32_t count, IZeVpnTunnel** wakesHeld) {
    bool taken[kHeldForTunnelMost] = {};
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min(count - done, kHeldForTunnelMost);
        CZeltrane_Packet* run = packets + done;
        if (IZeVpnTunnel* tunnel = TunnelUp()) {
            if (wakesHeld && *wakesHeld != tunnel) {
                if (*wakesHeld)
                    (*wakesHeld)->ReleaseWakes();
                tunnel->HoldWakes();
                *wakesHeld = tunnel;
            }
            tunnel->SendFrames(run, n, taken);
        } else
            std::fill(taken, taken + n, false);
        for (uint32_t i = 0; i < n; ++i) {
            if (taken[i])
                continue;
            if (run[i].m_Header.m_Length > ZT_MAX_FRAME)
                ZeDrop(eZeDropPutRefused);
            else
                PutToDriver(run[i]);
        }
        done += n;
    }
}

// A broadcast on the VPN adapter relayed down (from the tunnel) or into the
// tunnel (from the LAN) with the interface's MAC and the TTL one lower; the
// caller's buffer is restored byte for byte afterwards.
void CZeltraneApi::RelayVpnBroadcast(CZeltrane_Packet& p, uint32_t flags) {
    bool fromTunnel = (p.m_Header.m_Status & ZT_PKT_FROM_TUNNEL) != 0;
    if (fromTunnel && !(flags & ZE_PUT_DRIVER_BROADCAST))
        return;
    if (!fromTunnel && !(flags & ZE_PUT_TUNNEL_BROADCAST))
        return;
    uint8_t mac[6];
    {
        CQelWin32Locker lock(g_QelGlobalLock, "CZeltraneApi::PutPacket()");
        lock.Lock(-1);
        bool found = ZeInterfaceMacByIndex(g_VpnAdapterIfIndex, mac);
        lock.UnLock();
        if (!found || memcmp(p.m_Frame + 6, mac, 6) == 0)
            return;
    }
    uint32_t savedStatus = p.m_Header.m_Status;
    uint8_t saved[34];
    memcpy(saved, p.m_Frame, sizeof saved);
    bool relayed = false;
    if (p.Ip()[8] >= 2) {
        p.m_Header.m_Status &= ~ZT_PKT_UP;
        memset(p.m_Frame, 0xFF, 6);
        memcpy(p.m_Frame + 6, mac, 6);
        CTcpHashKey k{ZtGet32(p.Ip() + 16), ZtGet32(p.Ip() + 12), 0, 0};
        RewriteIpAddresses(p.Ip(), CTcpHashKey{k.ip_b, k.ip_a, 0, 0}, k, p.Ip()[8] - 1);
        relayed = true;
    }
    if (fromTunnel) {
        ZeLog(2, "Sending received decrypted broadcast instead of IR\n");
        if (!relayed || !PutToDriver(p)) {
            p.m_Header.m_Status = savedStatus;
            memcpy(p.m_Frame, saved, sizeof saved);
            ZeLog(2, "Error send: making IR decrypted broadcast\n");
            PutToDriver(p);
        }
    } else if (relayed && TunnelUp()) {
        g_pZeVpnTunnel->SendFrame(p);
    }
    p.m_Header.m_Status = savedStatus;
    memcpy(p.m_Frame, saved, sizeof saved);
}

bool CZeltraneApi::SetEventHandle(uint32_t kind, const CPlatformEvent* event, uint32_t adapter) {
    ZTSetEventRequest req{kind, event ? uint64_t(event->Fd()) : 0, adapter};
    uint32_t answer = 0, got = 0;
    return IoControl(ZT_IOCTL_SET_EVENT_HANDLE, &req, sizeof req, &answer, 4, &got) && answer != 0;
}

bool CZeltraneApi::TcpOptimize(uint32_t op, const ZTTcpOptRecord* record) {
    ZTTcpOptRequest req{};
    req.m_Operation = op;
    if (record)
        req.m_Record = *record;
    uint32_t answer = 0, got = 0;
    return IoControl(ZT_IOCTL_TCP_OPTIMIZE, &req, sizeof req, &answer, 4, &got) && answer != 0;
}

bool CZeltraneApi::LoginLogout(uint32_t address, uint32_t userId) {
    uint32_t in[2] = {address, userId}, answer = 0, got = 0;
    return IoControl(ZT_IOCTL_LOGIN_LOGOUT, in, sizeof in, &answer, 4, &got) && answer != 0;
}

bool CZeltraneApi::GetJournalRecs(ZTJournalReply* buffer) {
    uint32_t got = 0;
    return IoControl(ZT_IOCTL_GET_JOURNAL_RECS, nullptr, 0, buffer, sizeof *buffer, &got) &&
           got == sizeof *buffer;
}

int32_t CZeltraneApi::GetWanUpLinks(uint32_t adapter, ZTWanUpLink* records, int32_t capacity) {
    uint32_t got = 0;
    if (!IoControl(ZT_IOCTL_GET_WAN_UP_LINKS, &adapter, 4, records, uint32_t(capacity) * sizeof(ZTWanUpLink),
                   &got))
        return 0;
    return int32_t(got / sizeof(ZTWanUpLink));
}
