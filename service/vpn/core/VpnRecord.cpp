#include "service/vpn/core/VpnRecord.h"

#include <algorithm>
#include <cstring>

#include "foundation/core/QelLogging.h"
#include "foundation/core/QelWin32Lock.h"
#include "foundation/crypto/CryptRandom.h"
#include "foundation/crypto/QelGostCipher.h"
#include "foundation/crypto/Wipe.h"

std::atomic<uint32_t> g_VpnTick{0};
const char* const kVpnVersionText = "1.9.6";

namespace {

// The relayed logins and their results encipher Time and their 12-byte hop
// header only.
constexpr int32_t kRelayedSealedEnd = 37;

bool SealsHopHeaderOnly(uint8_t kind) {
    return kind == eVpnRelayedLogin || kind == eVpnRelayedLoginResult;
}

void SaltIv(const uint8_t* record, uint8_t iv[8]) {
    memcpy(iv, record + 13, 4);
    memcpy(iv + 4, record + 13, 4);
}

// The record's 32-bit integrity value: the MAC's two halves, exclusive-ored.
uint32_t Folded(const uint8_t mac[8]) {
    uint8_t folded[4];
    for (int i = 0; i < 4; i++)
        folded[i] = uint8_t(mac[i] ^ mac[i + 4]);
    return VpnRecord::LoadBe32(folded);
}

} // namespace

uint32_t VpnRandomSalt() {
    uint32_t salt = 0;
    while (salt == 0)
        QelGenRandom(&salt, sizeof salt);
    return salt;
}

void SealVpnRecord(uint8_t* record, uint8_t* end, const uint8_t key[32], int32_t length,
                   CQelWin32Lock* unlock) {
    SealVpnRecordAt(record, end, key, length, g_VpnTick.load(std::memory_order_relaxed), unlock);
}

void SealVpnRecordAt(uint8_t* record, uint8_t* end, const uint8_t key[32], int32_t length, uint32_t time,
                     CQelWin32Lock* unlock) {
    VpnRecord r(record);
    const int32_t whole = int32_t(end - record);
    r.SetLength((length < 0 ? whole - kVpnHeaderSize : length) & 0xFFFF);
    r.SetMac(0);
    r.SetTime(time);
    uint8_t iv[8], k[32];
    SaltIv(record, iv);
    memcpy(k, key, 32);
    if (unlock)
        unlock->UnLockF("SealVpnRecord", __LINE__);
    const size_t covered = size_t(length < 0 ? whole : kVpnHeaderSize + r.Length());
    int32_t sealedEnd = whole;
    if (SealsHopHeaderOnly(r.Kind()) && sealedEnd > kRelayedSealedEnd)
        sealedEnd = kRelayedSealedEnd;
    // The integrity value over the plain record, then the cipher from Time
    // on, in one pass; the value's own field lies before the cipher's.
    uint8_t mac[8];
    g_QelGostCipher.MacThenEncryptCfb(k, record, covered, iv, mac, 21, uint64_t(std::max(sealedEnd - 21, 0)),
                                      iv);
    r.SetMac(Folded(mac));
    QelWipe(k, sizeof k);
    if (unlock)
        unlock->Lock(-1);
}

void CVpnSalts::Reset(sUsersSalt& s, uint32_t salt, uint32_t time) {
    s.m_LastSalt = int32_t(salt);
    s.m_LastTime = int32_t(time);
    for (int32_t& slot : s.m_Window)
        slot = int32_t(salt - kVpnReplayWindow);
    s.m_Window[salt % kVpnReplayWindow] = int32_t(salt);
}

CVpnSalts::EResult CVpnSalts::Take(int32_t id, uint32_t salt, uint32_t time) {
    std::lock_guard<std::mutex> hold(m_Lock);
    auto it = m_Salts.find(id);
    if (it == m_Salts.end()) {
        Reset(m_Salts[id], salt, time);
        return eTaken;
    }
    sUsersSalt& s = it->second;
    // wrapping differences, compared as signed
    int32_t& slot = s.m_Window[salt % kVpnReplayWindow];
    const int32_t d = int32_t(salt - uint32_t(slot));
    const int32_t dt = int32_t(time - uint32_t(s.m_LastTime));
    if (d > 0 && dt >= -kVpnReplayMaxAge) {
        slot = int32_t(salt);
        if (int32_t(salt - uint32_t(s.m_LastSalt)) > 0 || dt >= 0)
            s.m_LastSalt = int32_t(salt);
        if (dt > 0)
            s.m_LastTime = int32_t(time);
        return eTaken;
    }
    if (d <= 0 && dt > 0) {
        // the sender started over, for example after a restart
        Reset(s, salt, time);
        return eTaken;
    }
    return eDuplicate;
}

void CVpnSalts::Forget(int32_t id) {
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Salts.erase(id);
}

size_t CVpnSalts::Count() const {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Salts.size();
}

int32_t OpenVpnRecord(uint8_t* record, const uint8_t key[32], int32_t length) {
    VpnRecord r(record);
    uint8_t iv[8];
    SaltIv(record, iv);
    const int32_t n = length < 0 ? r.Length() : length;
    // The integrity value's field lies before the cipher's: it is read and
    // zeroed first, then the cipher from Time on and the MAC over the plain
    // record run in one pass.
    const uint32_t mac = r.Mac();
    r.SetMac(0);
    uint8_t computed[8];
    g_QelGostCipher.DecryptCfbThenMac(key, record, 21, uint64_t(n) + 4, iv, uint64_t(r.Size()), iv, computed);
    if (Folded(computed) != mac)
        return -1;
    return n;
}

int32_t TakeVpnRecord(const uint8_t* record, int32_t opened, CVpnSalts& salts) {
    if (opened < 0)
        return opened;
    VpnRecord r(const_cast<uint8_t*>(record));
    if (salts.Take(r.SenderId(), r.Salt(), r.Time()) == CVpnSalts::eDuplicate) {
        LogPrintf(nullptr, "Duplicated vpn packet: Id = %d, Salt = %d, Time = %d\n", r.SenderId(),
                  int32_t(r.Salt()), int32_t(r.Time()));
        return -2;
    }
    return opened;
}

int32_t CheckVpnRecord(uint8_t* record, const uint8_t key[32], int32_t length, CVpnSalts& salts) {
    return TakeVpnRecord(record, OpenVpnRecord(record, key, length), salts);
}

std::string VpnGreeting(bool primary) {
    return std::string("Zeltrane ") + kVpnVersionText + (primary ? " Primary" : " Secondary") +
           " VPN Server\n";
}

EVpnGreeting VpnTakeGreeting(std::string& input, std::string* line) {
    size_t end = input.find_first_of(std::string_view("\0\n\r", 3));
    if (end == std::string::npos)
        return input.size() > size_t(kVpnGreetingMost) ? EVpnGreeting::eBad : EVpnGreeting::eMore;
    std::string text = input.substr(0, end);
    input.erase(0, end + 1);
    if (text.compare(0, 9, "Zeltrane ") != 0)
        return EVpnGreeting::eBad;
    if (line)
        *line = std::move(text);
    return EVpnGreeting::eTaken;
}

bool VpnDatagramFits(const uint8_t* data, size_t size) {
    if (size < size_t(kVpnHeaderSize) || size > size_t(kVpnMaxDatagram))
        return false;
    return size == size_t(VpnRecord(const_cast<uint8_t*>(data)).Size());
}

size_t CVpnStreamReader::Append(const void* data, size_t size) {
    if (m_Start > 0) {
        memmove(m_Buffer, m_Buffer + m_Start, m_Size - m_Start);
        m_Size -= m_Start;
        m_Start = 0;
    }
    size_t take = size < Room() ? size : Room();
    memcpy(m_Buffer + m_Size, data, take);
    m_Size += take;
    return take;
}

bool CVpnStreamReader::Next(VpnRecord* record) {
    const size_t left = m_Size - m_Start;
    if (left < size_t(kVpnHeaderSize))
        return false;
    VpnRecord r(m_Buffer + m_Start);
    if (left < size_t(r.Size()))
        return false;
    m_Start += size_t(r.Size());
    *record = r;
    return true;
}
