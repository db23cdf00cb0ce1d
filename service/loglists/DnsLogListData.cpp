#include "service/loglists/DnsLogListData.h"

#include <memory>
#include <vector>

#include "foundation/core/QelWin32Lock.h"

bool CDnsLogListData::AddRec(const CData& row) {
    {
        CHold hold(*this);
        if (!m_Limit.Accept())
            return false;
    }
    // A writer that holds the global lock (the packet engine) leaves the add
    // for the moment it lets the lock go: its waiters do not wait for the
    // list, nor for the oldest row's memory to be let go.
    if (g_QelGlobalLock->HeldByCaller()) {
        try {
            auto state = std::make_unique<CDeferred>(CDeferred{this, row});
            QelAfterGlobalUnlock<&CDnsLogListData::AddDeferred>(std::move(state));
            return true;
        } catch (...) {
            // no memory for the copy: the add is made now
        }
    }
    Add(row);
    return true;
}

void CDnsLogListData::AddDeferred(CDeferred& deferred) {
    deferred.m_pList->Add(deferred.m_Row);
}

void CDnsLogListData::Add(const CData& row) {
    std::vector<CData> dropped; // let go after the hold
    {
        CHold hold(*this);
        BeginUpdate();
        try {
            AddRow(row, false, &dropped);
        } catch (...) {
            // an allocation failure loses the row
        }
        EndUpdate();
    }
    ZtLogListHost().NotifyAll(5, 0);
}
