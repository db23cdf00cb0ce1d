#pragma once
// CZtLogWindow<Data>: the rows of one of the service's log lists, a window
// of at most kCapacity rows numbered consecutively from a first number that
// only grows, kept in a table by row number. Adding to a full window
// removes its oldest row. The data lock of a log list is the global lock:
// every call here is made with it held.

#include <cstdint>

#include "foundation/core/QelUnivHash_New.h"
#include "foundation/core/QelWin32Lock.h"
#include "service/loglists/QelMLLDataCore.h"

template <class Data> class CZtLogWindow : public CQelMLLDataCore {
public:
    static constexpr int32_t kCapacity = 10000;

    void LockData() override { QelNamedLock(g_QelGlobalLock, -1); }
    void UnlockData() override { QelNamedUnLock(g_QelGlobalLock); }
    int32_t GetRowNumberBase() const override { return m_nFirst; }
    int32_t Capacity() const { return kCapacity; }
    // The row of that number; null when the window does not hold it.
    const Data* Row(int32_t number) const { return const_cast<CZtLogWindow*>(this)->m_Rows.Lookup(number); }
    Data* Row(int32_t number) { return m_Rows.Lookup(number); }

protected:
    // Stores the row as the newest, removing the oldest of a full window
    // (keepOldest: the caller keeps that row in the table past the window);
    // the new row's number.
    int32_t AddRow(const Data& row, bool keepOldest = false) {
        const int32_t n = GetRowCount();
        const int32_t number = m_nFirst + n;
        if (Data* old = m_Rows.Lookup(number))
            *old = row;
        else
            m_Rows.Add(number, row);
        AddRows(n, 1);
        const bool overflowed = n >= kCapacity;
        if (overflowed) {
            if (!keepOldest)
                m_Rows.Remove(m_nFirst);
            m_nFirst++;
            AddRows(0, -1);
        }
        MoveCurrentAfterAdd(n, overflowed);
        return number;
    }
    void RemoveRow(int32_t number) { m_Rows.Remove(number); }
    int32_t First() const { return m_nFirst; }

private:
    CQelUnivHash_New<int32_t, Data> m_Rows{16};
    int32_t m_nFirst = 0;
};
