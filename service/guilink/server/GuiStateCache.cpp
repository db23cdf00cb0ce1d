// CGuiStateCache: one state document a second for every GUI that asks.

#include "service/guilink/server/GuiStateCache.h"

#include "service/guilink/wire/GuiStateDeflate.h"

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
        m_Entries[key] = CEntry{nowMicros, document, nullptr};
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

CGuiStateCache& ZtGuiStateCache() {
    static CGuiStateCache* const cache = new CGuiStateCache; // lives to the process end
    return *cache;
}
