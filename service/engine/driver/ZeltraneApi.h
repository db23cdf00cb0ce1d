#pragma once
// CZeltraneApi: the service's one interface object to the packet-filter
// driver's control device "Zeltrane". Wraps every request the service makes
// in a typed operation, serialises all requests of the process under its own
// lock (innermost: taken inside IoControl only; the frame requests of a
// driver hosted in this process go to it directly), and decides in PutPacket
// whether frames of the VPN adapter go through the VPN client's tunnel, down
// to the driver, or both. The VPN client is reached through IZeVpnTunnel,
// which the VPN installs; without it nothing is tunnelled.

#include <cstdint>

#include "foundation/core/QelString.h"
#include "foundation/core/QelWin32Lock.h"
#include "foundation/net/QelDrvApi.h"
#include "service/config/EngineSwitches.h"
#include "service/records/base/ZeltranePacket.h"

// The VPN client's data link as the driver interface sees it.
class IZeVpnTunnel {
public:
    virtual ~IZeVpnTunnel() = default;
    // The client runs and its data link is connected (global lock held).
    virtual bool IsUp() = 0;
    // Sends a frame through the tunnel; true when the client took it.
    virtual bool SendFrame(const CZeltrane_Packet& packet) = 0;
    // Sends frames through the tunnel in their order, as SendFrame each;
    // taken[i]: whether frame i was taken. A tunnel that can overrides it to
    // hand the whole run on at once.
    virtual void SendFrames(const CZeltrane_Packet* packets, uint32_t count, bool* taken) {
        for (uint32_t i = 0; i < count; ++i)
            taken[i] = SendFrame(packets[i]);
    }
    // Between HoldWakes and ReleaseWakes on one thread, what the thread sends
    // through the tunnel is queued without waking the threads that seal it;
    // ReleaseWakes wakes them once for all of it. A caller that hands frames
    // over in a turn that other threads wait for keeps the wake-up's system
    // calls (and the switch to a woken thread) out of that turn.
    virtual void HoldWakes() {}
    virtual void ReleaseWakes() {}
};

// PutPacket's flag bits for the VPN adapter's broadcasts.
inline constexpr uint32_t ZE_PUT_TUNNEL_BROADCAST = 0x100; // to the tunnel as well
inline constexpr uint32_t ZE_PUT_DRIVER_BROADCAST = 0x200; // to the driver as well
inline constexpr uint32_t ZE_PUT_ALL = 0x300;

class CZeltraneApi : public CQelDrvApi {
public:
    static constexpr const char* kDeviceName = "Zeltrane";

    explicit CZeltraneApi(const char* deviceName = kDeviceName);
    ~CZeltraneApi() override;

    int32_t IoControl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                      uint32_t* returned = nullptr) override;

    bool GetVersion(int32_t* major, int32_t* minor, int32_t* build, CQelString* text, int32_t* debug);
    // Count of adapter numbers; -1 when the reply is negative or fills the buffer; 0 on failure.
    int32_t GetAdapterList(uint32_t* numbers, int32_t capacity);
    // The 604-byte record with its name replaced by the friendly UTF-8 name.
    bool GetAdapterInfo(uint32_t number, ZTAdapterInfo* record);
    bool GetPacket(CZeltrane_Packet& packet);
    bool PutPacket(CZeltrane_Packet& packet, uint32_t flags);
    // The unicast frames of the VPN adapter that a batch held for the tunnel
    // (IZeBatchSink::HoldForTunnel), in their flows' turns: through the tunnel
    // in one hand-over, each one it refuses to the driver, as PutPacket does.
    // With wakesHeld, the tunnel's wake-ups are held on this thread first
    // (IZeVpnTunnel::HoldWakes) unless *wakesHeld already names the tunnel;
    // *wakesHeld is then the tunnel, whose ReleaseWakes the caller owes.
    void PutHeldForTunnel(CZeltrane_Packet* packets, uint32_t count, IZeVpnTunnel** wakesHeld = nullptr);
    static constexpr uint32_t kHeldForTunnelMost = 64; // frames per hand-over
    bool SetEventHandle(uint32_t kind, const CPlatformEvent* event, uint32_t adapter);
    bool TcpOptimize(uint32_t op, const ZTTcpOptRecord* record);
    bool LoginLogout(uint32_t address, uint32_t userId);
    bool GetJournalRecs(ZTJournalReply* buffer);
    int32_t GetWanUpLinks(uint32_t adapter, ZTWanUpLink* records, int32_t capacity);

    // The version word's text: "%d.%02d-%d" and " (Debug)" for bit 31.
    static CQelString VersionText(uint32_t value, int32_t* debug = nullptr);
    // The name people see for a driver device name (UTF-8).
    static CQelString GetWanAdapterName(const CQelString& deviceName);

private:
    // A get or put request of one frame, answered in the packet's buffer.
    bool FrameIoControl(uint32_t code, CZeltrane_Packet& packet, uint32_t inSize, uint32_t* returned);
    bool PutToDriver(CZeltrane_Packet& packet);
    void RelayVpnBroadcast(CZeltrane_Packet& packet, uint32_t flags);

    CQelWin32Lock m_Lock;
    uint32_t m_List[512] = {};
    ZTAdapterInfo m_Info{};
};

// The one instance, made by Main and deleted by MainCleanup.
extern CZeltraneApi* g_pZeltraneApi;
// Installed by the VPN; null while there is none.
extern IZeVpnTunnel* g_pZeVpnTunnel;
// The MAC of the interface with the index (the route tables); false when none.
bool ZeInterfaceMacByIndex(int32_t ifIndex, uint8_t mac[6]);
