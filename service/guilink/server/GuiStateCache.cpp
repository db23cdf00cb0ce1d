// CGuiStateCache: one state document a second for every GUI that asks.

#include "service/guilink/server/GuiStateCache.h"

#include <cstring>
#include <vector>

#include "foundation/crypto/QelGostCipher.h"
#include "foundation/crypto/Wipe.h"
#include "service/guilink/wire/GuiStateDeflate.h"

CGuiStateCache::SCipherFor::SCipherFor(const uint8_t key[32], const uint8_t reg[8]) {
    memcpy(m_Key, key, sizeof m_Key);
    memcpy(m_Register, reg, sizeof m_Register);
}

CGuiStateCache::SCipherFor::SCipherFor(const SCipherFor& other) : SCipherFor(other.m_Key, other.m_Register) {}

CGuiStateCache::SCipherFor& CGuiStateCache::SCipherFor::operator=(const SCipherFor& other) {
    memcpy(m_Key, other.m_Key, sizeof m_Key);
    memcpy(m_Register, other.m_Register, sizeof m_Register);
    return *this;
}

CGuiStateCache::SCipherFor::~SCipherFor() {
    QelWipe(m_Key, sizeof m_Key);
}

bool CGuiStateCache::SCipherFor::operator==(const SCipherFor& other) const {
    return memcmp(m_Key, other.m_Key, sizeof m_Key) == 0 &&
           memcmp(m_Register, other.m_Register, sizeof m_Register) == 0;
}

std::shared_ptr<const std::string> CGuiStateCache::FreshLocked(const Key& key, int64_t nowMicros) {
    std::shared_ptr<const std::string> found;
    for (auto it = m_Entries.begin(); it != m_Entries.end();) {
        // made after the caller read its clock (it waited for that build): fresh
        const int64_t age = nowMicros - it->second.m_MadeMicros;
        if (age >= kFreshMicros) {
            it = m_Entries.erase(it);
            continue;
        }
        if (it->first == key)
            found = it->second.m_Document;
        ++it;
    }
    return found;
}

std::shared_ptr<const std::string> CGuiStateCache::Get(Builder build, uint32_t sections, int64_t nowMicros) {
    const Key key{build, sections};
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        if (std::shared_ptr<const std::string> fresh = FreshLocked(key, nowMicros))
            return fresh;
    }
    // A push that waited here for another's build takes that build's document.
    std::lock_guard<std::mutex> building(m_BuildLock);
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        if (std::shared_ptr<const std::string> fresh = FreshLocked(key, nowMicros))
            return fresh;
    }
    auto document = std::make_shared<const std::string>(build(sections));
    std::lock_guard<std::mutex> hold(m_Lock);
    m_nBuilds++;
    // An empty document (a failed build) is not kept: the next push tries again.
    if (!document->empty())
        m_Entries[key] = CEntry{nowMicros, document, nullptr, false, {}};
    return document;
}

std::shared_ptr<const std::string> CGuiStateCache::GetDeflated(Builder build, uint32_t sections,
                                                               int64_t nowMicros) {
    const Key key{build, sections};
    const std::shared_ptr<const std::string> document = Get(build, sections, nowMicros);
    auto cached = [&]() -> std::shared_ptr<const std::string> {
        std::lock_guard<std::mutex> hold(m_Lock);
        const auto it = m_Entries.find(key);
        return it != m_Entries.end() && it->second.m_Document == document ? it->second.m_Deflated : nullptr;
    };
    if (std::shared_ptr<const std::string> found = cached())
        return found;
    // One compression at a time: a push that waited takes the one made.
    std::lock_guard<std::mutex> building(m_BuildLock);
    if (std::shared_ptr<const std::string> found = cached())
        return found;
    auto deflated = std::make_shared<const std::string>(GuiDeflateState(*document));
    std::lock_guard<std::mutex> hold(m_Lock);
    const auto it = m_Entries.find(key);
    if (it != m_Entries.end() && it->second.m_Document == document && !deflated->empty())
        it->second.m_Deflated = deflated;
    return deflated;
}

int64_t CGuiStateCache::Builds() const {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_nBuilds;
}

uint64_t CGuiStateCache::NewTakerId() {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_nNextTaker++;
}

void CGuiStateCache::Register(uint64_t taker, Builder build, uint32_t sections, const uint8_t key[32],
                              const uint8_t reg[8]) {
    std::lock_guard<std::mutex> hold(m_Lock);
    SRegistration& r = m_Registered[taker];
    r = SRegistration{Key{build, sections}, SCipherFor(key, reg)};
    // a copy made for the last registration will not be taken
    for (auto& [k, entry] : m_Entries) {
        const auto copy = entry.m_Copies.find(taker);
        if (copy != entry.m_Copies.end() && !(copy->second.m_For == r.m_For)) {
            entry.m_Copies.erase(copy);
            m_nCopiesDropped++;
        }
    }
}

void CGuiStateCache::Unregister(uint64_t taker) {
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Registered.erase(taker);
    for (auto& [key, entry] : m_Entries)
        entry.m_Copies.erase(taker);
}

bool CGuiStateCache::TakeCopyLocked(const Key& key, const std::shared_ptr<const std::string>& body,
                                    uint64_t taker, const SCipherFor& want, std::string* out) {
    const auto it = m_Entries.find(key);
    if (it == m_Entries.end() || it->second.m_Deflated != body)
        return false;
    const auto copy = it->second.m_Copies.find(taker);
    if (copy == it->second.m_Copies.end())
        return false;
    const bool match = copy->second.m_For == want;
    if (match) {
        *out = std::move(copy->second.m_Text);
        m_nCopiesTaken++;
    } else
        m_nCopiesDropped++;
    it->second.m_Copies.erase(copy);
    return match;
}

std::string CGuiStateCache::GetDeflatedEnciphered(Builder build, uint32_t sections, int64_t nowMicros,
                                                  uint64_t taker, const uint8_t key[32],
                                                  const uint8_t reg[8]) {
    const Key entryKey{build, sections};
    const std::shared_ptr<const std::string> body = GetDeflated(build, sections, nowMicros);
    const SCipherFor own(key, reg);
    std::string out;
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        if (TakeCopyLocked(entryKey, body, taker, own, &out))
            return out;
    }
    // A taker that meets another's pass waits for it and takes its copy.
    std::vector<uint64_t> takers;
    std::vector<SCipherFor> targets;
    {
        std::unique_lock<std::mutex> building(m_BuildLock);
        {
            std::lock_guard<std::mutex> hold(m_Lock);
            if (TakeCopyLocked(entryKey, body, taker, own, &out))
                return out;
            const auto it = m_Entries.find(entryKey);
            if (it != m_Entries.end() && it->second.m_Deflated == body && !it->second.m_bPassRan) {
                it->second.m_bPassRan = true;
                for (const auto& [other, reg2] : m_Registered)
                    if (other != taker && reg2.m_Key == entryKey) {
                        takers.push_back(other);
                        targets.push_back(reg2.m_For);
                    }
            }
        }
        if (!targets.empty()) {
            // This taker first, then the registered, up to the cipher's most
            // keys a call.
            takers.insert(takers.begin(), taker);
            targets.insert(targets.begin(), own);
            std::vector<std::string> texts(targets.size(), std::string(body->size(), '\0'));
            for (size_t from = 0; from < targets.size(); from += CQelGostCipher::kMostCfbKeys) {
                const size_t n = std::min<size_t>(CQelGostCipher::kMostCfbKeys, targets.size() - from);
                const uint8_t* keys[CQelGostCipher::kMostCfbKeys];
                const uint8_t* ivs[CQelGostCipher::kMostCfbKeys];
                uint8_t* outs[CQelGostCipher::kMostCfbKeys];
                for (size_t i = 0; i < n; i++) {
                    keys[i] = targets[from + i].m_Key;
                    ivs[i] = targets[from + i].m_Register;
                    outs[i] = reinterpret_cast<uint8_t*>(texts[from + i].data());
                }
                g_QelGostCipher.EncryptCfbMany(int32_t(n), keys, body->data(), body->size(), ivs, outs);
            }
            std::lock_guard<std::mutex> hold(m_Lock);
            const auto it = m_Entries.find(entryKey);
            if (it != m_Entries.end() && it->second.m_Deflated == body) {
                for (size_t i = 1; i < targets.size(); i++)
                    // a taker gone meanwhile (unregistered) gets none
                    if (m_Registered.count(takers[i])) {
                        it->second.m_Copies[takers[i]] = SCopy{targets[i], std::move(texts[i])};
                        m_nCopiesMade++;
                    }
            }
            return std::move(texts[0]);
        }
    }
    // No pass for this body: enciphered for this taker alone.
    out = *body;
    if (!out.empty())
        g_QelGostCipher.EncryptCfb(key, out.data(), out.size(), reg, nullptr);
    return out;
}

int64_t CGuiStateCache::CopiesMade() const {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_nCopiesMade;
}

int64_t CGuiStateCache::CopiesTaken() const {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_nCopiesTaken;
}

int64_t CGuiStateCache::CopiesDropped() const {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_nCopiesDropped;
}

int64_t CGuiStateCache::CopiesHeld() const {
    std::lock_guard<std::mutex> hold(m_Lock);
    int64_t n = 0;
    for (const auto& [key, entry] : m_Entries)
        n += int64_t(entry.m_Copies.size());
    return n;
}

CGuiStateCache& ZtGuiStateCache() {
    static CGuiStateCache* const cache = new CGuiStateCache; // lives to the process end
    return *cache;
}
