#pragma once
// What a VPN member knows of the other members: their ids, VPN addresses,
// names, LAN ranges and the pair keys it shares with each, its own session
// keys with its server and the counters of the records it sent. The client
// keeps it up to date from its login answer and the login notices. A copy of
// the addresses, names and ranges, the peer directory g_VpnPeers, is where
// the packet engine and the portal look members up.
//
// Key tables, counters and key numbers are read and written under the VPN
// lock; the address, name and range tables and the whole directory are
// written under the global lock, and the directory is read under it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/core/QelString.h"
#include "service/vpn/Vpn.h"
#include "service/vpn/VpnServices.h"
#include "service/vpn/VpnUdpServer.h"
#include "service/vpn/core/VpnRecord.h"

class CQelWin32Lock;
class CVpnClientData;
class CVpnRsaKeys;
class CSecondaryVpnServer;

// Where a sealed record of a local packet goes. Called under the VPN lock.
class IVpnPacketRoute {
public:
    virtual ~IVpnPacketRoute() = default;
    // The VPN has a client that is logged in.
    virtual bool ClientLoggedIn() = 0;
    // Over the client's link to its server (not forced).
    virtual void SendToServer(const uint8_t* begin, const uint8_t* end) = 0;
    // Over the secondary server's direct link to the member; false when
    // there is none.
    virtual bool SendDirect(int32_t /*member*/, const uint8_t* /*begin*/, const uint8_t* /*end*/) {
        return false;
    }
    // The members with an established direct link of the secondary server.
    virtual std::vector<int32_t> DirectMembers() { return {}; }
    // Where SendToServer sends a data record for the receiver as a
    // datagram, for a sender that sends it without the VPN lock; false when
    // it would go another way (then SendToServer under the lock).
    virtual bool DatagramToServer(int32_t /*receiver*/, sVpnDatagramTarget* /*target*/) { return false; }

    // What the secondary server of this gateway (VpnSecondaryServer.h) asks
    // of the client:
    // over the client's link to its server, forced (control records);
    virtual void SendToServerForced(const uint8_t* begin, const uint8_t* end) { SendToServer(begin, end); }
    // the challenge the client's server gave it, 4 bytes as received (false before);
    virtual bool ServerSalt(uint8_t /*salt*/[4]) { return false; }
    // the configured public key of the primary server (null: none);
    virtual const CVpnRsaKeys* PrimaryPublicKey() { return nullptr; }
    // a direct link that reached these members ended (the client sends
    // eVpnRelayedUsersGone; called under the VPN lock).
    virtual void OnDirectLinkGone(const std::vector<int32_t>& /*members*/) {}
};

struct VpnPeerDirectory {
    CVpnClientData* m_Owner = nullptr;
    int32_t m_OwnId = -1;
    uint32_t m_OwnIp = 0;
    std::unordered_map<int32_t, uint32_t> m_IpById;
    std::unordered_map<uint32_t, int32_t> m_IdByIp;
    std::unordered_map<int32_t, CQelString> m_NameById;
    std::vector<VpnLanRange> m_RangeTable;

    void Reset();
    // Under the global lock: another member's VPN address.
    bool IsVpnPeerIp(uint32_t ip) const;
    // Under the global lock: the member whose LAN range holds the address, -1 when none.
    int32_t FindVpnLanRange(uint32_t ip) const;

    // The DNS names of the members (this gateway's own entry included), under
    // the global lock. A name matches without case, and in its Unicode form
    // when a member's name is written in the "xn--" form; an empty name
    // never matches.
    // The smallest member id with the name; false when none.
    bool FindByName(const CQelString& name, int32_t* id) const;
    // The member's VPN address; false when it is not logged in.
    bool AddressOf(int32_t id, uint32_t* ip) const;
    // The name of the member that holds the VPN address; false when none
    // does or its name is empty.
    bool NameAt(uint32_t ip, CQelString* name) const;
};
// The member directory of this gateway's VPN client.
extern VpnPeerDirectory g_VpnPeers;

class CVpnCipherPool;

class CVpnClientData : public CQelReference {
public:
    static constexpr size_t kFrameMin = 14, kFrameMost = 1522;
    static constexpr size_t kEthernetHeader = 14;

    // lock: the VPN lock (null: none, in tests); the directory is reset and
    // fed by this object from now on.
    explicit CVpnClientData(CQelWin32Lock* lock = &g_VpnLock);
    ~CVpnClientData() override;

    // One kind-7 entry: ip 0 is a logout; ranges are 8-byte pairs (first,
    // last) in host order. The keys are overwritten with zeros.
    void ApplyLoginNotice(int32_t id, uint32_t ip, sIdKeyData& keyA, sIdKeyData& keyB, const CQelString& name,
                          const std::string& ranges);

    // The last reference goes under the global lock, so a reader of the
    // directory that takes a reference to its owner under that lock never
    // takes one to an object on its way out.
    int32_t Release() override;

    // An Ethernet frame the computer sends on the VPN adapter: true when a
    // record was built for it (sent over route, or m_pRoute without one,
    // when a client is logged in). adapterMac: the VPN adapter's address in
    // place of the one set.
    bool SendPacket(const uint8_t* frame, size_t size, IVpnPacketRoute* route = nullptr,
                    const uint8_t* adapterMac = nullptr);
    // Under the VPN lock, the route's client logged in: a sealed record for
    // the receiver goes over a direct link of this gateway's secondary
    // server or the route's own when there is one (past the primary
    // server), else to the server.
    void SendSealed(IVpnPacketRoute& route, int32_t receiver, const uint8_t* begin, const uint8_t* end);

    // Under the VPN lock: the pair key of a member of a generation, and the
    // server's session key, for the generation number given; false when
    // there is none (or it is all zero).
    bool KeyOfGeneration(int32_t id, uint8_t generation, sIdKeyData& key) const;
    // The next send counter for a receiver: the stored value, or a random
    // start, plus one (never 0).
    uint32_t StepSendCounter(int32_t receiver);

    // The tables of members' VPN addresses (under either lock).
    bool IsKnownIp(uint32_t ip) const { return m_IdByIp.count(ip) != 0; }
    int32_t FindLanRange(uint32_t ip) const;

    // This member's id and VPN address from its login answer (0: logged
    // out), in the data and in the directory.
    void SetOwnAddress(int32_t id, uint32_t ip);

    // The first two bytes of the VPN adapter's MAC address are the prefix of
    // every member's virtual MAC address.
    void SetAdapterMac(const uint8_t mac[6]);

    int32_t m_OwnId = -1;
    int32_t m_ServerId = kVpnServerId;
    uint32_t m_OwnIp = 0;
    uint8_t m_KeyNo = 255, m_MaxKeyNo = 255, m_CurrentKeyNo = 255;
    sIdKeyData m_ServerKeyA, m_ServerKeyB;
    std::unordered_map<int32_t, uint32_t> m_IpById;
    std::unordered_map<uint32_t, int32_t> m_IdByIp;
    std::unordered_map<int32_t, uint32_t> m_LinkFlags;
    CVpnKeyTable<int32_t, sIdKeyData> m_KeysA, m_KeysB;
    std::unordered_map<int32_t, CQelString> m_NameById;
    std::unordered_map<int32_t, std::string> m_RangesById;
    std::vector<VpnLanRange> m_RangeTable;
    std::unordered_map<int32_t, uint32_t> m_SendCounters;
    CVpnSalts m_Salts;
    bool m_NoBroadcasts = false;
    uint8_t m_AdapterMac[6] = {};
    // Where the records of local packets go (the VPN client sets it; under
    // the VPN lock).
    IVpnPacketRoute* m_pRoute = nullptr;
    // Where the records of local unicast packets are sealed and sent, in
    // the order their counters were stepped (the VPN client sets it; under
    // the VPN lock): null seals and sends on the caller's thread.
    CVpnCipherPool* m_pSendLane = nullptr;
    // Wakes the send lane's threads for what was queued on it without a
    // wake-up. The lane is looked up under the VPN lock (it may have gone or
    // been replaced), and woken with no lock held: the woken threads take
    // the VPN lock first, and a waker holding it would only make them wait
    // for it again.
    void WakeSendLane();
    // Called once m_pSendLane no longer names a lane, before that lane is
    // deleted: until no WakeSendLane is still waking it.
    void AwaitSendLaneWakers() const;
    // The secondary server of this member, or null; read under the VPN lock
    // by holders of a reference, written under both locks by the server.
    CSecondaryVpnServer* m_SecondaryServer = nullptr;
    CQelWin32Lock* Lock() const { return m_pLock; }

private:
    void AddRanges(int32_t id, const std::string& ranges);
    void CopyRangesToDirectory();
    CQelWin32Lock* m_pLock;
    // WakeSendLane calls under way on a lane taken from m_pSendLane.
    std::atomic<int32_t> m_nLaneWakers{0};
};
