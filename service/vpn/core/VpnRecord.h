#pragma once
// The VPN's one unit on every path: a 25-byte header and a payload. Records
// cross the TCP links between members and servers, travel alone in UDP
// datagrams, and carry the portal's secure keep-alives and the messages to
// users' clients. This file reads and writes the header, seals a record
// (integrity value, then the cipher over Time and the payload) and checks
// one (integrity, then duplicates against a per-sender window), and cuts a
// TCP stream into records.
//
// Header (numbers big-endian): Kind (1), KeyNo (1), MaxKeyNo (1), Length (2),
// SenderId (4), ReceiverId (4), Salt (4), Mac (4), Time (4).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

class CQelWin32Lock;

constexpr int32_t kVpnHeaderSize = 25;
constexpr int32_t kVpnMaxPayload = 65535;
constexpr int32_t kVpnMaxDatagram = 1872;     // the largest record a datagram may carry
constexpr int32_t kVpnLinkBufferSize = 71680; // input and output of a TCP link
constexpr int32_t kVpnUdpBufferSize = 66560;
constexpr int32_t kVpnGreetingMost = 511; // buffered bytes without an end of line
constexpr int32_t kVpnReplayMaxAge = 600; // ticks (4 s each) a sender's Time may fall back
// The duplicate window's width: a record is taken once when it comes no
// more than this many counter steps behind a newer one of its sender. The
// carriers between members (the gateways' own packet threads among them)
// reorder datagrams by more than a hundred at full speed; a narrower window
// refused those genuine records as repeated.
constexpr uint32_t kVpnReplayWindow = 1024;

constexpr int32_t kVpnServerId = -2;   // the primary server
constexpr int32_t kVpnAllMembers = -1; // as a receiver: every member
constexpr int32_t kVpnNewClientId = 1; // a client's id before it has one

enum EVpnKind : uint8_t {
    eVpnGetPublicKey = 0,
    eVpnPublicKey = 1,
    eVpnLogin = 2,
    eVpnLoginError = 3,
    eVpnLoginResult = 5,
    eVpnLoggedInUsers = 7,
    eVpnRelayedLogin = 16,
    eVpnRelayedLoginError = 17,
    eVpnRelayedLoginResult = 19,
    eVpnRelayedUsersGone = 20,
    eVpnUserGone = 21,
    eVpnUpdateKeys = 23,
    eVpnChangeKeys = 25,
    eVpnData = 32,
    eVpnBroadcast = 33,
    eVpnKeepAliveToServer = 252,
    eVpnKeepAliveToClient = 253,
};

// The VPN's coarse clock: one tick per housekeeping pass (4000 ms), carried
// in every sealed record.
extern std::atomic<uint32_t> g_VpnTick;

// A view of one record in a buffer of at least kVpnHeaderSize bytes.
class VpnRecord {
public:
    explicit VpnRecord(uint8_t* p) : m_p(p) {}
    uint8_t* Data() const { return m_p; }
    uint8_t* Payload() const { return m_p + kVpnHeaderSize; }
    // The whole record as the header gives it.
    int32_t Size() const { return kVpnHeaderSize + Length(); }

    uint8_t Kind() const { return m_p[0]; }
    uint8_t KeyNo() const { return m_p[1]; }
    uint8_t MaxKeyNo() const { return m_p[2]; }
    int32_t Length() const { return m_p[3] << 8 | m_p[4]; }
    int32_t SenderId() const { return int32_t(Load(5)); }
    int32_t ReceiverId() const { return int32_t(Load(9)); }
    uint32_t Salt() const { return Load(13); }
    uint32_t Mac() const { return Load(17); }
    uint32_t Time() const { return Load(21); }

    void SetKind(uint8_t v) { m_p[0] = v; }
    void SetKeyNo(uint8_t v) { m_p[1] = v; }
    void SetMaxKeyNo(uint8_t v) { m_p[2] = v; }
    void SetLength(int32_t n) {
        m_p[3] = uint8_t(n >> 8);
        m_p[4] = uint8_t(n);
    }
    void SetSenderId(int32_t v) { Store(5, uint32_t(v)); }
    void SetReceiverId(int32_t v) { Store(9, uint32_t(v)); }
    void SetSalt(uint32_t v) { Store(13, v); }
    void SetMac(uint32_t v) { Store(17, v); }
    void SetTime(uint32_t v) { Store(21, v); }
    // Every header field zero.
    void Clear() {
        for (int32_t i = 0; i < kVpnHeaderSize; i++)
            m_p[i] = 0;
    }

    static uint32_t LoadBe32(const uint8_t* p) {
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }
    static void StoreBe32(uint8_t* p, uint32_t v) {
        p[0] = uint8_t(v >> 24);
        p[1] = uint8_t(v >> 16);
        p[2] = uint8_t(v >> 8);
        p[3] = uint8_t(v);
    }

private:
    uint32_t Load(int32_t at) const { return LoadBe32(m_p + at); }
    void Store(int32_t at, uint32_t v) { StoreBe32(m_p + at, v); }
    uint8_t* m_p;
};

// The next value of a sender's record counter: never 0 (after 0xFFFFFFFF
// comes 1).
inline uint32_t VpnNextSalt(uint32_t salt) {
    return salt == 0xFFFFFFFFu ? 1 : salt + 1;
}
// A random start for a new counter, never 0.
uint32_t VpnRandomSalt();

// Seals the record whose Kind, KeyNo, MaxKeyNo, SenderId, ReceiverId, Salt
// and payload up to end the caller filled: Length (length, or end - record -
// 25 when negative), Time, Mac, then the cipher over bytes 21 to end (only
// 21 to 36 for the relayed logins and their results, whose nested record
// travels as it is). With unlock, the caller holds that lock; it is let go
// for the cipher work and taken again before the return.
void SealVpnRecord(uint8_t* record, uint8_t* end, const uint8_t key[32], int32_t length,
                   CQelWin32Lock* unlock = nullptr);
// The same with the given Time in place of the VPN's clock (the messages to
// users' clients carry 0).
void SealVpnRecordAt(uint8_t* record, uint8_t* end, const uint8_t key[32], int32_t length, uint32_t time,
                     CQelWin32Lock* unlock = nullptr);

// The duplicate window of each sender: the newest Salt and Time taken from
// it and, per Salt modulo the window's width, the newest Salt taken. Guarded by its own
// lock, so a check needs no other.
class CVpnSalts {
public:
    enum EResult { eTaken, eDuplicate };
    // The decision for a record of an authenticated sender.
    EResult Take(int32_t id, uint32_t salt, uint32_t time);
    void Forget(int32_t id);
    size_t Count() const;

private:
    struct sUsersSalt {
        int32_t m_LastSalt;
        int32_t m_LastTime;
        int32_t m_Window[kVpnReplayWindow];
    };
    static void Reset(sUsersSalt& s, uint32_t salt, uint32_t time);
    mutable std::mutex m_Lock;
    std::map<int32_t, sUsersSalt> m_Salts;
};

// Deciphers (length payload bytes, or all of them when negative, with Time)
// and checks the record in place: -1 when the integrity value does not
// match, -2 for a duplicate (with its common-log line), else the deciphered
// payload length. The record must hold its whole Length.
int32_t CheckVpnRecord(uint8_t* record, const uint8_t key[32], int32_t length, CVpnSalts& salts);
// The check in its two steps, for callers that decipher on several threads
// and take the records in the order they came: Open deciphers and checks
// the integrity value (-1, else the payload length) and needs no lock;
// Take then decides on the duplicate (-2 with its common-log line, else
// opened; an opened result below 0 stays as it is).
int32_t OpenVpnRecord(uint8_t* record, const uint8_t key[32], int32_t length);
int32_t TakeVpnRecord(const uint8_t* record, int32_t opened, CVpnSalts& salts);

// The greeting line a server sends first on a link.
std::string VpnGreeting(bool primary);
extern const char* const kVpnVersionText;

// The client's reading of the greeting at the front of a link's input.
enum class EVpnGreeting { eMore, eTaken, eBad };
// On eTaken the line and its end byte are gone from the front of input and
// line holds the text before the end byte.
EVpnGreeting VpnTakeGreeting(std::string& input, std::string* line);

// Whether a datagram is one whole record: 25 to 1872 bytes, equal to 25 +
// Length.
bool VpnDatagramFits(const uint8_t* data, size_t size);

// Cuts a link's input into records: Append what the socket gives, then take
// whole records off the front until Next answers false. The input holds at
// most kVpnLinkBufferSize bytes; Room says how much more fits, so the link
// stops reading while it is full.
class CVpnStreamReader {
public:
    size_t Room() const { return sizeof m_Buffer - (m_Size - m_Start); }
    // Appends at most Room() bytes; answers how many were taken.
    size_t Append(const void* data, size_t size);
    // The next whole record, valid until the next call of Next or Append.
    bool Next(VpnRecord* record);
    size_t Buffered() const { return m_Size - m_Start; }

private:
    uint8_t m_Buffer[kVpnLinkBufferSize];
    size_t m_Start = 0, m_Size = 0;
};
