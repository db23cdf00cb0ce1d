#include "service/engine/dnsdhcp/DhcpServer.h"

#include <algorithm>
#include <cstring>

#include "foundation/core/QelWin32Locker.h"
#include "platform/Clock.h"
#include "platform/WaitObjects.h"
#include "service/engine/frame/Checksum.h"
#include "service/records/base/DropCounters.h"
#include "service/records/base/EngineLog.h"
#include "service/engine/frame/PacketPool.h"
#include "service/engine/core/VpnNetwork.h"
#include "service/engine/driver/ZeltraneApi.h"

std::list<std::unique_ptr<CDhcpServer>> m_DhcpServers;

const char* ZtDhcpTypeText(int32_t type) {
    switch (type) {
    case 2:
        return "DHCPOFFER";
    case 5:
        return "DHCPACK";
    case 6:
        return "DHCPNAK";
    default:
        return "(unknown)";
    }
}

bool ZtReadDhcpOptions(const uint8_t* dhcp, int32_t length, ZtDhcpOptions& o) {
    int32_t i = 240;
    while (i < length) {
        uint8_t code = dhcp[i];
        if (code == 255)
            return true;
        if (code == 0) {
            ++i;
            continue;
        }
        if (i + 1 >= length || i + 2 + dhcp[i + 1] > length)
            return false;
        uint8_t n = dhcp[i + 1];
        const uint8_t* v = dhcp + i + 2;
        if (code == 53 && n == 1)
            o.m_Type = v[0];
        else if (code == 50 && n == 4)
            o.m_Requested = ZtGet32(v);
        else if (code == 54 && n == 4) {
            o.m_ServerId = ZtGet32(v);
            o.m_HasServerId = true;
        }
        i += 2 + n;
    }
    return true;
}

namespace {

// Writes options into a reply.
class COptionWriter {
public:
    explicit COptionWriter(std::vector<uint8_t>& dhcp) : m_Dhcp(dhcp) { m_Dhcp.resize(240); }
    void Add(uint8_t code, const void* data, size_t n) {
        m_Dhcp.push_back(code);
        m_Dhcp.push_back(uint8_t(n));
        const uint8_t* b = static_cast<const uint8_t*>(data);
        m_Dhcp.insert(m_Dhcp.end(), b, b + n);
    }
    void Byte(uint8_t code, uint8_t v) { Add(code, &v, 1); }
    void Ip(uint8_t code, uint32_t v) {
        uint8_t b[4];
        ZtPut32(b, v);
        Add(code, b, 4);
    }
    void End() { m_Dhcp.push_back(255); }

private:
    std::vector<uint8_t>& m_Dhcp;
};

class CGlobalHold {
public:
    explicit CGlobalHold(const char* name) : m_Locker(g_QelGlobalLock, name) { m_Locker.SetMode(true); }
    void Lock() { m_Locker.Lock(-1); }
    void UnLock() { m_Locker.UnLock(); }

private:
    CQelWin32Locker m_Locker;
};

} // namespace

// What a step puts to the driver once the global lock is released.
struct CDhcpServer::Frames {
    std::vector<CZeltrane_Packet> m_Arp;
    CZTIpPacket* m_Reply = nullptr;
    void Send(CGlobalHold& lock) {
        if (m_Arp.empty() && !m_Reply)
            return;
        lock.UnLock();
        if (g_pZeltraneApi) {
            for (CZeltrane_Packet& p : m_Arp)
                g_pZeltraneApi->PutPacket(p, 0);
            if (m_Reply && m_Reply->First())
                m_Reply->PutAll(*g_pZeltraneApi, 0);
        }
        lock.Lock();
        if (m_Reply)
            ZtThePacketPool().FreeIpPacket(m_Reply);
        m_Reply = nullptr;
        m_Arp.clear();
    }
};

CDhcpServer::CDhcpServer() {
    Start();
}

CDhcpServer::~CDhcpServer() {
    m_StopEvent.Set();
    if (m_Thread.IsStarted())
        m_Thread.WaitFinished(10000);
}

void CDhcpServer::Configure(const ZtDhcpServerSettings& s) {
    m_AdapterName = s.m_AdapterName;
    m_FirstIp = s.m_FirstIp;
    m_LastIp = s.m_LastIp;
    m_Mask = s.m_SubnetMask;
    m_RouterIp = s.m_RouterIp;
    m_WinsIp = s.m_WinsIp;
    memcpy(m_DnsIp, s.m_DnsIp, sizeof m_DnsIp);
    m_DomainName = s.m_DomainName;
    m_LeaseTime = uint32_t(s.m_LeaseSeconds);
    m_RenewalTime = uint32_t(s.m_RenewalSeconds);
    m_RebindingTime = uint32_t(s.m_RebindingSeconds);
    m_Reservations.clear();
    m_ReservedIps.clear();
    for (const auto& b : s.m_FixedBindings)
        AddReservation(b.m_Mac, b.m_Ip);
}

bool CDhcpServer::AddReservation(const uint8_t mac[6], uint32_t ip) {
    Mac m;
    memcpy(m.data(), mac, 6);
    if (m_Reservations.count(m) || m_ReservedIps.count(ip))
        return false;
    m_Reservations[m] = ip;
    m_ReservedIps[ip] = m;
    return true;
}

uint32_t CDhcpServer::ReservationOf(const Mac& mac) const {
    auto it = m_Reservations.find(mac);
    return it == m_Reservations.end() ? 0 : it->second;
}

bool CDhcpServer::AddRequest(CZTIpPacket& packet) {
    CZeltrane_Packet* first = packet.First();
    CQelString name;
    CMibII::NicInfo* nic = first ? FindPacketAdapter(*first, name) : nullptr;
    if (!nic)
        return false;
    int32_t payload = packet.m_PayloadLength;
    if (payload < 8 + 240)
        return false;
    std::vector<uint8_t> udp(65536);
    packet.Gather(udp.data());
    int32_t length = std::min<int32_t>(ZtGet16(udp.data() + 4), payload);
    if (length < 8 + 240 || ZtGet16(udp.data()) != 68 || ZtGet16(udp.data() + 2) != 67 || udp[8] != 1)
        return false;
    ZtDhcpOptions o;
    if (!ZtReadDhcpOptions(udp.data() + 8, length - 8, o))
        return false;
    if (o.m_HasServerId && o.m_ServerId != nic->m_Ip)
        return false; // the client talks to another server
    if (o.m_Type != 1 && o.m_Type != 3)
        return false;
    const uint8_t* ip = first->Ip();
    uint32_t ciaddr = ZtGet32(udp.data() + 8 + 12);
    ZeLog(0, "%s\n",
          CQelString::Format("DHCP request: x=%d, ciaddr=%I, RequestedIPAddress=%I, %I:%d-->%I:%d, (%:-->%:)",
                             o.m_Type, ciaddr, o.m_Requested, ZtGet32(ip + 12), 68, ZtGet32(ip + 16), 67,
                             first->m_Frame + 6, first->m_Frame)
              .CStr());
    Mac mac;
    memcpy(mac.data(), first->m_Frame + 6, 6);
    for (auto it = m_Requests.begin(); it != m_Requests.end(); ++it)
        if ((*it)->m_ClientMac == mac) {
            Remove(it);
            break;
        }
    if (m_Requests.size() >= kMaxPending) {
        ZeLog(1, "DHCP server %s: too many waiting requests, dropping the oldest\n", m_AdapterName.CStr());
        ++m_Dropped;
        ZeDrop(eZeDropDhcpQueueFull);
        Remove(m_Requests.begin());
    }
    auto r = std::make_unique<Req>();
    r->m_Frame.m_Header = first->m_Header;
    memcpy(r->m_Frame.m_Frame, first->m_Frame, std::min<uint32_t>(first->m_Header.m_Length, ZT_MAX_FRAME));
    r->m_ClientMac = mac;
    r->m_Udp.assign(udp.begin(), udp.begin() + length);
    r->m_Type = o.m_Type;
    r->m_State = 0;
    r->m_Ciaddr = ciaddr;
    r->m_Requested = o.m_Requested;
    m_Requests.push_back(std::move(r));
    m_RequestEvent.Set();
    return true;
}

void CDhcpServer::Remove(std::list<std::unique_ptr<Req>>::iterator r) {
    if ((*r)->m_Candidate && (*r)->m_Candidate == m_ProbeIp)
        m_ProbeIp = 0;
    m_Requests.erase(r);
    m_RequestEvent.Set();
}

bool CDhcpServer::OnArpReply(uint32_t sender, const uint8_t mac[6]) {
    // Several requests may be under probe at once (a new request does not
    // wait for the probes of others), so the request is found by its
    // candidate rather than by the last address probed.
    if (!sender)
        return false;
    auto r = std::find_if(m_Requests.begin(), m_Requests.end(),
                          [&](const auto& q) { return q->m_Candidate == sender && q->m_State > 0; });
    if (r == m_Requests.end())
        return false;
    CMibII::NicInfo* nic = GetAdapterByName(m_AdapterName);
    Req& q = **r;
    if (!nic || nic->m_Ip == 0 || (q.m_State != 1 && q.m_State != 2)) {
        m_ProbeIp = 0;
        Remove(r);
        return false;
    }
    // The decision is carried out by the server's thread at once, so that
    // the frame path never waits for the reply to be sent.
    bool own = q.m_State == 1 && memcmp(mac, q.m_ClientMac.data(), 6) == 0;
    if (q.m_State == 1 && !own) {
        q.m_State = 2;
        q.m_ScanCounter = -1;
        m_Cursor = sender; // the scan goes on after the address in use
    }
    q.m_Due = true;
    q.m_Deadline = PlatformTickCount();
    m_RequestEvent.Set();
    return !own;
}

void CDhcpServer::StartProbe(Req& r, CMibII::NicInfo& nic, uint32_t address, Frames& out) {
    r.m_Candidate = address;
    m_ProbeIp = address;
    CZeltrane_Packet arp = r.m_Frame;
    arp.next = arp.prev = nullptr;
    memcpy(arp.m_Frame + 6, nic.m_Mac, 6);
    arp.MakeArpRequest(nic.m_Ip, address);
    arp.m_Header.m_NdisFlags = 0;
    r.m_Deadline = PlatformTickCount() + kProbeMs;
    r.m_Due = false;
    out.m_Arp.push_back(arp);
}

void CDhcpServer::ProbeNextAddress(std::list<std::unique_ptr<Req>>::iterator it, CMibII::NicInfo& nic,
                                   Frames& out) {
    Req& r = **it;
    uint32_t size = m_LastIp >= m_FirstIp ? m_LastIp - m_FirstIp + 1 : 0;
    ++r.m_ScanCounter;
    if (size == 0 || uint32_t(r.m_ScanCounter) >= size) {
        Remove(it);
        return;
    }
    if (r.m_ScanCounter == 0) {
        r.m_Reserved = ReservationOf(r.m_ClientMac);
        if (r.m_Reserved == nic.m_Ip)
            r.m_Reserved = 0;
    }
    uint32_t candidate = r.m_Reserved;
    if (!candidate) {
        // The own address and reserved addresses are skipped, also in a pool
        // of one address.
        uint32_t steps = size - uint32_t(r.m_ScanCounter);
        for (uint32_t i = 0; i < steps && !candidate; ++i) {
            uint32_t c = m_Cursor + 1;
            if (c < m_FirstIp || c > m_LastIp)
                c = m_FirstIp;
            m_Cursor = c;
            if (c != nic.m_Ip && !IsReservedAddress(c) && !UnderProbe(c))
                candidate = c;
        }
        if (!candidate)
            m_Cursor = 0;
    }
    if (!candidate) {
        Remove(it);
        return;
    }
    StartProbe(r, nic, candidate, out);
}

void CDhcpServer::SendReply(std::list<std::unique_ptr<Req>>::iterator it, CMibII::NicInfo& nic,
                            uint32_t address, Frames& out) {
    Req& r = **it;
    if (!address)
        address = r.m_Candidate; // the address the scan settled on for this request
    if (r.m_Type != 1 && r.m_Type != 3) {
        Remove(it);
        return;
    }
    auto own = [&](uint32_t a) { return a == 0xFFFFFFFF ? nic.m_Ip : a; };
    uint32_t named = r.m_Requested ? r.m_Requested : r.m_Ciaddr;
    int32_t type = r.m_Type == 1 ? 2 : (named && named != address ? 6 : 5);
    std::vector<uint8_t> dhcp(r.m_Udp.begin() + 8, r.m_Udp.end());
    dhcp.resize(std::max<size_t>(dhcp.size(), 240));
    dhcp[0] = 2;
    ZtPut32(dhcp.data() + 16, address);
    COptionWriter w(dhcp);
    w.Byte(53, uint8_t(type));
    w.Ip(54, nic.m_Ip);
    w.Ip(1, m_Mask);
    if (type != 6) {
        w.Ip(58, m_RenewalTime);
        w.Ip(59, m_RebindingTime);
        w.Ip(51, m_LeaseTime);
        uint8_t dns[16];
        int32_t n = 0;
        while (n < 4 && m_DnsIp[n]) {
            ZtPut32(dns + 4 * n, own(m_DnsIp[n]));
            ++n;
        }
        if (n)
            w.Add(6, dns, size_t(4 * n));
        if (m_RouterIp)
            w.Ip(3, own(m_RouterIp));
        if (m_WinsIp)
            w.Ip(44, own(m_WinsIp));
        int32_t nameLength = m_DomainName.Length();
        if (nameLength >= 1 && nameLength <= 126) {
            std::string name(m_DomainName.View());
            w.Add(15, name.c_str(), name.size() + 1);
        }
    }
    w.End();
    const uint8_t* rip = r.m_Frame.Ip();
    uint32_t destination = r.m_Ciaddr ? r.m_Ciaddr : ZtGet32(rip + 12) ? ZtGet32(rip + 12) : address;
    if (type == 6) {
        ZtPut32(dhcp.data() + 16, 0);
        ZtPut32(dhcp.data() + 20, 0);
    }
    CZeltrane_Packet& f = r.m_Frame;
    memcpy(f.m_Frame, r.m_ClientMac.data(), 6);
    memcpy(f.m_Frame + 6, nic.m_Mac, 6);
    if (ZtGet16(dhcp.data() + 10) & 0x8000) {
        memset(f.m_Frame, 0xFF, 6);
        destination = 0xFFFFFFFF;
    }
    uint8_t ip[60];
    int32_t headerLength = (rip[0] & 0x0F) * 4;
    memcpy(ip, rip, size_t(headerLength));
    ZtPut32(ip + 12, nic.m_Ip);
    ZtPut32(ip + 16, destination);
    std::vector<uint8_t> udp(8 + dhcp.size());
    ZtPut16(udp.data(), 67);
    ZtPut16(udp.data() + 2, 68);
    memcpy(udp.data() + 8, dhcp.data(), dhcp.size());
    FinishUdpChecksums(ip, udp.data(), uint16_t(udp.size()));
    int32_t mtu = 1500;
    if (nic.m_UserPtr && nic.m_UserPtr->m_Info.m_MaxFrameSize)
        mtu = int32_t(nic.m_UserPtr->m_Info.m_MaxFrameSize);
    ZeLog(5, "DHCP server: replying %s\n", ZtDhcpTypeText(type));
    ZeLog(5, "%s\n",
          CQelString::Format("DHCP server: yIp=%I, Our new udp packet: %I:%d-->%I:%d (%:-->%:)", address,
                             nic.m_Ip, 67, destination, 68, f.m_Frame + 6, f.m_Frame)
              .CStr());
    f.m_Header.m_Status = 0;
    f.m_Header.m_NdisFlags = 0;
    if (nic.m_UserPtr)
        f.m_Header.m_Adapter = nic.m_UserPtr->m_Info.m_AdapterIndex;
    out.m_Reply = MakeIpPacket(ZtThePacketPool(), f, nullptr, ip, udp.data(), mtu, int32_t(udp.size()));
    Remove(it);
}

bool CDhcpServer::UnderProbe(uint32_t ip) const {
    for (const auto& r : m_Requests)
        if ((r->m_State == 1 || r->m_State == 2) && r->m_Candidate == ip)
            return true;
    return false;
}

void CDhcpServer::Step(bool timedOut, Frames& out) {
    // New requests keep the thread awake: each one starts its probe without
    // waiting for the probes of those before it.
    struct Rewake {
        CDhcpServer& s;
        ~Rewake() {
            for (const auto& r : s.m_Requests)
                if (r->m_State == 0) {
                    s.m_RequestEvent.Set();
                    return;
                }
        }
    } rewake{*this};
    uint32_t now = PlatformTickCount();
    auto due = [&](const Req& r) {
        return (r.m_State == 1 || r.m_State == 2) && int32_t(now - r.m_Deadline) >= 0;
    };
    auto it = m_Requests.end();
    for (auto i = m_Requests.begin(); i != m_Requests.end(); ++i)
        if ((!timedOut && (*i)->m_State == 0) || due(**i)) {
            it = i;
            break;
        }
    if (it == m_Requests.end())
        return;
    CMibII::NicInfo* nic = GetAdapterByName(m_AdapterName);
    if (!nic || nic->m_Ip == 0) {
        Remove(it);
        return;
    }
    Req& r = **it;
    if (r.m_State == 1) {
        SendReply(it, *nic, r.m_Candidate, out);
        return;
    }
    if (r.m_State == 2) {
        if (r.m_Due)
            ProbeNextAddress(it, *nic, out);
        else
            SendReply(it, *nic, 0, out);
        return;
    }
    if (!r.m_Ciaddr && !r.m_Requested) {
        r.m_State = 2;
        r.m_ScanCounter = -1;
        ProbeNextAddress(it, *nic, out);
        return;
    }
    r.m_State = 1;
    uint32_t candidate = r.m_Requested ? r.m_Requested : r.m_Ciaddr;
    uint32_t reserved = ReservationOf(r.m_ClientMac);
    bool outside = candidate < m_FirstIp || candidate > m_LastIp;
    if ((reserved && reserved != candidate) || (!reserved && outside) || candidate == nic->m_Ip) {
        r.m_State = 2;
        r.m_ScanCounter = -1;
        ProbeNextAddress(it, *nic, out);
        return;
    }
    StartProbe(r, *nic, candidate, out);
}

uint32_t CDhcpServer::Run() {
    CGlobalHold lock("CDhcpServer::Run()");
    for (;;) {
        lock.Lock();
        int32_t wait = -1;
        uint32_t now = PlatformTickCount();
        for (const auto& r : m_Requests)
            if (r->m_State == 1 || r->m_State == 2) {
                int32_t left = std::max<int32_t>(0, int32_t(r->m_Deadline - now));
                wait = wait < 0 ? left : std::min(wait, left);
            }
        lock.UnLock();
        int fds[2] = {m_StopEvent.Fd(), m_RequestEvent.Fd()};
        bool ready[2] = {};
        int got = PlatformWaitReadable(fds, 2, wait, ready);
        if (got < 0 || ready[0])
            break;
        m_RequestEvent.Reset();
        Frames out;
        lock.Lock();
        Step(got == 0, out);
        out.Send(lock);
        lock.UnLock();
    }
    lock.Lock();
    m_Requests.clear();
    m_ProbeIp = 0;
    lock.UnLock();
    return 0;
}

namespace {

class CServersHook : public IZtDhcpServers {
public:
    void SetServers(const std::vector<ZtDhcpServerSettings>& servers) override {
        std::vector<std::unique_ptr<CDhcpServer>> gone;
        {
            CQelWin32Locker lock(g_QelGlobalLock, "CConfig::SetConfig()");
            lock.Lock(-1);
            for (auto& s : m_DhcpServers)
                s->m_Disabled = true;
            for (const ZtDhcpServerSettings& settings : servers) {
                auto it = std::find_if(m_DhcpServers.begin(), m_DhcpServers.end(), [&](const auto& s) {
                    return s->m_Disabled && s->AdapterName() == settings.m_AdapterName;
                });
                CDhcpServer* server;
                if (it != m_DhcpServers.end()) {
                    server = it->get();
                } else {
                    m_DhcpServers.push_back(std::make_unique<CDhcpServer>());
                    server = m_DhcpServers.back().get();
                }
                server->m_Disabled = false;
                server->Configure(settings);
            }
            for (auto it = m_DhcpServers.begin(); it != m_DhcpServers.end();)
                if ((*it)->m_Disabled) {
                    gone.push_back(std::move(*it));
                    it = m_DhcpServers.erase(it);
                } else {
                    ++it;
                }
            lock.UnLock();
        }
        for (auto& s : gone)
            s->Stop(300);
        gone.clear(); // each destructor waits for its thread
    }
};

} // namespace

IZtDhcpServers& ZeDhcpServersHook() {
    static CServersHook hook;
    return hook;
}

void ZeDeleteDhcpServers() {
    std::list<std::unique_ptr<CDhcpServer>> all;
    {
        CQelWin32Locker lock(g_QelGlobalLock, "MainCleanup()");
        lock.Lock(-1);
        all.swap(m_DhcpServers);
        lock.UnLock();
    }
    for (auto& s : all)
        s->Stop(300);
}

bool ZeDhcpOnArpReply(uint32_t sender, const uint8_t mac[6]) {
    for (auto& s : m_DhcpServers)
        if (s->OnArpReply(sender, mac))
            return true;
    return false;
}
