#pragma once
// Translated texts. Texts that people read are written in English in the
// code and pass through TrString, which gives their translation from the
// language file "Data\Language\Default\gui.xml" of the program folder, or
// the text itself. A translation is keyed by the English text and the name of
// the source module that uses it (upper-cased, folder part dropped), so that
// one text may read differently in different places. The table is filled
// once at start-up, before the threads that translate start, and emptied at
// the end after they stopped; translating takes no lock.

#include <cstdint>
#include <type_traits>

#include "foundation/core/QelFormat.h"
#include "foundation/core/QelString.h"

struct LocalKey {
    LocalKey() = default;
    // The module's part after its last backslash, in upper case, and the text.
    LocalKey(const char* module, const char* text);
    CQelString m_Module;
    CQelString m_Text;
    uint32_t Hash() const { return m_Text.Hash() ^ m_Module.Hash(); }
    bool operator==(const LocalKey& o) const { return m_Text == o.m_Text && m_Module == o.m_Module; }
};

void LoadTrStrings();
// The table from another language file of the program folder (the GUI reads
// the installer's texts this way), in place of the current one.
void LoadTrStrings(const char* languageFile);
void UnLoadTrStrings();
// The translation, valid until UnLoadTrStrings, or the text itself.
const char* TrString(const char* text, const char* module);

// Whether a translated format holds the same conversions, in the same order,
// as the English one (a translation that does not is not used).
bool ZtSameConversions(const char* english, const char* translated);

// Formats the translation of a literal format with the arguments; the
// English format when the translation's conversions differ from it.
template <typename... A>
CQelString ZtTrFormat(const char* module, CQelFormatString<std::type_identity_t<A>...> format,
                      const A&... args) {
    const char* english = format.Text();
    const char* translated = TrString(english, module);
    if (translated != english && !ZtSameConversions(english, translated))
        translated = english;
    CQelString text;
    QelVFormat(text, -1, "unknown", translated, QelFormatArgList(args...));
    return text;
}
