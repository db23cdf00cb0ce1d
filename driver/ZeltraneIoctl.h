#pragma once
// The control device of the packet-filter daemon: its name, its twelve
// request codes, the status values and every record that crosses it. Both the
// daemon and the service's driver interface include this header.
//
// All records are packed and little-endian; addresses and ports are numbers
// in host representation (the first address byte on the wire is the most
// significant byte of the number).

#include <cstddef>
#include <cstdint>

// Device name: the socket "<run folder>/Zeltrane.sock" (platform/DeviceIo.h).
inline constexpr const char* kZeltraneDeviceName = "Zeltrane";

// Request codes: device type 0x22, buffered, any access, functions 1 to 12.
inline constexpr uint32_t ZT_IOCTL_GET_VERSION = 0x222004;
inline constexpr uint32_t ZT_IOCTL_GET_ADAPTER_LIST = 0x222008;
inline constexpr uint32_t ZT_IOCTL_GET_ADAPTER_INFO = 0x22200C;
inline constexpr uint32_t ZT_IOCTL_GET_PACKET = 0x222010;
inline constexpr uint32_t ZT_IOCTL_PUT_PACKET = 0x222014;
inline constexpr uint32_t ZT_IOCTL_SET_EVENT_HANDLE = 0x222018;
inline constexpr uint32_t ZT_IOCTL_TCP_OPTIMIZE = 0x22201C;
inline constexpr uint32_t ZT_IOCTL_LOGIN_LOGOUT = 0x222020;
inline constexpr uint32_t ZT_IOCTL_GET_JOURNAL_RECS = 0x222024;
inline constexpr uint32_t ZT_IOCTL_GET_LOG = 0x222028;
inline constexpr uint32_t ZT_IOCTL_GET_TCP_OPT_STR = 0x22202C;
inline constexpr uint32_t ZT_IOCTL_GET_WAN_UP_LINKS = 0x222030;

// Requests that only read; any local user may make them.
constexpr bool ZtIoctlIsReadOnly(uint32_t code) {
    return code == ZT_IOCTL_GET_VERSION || code == ZT_IOCTL_GET_ADAPTER_LIST ||
           code == ZT_IOCTL_GET_ADAPTER_INFO || code == ZT_IOCTL_GET_LOG || code == ZT_IOCTL_GET_WAN_UP_LINKS;
}

// Completion status values.
inline constexpr uint32_t ZT_STATUS_SUCCESS = 0;
inline constexpr uint32_t ZT_STATUS_INVALID_PARAMETER = 87;
inline constexpr uint32_t ZT_STATUS_NOT_SUPPORTED = 50;

inline constexpr uint32_t ZT_DRIVER_VERSION = 0x00C8004A; // 2.00, build 74
inline constexpr uint32_t ZT_ANY_ADAPTER = 0xFFFFFFFF;
inline constexpr uint32_t ZT_NO_USER = 0xFFFFFFFF;
inline constexpr uint32_t ZT_MAX_FRAME = 1514;

// m_Status bits of a frame.
inline constexpr uint32_t ZT_PKT_MALFORMED = 0x1;
inline constexpr uint32_t ZT_PKT_UP = 0x2; // received from the adapter / to be indicated up
inline constexpr uint32_t ZT_PKT_DST_BROADCAST = 0x8;
inline constexpr uint32_t ZT_PKT_SRC_BROADCAST = 0x10;

// Srv_TcpOptimize operations.
inline constexpr uint32_t ZT_TCPOPT_REMOVE = 0;
inline constexpr uint32_t ZT_TCPOPT_REGISTER = 1;
inline constexpr uint32_t ZT_TCPOPT_CLEAR = 0xFFFFFFFF;

// Event kinds of Srv_SetEventHandle.
inline constexpr uint32_t ZT_EVENT_ADAPTER_INFO = 0;
inline constexpr uint32_t ZT_EVENT_PACKET = 1;
inline constexpr uint32_t ZT_EVENT_LINK_STATUS = 2;

// Records whose fields all stand at their natural offsets are declared
// without packing (the assertions pin their layout); the others are packed.

struct ZTPacketHeader {
    uint32_t m_Adapter;
    uint32_t m_Status;
    uint32_t m_NdisFlags;
    uint32_t m_Length;
};
static_assert(sizeof(ZTPacketHeader) == 16);
static_assert(offsetof(ZTPacketHeader, m_NdisFlags) == 8 && offsetof(ZTPacketHeader, m_Length) == 12);

struct ZTAdapterInfo {
    uint32_t m_AdapterIndex;
    uint32_t m_Medium;
    uint32_t m_State;
    uint8_t m_CurrentMac[6];
    uint8_t m_PermanentMac[6];
    uint32_t m_MaxFrameSize;
    uint32_t m_Reserved1;
    uint32_t m_IsWanLineUp;
    uint32_t m_IsMediaConnected;
    uint32_t m_UpLinkSpeed;
    uint32_t m_UpMaxTotalSize;
    uint32_t m_UpQuality;
    uint16_t m_UpSendWindow;
    uint8_t m_UpRemoteAddress[6];
    uint8_t m_UpLocalAddress[6];
    uint16_t m_UpProtocolType;
    uint8_t m_DownRemoteAddress[6];
    uint8_t m_DownLocalAddress[6];
    uint8_t m_Reserved2[8];
    uint32_t m_LinkSpeed;
    char16_t m_Name[256];
};
static_assert(sizeof(ZTAdapterInfo) == 604);
static_assert(offsetof(ZTAdapterInfo, m_CurrentMac) == 12 && offsetof(ZTAdapterInfo, m_MaxFrameSize) == 24);
static_assert(offsetof(ZTAdapterInfo, m_IsWanLineUp) == 32 && offsetof(ZTAdapterInfo, m_UpLinkSpeed) == 40);
static_assert(offsetof(ZTAdapterInfo, m_UpSendWindow) == 52 &&
              offsetof(ZTAdapterInfo, m_UpProtocolType) == 66);
static_assert(offsetof(ZTAdapterInfo, m_DownRemoteAddress) == 68 &&
              offsetof(ZTAdapterInfo, m_LinkSpeed) == 88);
static_assert(offsetof(ZTAdapterInfo, m_Name) == 92);

inline constexpr uint32_t ZT_HISTORY_SLOTS = 1025;

struct ZTWanUpLink {
    uint32_t m_LinkSpeed;
    uint32_t m_MaxTotalSize;
    uint32_t m_Quality;
    uint16_t m_SendWindow;
    uint8_t m_RemoteAddress[6];
    uint8_t m_LocalAddress[6];
    uint16_t m_ProtocolType;
    uint32_t m_ProtocolDataLength;
    uint8_t m_ProtocolData[32];
};
static_assert(sizeof(ZTWanUpLink) == 64 && offsetof(ZTWanUpLink, m_ProtocolDataLength) == 28);

struct ZTJournalRec {
    int32_t m_JournalId;
    uint32_t m_UserId;
    uint32_t m_Address;
    uint32_t m_Counter0;
    uint32_t m_Counter1;
};
static_assert(sizeof(ZTJournalRec) == 20);

inline constexpr uint32_t ZT_JOURNAL_BATCH = 1010;

struct ZTJournalReply {
    uint32_t m_Count;
    ZTJournalRec m_Recs[ZT_JOURNAL_BATCH];
};
static_assert(sizeof(ZTJournalReply) == 20204);

// The traffic history behind the adapter record in the 17044-byte answer.
struct ZTAdapterStats {
    uint64_t m_Multiplier;
    uint64_t m_TicksPerSecond;
    uint64_t m_TickLength100ns;
    uint32_t m_SlotMs;
    uint32_t m_Slot;
    uint32_t m_Position;
    uint32_t m_RingLength;
    uint32_t m_Rings[4][ZT_HISTORY_SLOTS];
};
static_assert(sizeof(ZTAdapterStats) == 16440);

#pragma pack(push, 1)

// A 32-bit field at an unaligned offset of a packed record, read and written
// like a plain integer.
template <class T> struct ZtPacked {
    T m_Value;
    operator T() const { return m_Value; }
    ZtPacked& operator=(T v) {
        m_Value = v;
        return *this;
    }
};
using ZtPackedU32 = ZtPacked<uint32_t>;
using ZtPackedI32 = ZtPacked<int32_t>;
static_assert(sizeof(ZtPackedU32) == 4 && alignof(ZtPackedU32) == 1);

struct CZeltrane_Packet0 {
    ZTPacketHeader m_Header;
    uint8_t m_Frame[ZT_MAX_FRAME];
};
static_assert(sizeof(CZeltrane_Packet0) == 1530);

struct ZTAdapterInfoEx {
    ZTAdapterInfo m_Info;
    ZTAdapterStats m_Stats;
};
static_assert(sizeof(ZTAdapterInfoEx) == 17044);
static_assert(offsetof(ZTAdapterInfoEx, m_Stats.m_Rings) == 644);

struct ZTConnKey {
    uint32_t m_SrcAddr;
    uint32_t m_DstAddr;
    uint16_t m_SrcPort;
    uint16_t m_DstPort;
};
static_assert(sizeof(ZTConnKey) == 12);

struct ZTTcpOptRecord {
    uint8_t m_Opaque0[20];
    uint8_t m_KeySides; // 0x10 << i: key i describes frames of the own protocols
    uint8_t m_Opaque1[5];
    ZTConnKey m_Key0;
    ZTConnKey m_Key1;
    uint8_t m_Key0Up;
    uint8_t m_Key1Up;
    ZTConnKey m_Key2;
    ZTConnKey m_Key3;
    uint8_t m_Key2Up;
    uint8_t m_Key3Up;
    ZtPackedU32 m_Target[4];
    ZtPackedI32 m_MaxIpLength[4];
    uint8_t m_Mac[4][12]; // per key: destination then source
    uint8_t m_CountJournal;
    uint8_t m_CountPair23;
    uint8_t m_Direction2;
    uint8_t m_Direction0;
    int32_t m_Ttl2;
    uint32_t m_UserAddress;
    uint32_t m_UserId;
    int32_t m_JournalId;
    uint8_t m_Opaque2[16];
    ZtPackedU32 m_NextSeq[4];
    ZtPackedU32 m_Ack[4];
};
static_assert(sizeof(ZTTcpOptRecord) == 226);
static_assert(offsetof(ZTTcpOptRecord, m_KeySides) == 20 && offsetof(ZTTcpOptRecord, m_Key0) == 26);
static_assert(offsetof(ZTTcpOptRecord, m_Key1) == 38 && offsetof(ZTTcpOptRecord, m_Key0Up) == 50);
static_assert(offsetof(ZTTcpOptRecord, m_Key2) == 52 && offsetof(ZTTcpOptRecord, m_Key3) == 64);
static_assert(offsetof(ZTTcpOptRecord, m_Key2Up) == 76 && offsetof(ZTTcpOptRecord, m_Target) == 78);
static_assert(offsetof(ZTTcpOptRecord, m_MaxIpLength) == 94 && offsetof(ZTTcpOptRecord, m_Mac) == 110);
static_assert(offsetof(ZTTcpOptRecord, m_CountJournal) == 158 &&
              offsetof(ZTTcpOptRecord, m_Direction0) == 161);
static_assert(offsetof(ZTTcpOptRecord, m_Ttl2) == 162 && offsetof(ZTTcpOptRecord, m_UserAddress) == 166);
static_assert(offsetof(ZTTcpOptRecord, m_UserId) == 170 && offsetof(ZTTcpOptRecord, m_JournalId) == 174);
static_assert(offsetof(ZTTcpOptRecord, m_NextSeq) == 194 && offsetof(ZTTcpOptRecord, m_Ack) == 210);

// Input of Srv_TcpOptimize.
struct ZTTcpOptRequest {
    uint32_t m_Operation;
    ZTTcpOptRecord m_Record;
};
static_assert(sizeof(ZTTcpOptRequest) == 230);

// Input of Srv_SetEventHandle.
struct ZTSetEventRequest {
    uint32_t m_Kind;
    uint64_t m_Handle; // the eventfd's number; the descriptor itself travels attached
    uint32_t m_Adapter;
};
static_assert(sizeof(ZTSetEventRequest) == 16 && offsetof(ZTSetEventRequest, m_Adapter) == 12);

#pragma pack(pop)
