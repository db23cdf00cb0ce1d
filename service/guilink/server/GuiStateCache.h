#pragma once
// CGuiStateCache: the state document that the GUIs' once-a-second pushes
// share. Every connection pushes the document of its sections each second;
// with several GUIs each push used to build its own (every connection copied
// all connections' rows and wrote a document of megabytes). The cache keeps
// the last document of each builder and section mask for kFreshMicros: the
// first push of a second builds it, the others of that second send the same
// text. One build runs at a time, so pushes that meet a build wait for it
// and share its document. Documents older than kFreshMicros are let go at
// the next request, so the cache holds only what the last second asked for.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

class CGuiStateCache {
public:
    using Builder = std::string (*)(uint32_t sections);
    // A little under the push period, so that the next second's first push
    // builds anew even when its timer fires a little early.
    static constexpr int64_t kFreshMicros = 900000;

    // The document of those sections: the one build made less than
    // kFreshMicros before now (the caller's clock in microseconds), else a
    // new one.
    std::shared_ptr<const std::string> Get(Builder build, uint32_t sections, int64_t nowMicros);
    // The same document as the body of a compressed state block
    // (GuiDeflateState), compressed once for every GUI that takes it so.
    std::shared_ptr<const std::string> GetDeflated(Builder build, uint32_t sections, int64_t nowMicros);
    // How many documents were built (for tests and diagnostics).
    int64_t Builds() const;

private:
    struct CEntry {
        int64_t m_MadeMicros = 0;
        std::shared_ptr<const std::string> m_Document;
        std::shared_ptr<const std::string> m_Deflated; // made at its first ask
    };
    using Key = std::pair<Builder, uint32_t>;
    // The fresh entry of the key, or null; drops the stale ones (m_Lock held).
    std::shared_ptr<const std::string> FreshLocked(const Key& key, int64_t nowMicros);

    std::mutex m_BuildLock; // one build at a time
    mutable std::mutex m_Lock;
    std::map<Key, CEntry> m_Entries;
    int64_t m_nBuilds = 0;
};

// The service's one cache, shared by every GUI connection.
CGuiStateCache& ZtGuiStateCache();
