#pragma once
// Reading configuration values: decimal and floating-point numbers the way a
// scanf conversion reads them (leading blanks, a sign, as many digits as
// follow), with a default when nothing parses; and the scoped holder of the
// service's global lock that every store operation names after itself.

#include <cstdint>

#include "foundation/core/QelString.h"
#include "foundation/core/QelWin32Locker.h"

// "%d": the number, or def (and *ok false) when the text does not begin with one.
int32_t ZtReadInt(const CQelString& text, int32_t def, bool* ok = nullptr);
// "%lg".
double ZtReadDouble(const CQelString& text, double def, bool* ok = nullptr);

// Holds the global lock from construction to destruction, or between Lock and
// UnLock; the name is the holder's, shown in the lock diagnostics.
class CZtGlobalHold {
public:
    explicit CZtGlobalHold(const CQelString& name, bool take = true) : m_Locker(g_QelGlobalLock, name) {
        if (take)
            Lock();
    }
    ~CZtGlobalHold() {
        while (m_Locker.GetX() > 0)
            m_Locker.UnLock();
    }
    CZtGlobalHold(const CZtGlobalHold&) = delete;
    CZtGlobalHold& operator=(const CZtGlobalHold&) = delete;
    void Lock() { m_Locker.Lock(-1); }
    void UnLock() { m_Locker.UnLock(); }

private:
    CQelWin32Locker m_Locker;
};
