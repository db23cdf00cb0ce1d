#pragma once
// Shared fixture pieces of the lock tests: a scratch program folder (so the
// lock error file lands there) and a lock-error hook that keeps the texts.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/core/QelWin32Lock.h"

class CScratchHome {
public:
    CScratchHome() {
        char pattern[] = "/tmp/zt-sync-XXXXXX";
        m_Path = mkdtemp(pattern);
        setenv("ZELTRANE_HOME", m_Path.c_str(), 1);
    }
    ~CScratchHome() {
        std::error_code ignored;
        std::filesystem::remove_all(m_Path, ignored);
    }
    std::string LockErrorFile() const {
        std::ifstream in(m_Path + "/logs/" + kQelLockErrorFileName, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;
};

// Collects what reaches the lock-error hook while it lives.
class CHookTexts {
public:
    CHookTexts() {
        s_Self = this;
        g_QelLockErrorHook = &CHookTexts::Hook;
    }
    ~CHookTexts() {
        g_QelLockErrorHook = nullptr;
        s_Self = nullptr;
    }
    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Texts;
    }

private:
    static void Hook(const char* text) {
        std::lock_guard<std::mutex> guard(s_Self->m_Mutex);
        s_Self->m_Texts.push_back(text);
    }
    static inline CHookTexts* s_Self = nullptr;
    std::mutex m_Mutex;
    std::vector<std::string> m_Texts;
};

inline size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}
