#include "service/loglists/ArpTablePageListData.h"

#include <cstring>
#include <unordered_map>

#include "foundation/core/QelWin32Locker.h"

void CArpTablePageListData::FillList(IZtArpSource& source) {
    const int32_t current = GetCurSel();
    const bool hadCurrent = current >= 0 && current < int32_t(m_Rows.size());
    const uint32_t currentIp = hadCurrent ? m_Rows[size_t(current)].Ip : 0;
    std::vector<CData> rows;
    {
        CQelWin32Locker locker(g_QelGlobalLock, "CArpTablePageListData::FillList()");
        locker.Lock(-1);
        std::vector<IZtArpSource::Entry> service, system;
        std::unordered_map<uint32_t, size_t> index; // address -> its first row
        source.ServiceRecords(service);
        const bool haveSystem = source.SystemTable(system);
        for (const auto& e : service) {
            CData row;
            row.Ip = e.m_Ip;
            std::memcpy(row.Mac, e.m_Mac, 6);
            row.Status = 2 | (e.m_Static ? 1 : 0);
            index.emplace(uint32_t(row.Ip), rows.size()); // a copy: the row is packed
            rows.push_back(row);
        }
        static const uint8_t kZeroMac[6] = {};
        for (const auto& e : haveSystem ? system : std::vector<IZtArpSource::Entry>()) {
            if (std::memcmp(e.m_Mac, kZeroMac, 6) == 0)
                continue;
            const auto found = index.find(e.m_Ip);
            if (found != index.end()) {
                CData* same = &rows[found->second];
                same->Status |= 4;
                if (e.m_Static != ((same->Status & 1) != 0))
                    same->Status |= 0x10;
                if (std::memcmp(same->Mac, e.m_Mac, 6) != 0)
                    same->Status |= 0x20;
                continue;
            }
            CData row;
            row.Ip = e.m_Ip;
            std::memcpy(row.Mac, e.m_Mac, 6);
            row.Status = 4 | (e.m_Static ? 1 : 0);
            index.emplace(uint32_t(row.Ip), rows.size()); // a copy: the row is packed
            rows.push_back(row);
        }
        locker.UnLock();
    }
    m_Rows = std::move(rows);
    int32_t columns = 0, count = 0;
    GetSize(&columns, &count);
    SetSize(columns, int32_t(m_Rows.size()));
    SetCurSel(-1);
    if (hadCurrent)
        for (size_t i = 0; i < m_Rows.size(); i++)
            if (m_Rows[i].Ip == currentIp) {
                SetCurSel(int32_t(i));
                break;
            }
}
