// The language folders, their installer texts and the language's copies.
#include "installer/InstallerLanguage.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

#include "foundation/core/QelXmlDocument.h"
#include "foundation/core/QelXmlNode.h"
#include "installer/InstallerFiles.h"

namespace {

bool IsFolder(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const char kDlgModule[] = "ZeltraneInstallerDlg";

} // namespace

bool CZtInstallerTexts::Load(const std::string& path) {
    std::string text, error;
    if (!ZtInstallReadFile(path, text, 4 << 20, &error))
        return false;
    CQelXmlDocument document;
    if (!document.Parse(CQelString(text.data(), int32_t(text.size()))))
        return false;
    CQelXmlNode files = document.GetRootElement().FindChild("Files");
    if (files.IsNull())
        return false;
    m_Texts.clear();
    for (CQelXmlNode f = files.FindChild("File"); !f.IsNull(); f = f.NextWithSameName()) {
        std::string module(f.GetAttribute("FileName").View());
        for (CQelXmlNode s = f.FindChild("String"); !s.IsNull(); s = s.NextWithSameName()) {
            bool has = false;
            CQelString tr = s.GetAttribute("TR", &has);
            if (has)
                m_Texts[{module, std::string(s.GetAttribute("Src").View())}] = std::string(tr.View());
        }
    }
    return true;
}

std::string CZtInstallerTexts::Tr(const std::string& text, const std::string& module) const {
    auto it = m_Texts.find({module, text});
    return it == m_Texts.end() ? text : it->second;
}

bool CZtInstallerTexts::Has(const std::string& text, const std::string& module) const {
    return m_Texts.count({module, text}) != 0;
}

std::vector<CZtInstallerLanguage> ZtInstallerLanguages(const std::string& root) {
    std::vector<CZtInstallerLanguage> list;
    std::string base = root + "/Data/Language";
    DIR* dir = opendir(base.c_str());
    if (!dir)
        return list;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != ".." && name != "Default" && IsFolder(base + "/" + name))
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        CZtInstallerTexts texts;
        if (texts.Load(base + "/" + name + "/" + kZtInstallerLanguageFile))
            list.push_back({name, texts.Tr("Language", kDlgModule)});
    }
    return list;
}

int ZtInstallerActiveLanguage(const std::string& root, const std::vector<CZtInstallerLanguage>& list) {
    if (list.empty())
        return -1;
    CZtInstallerTexts active;
    if (active.Load(root + "/Data/Language/Default/" + kZtInstallerLanguageFile)) {
        std::string shown = active.Tr("Language", kDlgModule);
        for (size_t i = 0; i < list.size(); i++)
            if (list[i].m_DisplayName == shown)
                return int(i);
    }
    for (size_t i = 0; i < list.size(); i++)
        if (list[i].m_DisplayName == "English")
            return int(i);
    return 0;
}

std::string ZtInstallerWebLanguage(const std::string& root, const std::string& folder) {
    CZtInstallerTexts texts;
    if (texts.Load(root + "/Data/Language/" + folder + "/" + kZtInstallerLanguageFile) &&
        texts.Has("HtmlFilesLanguage", kDlgModule)) {
        std::string web = texts.Tr("HtmlFilesLanguage", kDlgModule);
        // One folder name, never a path that leaves the web folder.
        if (!web.empty() && web.find('/') == std::string::npos && web != "." && web != ".." &&
            IsFolder(root + "/Data/html/" + web))
            return web;
    }
    return folder == "Russian" ? "Russian" : "English";
}

bool ZtInstallerApplyLanguage(const std::string& root, const std::string& folder, std::string* error) {
    if (folder.empty() || folder.find('/') != std::string::npos || folder == "Default") {
        if (error)
            *error = "no language chosen";
        return false;
    }
    std::string source = root + "/Data/Language/" + folder;
    if (!ZtInstallCopyTree(source, root + "/Data/Language/Default", true, 0644, error))
        return false;
    std::string web = ZtInstallerWebLanguage(root, folder);
    std::string html = root + "/Data/html/";
    if (IsFolder(html + web) && !ZtInstallCopyTree(html + web, html + "Default", true, 0644, error))
        return false;
    if (IsFolder(html + "Help/" + web) &&
        !ZtInstallCopyTree(html + "Help/" + web, html + "Help/Default", true, 0644, error))
        return false;
    return true;
}
