// The table of translated texts and its language file.
#include "service/config/TrString.h"

#include <atomic>
#include <cstring>
#include <string>

#include "foundation/core/QelFile.h"
#include "foundation/core/QelUnivHash_New.h"
#include "foundation/core/QelXmlDocument.h"
#include "service/config/ConfigValues.h"

namespace {

const char kLanguageFile[] = "Data\\Language\\Default\\gui.xml";

using TrTable = CQelUnivHash_New_KeyIsClass<LocalKey, CQelString>;
TrTable& Table() {
    static TrTable table(16);
    return table;
}
std::atomic<bool> g_TrLoaded{false};
std::atomic<bool> g_TrUnloaded{false};

CQelString ModuleName(const char* module) {
    const char* base = module ? module : "";
    if (const char* slash = std::strrchr(base, '\\'))
        base = slash + 1;
    return CQelString(base).ToUpper(-2);
}

} // namespace

LocalKey::LocalKey(const char* module, const char* text) : m_Module(ModuleName(module)), m_Text(text) {}

void LoadTrStrings() {
    LoadTrStrings(kLanguageFile);
}

void LoadTrStrings(const char* languageFile) {
    static const CQelString name("LoadTrStrings()");
    g_TrLoaded = false;
    CZtGlobalHold hold(name);
    Table().RemoveAll();
    try {
        CQelXmlDocument document;
        if (document.LoadFile(CQelFile::GetExeDirectory() + languageFile)) {
            CQelXmlNode root = document.GetRootElement();
            CQelXmlNode files = root.FindChild("Files");
            const CQelString file("File"), string("String"), fileName("FileName"), src("Src"), tr("TR");
            for (CQelXmlNode f = files.FindChild(file); !f.IsNull(); f = f.NextWithSameName()) {
                CQelString module = f.GetAttribute(fileName);
                std::string moduleText(module.View());
                for (CQelXmlNode s = f.FindChild(string); !s.IsNull(); s = s.NextWithSameName()) {
                    bool has = false;
                    CQelString translation = s.GetAttribute(tr, &has);
                    if (!has)
                        continue;
                    std::string source(s.GetAttribute(src).View());
                    Table().Add(LocalKey(moduleText.c_str(), source.c_str()), translation, 0);
                }
            }
        }
    } catch (...) {
        Table().RemoveAll();
    }
    hold.UnLock();
    g_TrLoaded = true;
}

void UnLoadTrStrings() {
    static const CQelString name("UnLoadTrStrings()");
    g_TrUnloaded = true;
    CZtGlobalHold hold(name);
    g_TrLoaded = false;
    Table().RemoveAll();
}

const char* TrString(const char* text, const char* module) {
    if (!g_TrLoaded || !text)
        return text;
    CQelString* found = Table().Lookup(LocalKey(module, text));
    return found ? found->CStr() : text;
}

bool ZtSameConversions(const char* english, const char* translated) {
    auto next = [](const char*& p) -> std::string {
        while (*p) {
            if (*p++ != '%')
                continue;
            if (*p == '%') {
                ++p;
                continue;
            }
            std::string spec;
            while (*p && std::strchr("-+ #0123456789.*hlLqjzt", *p))
                spec += *p++;
            if (*p)
                spec += *p++;
            return spec;
        }
        return std::string();
    };
    const char* a = english;
    const char* b = translated;
    for (;;) {
        std::string x = next(a), y = next(b);
        if (x != y)
            return false;
        if (x.empty())
            return true;
    }
}
