#pragma once
// The VPN's end of the packet path on a member: a data record addressed to
// this member is checked with the key it was sealed with (the session key
// with the server for what the server sends, the pair key of the sending
// member otherwise) and its IPv4 packet goes to the packet engine as if it
// had arrived on the VPN adapter. Unicast payload is the packet; broadcast
// payload is the originating member's id (4 bytes, big-endian), then the
// packet.

#include <cstdint>
#include <functional>

#include "service/vpn/core/VpnRecord.h"

class CVpnClientData;

// Where delivered packets go: (packet, length, sending member, receiver -
// -1 for a broadcast). The service installs the packet engine's entry;
// tests install a TAP of their own. Called without the VPN lock.
using VpnPacketSink = std::function<bool(const uint8_t* packet, int32_t length, int32_t peer, int32_t kind)>;
void VpnSetPacketSink(VpnPacketSink sink);

// Checks one whole data or broadcast record for the member of data and
// hands its packet to the sink; called without the VPN lock (it takes the
// lock for the key look-up and lets it go for the check and the delivery).
// The result: -1 when the member is not logged in, -2 without a key for the
// record, -3 for a kind that carries no packet, else the check's result
// (below 0: a bad or repeated record, not delivered; else the payload length).
int32_t VpnDeliverData(VpnRecord record, CVpnClientData& data, bool loggedIn, CQelWin32Lock* lock);

// The same in its two steps, for the cipher threads that decipher at once
// and deliver in the order the records came: Open (no lock held) looks the
// key up and deciphers (-1 to -3 as above, else the payload length), then
// DeliverOpened with its result decides on the duplicate and delivers.
int32_t VpnOpenData(VpnRecord record, CVpnClientData& data, bool loggedIn, CQelWin32Lock* lock);
int32_t VpnDeliverOpened(VpnRecord record, int32_t opened, CVpnClientData& data);

// --- local unicast packets through a cipher pool (CVpnClientData::m_pSendLane)

class CVpnCipherPool;
struct sVpnDataPacket;
// The unsealed record of a local packet of the kind (eVpnData, or
// eVpnBroadcast, whose body starts with the sender's id) into r, which has
// room for it.
void VpnFillLocalRecord(VpnRecord r, uint8_t kind, uint8_t keyNo, uint8_t maxKeyNo, int32_t sender,
                        int32_t receiver, uint32_t salt, const uint8_t* packet, size_t size);
// Called with the VPN lock held, in the hold that stepped the receiver's
// counter: queues the unsealed eVpnData record of the IPv4 packet.
void VpnQueueLocalPacket(CVpnCipherPool& lane, const uint8_t* packet, size_t size, uint8_t keyNo,
                         uint8_t maxKeyNo, int32_t ownId, int32_t receiver, uint32_t salt);
// While one lives on a thread, the local packets that the thread queues on
// the member's send lane wake no cipher thread; its end wakes the lane once
// for all of them (a run of frames handed over together), or leaves that to
// VpnReleaseSendWakes while the thread holds its wake-ups. Nested ones leave
// the wake-up to the outermost.
class CVpnSendBurst {
public:
    explicit CVpnSendBurst(CVpnClientData& data);
    ~CVpnSendBurst();
    CVpnSendBurst(const CVpnSendBurst&) = delete;
    CVpnSendBurst& operator=(const CVpnSendBurst&) = delete;

private:
    CVpnClientData& m_Data;
    bool m_bOuter;
};
// Between the two, on one thread, the ends of its send bursts wake no lane:
// the release wakes the lane they queued on once (CVpnClientData::
// WakeSendLane). A packet thread hands frames over in the turn of its batch,
// which the other packet threads wait for; the wake-up follows the turn.
void VpnHoldSendWakes();
void VpnReleaseSendWakes();
// The lane's two steps: seal the record with the pair key of its KeyNo (on
// any thread), then send it in order over the route of the member's data.
void VpnSealQueued(sVpnDataPacket& packet, CVpnClientData& data);
void VpnSendQueued(sVpnDataPacket& packet, CVpnClientData& data);
