#include "foundation/crypto/CryptRandom.h"

#include <cstring>

#include "foundation/crypto/Wipe.h"
#include "platform/Random.h"

namespace {

bool AllZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (p[i])
            return false;
    return true;
}

} // namespace

CCryptRandom g_QelCryptRandom(CCryptRandom::eGuardCounter);

CCryptRandom::Source CCryptRandom::DefaultSource() {
    return &PlatformRandomBytes;
}

CCryptRandom::CCryptRandom(uint32_t flags, Source source) : m_Flags(flags), m_Source(source) {
    memset(&m_Seed, 0, sizeof m_Seed);
}

CCryptRandom::~CCryptRandom() {
    QelWipe(&m_Seed, sizeof m_Seed);
}

void CCryptRandom::SetSource(Source source) {
    std::lock_guard<std::mutex> seedLock(m_Lock);
    m_Source = source;
}

// A seed counts only when neither key is all zero bytes.
bool CCryptRandom::SeedLocked() {
    if (!m_NotSeeded)
        return true;
    if (!m_Source)
        return false;
    Seed fresh;
    if (m_Source(&fresh, sizeof fresh) && !AllZero(fresh.m_Key1, 32) && !AllZero(fresh.m_Key2, 32)) {
        m_Seed = fresh;
        m_NotSeeded = false;
    }
    QelWipe(&fresh, sizeof fresh);
    return !m_NotSeeded;
}

bool CCryptRandom::GetBytes(void* buf, int32_t len) {
    Source source;
    {
        // Seeding is serialised so that concurrent first requests seed once.
        std::lock_guard<std::mutex> seedLock(m_Lock);
        if (!SeedLocked())
            return false;
        source = m_Source;
    }
    if (len <= 0)
        return true;
    if (source && !(m_Flags & eUseKeystream))
        return source(buf, size_t(len));

    uint64_t c;
    {
        std::unique_lock<std::mutex> counterLock(m_Lock, std::defer_lock);
        if (m_Flags & eGuardCounter)
            counterLock.lock();
        if (++m_Seed.m_Counter == 0)
            ++m_Seed.m_Counter;
        c = m_Seed.m_Counter;
    }
    uint8_t iv[8];
    memcpy(iv, &c, 8);
    memset(buf, 0, size_t(len));
    m_Cipher.EncryptCfb(m_Seed.m_Key1, buf, uint64_t(len), iv, nullptr);
    {
        // The stored counter moves on unpredictably: it becomes itself XOR
        // the encryption of the copy under the second key.
        std::unique_lock<std::mutex> counterLock(m_Lock, std::defer_lock);
        if (m_Flags & eGuardCounter)
            counterLock.lock();
        m_Cipher.EncryptCfb(m_Seed.m_Key2, &m_Seed.m_Counter, 8, iv, nullptr);
    }
    QelWipe(iv, 8);
    QelWipe(&c, sizeof c);
    return true;
}

bool QelGenRandom(void* buf, int32_t len) {
    if (!g_QelCryptRandom.GetBytes(buf, len))
        throw "QelGenRandom(): no random bytes available";
    return true;
}

void CQelGostCipher::RandomIv(uint8_t out[8]) {
    memset(out, 0, 8);
    QelGenRandom(out, 8);
    if (AllZero(out, 8))
        out[0] = 1;
}

void CQelGostCipher::RandomKey(uint8_t out[32]) {
    memset(out, 0, 32);
    QelGenRandom(out, 32);
    if (AllZero(out, 32))
        out[0] = 1;
}
