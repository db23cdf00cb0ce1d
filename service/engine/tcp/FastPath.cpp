#include "service/engine/tcp/FastPath.h"

#include <cstring>
#include <vector>

#include "foundation/core/QelAfterUnlockCalls.h"
#include "service/engine/core/Journals.h"
#include "service/records/conn/TcpConnInfo2.h"
#include "service/engine/driver/ZeltraneApi.h"

namespace {

constexpr size_t kKeyBitsAt = 0, kRegisteredAt = 4, kNeverAt = 5;

uint8_t* Bytes(ZTTcpOptRecord& r) {
    return reinterpret_cast<uint8_t*>(&r);
}
const uint8_t* Bytes(const ZTTcpOptRecord& r) {
    return reinterpret_cast<const uint8_t*>(&r);
}

void SetKeyBits(ZTTcpOptRecord& r, uint32_t bits) {
    memcpy(Bytes(r) + kKeyBitsAt, &bits, 4);
}

ZTConnKey ConnKey(const CTcpHashKey& k) {
    return ZTConnKey{k.ip_a, k.ip_b, k.port_a, k.port_b};
}

} // namespace

void InitFastPathRecord(ZTTcpOptRecord& r) {
    memset(&r, 0, sizeof r);
    for (int32_t i = 0; i < 4; ++i) {
        r.m_Target[i] = 0xFFFFFFFF;
        r.m_MaxIpLength[i] = -1;
    }
    r.m_Ttl2 = -1;
    r.m_UserId = 0xFFFFFFFF;
    r.m_JournalId = -1;
}

uint32_t FastPathKeyBits(const ZTTcpOptRecord& r) {
    uint32_t bits;
    memcpy(&bits, Bytes(r) + kKeyBitsAt, 4);
    return bits;
}

bool FastPathRegistered(const ZTTcpOptRecord& r) {
    return Bytes(r)[kRegisteredAt] != 0;
}

bool FastPathNeverRegister(const ZTTcpOptRecord& r) {
    return Bytes(r)[kNeverAt] != 0;
}

void SetFastPathNeverRegister(ZTTcpOptRecord& r) {
    Bytes(r)[kNeverAt] = 1;
}

void SetFastPathSynSequence(ZTTcpOptRecord& r, int32_t key, uint32_t sequence) {
    if (key < 0 || key > 3)
        return;
    r.m_NextSeq[key] = sequence;
    r.m_Ack[key] = sequence;
}

bool LearnFastPathKey(ZTTcpOptRecord& r, int32_t key, uint32_t adapter, int32_t mtu,
                      const uint8_t ether[12]) {
    if (key < 0 || key > 3)
        return false;
    r.m_Target[key] = adapter;
    r.m_MaxIpLength[key] = mtu ? mtu : 1500;
    memcpy(r.m_Mac[key], ether, 12);
    SetKeyBits(r, FastPathKeyBits(r) | (1u << key));
    return (FastPathKeyBits(r) & 0xF) == 0xF;
}

void RegisterFastPath(ZTTcpOptRecord& r, const ZeFastPathConnection& c, CZeltraneApi* api) {
    SetKeyBits(r, c.m_KeyFlags);
    r.m_KeySides = uint8_t(c.m_KeyFlags & 0xF0);
    r.m_Key0 = ConnKey(c.m_Keys[0]);
    r.m_Key1 = ConnKey(c.m_Keys[1]);
    r.m_Key2 = ConnKey(c.m_Keys[2]);
    r.m_Key3 = ConnKey(c.m_Keys[3]);
    r.m_Key0Up = c.m_Up[0];
    r.m_Key1Up = c.m_Up[1];
    r.m_Key2Up = c.m_Up[2];
    r.m_Key3Up = c.m_Up[3];
    r.m_CountJournal = c.m_HasJournal;
    // the journal counts the user's side; a journal of the server's
    // interface keeps that side's directions for its counters
    r.m_CountPair23 = c.m_UserOnServerSide;
    r.m_Direction2 = c.m_Side2ToNetwork;
    r.m_Direction0 = c.m_JournalServerLeg ? c.m_Side2ToNetwork : c.m_Kind == 0 ? 1 : 0;
    r.m_Ttl2 = c.m_Ttl;
    r.m_UserAddress = c.m_UserAddress;
    r.m_UserId = uint32_t(c.m_UserId);
    r.m_JournalId = c.m_JournalId;
    if (api)
        api->TcpOptimize(ZT_TCPOPT_REGISTER, &r);
    Bytes(r)[kRegisteredAt] = 1;
}

void UnregisterFastPath(ZTTcpOptRecord& r, CZeltraneApi* api) {
    if (api)
        api->TcpOptimize(ZT_TCPOPT_REMOVE, &r);
    Bytes(r)[kRegisteredAt] = 0;
}

uint32_t DriverLoginIp(uint32_t address, int32_t userId, CZeltraneApi* api) {
    if (!api)
        return address;
    return api->LoginLogout(address, uint32_t(userId)) ? 1 : 0;
}

void DriverLogoutIp(uint32_t address, CZeltraneApi* api) {
    if (api)
        api->LoginLogout(address, ZT_NO_USER);
}

void FetchJournalRecs(ZTJournalReply& buffer, CZeltraneApi* api) {
    buffer.m_Count = 0;
    if (api)
        api->GetJournalRecs(&buffer);
}

namespace {

int64_t g_nRegisteredRecords = 0; // global lock

// The driver calls of the connection records: queued under the global lock,
// so that they stand in the order the records changed, and made once the
// queuing thread lets the lock go, so that no packet thread waits on the
// lock while the driver works.
struct CDriverCall {
    CZeltraneApi* m_pApi;
    uint32_t m_Operation;
    ZTTcpOptRecord m_Record;
};
CQelAfterUnlockCalls<CDriverCall> g_DriverCalls([](const CDriverCall& c) {
    c.m_pApi->TcpOptimize(c.m_Operation, &c.m_Record);
});

void QueueDriverCall(CZeltraneApi* api, uint32_t operation, const ZTTcpOptRecord& record) {
    if (api)
        g_DriverCalls.Queue(CDriverCall{api, operation, record});
}

} // namespace

void ZeSendFastPathCalls() {
    g_DriverCalls.SendNow();
}

bool ZeUserOnServerSide(const CTcpConnInfo2& r) {
    const uint32_t user = r.m_Match.UserLookupIp;
    return user != 0 && user != r.m_Side1.k0.ip_a;
}

void RegisterFastPath(CTcpConnInfo2& r, bool clientSide) {
    ZeFastPathConnection c;
    for (int32_t k = 0; k < 4; ++k)
        c.m_Keys[k] = r.Key(k);
    c.m_Up[0] = r.m_Side1.m_bK0Up;
    c.m_Up[1] = r.m_Side1.m_bK1Up;
    c.m_Up[2] = r.m_Side2.m_bK0Up;
    c.m_Up[3] = r.m_Side2.m_bK1Up;
    c.m_KeyFlags = r.m_KeyFlags;
    c.m_HasJournal = r.m_Match.HasJournal;
    c.m_JournalServerLeg = r.m_Match.JournalIfaceNotPrimary;
    c.m_UserOnServerSide = ZeUserOnServerSide(r);
    c.m_Side2ToNetwork = r.m_bSide2ToNetwork;
    c.m_Kind = r.m_Kind;
    c.m_Ttl = r.m_Ttl;
    c.m_UserAddress = r.m_Match.UserLookupIp;
    c.m_UserId = r.m_Match.UserId;
    IZeJournals* journals = ZeJournals();
    c.m_JournalId = journals ? journals->GetId(r.m_Match.JournalName) : -1;
    const uint32_t learnt = FastPathKeyBits(r.m_OptRecord) & 0xF;
    RegisterFastPath(r.m_OptRecord, c, nullptr);
    if (!clientSide) {
        QueueDriverCall(g_pZeltraneApi, ZT_TCPOPT_REGISTER, r.m_OptRecord);
    } else {
        // The server side's keys keep their learnt bits, so that learning
        // the rest registers the whole connection; the driver gets them
        // without a way out, which it keeps in no table.
        SetKeyBits(r.m_OptRecord, (FastPathKeyBits(r.m_OptRecord) & ~0xFu) | learnt);
        ZTTcpOptRecord sent = r.m_OptRecord;
        for (int32_t k = 2; k < 4; ++k) {
            sent.m_Target[k] = 0xFFFFFFFF;
            sent.m_MaxIpLength[k] = -1;
        }
        QueueDriverCall(g_pZeltraneApi, ZT_TCPOPT_REGISTER, sent);
    }
    g_nRegisteredRecords += r.m_bFastPathRegistered ? 0 : 1;
    r.m_bFastPathRegistered = 1;
    r.m_bFastPathClientSide = clientSide ? 1 : 0;
}

void UnregisterFastPath(CTcpConnInfo2& r) {
    UnregisterFastPath(r.m_OptRecord, nullptr);
    QueueDriverCall(g_pZeltraneApi, ZT_TCPOPT_REMOVE, r.m_OptRecord);
    g_nRegisteredRecords -= r.m_bFastPathRegistered ? 1 : 0;
    r.m_bFastPathRegistered = 0;
    r.m_bFastPathClientSide = 0;
}

int64_t ZeFastPathRegisteredCount() {
    return g_nRegisteredRecords;
}

bool MayRegisterFastPath(const CTcpConnInfo2& r) {
    return !r.m_bFastPathRegistered && !r.m_bFastPathWithdrawn && !FastPathNeverRegister(r.m_OptRecord);
}

void SetNeverRegister(CTcpConnInfo2& r) {
    SetFastPathNeverRegister(r.m_OptRecord);
    r.m_bFastPathWithdrawn = 1;
}
