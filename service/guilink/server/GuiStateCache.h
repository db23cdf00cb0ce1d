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
//
// The compressed body is also enciphered once for several GUIs: each
// connection that takes it registers the session key and the register
// (counter and direction) its next state block will use; the first that
// takes a new body enciphers it for itself and every connection registered
// for the same sections in one pass (the chains interleave), and the others
// take their copy when their register still matches it, or encipher their
// own. A copy goes once taken, or with its document.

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

    // A connection's number for its registration, never 0 nor used twice.
    uint64_t NewTakerId();
    // The key and 8-byte register of the taker's next state block, for the
    // document of those sections; a new registration replaces the last.
    void Register(uint64_t taker, Builder build, uint32_t sections, const uint8_t key[32],
                  const uint8_t reg[8]);
    // Drops the taker's registration and any copy made for it.
    void Unregister(uint64_t taker);
    // GetDeflated's body enciphered in CFB under key from reg: the copy made
    // for the taker in another's pass when its key and register match, else
    // made here (for every registered taker too when no pass ran for this
    // body yet).
    std::string GetDeflatedEnciphered(Builder build, uint32_t sections, int64_t nowMicros, uint64_t taker,
                                      const uint8_t key[32], const uint8_t reg[8]);
    // How many bodies were enciphered in a pass for others, and how many
    // copies were taken (for tests and diagnostics).
    int64_t CopiesMade() const;
    int64_t CopiesTaken() const;
    // How many copies wait to be taken, and how many were dropped unused
    // (their taker's counter had moved on).
    int64_t CopiesHeld() const;
    int64_t CopiesDropped() const;

private:
    using Key = std::pair<Builder, uint32_t>;
    // A key and register: a registration, or what a copy was enciphered from.
    struct SCipherFor {
        uint8_t m_Key[32] = {};
        uint8_t m_Register[8] = {};
        SCipherFor() = default;
        SCipherFor(const uint8_t key[32], const uint8_t reg[8]);
        SCipherFor(const SCipherFor& other);
        SCipherFor& operator=(const SCipherFor& other);
        ~SCipherFor();
        bool operator==(const SCipherFor& other) const;
    };
    struct SRegistration {
        Key m_Key;
        SCipherFor m_For;
    };
    struct SCopy {
        SCipherFor m_For;
        std::string m_Text;
    };
    struct CEntry {
        int64_t m_MadeMicros = 0;
        std::shared_ptr<const std::string> m_Document;
        std::shared_ptr<const std::string> m_Deflated; // made at its first ask
        bool m_bPassRan = false;                       // the deflated body's pass for the registered
        std::map<uint64_t, SCopy> m_Copies;            // by taker
    };
    // The taker's copy of that body when one matches (m_Lock held); true
    // when taken into out. A copy that does not match is dropped.
    bool TakeCopyLocked(const Key& key, const std::shared_ptr<const std::string>& body, uint64_t taker,
                        const SCipherFor& want, std::string* out);
    // The fresh entry of the key, or null; drops the stale ones (m_Lock held).
    std::shared_ptr<const std::string> FreshLocked(const Key& key, int64_t nowMicros);

    std::mutex m_BuildLock; // one build at a time
    mutable std::mutex m_Lock;
    std::map<Key, CEntry> m_Entries;
    int64_t m_nBuilds = 0;
    std::map<uint64_t, SRegistration> m_Registered;
    uint64_t m_nNextTaker = 1;
    int64_t m_nCopiesMade = 0, m_nCopiesTaken = 0, m_nCopiesDropped = 0;
};

// The service's one cache, shared by every GUI connection.
CGuiStateCache& ZtGuiStateCache();
