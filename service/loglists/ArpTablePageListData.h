#pragma once
// CArpTablePageListData: the rows of the state document's ARP table, the
// service's own address-to-MAC records beside the system's neighbour table,
// with bits for where each address is known and where the two disagree.

#include <cstdint>
#include <vector>

#include "service/loglists/QelMLLDataCore.h"

#pragma pack(push, 1)
struct CArpTableRow {
    uint32_t Ip = 0; // host order
    uint8_t Mac[6] = {};
    // 1 static, 2 in the service's records, 4 in the system's table, 0x10
    // the two disagree on static, 0x20 they disagree on the MAC address
    int32_t Status = 0;
};
#pragma pack(pop)
static_assert(sizeof(CArpTableRow) == 14);

// Where the rows come from: the service's records (static when its state
// table holds 0 for the address) and the system's table (false when it
// cannot be read).
class IZtArpSource {
public:
    struct Entry {
        uint32_t m_Ip = 0;
        uint8_t m_Mac[6] = {};
        bool m_Static = false;
    };
    virtual ~IZtArpSource() = default;
    virtual void ServiceRecords(std::vector<Entry>& out) = 0;
    virtual bool SystemTable(std::vector<Entry>& out) = 0;
};

class CArpTablePageListData : public CQelMLLDataCore {
public:
    using CData = CArpTableRow;
    // Rebuilds the rows under the global lock, keeping the current row on its address.
    void FillList(IZtArpSource& source);
    const std::vector<CData>& Rows() const { return m_Rows; }

private:
    std::vector<CData> m_Rows;
};
