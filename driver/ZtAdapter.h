#pragma once
// One bound adapter: the binding's own state and the information record the
// control device reports (index, medium, MAC addresses, frame size, link and
// WAN line states, the WAN links that are up and the one-second traffic
// history). Fields marked "global lock" are only touched with the driver's
// global lock held.

#include <cstdint>
#include <list>
#include <mutex>
#include <string>

#include "driver/ZeltraneIoctl.h"

class CQelService;
class IZtAdapterEdge;

enum EZtRing : int { eRingSentDown = 0, eRingReceived = 1, eRingOwnSent = 2, eRingIndicatedUp = 3 };

// Registration states of the information record.
enum EZtAdapterState : uint32_t { eStateRegistered = 0, eStateBinding = 1, eStateUnregistered = 4 };

// Status codes the lower binding indicates.
inline constexpr uint32_t ZT_STATUS_WAN_LINE_UP = 0x40010008;
inline constexpr uint32_t ZT_STATUS_WAN_LINE_DOWN = 0x40010009;
inline constexpr uint32_t ZT_STATUS_MEDIA_CONNECT = 0x4001000B;
inline constexpr uint32_t ZT_STATUS_MEDIA_DISCONNECT = 0x4001000C;

// Media of the lower adapter.
inline constexpr uint32_t ZT_MEDIUM_802_3 = 0;
inline constexpr uint32_t ZT_MEDIUM_WAN = 3;

class CZtAdapter {
public:
    CZtAdapter(const std::u16string& deviceName, const std::u16string& shownName, uint32_t medium,
               IZtAdapterEdge* edge);

    // Fills the 604-byte record (global lock).
    void FillInfo(ZTAdapterInfo& info) const;
    // Brings the current slot up to date and fills the history (global lock).
    void FillStats(ZTAdapterStats& stats);
    // Adds a frame's bytes to one ring of the current slot (global lock).
    void AddTraffic(EZtRing ring, uint32_t bytes);
    // WAN line up and down; false when the indication is too short.
    bool OnWanLineUp(const uint8_t* data, uint32_t length);
    bool OnWanLineDown(const uint8_t* data, uint32_t length);

    const std::u16string m_DeviceName; // key of the name table
    const std::u16string m_ShownName;  // name in the information record
    const uint32_t m_Medium;
    IZtAdapterEdge* const m_pEdge;

    // Global lock.
    uint32_t m_Index = 0;
    uint32_t m_State = eStateBinding;
    CQelService* m_pBind = nullptr;
    bool m_Stop = false;
    int32_t m_Outstanding = 0;
    uint32_t m_LastStatus = 0;
    uint32_t m_WanLineUp = 0xFFFFFFFF;
    uint32_t m_MediaConnected = 0xFFFFFFFF;
    uint8_t m_LastLineUp[64] = {};
    uint8_t m_LastLineDown[12] = {};
    std::list<ZTWanUpLink> m_WanLinks;
    uint32_t m_LinkSpeed = 0;
    uint32_t m_FrameSize = 0; // as reported upward
    uint8_t m_CurrentMac[6] = {};
    uint8_t m_PermanentMac[6] = {};

    // The adapter's own lock: the device state below.
    std::mutex m_Lock;
    bool m_Unbinding = false;
    uint32_t m_VirtualPower = 1; // 1 full power
    uint32_t m_LowerPower = 1;

private:
    uint32_t CurrentSlot();

    uint32_t m_SlotMs = 1000;
    uint32_t m_Slot = 0;
    uint32_t m_Position = 0;
    uint32_t m_Rings[4][ZT_HISTORY_SLOTS];
    // The history clock: microseconds of the platform's monotonic clock.
    int64_t m_ClockStart = 0;
    int64_t m_ClockLast = 0;
    int64_t m_NextSlotAt = 0;
    uint32_t m_ClockSlot = 0;
    bool m_SlotValid = false;
};
