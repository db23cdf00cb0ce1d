#pragma once
// CDhcpServer: the DHCP server of one LAN adapter. UDP processing queues
// each DHCPDISCOVER and DHCPREQUEST received on the adapter (AddRequest);
// the server's thread takes one request at a time, probes the candidate
// address with an ARP request for 300 ms (the client's own or requested
// address, its reservation, or the next free pool address) and answers
// DHCPOFFER, DHCPACK or DHCPNAK. ARP replies for the address under probe
// come from the frame path (OnArpReply): the client itself answering means
// the address is its own; anybody else means it is in use and the scan goes
// on. The server keeps no leases: reservations are its only memory. The
// request list, the probe and the tables are guarded by the global lock;
// frames go to the driver outside it.

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "foundation/core/QelString.h"
#include "platform/Event.h"
#include "service/config/ConfigHooks.h"
#include "service/engine/frame/MibII.h"
#include "service/engine/core/MyThread.h"
#include "service/records/base/ZeltranePacket.h"

class CZTIpPacket;

class CDhcpServer : public CMyThread {
public:
    // Waiting requests beyond this drop the oldest: a flood of requests from
    // made-up MACs must not grow the service without bound.
    static constexpr size_t kMaxPending = 64;
    static constexpr uint32_t kProbeMs = 300;

    using Mac = std::array<uint8_t, 6>;

    // One waiting request.
    struct Req {
        CZeltrane_Packet m_Frame{}; // the request's first frame
        Mac m_ClientMac{};          // its Ethernet source
        std::vector<uint8_t> m_Udp; // UDP header and DHCP message
        int32_t m_Type = 0;         // DHCP message type
        int32_t m_State = -1;       // 0 new, 1 own or requested address probed, 2 pool scan
        uint32_t m_Ciaddr = 0;
        uint32_t m_Requested = 0; // option 50, 0 when absent
        uint32_t m_Candidate = 0;
        uint32_t m_Reserved = 0; // the client's reservation found by the scan
        int32_t m_ScanCounter = -1;
        uint32_t m_Deadline = 0; // tick count
        bool m_Due = false;      // an ARP reply decided: act at once
    };

    // Made and started (the thread waits for requests).
    CDhcpServer();
    ~CDhcpServer() override;

    // Takes the configuration's settings (global lock held); reservations
    // that clash are left out.
    void Configure(const ZtDhcpServerSettings& settings);
    // False when the MAC has a reservation already or the address is reserved.
    bool AddReservation(const uint8_t mac[6], uint32_t ip);

    // Queues a DHCPDISCOVER or DHCPREQUEST for this server (global lock held).
    bool AddRequest(CZTIpPacket& packet);
    // An ARP reply seen on the wire (global lock held); true when it decided
    // the scan of a request.
    bool OnArpReply(uint32_t sender, const uint8_t mac[6]);

    uint32_t Run() override;

    const CQelString& AdapterName() const { return m_AdapterName; }
    size_t Pending() const { return m_Requests.size(); } // global lock held
    uint64_t DroppedRequests() const { return m_Dropped; }

    bool m_Disabled = false;

private:
    struct Frames; // what a step puts to the driver once the lock is released

    void Step(bool timedOut, Frames& out);
    void StartProbe(Req& r, CMibII::NicInfo& nic, uint32_t address, Frames& out);
    void ProbeNextAddress(std::list<std::unique_ptr<Req>>::iterator r, CMibII::NicInfo& nic, Frames& out);
    void SendReply(std::list<std::unique_ptr<Req>>::iterator r, CMibII::NicInfo& nic, uint32_t address,
                   Frames& out);
    void Remove(std::list<std::unique_ptr<Req>>::iterator r);
    bool IsReservedAddress(uint32_t ip) const { return m_ReservedIps.count(ip) != 0; }
    bool UnderProbe(uint32_t ip) const; // by another waiting request
    uint32_t ReservationOf(const Mac& mac) const;

    uint32_t m_Cursor = 0;                      // the last pool address the scan tried
    uint32_t m_ProbeIp = 0;                     // the address under probe
    std::list<std::unique_ptr<Req>> m_Requests; // oldest first
    CPlatformEvent m_RequestEvent{true, false};
    uint64_t m_Dropped = 0;
    CQelString m_AdapterName;
    uint32_t m_FirstIp = 0, m_LastIp = 0, m_Mask = 0;
    uint32_t m_RouterIp = 0, m_WinsIp = 0; // 0xFFFFFFFF: the interface's own address
    uint32_t m_DnsIp[4] = {};
    CQelString m_DomainName;
    std::map<Mac, uint32_t> m_Reservations; // client MAC -> reserved address
    std::map<uint32_t, Mac> m_ReservedIps;  // reserved address -> MAC
    uint32_t m_LeaseTime = 172800, m_RenewalTime = 86400, m_RebindingTime = 151200;
};

// The options of a DHCP request that the servers read.
struct ZtDhcpOptions {
    int32_t m_Type = 0; // the message type, option 53
    uint32_t m_Requested = 0;
    uint32_t m_ServerId = 0;
    bool m_HasServerId = false;
};
// Reads the options from offset 240 of a DHCP message; false when one runs
// past the end.
bool ZtReadDhcpOptions(const uint8_t* dhcp, int32_t length, ZtDhcpOptions& o);
// "DHCPOFFER", "DHCPACK", "DHCPNAK" or "(unknown)".
const char* ZtDhcpTypeText(int32_t type);

// The servers of the adapters the configuration names (global lock).
extern std::list<std::unique_ptr<CDhcpServer>> m_DhcpServers;

// The configuration's hook: keeps, makes and drops servers by adapter name.
IZtDhcpServers& ZeDhcpServersHook();
// Every server stopped and deleted (shutdown; takes the global lock).
void ZeDeleteDhcpServers();
// Asks each server in turn until one takes the reply (global lock held).
bool ZeDhcpOnArpReply(uint32_t sender, const uint8_t mac[6]);
