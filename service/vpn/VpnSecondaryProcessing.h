#pragma once
// What a secondary server does with the records of its direct links, from
// their TCP streams and from its UDP socket:
//   1. eVpnGetPublicKey: the primary server's configured public key with the
//      link's own challenge (the same for every request of the link);
//   2. eVpnLogin (and, from an established link, eVpnRelayedLogin): wrapped
//      into an eVpnRelayedLogin and sent up over the VPN client's link, for
//      the primary server to check (VpnRelayedLogins.h);
//   3. eVpnData from an established link: over the direct link of its
//      receiver, delivered here when it is for this gateway, else up to the
//      client's server, which forwards it;
//   4. eVpnBroadcast to this gateway from an established link: delivered
//      here first, then sealed again up to the client's server (which fans
//      it out further) and for every other direct link with its pair key;
//   5. eVpnKeepAliveToServer: the link's idle time starts again (the link
//      does it).
// Everything else is skipped. Datagrams are worked on by the secondary
// cipher pool's threads, which let the VPN lock go around each copy's
// cipher work; the destinations of a fan-out are a snapshot of ids, each
// looked up again before its copy is sent.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "service/vpn/Vpn.h"
#include "service/vpn/VpnCipherPool.h"
#include "service/vpn/VpnPrimaryProcessing.h"
#include "service/vpn/core/VpnRecord.h"

class CSecondaryVpn;
class CVpnClientData;
class CSecondaryVpnServer;
struct sVpnDataPacket;

// The pool that the secondary server's UDP socket feeds (under the VPN lock;
// null while there is none).
extern CVpnCipherPool* g_SecondaryCipherPool;

// One whole record from the stream of a direct link of the server, called
// without the VPN lock on the link's socket thread. The record may be
// deciphered in place. How many records went on, or kVpnRecordDropped.
int32_t VpnSecondaryProcessRecord(CSecondaryVpnServer& server, CSecondaryVpn& link, VpnRecord record);

// One datagram of size bytes for the running secondary server, without the
// VPN lock. spare, when given, holds the copies of a broadcast (none: the
// broadcast is delivered here but not passed on); stop, when set, skips the
// rest of a fan-out.
int32_t VpnSecondaryProcessDatagram(uint8_t* data, size_t size, sVpnDataPacket* spare,
                                    const std::atomic<bool>* stop = nullptr);

// A broadcast that the client took from its server and delivered here
// (record deciphered in place, n payload bytes): on to every direct link of
// the client's secondary server whose member has a pair key, each copy
// sealed for it with its own counter, from this gateway. Under the VPN lock;
// how many copies went.
int32_t VpnSecondaryPassBroadcast(CVpnClientData& data, VpnRecord record, int32_t n);

// The secondary server's cipher pool as the VPN keeps it (m_SecondaryCrypt):
// while it lives, it is the pool of g_SecondaryCipherPool. Deleting it tells
// a fan-out in progress to skip its remaining destinations, then stops the
// threads.
class CSecondaryVpnCryptPool : public IZtVpnCipherPool {
public:
    explicit CSecondaryVpnCryptPool(int32_t packets, int32_t threads = 0);
    ~CSecondaryVpnCryptPool() override;
    CVpnCipherPool& Pool() { return *m_pPool; }

private:
    std::atomic<bool> m_Stopping{false};
    std::unique_ptr<CVpnCipherPool> m_pPool;
};
