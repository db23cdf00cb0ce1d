#include "gui/shell/GuiAdapterInfo.h"

#include <cstring>
#include <fstream>
#include <sys/stat.h>

#include "foundation/core/QelString.h"

namespace {

std::string g_Folder = "/sys/class/net";

bool EqualNoCase(const char* a, const char* b) {
    for (; *a && *b; a++, b++) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z')
            x = char(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = char(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return *a == *b;
}

void Store(char* out, size_t size, const std::string& text) {
    if (size == 0)
        return;
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

} // namespace

void SetAdapterFolderForTests(const std::string& folder) {
    g_Folder = folder;
}

int32_t GetAdapterConnectionName(const char* device, char* out, size_t size) {
    if (EqualNoCase(device, "\\DEVICE\\NDISWANIP")) {
        Store(out, size, "WAN Network Interface (IP)");
        return 1;
    }
    const std::string name(device);
    if (size > 0)
        Store(out, size, name.size() < size ? name : std::string());
    std::string id = name;
    if (id.size() >= 8 && EqualNoCase(id.substr(0, 8).c_str(), "\\DEVICE\\"))
        id = id.substr(8);
    // an interface's name never holds a slash and is never "." or ".."
    struct stat st;
    if (id.empty() || id == "." || id == ".." || id.find('/') != std::string::npos ||
        ::stat((g_Folder + "/" + id).c_str(), &st) != 0)
        return 0;
    std::ifstream alias(g_Folder + "/" + id + "/ifalias");
    std::string text;
    if (alias && std::getline(alias, text) && !text.empty())
        Store(out, size, text);
    return 1;
}

int32_t CZeltraneApiSml::IoControl(uint32_t code, const void* in, uint32_t inSize, void* out,
                                   uint32_t outSize, uint32_t* returned) {
    try {
        return CQelDrvApi::IoControl(code, in, inSize, out, outSize, returned);
    } catch (...) {
        return 0;
    }
}

int32_t CZeltraneApiSml::Request(int32_t adapter, void* record, uint32_t size) {
    uint32_t got = 0;
    if (!IsOpen() || !IoControl(ZT_IOCTL_GET_ADAPTER_INFO, &adapter, 4, record, size, &got) || got != size)
        return 0;
    ZTAdapterInfo* info = static_cast<ZTAdapterInfo*>(record);
    if (int32_t(info->m_AdapterIndex) < 0)
        return 0;
    info->m_Name[255] = 0; // byte 602: the device name is at most 255 characters
    char16_t wide[256];
    std::memcpy(wide, info->m_Name, sizeof wide);
    const CQelString device = CQelString::WideToUtf8(wide);
    char name[1040];
    GetAdapterConnectionName(device.Terminated().CStr() ? device.Terminated().CStr() : "", name, sizeof name);
    // back to UTF-16 over the device name: at most 255 characters and a zero
    std::u16string back;
    for (size_t i = 0; name[i] && back.size() < 255;) {
        const uint8_t c = uint8_t(name[i]);
        uint32_t cp;
        size_t len;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0 && name[i + 1]) {
            cp = (c & 0x1Fu) << 6 | (uint8_t(name[i + 1]) & 0x3Fu);
            len = 2;
        } else if ((c & 0xF0) == 0xE0 && name[i + 1] && name[i + 2]) {
            cp = (c & 0x0Fu) << 12 | (uint8_t(name[i + 1]) & 0x3Fu) << 6 | (uint8_t(name[i + 2]) & 0x3Fu);
            len = 3;
        } else {
            cp = u'?'; // outside the basic plane, or broken: the replacement character
            len = 1;
            while (name[i + len] && (uint8_t(name[i + len]) & 0xC0) == 0x80)
                len++;
        }
        back.push_back(char16_t(cp));
        i += len;
    }
    std::memset(info->m_Name, 0, sizeof info->m_Name);
    std::memcpy(info->m_Name, back.data(), back.size() * sizeof(char16_t));
    return 1;
}

int32_t CZeltraneApiSml::GetAdapterInfo(int32_t adapter, ZTAdapterInfo* record) {
    return Request(adapter, record ? record : &m_Scratch, sizeof(ZTAdapterInfo));
}

int32_t CZeltraneApiSml::GetAdapterInfoLarge(int32_t adapter, ZTAdapterInfoEx* record) {
    if (!record)
        return 0;
    return Request(adapter, record, sizeof(ZTAdapterInfoEx));
}
