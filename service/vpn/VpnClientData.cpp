#include "service/vpn/VpnClientData.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "foundation/core/QelIdn.h"
#include "foundation/core/QelLogging.h"
#include "foundation/core/QelWin32Locker.h"
#include "foundation/crypto/Wipe.h"
#include "foundation/net/ZTNotify.h"
#include "service/vpn/VpnCipherPool.h"
#include "service/vpn/VpnLink.h"
#include "service/vpn/VpnPacketPath.h"
#include "service/vpn/VpnSecondaryServer.h"

VpnPeerDirectory g_VpnPeers;

namespace {

bool IsZero(const sIdKeyData& key) {
    uint8_t any = 0;
    for (uint8_t b : key.m_Key)
        any |= b;
    return any == 0;
}

uint32_t Be32(const uint8_t* p) {
    return VpnRecord::LoadBe32(p);
}

uint32_t Host32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// A member's name as the DNS compares it: lower case, in Unicode form.
CQelString DnsFormOf(const CQelString& name) {
    CQelString lower = name.ToLower(65001), unicode;
    if (QelIdnToUnicode(lower, unicode))
        return unicode.ToLower(65001);
    return lower;
}

} // namespace

void VpnPeerDirectory::Reset() {
    m_IpById.clear();
    m_IdByIp.clear();
    m_NameById.clear();
    m_RangeTable.clear();
    m_OwnId = -1;
    m_OwnIp = 0;
}

bool VpnPeerDirectory::IsVpnPeerIp(uint32_t ip) const {
    auto it = m_IdByIp.find(ip);
    return it != m_IdByIp.end() && it->second != m_OwnId;
}

int32_t VpnPeerDirectory::FindVpnLanRange(uint32_t ip) const {
    int32_t id = -1;
    ::FindVpnLanRange(m_RangeTable, ip, &id);
    return id;
}

bool VpnPeerDirectory::FindByName(const CQelString& name, int32_t* id) const {
    if (name.Length() == 0)
        return false;
    const CQelString wanted = DnsFormOf(name);
    bool found = false;
    for (const auto& [member, text] : m_NameById)
        if ((!found || member < *id) && text.Length() > 0 && DnsFormOf(text) == wanted) {
            *id = member;
            found = true;
        }
    return found;
}

bool VpnPeerDirectory::AddressOf(int32_t id, uint32_t* ip) const {
    auto it = m_IpById.find(id);
    if (it == m_IpById.end() || it->second == 0)
        return false;
    *ip = it->second;
    return true;
}

bool VpnPeerDirectory::NameAt(uint32_t ip, CQelString* name) const {
    auto id = m_IdByIp.find(ip);
    if (id == m_IdByIp.end())
        return false;
    auto text = m_NameById.find(id->second);
    if (text == m_NameById.end() || text->second.Length() == 0)
        return false;
    *name = text->second;
    return true;
}

CVpnClientData::CVpnClientData(CQelWin32Lock* lock) : m_pLock(lock) {
    CQelWin32Locker global(g_QelGlobalLock, "CVpnClientData::CVpnClientData()");
    global.Lock(-1);
    g_VpnPeers.Reset();
    g_VpnPeers.m_Owner = this;
    global.UnLock();
}

CVpnClientData::~CVpnClientData() {
    CQelWin32Locker global(g_QelGlobalLock, "CVpnClientData::~CVpnClientData()");
    global.Lock(-1);
    // the secondary server ends with the data, and its links with it
    if (CSecondaryVpnServer* server = m_SecondaryServer) {
        m_SecondaryServer = nullptr;
        server->OnDataGone();
    }
    if (g_VpnPeers.m_Owner == this) {
        g_VpnPeers.Reset();
        g_VpnPeers.m_Owner = nullptr;
    }
    global.UnLock();
    // the state report shows the member's data: it changed
    PostZTNotify(5, CQelString());
    QelWipe(m_ServerKeyA.m_Key, sizeof m_ServerKeyA.m_Key);
    QelWipe(m_ServerKeyB.m_Key, sizeof m_ServerKeyB.m_Key);
}

int32_t CVpnClientData::Release() {
    CQelWin32Locker global(g_QelGlobalLock, "CVpnClientData::Release()");
    global.Lock(-1);
    const int32_t left = CQelReference::Release();
    global.UnLock();
    return left;
}

void CVpnClientData::SetOwnAddress(int32_t id, uint32_t ip) {
    CVpnHold vpn(m_pLock);
    CQelWin32Locker global(g_QelGlobalLock, "CVpnClientData::SetOwnAddress()");
    global.Lock(-1);
    m_OwnId = id;
    m_OwnIp = ip;
    if (g_VpnPeers.m_Owner == this) {
        g_VpnPeers.m_OwnId = id;
        g_VpnPeers.m_OwnIp = ip;
    }
    global.UnLock();
}

void CVpnClientData::SetAdapterMac(const uint8_t mac[6]) {
    memcpy(m_AdapterMac, mac, 6);
}

int32_t CVpnClientData::FindLanRange(uint32_t ip) const {
    int32_t id = -1;
    ::FindVpnLanRange(m_RangeTable, ip, &id);
    return id;
}

void CVpnClientData::CopyRangesToDirectory() {
    if (g_VpnPeers.m_Owner == this)
        g_VpnPeers.m_RangeTable = m_RangeTable;
}

void CVpnClientData::AddRanges(int32_t id, const std::string& ranges) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(ranges.data());
    for (size_t at = 0; at + 8 <= ranges.size(); at += 8) {
        const uint32_t first = Host32(p + at), last = Host32(p + at + 4);
        if (first > last) {
            LogPrintf(nullptr, "CVpnClientData: range %I-%I of member %d is reversed and not added\n", first,
                      last, id);
            continue;
        }
        // a range over a member's own VPN address would take that member's
        // traffic into another LAN
        bool holdsVpnAddress = m_OwnIp && m_OwnIp >= first && m_OwnIp <= last;
        for (const auto& [ip, member] : m_IdByIp)
            if (ip >= first && ip <= last)
                holdsVpnAddress = true;
        if (holdsVpnAddress) {
            LogPrintf(nullptr,
                      "CVpnClientData: range %I-%I of member %d holds a VPN address and is not added\n",
                      first, last, id);
            continue;
        }
        int32_t a = -1, b = -1;
        const int32_t atFirst = ::FindVpnLanRange(m_RangeTable, first, &a);
        const int32_t atLast = ::FindVpnLanRange(m_RangeTable, last, &b);
        if (a != -1 || b != -1 || atFirst != atLast)
            continue; // overlaps a range already in the table
        m_RangeTable.insert(m_RangeTable.begin() + atFirst, VpnLanRange{first, last, id});
    }
}

void CVpnClientData::ApplyLoginNotice(int32_t id, uint32_t ip, sIdKeyData& keyA, sIdKeyData& keyB,
                                      const CQelString& name, const std::string& ranges) {
    CVpnHold vpn(m_pLock);
    CQelWin32Locker global(g_QelGlobalLock, "CVpnClientData::ApplyLoginNotice()");
    global.Lock(-1);
    m_RangeTable.erase(std::remove_if(m_RangeTable.begin(), m_RangeTable.end(),
                                      [id](const VpnLanRange& r) { return r.m_Id == id; }),
                       m_RangeTable.end());
    const bool owner = g_VpnPeers.m_Owner == this;
    if (ip != 0) {
        auto old = m_IpById.find(id);
        if (old != m_IpById.end() && old->second != ip) {
            m_IdByIp.erase(old->second);
            if (owner) {
                g_VpnPeers.m_IdByIp.erase(old->second);
                g_VpnPeers.m_NameById.erase(id);
            }
        }
        m_IpById[id] = ip;
        m_IdByIp[ip] = id;
        if (owner) {
            g_VpnPeers.m_IpById[id] = ip;
            g_VpnPeers.m_IdByIp[ip] = id;
        }
        if (!IsZero(keyA))
            m_KeysA.Put(id, keyA);
        else
            m_KeysA.Remove(id);
        if (!IsZero(keyB))
            m_KeysB.Put(id, keyB);
        else
            m_KeysB.Remove(id);
        m_NameById[id] = name;
        if (owner)
            g_VpnPeers.m_NameById[id] = name;
        m_RangesById[id] = ranges;
        AddRanges(id, ranges);
    } else {
        auto old = m_IpById.find(id);
        if (old != m_IpById.end()) {
            m_IdByIp.erase(old->second);
            if (owner)
                g_VpnPeers.m_IdByIp.erase(old->second);
            m_IpById.erase(old);
        }
        m_KeysA.Remove(id);
        m_KeysB.Remove(id);
        m_NameById.erase(id);
        m_RangesById.erase(id);
        m_SendCounters.erase(id);
        m_Salts.Forget(id);
        if (owner) {
            g_VpnPeers.m_IpById.erase(id);
            g_VpnPeers.m_NameById.erase(id);
        }
    }
    CopyRangesToDirectory();
    global.UnLock();
    QelWipe(keyA.m_Key, sizeof keyA.m_Key);
    QelWipe(keyB.m_Key, sizeof keyB.m_Key);
}

bool CVpnClientData::KeyOfGeneration(int32_t id, uint8_t generation, sIdKeyData& key) const {
    const bool a = generation == m_KeyNo;
    if (!a && generation != m_MaxKeyNo)
        return false;
    if (id == kVpnServerId)
        key = a ? m_ServerKeyA : m_ServerKeyB;
    else if (const sIdKeyData* found = (a ? m_KeysA : m_KeysB).Find(id))
        key = *found;
    else
        return false;
    if (IsZero(key))
        return false;
    return true;
}

void CVpnClientData::WakeSendLane() {
    CVpnCipherPool* lane;
    {
        CVpnHold hold(m_pLock);
        lane = m_pSendLane;
        if (!lane)
            return;
        m_nLaneWakers.fetch_add(1, std::memory_order_relaxed);
    }
    lane->WakeQueued();
    m_nLaneWakers.fetch_sub(1, std::memory_order_release);
}

void CVpnClientData::AwaitSendLaneWakers() const {
    // a waker holds the lane for the few system calls of its wake-up
    while (m_nLaneWakers.load(std::memory_order_acquire) != 0)
        std::this_thread::yield();
}

uint32_t CVpnClientData::StepSendCounter(int32_t receiver) {
    auto it = m_SendCounters.find(receiver);
    const uint32_t next = VpnNextSalt(it == m_SendCounters.end() ? VpnRandomSalt() : it->second);
    m_SendCounters[receiver] = next;
    return next;
}

void CVpnClientData::SendSealed(IVpnPacketRoute& route, int32_t receiver, const uint8_t* begin,
                                const uint8_t* end) {
    const bool direct = m_SecondaryServer ? m_SecondaryServer->SendDirect(receiver, begin, end)
                                          : route.SendDirect(receiver, begin, end);
    if (!direct)
        route.SendToServer(begin, end);
}

bool CVpnClientData::SendPacket(const uint8_t* frame, size_t size, IVpnPacketRoute* route,
                                const uint8_t* adapterMac) {
    if (!frame || size < kFrameMin || size > kFrameMost || frame[12] != 0x08 || frame[13] != 0x00)
        return false;
    static const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const size_t ipSize = size - kEthernetHeader;

    CVpnHold hold(m_pLock);
    int32_t receiver;
    uint8_t kind;
    const uint8_t* mac = adapterMac ? adapterMac : m_AdapterMac;
    auto found = mac[0] == frame[0] && mac[1] == frame[1] ? m_IdByIp.find(Be32(frame + 2)) : m_IdByIp.end();
    if (found != m_IdByIp.end()) {
        receiver = found->second;
        kind = eVpnData;
    } else if (memcmp(frame, kBroadcast, 6) == 0) {
        if (m_NoBroadcasts) {
            hold.Release();
            LogPrintf(nullptr, "blocked broadcast vpn packet in CVpnClientData::SendPacket()\n");
            return false;
        }
        receiver = m_ServerId;
        kind = eVpnBroadcast;
    } else {
        return false;
    }
    const uint8_t current = m_CurrentKeyNo, maxKeyNo = m_MaxKeyNo;
    const int32_t ownId = m_OwnId;
    sIdKeyData key;
    const bool haveKey = KeyOfGeneration(receiver, current, key);
    const uint32_t salt = StepSendCounter(receiver);
    if (haveKey && kind == eVpnData && !route && m_pSendLane) {
        QelWipe(key.m_Key, sizeof key.m_Key);
        // queued in the hold that stepped the counter, so that the records
        // leave in the order of their counters
        VpnQueueLocalPacket(*m_pSendLane, frame + kEthernetHeader, ipSize, current, maxKeyNo, ownId, receiver,
                            salt);
        return true;
    }
    hold.Release();
    if (!haveKey) {
        LogPrintf(nullptr, "CVpnClientData::SendPacket(): discard IP packet, no key for Id=%d\n", receiver);
        return false;
    }

    const size_t body = (kind == eVpnBroadcast ? 4 : 0) + ipSize;
    std::vector<uint8_t> record(size_t(kVpnHeaderSize) + body);
    VpnFillLocalRecord(VpnRecord(record.data()), kind, current, maxKeyNo, ownId, receiver, salt,
                       frame + kEthernetHeader, ipSize);
    const uint8_t* end = record.data() + record.size();
    SealVpnRecord(record.data(), record.data() + record.size(), key.m_Key, -1);
    QelWipe(key.m_Key, sizeof key.m_Key);

    hold.Take();
    if (!route)
        route = m_pRoute;
    if (!route || !route->ClientLoggedIn())
        return true;
    SendSealed(*route, receiver, record.data(), end);
    if (kind != eVpnBroadcast)
        return true;
    // a broadcast also goes to every member of a direct link, each copy
    // sealed for that member
    const std::vector<int32_t> members =
        m_SecondaryServer ? m_SecondaryServer->DirectMembers() : route->DirectMembers();
    for (int32_t member : members) {
        sIdKeyData theirs;
        if (member == receiver || !KeyOfGeneration(member, current, theirs))
            continue;
        std::vector<uint8_t> copy(record.size());
        VpnFillLocalRecord(VpnRecord(copy.data()), kind, current, maxKeyNo, ownId, member,
                           StepSendCounter(member), frame + kEthernetHeader, ipSize);
        SealVpnRecord(copy.data(), copy.data() + copy.size(), theirs.m_Key, -1, m_pLock);
        QelWipe(theirs.m_Key, sizeof theirs.m_Key);
        // the lock was let go for the cipher: the server may have gone
        if (m_SecondaryServer)
            m_SecondaryServer->SendDirect(member, copy.data(), copy.data() + copy.size());
        else
            route->SendDirect(member, copy.data(), copy.data() + copy.size());
    }
    return true;
}
