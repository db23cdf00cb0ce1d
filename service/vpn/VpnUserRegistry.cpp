#include "service/vpn/VpnUserRegistry.h"

#include <atomic>
#include <cstring>

#include "foundation/core/QelLogging.h"
#include "foundation/crypto/Wipe.h"
#include "platform/Random.h"
#include "service/vpn/Vpn.h"
#include "service/vpn/VpnLink.h"
#include "service/vpn/VpnServices.h"

namespace {

std::atomic<VpnAddressPlanSource> g_PlanSource{nullptr};

bool IsSpace(char c) {
    return c == ' ' || c == '\t';
}

void SkipSpaces(std::string_view text, size_t& at) {
    while (at < text.size() && IsSpace(text[at]))
        at++;
}

// A dotted address ending at one of the stops or the end.
bool ReadAddress(std::string_view text, size_t& at, std::string_view stops, uint32_t& address) {
    uint32_t value = 0;
    for (int part = 0; part < 4; part++) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.')
                return false;
            at++;
        }
        uint32_t n = 0;
        size_t digits = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 4) {
            n = n * 10 + uint32_t(text[at] - '0');
            at++;
            digits++;
        }
        if (digits == 0 || n > 255)
            return false;
        value = value << 8 | n;
    }
    if (at < text.size() && stops.find(text[at]) == std::string_view::npos)
        return false;
    address = value;
    return true;
}

void RandomKey(sIdKeyData& key) {
    PlatformRandomBytes(key.m_Key, sizeof key.m_Key);
}

} // namespace

void ZtSetVpnAddressPlanSource(VpnAddressPlanSource source) {
    g_PlanSource = source;
}

SVpnAddressPlan ZtVpnAddressPlan() {
    SVpnAddressPlan plan;
    if (VpnAddressPlanSource source = g_PlanSource.load())
        source(plan);
    return plan;
}

bool VpnReadLanRange(std::string_view text, size_t& at, SVpnRange& range) {
    SkipSpaces(text, at);
    if (!ReadAddress(text, at, "-,; \t", range.m_First))
        return false;
    SkipSpaces(text, at);
    if (at >= text.size() || text[at] == ',' || text[at] == ';') {
        if (at < text.size())
            at++;
        range.m_Last = range.m_First;
        return true;
    }
    at++; // the joining '-'
    SkipSpaces(text, at);
    if (!ReadAddress(text, at, ",; \t", range.m_Last))
        return false;
    SkipSpaces(text, at);
    if (at < text.size() && (text[at] == ',' || text[at] == ';'))
        at++;
    return true;
}

// --- the registry -------------------------------------------------------------

void CVpn::AddLink(CPrimaryVpn* link) {
    m_Links.push_back(link);
}

void CVpn::RemoveLink(CPrimaryVpn* link) {
    std::erase(m_Links, link);
    for (auto it = m_LinksByAddress.begin(); it != m_LinksByAddress.end();)
        it = it->second == link ? m_LinksByAddress.erase(it) : std::next(it);
}

void CVpn::CloseAllLinks() {
    for (CPrimaryVpn* link : m_Links)
        link->CloseSoon();
}

bool CVpn::AddUser(int32_t id, uint32_t ip, CPrimaryVpn* link, bool secondaryAllowed, uint32_t clientFlags,
                   CQelString relayIds, CQelString lanRanges) {
    CVpnHold hold(&g_VpnLock);
    const SVpnAddressPlan plan = ZtVpnAddressPlan();
    std::string accepted;
    const std::string_view text = lanRanges.View();
    size_t at = 0;
    SVpnRange range;
    while (VpnReadLanRange(text, at, range)) {
        if (range.m_First > range.m_Last || range.m_First < plan.m_First || range.m_Last > plan.m_Last)
            break;
        bool overlaps = false;
        for (const auto& [other, stored] : m_LanRanges) {
            for (size_t i = 0; i + 8 <= size_t(stored.Length()) && !overlaps; i += 8) {
                SVpnRange s;
                std::memcpy(&s.m_First, stored.CStr() + i, 4);
                std::memcpy(&s.m_Last, stored.CStr() + i + 4, 4);
                overlaps = VpnRangesOverlap(range, s);
            }
        }
        if (overlaps) {
            LogPrintf(nullptr,
                      "CVpn::AddUser(): LAN range %I-%I of user %d overlaps another member's, refused\n",
                      range.m_First, range.m_Last, id);
            break;
        }
        // a LAN range over a VPN address would take that member's or the
        // router's packets
        bool holdsVpnAddress = ip >= range.m_First && ip <= range.m_Last;
        for (const auto& [other, address] : m_UserIps)
            holdsVpnAddress |= address >= range.m_First && address <= range.m_Last;
        for (uint32_t reserved : plan.m_Reserved)
            holdsVpnAddress |= reserved && reserved >= range.m_First && reserved <= range.m_Last;
        if (holdsVpnAddress) {
            LogPrintf(nullptr,
                      "CVpn::AddUser(): LAN range %I-%I of user %d holds a VPN address of a member or the "
                      "router, refused\n",
                      range.m_First, range.m_Last, id);
            break;
        }
        char entry[8];
        std::memcpy(entry, &range.m_First, 4);
        std::memcpy(entry + 4, &range.m_Last, 4);
        accepted.append(entry, sizeof entry);
    }

    if (m_LinksById.count(id) || m_UserIps.count(id) || m_IdByIp.count(ip))
        return false;
    const std::string_view relays = relayIds.View();
    if (!RelaysAllowed(relays))
        return false;

    const bool rotation = m_KeyNo != m_MaxKeyNo;
    for (const auto& [other, address] : m_UserIps) {
        sIdKeyData key;
        RandomKey(key);
        m_PairKeys.Put(sIdKey::Of(id, other), key);
        if (rotation) {
            RandomKey(key);
            m_NextPairKeys.Put(sIdKey::Of(id, other), key);
        }
        QelWipe(key.m_Key, sizeof key.m_Key);
    }
    if (relays.empty()) {
        CPrimaryVpn*& slot = m_LinksByAddress[link->GetPeerAddress()];
        // a member that reconnects from the same address ends its old link
        if (slot && slot != link)
            slot->CloseSoon();
        slot = link;
    }
    m_LinksById[id] = link;
    m_ClientFlags[id] = clientFlags;
    m_RelayIds[id] = relayIds;
    m_UserIps[id] = ip;
    m_SecondaryAllowed[id] = secondaryAllowed;
    m_IdByIp[ip] = id;
    m_LanRanges[id] = accepted.empty() ? CQelString() : CQelString(accepted.data(), int32_t(accepted.size()));
    link->m_Ids[id] = ip;

    for (CPrimaryVpn* each : m_Links)
        each->QueueLoginNotice(id, ip, true, -1);
    for (const auto& [other, address] : m_UserIps)
        if (other != id)
            link->QueueLoginNotice(other, address, true, id);
    return true;
}

bool CVpn::IsSecondaryServerOn(int32_t id, const CPrimaryVpn* link) const {
    auto byId = m_LinksById.find(id);
    auto allowed = m_SecondaryAllowed.find(id);
    return byId != m_LinksById.end() && byId->second == link && allowed != m_SecondaryAllowed.end() &&
           allowed->second;
}

bool CVpn::RelaysAllowed(std::string_view relayIds) const {
    for (size_t i = 0; i + 4 <= relayIds.size(); i += 4) {
        int32_t relay;
        std::memcpy(&relay, relayIds.data() + i, 4);
        auto it = m_SecondaryAllowed.find(relay);
        if (it == m_SecondaryAllowed.end() || !it->second)
            return false;
    }
    return true;
}

void CVpn::RemoveOne(int32_t id, CPrimaryVpn* caller, bool notifyRelays, uint32_t* address) {
    auto user = m_UserIps.find(id);
    const uint32_t ip = user == m_UserIps.end() ? 0 : user->second;
    if (address)
        *address = ip;
    auto found = m_LinksById.find(id);
    CPrimaryVpn* link = found == m_LinksById.end() ? nullptr : found->second;
    if (link) {
        CQelString relays;
        if (auto r = m_RelayIds.find(id); r != m_RelayIds.end()) {
            relays = r->second;
            m_RelayIds.erase(r);
        }
        const std::string_view relayBytes = relays.View();
        if (!relayBytes.empty() && notifyRelays) {
            std::vector<int32_t> ids;
            for (size_t i = 0; i + 4 <= relayBytes.size(); i += 4) {
                int32_t relay;
                std::memcpy(&relay, relayBytes.data() + i, 4);
                ids.push_back(relay);
            }
            link->SendUserGone(ids, id);
        }
        if (relayBytes.empty()) {
            auto a = m_LinksByAddress.find(link->GetPeerAddress());
            if (a != m_LinksByAddress.end() && a->second == link)
                m_LinksByAddress.erase(a);
        }
        m_LinksById.erase(id);
        link->m_Ids.erase(id);
        if (auto k = link->m_KeysA.find(id); k != link->m_KeysA.end()) {
            QelWipe(k->second.data(), k->second.size());
            link->m_KeysA.erase(k);
        }
        if (auto k = link->m_KeysB.find(id); k != link->m_KeysB.end()) {
            QelWipe(k->second.data(), k->second.size());
            link->m_KeysB.erase(k);
        }
        m_Salts.Remove(id);
        if (link != caller && link->m_Ids.empty())
            link->CloseSoon();
    }
    m_ClientFlags.erase(id);
    m_LanRanges.erase(id);
    m_SecondaryAllowed.erase(id);
    m_RelayIds.erase(id);
    if (user != m_UserIps.end()) {
        m_UserIps.erase(user);
        if (auto back = m_IdByIp.find(ip); back != m_IdByIp.end() && back->second == id)
            m_IdByIp.erase(back);
    }
    for (const auto& [other, address] : m_UserIps) {
        m_PairKeys.Remove(sIdKey::Of(id, other));
        m_NextPairKeys.Remove(sIdKey::Of(id, other));
    }
    if (link)
        for (CPrimaryVpn* each : m_Links)
            each->QueueLoginNotice(id, ip, false, -1);
}

void CVpn::RemoveUser(int32_t id, uint32_t ip, CPrimaryVpn* caller, bool notifyRelays) {
    CVpnHold hold(&g_VpnLock);
    uint32_t address = ip;
    if (m_UserIps.count(id) || m_LinksById.count(id))
        RemoveOne(id, caller, notifyRelays, &address);
    auto holder = m_IdByIp.find(address);
    if (holder == m_IdByIp.end())
        return;
    const int32_t other = holder->second;
    m_IdByIp.erase(holder);
    if (other != id)
        RemoveOne(other, caller, notifyRelays, nullptr);
}
