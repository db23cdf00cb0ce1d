#pragma once
// The installer's languages: each sub-folder of "Data/Language/" but
// "Default" whose "Installer.xml" loads is one, shown by the translation of
// "Language" in that file. Applying a language copies its folder over
// "Data/Language/Default/" (which the programs read and the install copies
// its defaults from), and its web pages and help pages into place.

#include <map>
#include <string>
#include <utility>
#include <vector>

inline constexpr const char kZtInstallerLanguageFile[] = "Installer.xml";

// The translations of one language file: (source module, English) -> text.
class CZtInstallerTexts {
public:
    // False when the file does not load as a language file.
    bool Load(const std::string& path);
    // The translation, or the English text itself.
    std::string Tr(const std::string& text, const std::string& module) const;
    bool Has(const std::string& text, const std::string& module) const;

private:
    std::map<std::pair<std::string, std::string>, std::string> m_Texts;
};

struct CZtInstallerLanguage {
    std::string m_Folder;      // the sub-folder's name
    std::string m_DisplayName; // the translation of "Language"
};

// The languages below root + "/Data/Language", sorted by folder name.
std::vector<CZtInstallerLanguage> ZtInstallerLanguages(const std::string& root);
// The language active now: the one whose display name is that of the
// "Default" folder's file; without that file "English", else the first.
// -1 when there is no language at all.
int ZtInstallerActiveLanguage(const std::string& root, const std::vector<CZtInstallerLanguage>& list);
// The web language of a language folder: its "HtmlFilesLanguage" when that
// names a folder of "Data/html/", else "Russian" for "Russian" and
// "English" for every other.
std::string ZtInstallerWebLanguage(const std::string& root, const std::string& folder);
// Copies the language's files over "Data/Language/Default/" and its web
// language's pages over "Data/html/Default/" and "Data/html/Help/Default/".
bool ZtInstallerApplyLanguage(const std::string& root, const std::string& folder, std::string* error);
