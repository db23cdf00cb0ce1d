#pragma once
// What the primary server does with the records of its members beyond the
// public key and the login, which the link answers itself: data from one
// member to another goes on unchanged (it is sealed with the pair key of the
// two members, which the server does not hold), a broadcast is checked once
// with the sender's session key and sealed again for every other logged-in
// member with that member's session key, and a keep-alive only shows that
// the member is there. Records of other kinds, and data or broadcasts of a
// link that is not logged in, are skipped; the stream stays in step since
// every record is framed by its Length.
//
// The same rules serve records from a link's TCP stream (on the link's
// socket thread, the VPN lock held for the whole fan-out) and records that
// came as UDP datagrams (on a cipher thread, the lock let go around each
// copy's cipher work). Because of that, the destinations of a fan-out are a
// snapshot of user ids, each looked up again before its copy is sent: a
// member that logs out meanwhile, or a new link under its id, gets no copy.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "service/vpn/Vpn.h"
#include "service/vpn/VpnCipherPool.h"
#include "service/vpn/VpnLink.h"

class CVpnPacketPool;
class CVpnSalts;
struct sVpnDataPacket;

// IVpnPrimaryLink, a link as the processing sees it, is in VpnLink.h.

// What the processing reads of the server's user registry and key numbers.
// Every call but Lock runs under the VPN lock.
class IVpnPrimaryRouting {
public:
    virtual ~IVpnPrimaryRouting() = default;
    // The VPN lock (null in tests that need none).
    virtual CQelWin32Lock* Lock() = 0;
    // The link a logged-in user id names (m_LinksById), null when none.
    virtual IVpnPrimaryLink* LinkById(int32_t id) = 0;
    // Every live link of the server (m_Links), logged in or not.
    virtual std::vector<IVpnPrimaryLink*> Links() = 0;
    // m_KeyNo, m_MaxKeyNo and m_CurrentKeyNo of the VPN.
    virtual void KeyNumbers(uint8_t* keyNo, uint8_t* maxKeyNo, uint8_t* currentKeyNo) = 0;
    // The duplicate windows of the senders whose broadcasts are checked.
    virtual CVpnSalts& Salts() = 0;
    // True once the thread doing the work is told to stop: a fan-out skips
    // the destinations it has not reached yet.
    virtual bool StopRequested() { return false; }
};

// What became of one record: how many records went on (0 for a keep-alive),
// or -1 when it was dropped or skipped.
inline constexpr int32_t kVpnRecordDropped = -1;

// One whole record (the buffer holds 25 + Length bytes) from the TCP stream
// of link, called without the VPN lock. A broadcast is deciphered in place.
int32_t VpnPrimaryProcessRecord(IVpnPrimaryLink& link, VpnRecord record, IVpnPrimaryRouting& routing);

// One datagram of size bytes from a cipher pool, called without the VPN
// lock. spare, when given, holds the copies of a broadcast (none: a
// broadcast is not fanned out); the datagram may be deciphered in place.
int32_t VpnPrimaryProcessDatagram(uint8_t* data, size_t size, IVpnPrimaryRouting& routing,
                                  sVpnDataPacket* spare);

// The work of the primary cipher pool for one packet: a spare from the free
// list, the datagram's processing, the spare back to the free list.
void VpnPrimaryCipherWork(sVpnDataPacket& packet, IVpnPrimaryRouting& routing, CVpnPacketPool& pool);

// The primary server's cipher pool as the VPN keeps it (m_PrimaryCrypt):
// its threads do VpnPrimaryCipherWork on every datagram the server's UDP
// socket queues, over the server's routing, which must outlive the pool.
// Deleting it tells a fan-out in progress to skip its remaining
// destinations, then stops the threads.
class CPrimaryVpnCryptPool : public IZtVpnCipherPool {
public:
    CPrimaryVpnCryptPool(IVpnPrimaryRouting& routing, int32_t packets, int32_t threads = 0);
    ~CPrimaryVpnCryptPool() override;
    CVpnCipherPool& Pool() { return *m_pPool; }

private:
    class CStopAware;
    std::unique_ptr<CStopAware> m_pRouting;
    std::unique_ptr<CVpnCipherPool> m_pPool;
};
