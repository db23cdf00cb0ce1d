#include "foundation/core/VrkReg.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/KeyStore.h"

namespace {

std::mutex g_LastErrorMutex;
std::string g_LastError;

// Records the failure text as the last error and answers it in the thread's
// own buffer.
const char* RecordError(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* RecordError(const char* format, ...) {
    thread_local char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> hold(g_LastErrorMutex);
    g_LastError = text;
    return text;
}

[[noreturn]] void Raise(const char* text) {
    throw text;
}

// The UTF-16 bytes of a text, with its terminating zero when asked.
std::string Utf16Bytes(const char16_t* text, bool terminate) {
    CQelString bytes = CQelString::FromWideRaw(text);
    std::string out(bytes.View());
    if (terminate)
        out.append(2, '\0');
    return out;
}

// A value name given as UTF-16, as the store's UTF-8 name.
std::string NameOf(const char16_t* name) {
    return std::string(CQelString::WideToUtf8(name).View());
}

} // namespace

CVrkReg::CVrkReg(const char* root) : m_Root(root) {}

CVrkReg::~CVrkReg() {
    Close();
}

void CVrkReg::Open(const char* path, int flags) {
    if (!path)
        path = "";
    if (std::strlen(path) > size_t(kMaxName))
        Raise(RecordError("Too long RegKeyName string"));
    std::snprintf(m_Name, sizeof m_Name, "%s", path);
    bool writable = (flags & eAllAccess) != 0;
    uint32_t code = kPlatformKeySuccess;
    if (flags & eCreate) {
        code = PlatformKeyCreate(m_Root, path);
        // Creating asks for write access to the store; a key that exists may
        // still be opened below.
        if (code == kPlatformKeySuccess) {
            m_Open = true;
            m_Writable = writable;
            return;
        }
    }
    uint32_t openCode = PlatformKeyOpen(m_Root, path);
    if (openCode == kPlatformKeySuccess) {
        m_Open = true;
        m_Writable = writable;
        return;
    }
    if (flags & eCreate)
        Raise(RecordError("CreateRegError %s %d%s", path, int(code), PlatformKeyErrorText(code).c_str()));
    Raise(RecordError("OpenRegError %s %d%s", path, int(openCode), PlatformKeyErrorText(openCode).c_str()));
}

bool CVrkReg::WriteString(const char16_t* name, const char16_t* value) {
    uint32_t code = m_Writable ? PlatformKeySetValue(m_Root, m_Name, NameOf(name), kPlatformRegSz,
                                                     Utf16Bytes(value, true))
                               : kPlatformKeyAccessDenied;
    if (code != kPlatformKeySuccess)
        Raise(RecordError("WriteRegError %s %d", m_Name, int(code)));
    return true;
}

bool CVrkReg::WriteDword(const char* name, int32_t value) {
    std::string data(4, '\0');
    for (int i = 0; i < 4; ++i)
        data[size_t(i)] = char(uint32_t(value) >> (8 * i));
    uint32_t code = m_Writable
                        ? PlatformKeySetValue(m_Root, m_Name, name ? name : "", kPlatformRegDword, data)
                        : kPlatformKeyAccessDenied;
    if (code != kPlatformKeySuccess)
        Raise(RecordError("WriteRegError %s %d", m_Name, int(code)));
    return true;
}

bool CVrkReg::ReadString(const char* name, CQelString& value) const {
    uint32_t type = 0;
    std::string data;
    uint32_t code = PlatformKeyQueryValue(m_Root, m_Name, name ? name : "", type, data);
    if (code == kPlatformKeyNotFound || (code == kPlatformKeySuccess && type != kPlatformRegSz))
        return false;
    if (code != kPlatformKeySuccess)
        Raise(RecordError("ReadRegError %s %d", m_Name, int(code)));
    value = CQelString::UnicodeToUtf8(CQelString(data.data(), int32_t(data.size())), true);
    return true;
}

bool CVrkReg::ReadDword(const char* name, uint32_t& value) const {
    uint32_t type = 0;
    std::string data;
    uint32_t code = PlatformKeyQueryValue(m_Root, m_Name, name ? name : "", type, data);
    if (code == kPlatformKeyNotFound ||
        (code == kPlatformKeySuccess && (type != kPlatformRegDword || data.size() != 4)))
        return false;
    if (code != kPlatformKeySuccess)
        Raise(RecordError("ReadRegError %s %d", m_Name, int(code)));
    value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | uint8_t(data[size_t(i)]);
    return true;
}

bool CVrkReg::DeleteValue(const char* name) {
    return m_Writable && PlatformKeyDeleteValue(m_Root, m_Name, name ? name : "") == kPlatformKeySuccess;
}

void CVrkReg::DeleteKeyTree(const char* name) {
    if (!name)
        name = "";
    std::string path = std::string(m_Name) + "\\" + name;
    if (path.size() + 1 > size_t(kMaxName) + 1)
        Raise(RecordError("DeleteKeyRegError %s %s", name, m_Name));
    if (!m_Writable)
        Raise(RecordError("DeleteKeyRegError %s %d", path.c_str(), int(kPlatformKeyAccessDenied)));
    // Depth first: the sub-keys from the last to the first, then the key.
    std::vector<std::string> subKeys;
    uint32_t code = PlatformKeySubKeys(m_Root, path, subKeys);
    if (code == kPlatformKeyDeleted)
        Raise(RecordError("OpenRegError %s %d%s", path.c_str(), int(kPlatformKeyNotFound),
                          PlatformKeyErrorText(kPlatformKeyNotFound).c_str()));
    if (code != kPlatformKeySuccess)
        Raise(RecordError("QueryRegError %s %d", path.c_str(), int(code)));
    for (auto it = subKeys.rbegin(); it != subKeys.rend(); ++it) {
        std::string child = std::string(name) + "\\" + *it;
        if (std::strlen(m_Name) + child.size() + 2 > size_t(kMaxName) + 1)
            Raise(RecordError("DelAllRegError %s", path.c_str()));
        DeleteKeyTree(child.c_str());
    }
    code = PlatformKeyDelete(m_Root, path);
    if (code != kPlatformKeySuccess)
        Raise(RecordError("DeleteKeyRegError %s %d", path.c_str(), int(code)));
}

void CVrkReg::Close() {
    m_Open = false;
    m_Writable = false;
}

CQelString CVrkReg::LastRegError() {
    std::lock_guard<std::mutex> hold(g_LastErrorMutex);
    return CQelString(g_LastError.data(), int32_t(g_LastError.size()));
}

CVrkRegHLM::CVrkRegHLM(const char* key, int flags) : CVrkReg("HKLM") {
    Open(key, flags);
}
