#include "service/vpn/VpnRelayedLogins.h"

#include <cstring>
#include <string>
#include <vector>

#include "foundation/core/QelLogging.h"
#include "foundation/crypto/QelGostCipher.h"
#include "foundation/crypto/Wipe.h"
#include "platform/Clock.h"
#include "service/vpn/VpnClientData.h"
#include "service/vpn/VpnLink.h"
#include "service/vpn/VpnPrimaryServer.h"
#include "service/vpn/VpnSecondaryServer.h"
#include "service/vpn/core/VpnLogin.h"

namespace {

constexpr int32_t kHopHeader = 12;
constexpr int32_t kLayer = kVpnHeaderSize + kHopHeader; // a wrapper or result layer before its nested record

bool AllZero(const VpnKey& key) {
    uint8_t any = 0;
    for (uint8_t b : key)
        any |= b;
    return any == 0;
}

VpnKey FreshKey() {
    VpnKey k{};
    do
        CQelGostCipher::RandomKey(k.data());
    while (AllZero(k));
    return k;
}

uint32_t Word(VpnRecord r, int32_t n) {
    return VpnRecord::LoadBe32(r.Payload() + 4 * (n - 1));
}

// The link's key of an id for a received record's generation number: table
// A for the generation in force, B for the newest.
bool ReceivedKey(const CPrimaryVpn& link, int32_t id, uint8_t generation, uint8_t keyNo, uint8_t maxKeyNo,
                 VpnKey& key) {
    const VpnKey* found = generation == keyNo      ? link.LinkKey(id, false)
                          : generation == maxKeyNo ? link.LinkKey(id, true)
                                                   : nullptr;
    if (!found || AllZero(*found))
        return false;
    key = *found;
    return true;
}

// The link's key of an id for a record it seals: A while the generation in
// force is the current one, else B.
bool SealingKey(const CPrimaryVpn& link, int32_t id, uint8_t keyNo, uint8_t current, VpnKey& key) {
    const VpnKey* found = link.LinkKey(id, current != keyNo);
    if (!found || AllZero(*found))
        return false;
    key = *found;
    return true;
}

// The flat answer when the login could not be deciphered: to the last
// server on the way, with the handle of its direct link.
void SendRelayedLoginError(CPrimaryVpn& link, CPrimaryVpnSide& side, int32_t server, uint32_t handle,
                           uint32_t code) {
    uint8_t buffer[kVpnHeaderSize + 8];
    VpnRecord r(buffer);
    r.Clear();
    r.SetKind(eVpnRelayedLoginError);
    r.SetSenderId(kVpnServerId);
    r.SetReceiverId(server);
    VpnRecord::StoreBe32(r.Payload(), handle);
    VpnRecord::StoreBe32(r.Payload() + 4, code);
    {
        CVpnHold hold(link.VpnLock());
        uint8_t keyNo = 0, maxKeyNo = 0, current = 0;
        side.GetKeyNumbers(&keyNo, &maxKeyNo, &current);
        VpnKey key;
        if (!SealingKey(link, server, keyNo, current, key))
            return;
        r.SetKeyNo(current);
        r.SetMaxKeyNo(maxKeyNo);
        r.SetSalt(link.NextSalt());
        SealVpnRecord(buffer, buffer + sizeof buffer, key.data(), 8);
        QelWipe(key.data(), key.size());
    }
    link.Send(buffer, buffer + sizeof buffer, true);
}

// A relayed login from a link whose member may not act as secondary
// server, or naming a server not behind the link: nothing of it is
// deciphered, it gets no answer, whatever password it holds, and it counts
// as a failed login of the link and its address, so that the guard ends the
// link after a few as it ends a guesser's own.
void RefuseRelayedLogin(CPrimaryVpn& link, CPrimaryVpnSide& side, int32_t server) {
    int32_t fromAddress;
    {
        CVpnHold hold(link.VpnLock());
        fromAddress = side.CountLoginFailure(link.GetPeerAddress());
    }
    LogPrintf(nullptr, "CPrimaryVpn: relayed login through %d, not a secondary server of the link, refused\n",
              server);
    link.HoldFailedLoginAnswer(nullptr, 0, fromAddress, link.LoginDelayMicros());
}

struct SLayer {
    size_t m_At;      // where the layer starts in the answer
    int32_t m_Server; // the secondary server it goes to
};

void AnswerRelayedLogin(CPrimaryVpn& link, CPrimaryVpnSide& side, VpnRecord outer) {
    std::vector<uint8_t> answer;
    std::vector<SLayer> layers;
    std::string relays; // the servers on the way, outermost first, host order
    uint32_t challenge, handle = 0;
    uint8_t keyNo = 0, maxKeyNo = 0, current = 0;
    {
        CVpnHold hold(link.VpnLock());
        challenge = link.LoginChallenge();
        side.GetKeyNumbers(&keyNo, &maxKeyNo, &current);
    }
    // 1. peel the wrappers, each checked with the key of the server that
    // sealed it and naming the challenge the server outside it gave
    uint8_t* at = outer.Data();
    size_t size = size_t(outer.Size());
    int32_t server = 0;
    while (VpnRecord(at).Kind() != eVpnLogin) {
        VpnRecord w(at);
        if (w.Kind() != eVpnRelayedLogin || size <= size_t(kLayer - 1) || size != size_t(w.Size()))
            return;
        server = w.SenderId();
        VpnKey key;
        {
            CVpnHold hold(link.VpnLock());
            if (!side.Vpn().IsSecondaryServerOn(server, &link)) {
                hold.Release();
                RefuseRelayedLogin(link, side, server);
                return;
            }
            if (!ReceivedKey(link, server, w.KeyNo(), keyNo, maxKeyNo, key))
                return;
        }
        const int32_t n = CheckVpnRecord(at, key.data(), kHopHeader, side.m_RelayedSalts);
        QelWipe(key.data(), key.size());
        if (n < kHopHeader || Word(w, 2) != challenge)
            return;
        challenge = Word(w, 3);
        handle = Word(w, 1);
        relays.append(reinterpret_cast<const char*>(&server), 4);
        const size_t layerAt = answer.size();
        answer.resize(layerAt + kLayer);
        VpnRecord layer(answer.data() + layerAt);
        layer.Clear();
        layer.SetKind(eVpnRelayedLoginResult);
        layer.SetKeyNo(current);
        layer.SetMaxKeyNo(maxKeyNo);
        layer.SetSenderId(kVpnAllMembers);
        layer.SetReceiverId(server);
        VpnRecord::StoreBe32(layer.Payload(), handle);
        VpnRecord::StoreBe32(layer.Payload() + 4, 0xFFFFFFFFu);
        layers.push_back({layerAt, server});
        at += kLayer;
        size -= kLayer;
        if (size < size_t(kVpnHeaderSize))
            return;
    }
    VpnRecord login(at);
    if (layers.empty() || size != size_t(login.Size()))
        return;

    // 2. the login itself, as a direct login is taken
    CVpnRsaKeys* keys;
    {
        CVpnHold hold(link.VpnLock());
        keys = link.TakeLoginKeys();
    }
    CVpnLoginBlock block;
    CVpnLoginBlock::EParse parse = CVpnLoginBlock::eShort;
    const int32_t error =
        VpnDecipherLoginInTurn(keys, login.Payload(), size_t(login.Length()), block, &parse);
    if (error >= 0) {
        SendRelayedLoginError(link, side, server, handle, uint32_t(error));
        return;
    }
    CVpnLoginResult result;
    result.m_Id = -1;
    result.m_ServerId = server; // the member's broadcasts go to the server it reached
    bool loggedIn = false, failed = false;
    int32_t id = -1;
    uint32_t address = 0;
    if (VpnRecord::LoadBe32(block.m_Challenge) != challenge) {
        result.m_Code = eVpnLoginRelayedChallengeMismatch;
    } else if (parse != CVpnLoginBlock::eWhole) {
        result.m_Code = eVpnLoginOk;
    } else {
        const int64_t checked = side.CheckLogin(block.m_Login, block.m_Password, &id);
        if (checked < 0) {
            VpnLogLoginNotPermitted(block.m_Login);
            result.m_Code = eVpnLoginNotPermitted;
        } else if (checked == 0) {
            result.m_Code = eVpnLoginOk;
            failed = true;
        } else {
            CVpnHold hold(link.VpnLock());
            if (!side.LogInRelayed(&link, id, uint32_t(checked), block.m_Flags, block.m_Ranges, relays)) {
                result.m_Code = eVpnLoginRefused;
            } else {
                VpnKey session;
                memcpy(session.data(), block.m_SessionKey, session.size());
                link.m_KeysA[id] = session;
                link.m_KeysB[id] = FreshKey();
                QelWipe(session.data(), session.size());
                loggedIn = true;
                address = uint32_t(checked);
                result.m_Id = id;
                result.m_Address = address;
                result.m_Code = eVpnLoginOk;
            }
        }
    }
    const size_t resultAt = answer.size();
    answer.resize(resultAt + kVpnHeaderSize + kVpnLoginResultSize);
    VpnRecord r(answer.data() + resultAt);
    r.Clear();
    r.SetKind(eVpnLoginResult);
    r.SetSenderId(kVpnServerId);
    r.SetReceiverId(login.SenderId());

    // 3. the result, then the layers from the innermost outwards
    CVpnHold hold(link.VpnLock());
    side.GetKeyNumbers(&result.m_KeyNo, &result.m_MaxKeyNo, &result.m_CurrentKeyNo);
    if (loggedIn && result.m_KeyNo != result.m_MaxKeyNo)
        memcpy(result.m_NextKey, link.m_KeysB[id].data(), sizeof result.m_NextKey);
    r.SetKeyNo(result.m_KeyNo);
    r.SetMaxKeyNo(result.m_MaxKeyNo);
    r.SetSalt(link.NextSalt());
    result.Encode(r.Payload());
    SealVpnRecord(r.Data(), answer.data() + answer.size(), block.m_SessionKey, -1);
    QelWipe(result.m_NextKey, sizeof result.m_NextKey);
    for (size_t i = layers.size(); i-- > 0;) {
        VpnRecord layer(answer.data() + layers[i].m_At);
        VpnRecord::StoreBe32(layer.Payload() + 4, uint32_t(loggedIn ? id : -1));
        VpnRecord::StoreBe32(layer.Payload() + 8, parse == CVpnLoginBlock::eWhole ? block.m_Flags : 0);
        VpnKey key;
        if (!SealingKey(link, layers[i].m_Server, result.m_KeyNo, result.m_CurrentKeyNo, key)) {
            // the member would get no answer: it is not left registered
            if (loggedIn)
                side.Vpn().RemoveUser(id, address, &link, false);
            return;
        }
        layer.SetSalt(link.NextSalt());
        SealVpnRecord(layer.Data(), answer.data() + answer.size(), key.data(),
                      int32_t(answer.size() - layers[i].m_At) - kVpnHeaderSize);
        QelWipe(key.data(), key.size());
    }
    if (loggedIn) {
        hold.Release();
        VpnLogUserLoggedIn(block.m_Login);
        link.Send(answer.data(), answer.data() + answer.size(), true);
        return;
    }
    if (!failed) {
        hold.Release();
        link.Send(answer.data(), answer.data() + answer.size(), true);
        return;
    }
    // a wrong password through a secondary server is answered as late as a
    // direct one from the server's address; the server's link stays, since
    // the guesser's own link is on the secondary server, which ends it
    const int32_t fromAddress = side.CountLoginFailure(link.GetPeerAddress());
    const int64_t delay = VpnFailedLoginDelay(0, fromAddress, link.LoginDelayMicros());
    hold.Release();
    LogPrintf(nullptr, "CPrimaryVpn: relayed login failed (%d from the server's address)\n", fromAddress);
    if (!link.HoldRelayedAnswer(std::move(answer), delay))
        LogPrintf(nullptr, "CPrimaryVpn: too many failed relayed logins wait, one is not answered\n");
}

// A secondary server's direct link ended: the members reached over it that
// the server names, and that logged in over this link through it, leave.
void OnRelayedUsersGone(CPrimaryVpn& link, CPrimaryVpnSide& side, VpnRecord record) {
    if (record.ReceiverId() != kVpnServerId)
        return;
    const int32_t server = record.SenderId();
    VpnKey key;
    {
        CVpnHold hold(link.VpnLock());
        uint8_t keyNo = 0, maxKeyNo = 0, current = 0;
        side.GetKeyNumbers(&keyNo, &maxKeyNo, &current);
        if (!ReceivedKey(link, server, record.KeyNo(), keyNo, maxKeyNo, key))
            return;
    }
    const int32_t n = CheckVpnRecord(record.Data(), key.data(), -1, side.m_DepartureSalts);
    QelWipe(key.data(), key.size());
    if (n < 0)
        return;
    CVpnHold hold(link.VpnLock());
    CVpn& vpn = side.Vpn();
    for (int32_t at = 0; at + 4 <= n; at += 4) {
        const int32_t id = int32_t(VpnRecord::LoadBe32(record.Payload() + at));
        auto byId = vpn.m_LinksById.find(id);
        if (byId == vpn.m_LinksById.end() || byId->second != &link)
            continue;
        auto relays = vpn.m_RelayIds.find(id);
        if (relays == vpn.m_RelayIds.end())
            continue;
        const std::string_view path = relays->second.View();
        bool through = false;
        for (size_t i = 0; i + 4 <= path.size() && !through; i += 4)
            through = memcmp(path.data() + i, &server, 4) == 0;
        if (through)
            vpn.RemoveUser(id, 0, nullptr, false);
    }
}

// --- on the member with a secondary server ------------------------------------

void PassOn(CSecondaryVpn* link, const uint8_t* begin, size_t size) {
    if (link)
        link->Send(begin, begin + size, true);
}

void OnRelayedLoginError(CVpnClientData& data, CSecondaryVpnServer& server, VpnRecord record,
                         const sIdKeyData& key) {
    if (record.Length() < 8 || CheckVpnRecord(record.Data(), key.m_Key, 8, data.m_Salts) < 8)
        return;
    CSecondaryVpn* link = server.LinkByAnyId(int32_t(Word(record, 1)));
    if (!link)
        return;
    link->m_bLoginPending = false;
    uint8_t buffer[kVpnHeaderSize];
    VpnRecord e(buffer);
    e.Clear();
    e.SetKind(eVpnLoginError);
    e.SetSenderId(kVpnServerId);
    e.SetReceiverId(kVpnServerId);
    e.SetSalt(Word(record, 2));
    PassOn(link, buffer, sizeof buffer);
}

void OnRelayedLoginResult(CVpnClientData& data, CSecondaryVpnServer& server, VpnRecord record,
                          const sIdKeyData& key) {
    if (record.Length() < kLayer || CheckVpnRecord(record.Data(), key.m_Key, kHopHeader, data.m_Salts) < 0)
        return;
    VpnRecord nested(record.Payload() + kHopHeader);
    if ((nested.Kind() != eVpnRelayedLoginResult && nested.Kind() != eVpnLoginResult) ||
        record.Length() != kLayer + nested.Length())
        return;
    CSecondaryVpn* link = server.LinkByAnyId(int32_t(Word(record, 1)));
    if (!link)
        return;
    const int32_t id = int32_t(Word(record, 2));
    const bool innermost = nested.Kind() == eVpnLoginResult;
    if (innermost)
        link->m_bLoginPending = false;
    if (id == -1) {
        if (innermost) {
            // the member behind the link failed to log in: counted and held
            // back as on the primary server's own links
            const int32_t fromAddress = server.m_Failures.Count(link->GetPeerAddress(), PlatformTickCount());
            link->HoldFailedLoginAnswer(nested.Data(), size_t(nested.Size()), fromAddress,
                                        server.m_Periods.m_LoginDelay);
            return;
        }
        PassOn(link, nested.Data(), size_t(nested.Size()));
        return;
    }
    server.EstablishLink(link, id, Word(record, 3));
    PassOn(link, nested.Data(), size_t(nested.Size()));
}

void OnUserGone(CVpnClientData& data, CSecondaryVpnServer& server, VpnRecord record, const sIdKeyData& key) {
    if (record.Length() < 4 || CheckVpnRecord(record.Data(), key.m_Key, 4, data.m_Salts) < 0)
        return;
    const int32_t departed = int32_t(Word(record, 1));
    if (record.Length() > 32) {
        VpnRecord nested(record.Payload() + 4);
        if (nested.Kind() == eVpnUserGone && record.Length() == 4 + nested.Size()) {
            // towards the member: the link its login result was passed on
            // (a deeper secondary server's), else its own direct link
            CSecondaryVpn* toward = server.LinkByMember(departed);
            PassOn(toward ? toward : server.LinkByAnyId(departed), nested.Data(), size_t(nested.Size()));
        }
    }
    server.ForgetMember(departed);
    data.m_Salts.Forget(departed);
}

} // namespace

bool VpnPrimaryRelayedRecord(CPrimaryVpn& link, CPrimaryVpnSide& side, VpnRecord record) {
    switch (record.Kind()) {
    case eVpnRelayedLogin:
        AnswerRelayedLogin(link, side, record);
        return true;
    case eVpnRelayedUsersGone:
        OnRelayedUsersGone(link, side, record);
        return true;
    default:
        return false;
    }
}

bool VpnClientRelayedRecord(CVpnClientData& data, VpnRecord record) {
    const uint8_t kind = record.Kind();
    if (kind != eVpnRelayedLoginError && kind != eVpnRelayedLoginResult && kind != eVpnRelayedUsersGone &&
        kind != eVpnUserGone)
        return false;
    CVpnHold hold(&g_VpnLock);
    if (kind == eVpnRelayedUsersGone) {
        // from a secondary server below this one: on up to the server
        if (record.ReceiverId() == kVpnServerId && data.m_pRoute)
            data.m_pRoute->SendToServerForced(record.Data(), record.Data() + record.Size());
        return true;
    }
    CSecondaryVpnServer* server = data.m_SecondaryServer;
    sIdKeyData key;
    if (!server || record.ReceiverId() != data.m_OwnId ||
        !data.KeyOfGeneration(kVpnServerId, record.KeyNo(), key))
        return true;
    if (kind == eVpnRelayedLoginError)
        OnRelayedLoginError(data, *server, record, key);
    else if (kind == eVpnRelayedLoginResult)
        OnRelayedLoginResult(data, *server, record, key);
    else
        OnUserGone(data, *server, record, key);
    QelWipe(key.m_Key, sizeof key.m_Key);
    return true;
}
