#pragma once
// CZtLogWindow<Data>: the rows of one of the service's log lists, a window
// of at most kCapacity rows numbered consecutively from a first number that
// only grows, kept in a table by row number. Adding to a full window
// removes its oldest row.
//
// A log list has a lock of its own (LockData/UnlockData, or a CHold), not
// the global lock: a writer that holds the global lock for its own work
// adds its row without making the global lock's waiters wait for the list,
// and a reader copies rows without the global lock. The list's lock is the
// innermost: nothing takes the global lock or calls the host while holding
// it (notices and user names are asked before or after). The row count and
// first number may be read without it (a snapshot).

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/core/QelUnivHash_New.h"
#include "service/loglists/QelMLLDataCore.h"

template <class Data> class CZtLogWindow : public CQelMLLDataCore {
public:
    static constexpr int32_t kCapacity = 10000;

    // The list's lock for the scope of a reader.
    class CHold {
    public:
        explicit CHold(const CZtLogWindow& list) : m_List(list) { m_List.m_Lock.lock(); }
        ~CHold() { m_List.m_Lock.unlock(); }
        CHold(const CHold&) = delete;
        CHold& operator=(const CHold&) = delete;

    private:
        const CZtLogWindow& m_List;
    };

    void LockData() override { m_Lock.lock(); }
    void UnlockData() override { m_Lock.unlock(); }
    int32_t GetRowNumberBase() const override { return m_nFirst.load(std::memory_order_relaxed); }
    int32_t Capacity() const { return kCapacity; }
    // The row of that number; null when the window does not hold it (the
    // list's lock held, or a single thread).
    const Data* Row(int32_t number) const { return const_cast<CZtLogWindow*>(this)->m_Rows.Lookup(number); }
    Data* Row(int32_t number) { return m_Rows.Lookup(number); }
    // A copy of the row of that number under the list's lock; false when the
    // window does not hold it.
    bool CopyRow(int32_t number, Data& copy) const {
        CHold hold(*this);
        if (const Data* row = Row(number)) {
            copy = *row;
            return true;
        }
        return false;
    }

protected:
    // Stores the row as the newest (the list's lock held), removing the
    // oldest of a full window (keepOldest: the caller keeps that row in the
    // table past the window); the new row's number. A removed row moves to
    // dropped when given, so that its memory is let go after the hold.
    int32_t AddRow(const Data& row, bool keepOldest = false, std::vector<Data>* dropped = nullptr) {
        const int32_t n = GetRowCount();
        const int32_t first = m_nFirst.load(std::memory_order_relaxed);
        const int32_t number = first + n;
        if (Data* old = m_Rows.Lookup(number))
            *old = row;
        else
            m_Rows.Add(number, row);
        AddRows(n, 1);
        const bool overflowed = n >= kCapacity;
        if (overflowed) {
            if (!keepOldest)
                RemoveRow(first, dropped);
            m_nFirst.store(first + 1, std::memory_order_relaxed);
            AddRows(0, -1);
        }
        MoveCurrentAfterAdd(n, overflowed);
        return number;
    }
    void RemoveRow(int32_t number, std::vector<Data>* dropped = nullptr) {
        if (dropped) {
            if (Data* row = m_Rows.Lookup(number)) {
                try {
                    dropped->push_back(std::move(*row));
                } catch (...) {
                    // no room to carry it out: it is let go here
                }
            }
        }
        m_Rows.Remove(number);
    }
    int32_t First() const { return m_nFirst.load(std::memory_order_relaxed); }

private:
    mutable std::mutex m_Lock;
    CQelUnivHash_New<int32_t, Data> m_Rows{16};
    std::atomic<int32_t> m_nFirst{0};
};
