#include "foundation/core/QelWin32Locker.h"

#include <string>

#include "foundation/core/QelDiagnostics.h"
#include "foundation/core/QelLockHolds.h"

namespace {

std::string XText(int32_t x) {
    return " m_x == " + std::to_string(x);
}

// name "<the name>" cut at 226 bytes of the whole text, then " m_x == x".
void AppendQuotedName(std::string& text, const char* name, int32_t x) {
    text += '"';
    QelAppendCut(text, name, 226);
    text += '"';
    text += XText(x);
}

} // namespace

CQelWin32Locker::CQelWin32Locker(CQelWin32Lock* lock, const char* name)
    : m_Lock(lock ? lock : g_QelGlobalLock), m_pName(name ? name : "") {}

CQelWin32Locker::CQelWin32Locker(CQelWin32Lock* lock, const CQelString& name)
    : m_Lock(lock ? lock : g_QelGlobalLock), m_Owned(name.Terminated()) {
    m_pName = m_Owned.CStr();
}

int32_t CQelWin32Locker::Lock(int32_t timeoutMs) {
    // Looked up before the take, so that the hold does not pay for it.
    if (!m_pHoldSlot && QelIsGlobalLockDesignator(m_Lock))
        m_pHoldSlot = QelLockHoldSlot(m_pName);
    int32_t result = QelNamedLock(m_Lock, timeoutMs);
    if (result == kPlatformWaitObject0 || result == kPlatformWaitAbandoned) {
        ++m_x;
        if (m_pHoldSlot)
            m_Lock->NameHold(m_pHoldSlot);
    }
    return result;
}

int32_t CQelWin32Locker::UnLock(const char* place, int32_t line) {
    if (m_x > 0 || m_Mode) {
        --m_x;
        return QelNamedUnLockF(m_Lock, "unknown", -1);
    }
    const char* where = place ? place : "null";
    std::string fileText = QelDiagnosticStamp() + " CQelWin32Locker::UnLock(" + where + ", " +
                           std::to_string(line) + "): error: m_x=" + std::to_string(m_x) +
                           ", m_Name=" + m_pName + "\r\n";
    std::string hookText = "CQelWin32Locker::UnLock(";
    QelAppendCut(hookText, where, 176);
    hookText += ", " + std::to_string(line) + ") name ";
    AppendQuotedName(hookText, m_pName, m_x);
    QelReportLockError(fileText, hookText);
    return -1;
}

CQelWin32Locker::~CQelWin32Locker() {
    if (m_x == 0)
        return;
    std::string fileText = QelDiagnosticStamp() +
                           " CQelWin32Locker::~CQelWin32Locker(): error: m_x=" + std::to_string(m_x) +
                           ", m_Name=" + m_pName + "\r\n";
    std::string holders;
    if (CQelWin32Lock* object = QelNamedLockObject(m_Lock)) {
        char text[256];
        for (int32_t i = 0; object->GetHolderText(i, text, sizeof text); ++i)
            holders += std::string(text) + "\r\n";
    }
    QelAppendLogFile(kQelLockErrorFileName, fileText + holders);
    if (QelLockErrorHook hook = g_QelLockErrorHook.load()) {
        std::string hookText = "CQelWin32Locker::~CQelWin32Locker() name ";
        AppendQuotedName(hookText, m_pName, m_x);
        hook(hookText.c_str());
        if (CQelWin32Lock* object = QelNamedLockObject(m_Lock)) {
            char text[256];
            for (int32_t i = 0; object->GetHolderText(i, text, sizeof text); ++i)
                hook(text);
        }
    }
    while (m_x > 0 && QelNamedUnLockF(m_Lock, "unknown", -1) != -1)
        --m_x;
    while (m_x < 0 && QelNamedLock(m_Lock, kPlatformInfinite) == 0)
        ++m_x;
}
