#include "service/loglists/DnsLogListData.h"

#include "foundation/core/QelWin32Locker.h"

bool CDnsLogListData::AddRec(const CData& row) {
    CQelWin32Locker locker(g_QelGlobalLock, "CDnsLogListData::AddRec()");
    locker.Lock(-1);
    if (!m_Limit.Accept()) {
        locker.UnLock();
        return false;
    }
    BeginUpdate();
    try {
        AddRow(row);
    } catch (...) {
        // an allocation failure loses the row
    }
    EndUpdate();
    ZtLogListHost().NotifyAll(5, 0);
    locker.UnLock();
    return true;
}
