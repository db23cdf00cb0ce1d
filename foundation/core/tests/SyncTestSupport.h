#pragma once
// Shared fixture pieces of the lock tests: the lock error file of a scratch
// program folder and a lock-error hook that keeps the texts.

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/core/QelWin32Lock.h"
#include "tests/support/ScratchFolder.h"

// The lock error file of the scratch program folder; empty when none was written.
inline std::string LockErrorFile(const CScratchFolder& home) {
    return home.ReadFile(std::string("logs/") + kQelLockErrorFileName);
}

// Whether another thread could take the lock at once.
inline bool FreeForOthers(CQelWin32Lock* lock) {
    int32_t result = -2;
    std::thread([&] {
        result = QelNamedLock(lock, 0);
        if (result == 0)
            QelNamedUnLock(lock);
    }).join();
    return result == 0;
}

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
