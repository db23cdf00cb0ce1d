#pragma once
// CDnsLogListData: the DNS log, one row per resource record of a DNS message
// that the packet engine parsed, or a note of the system's DNS server list.
// The writers fill the rows; the list stores and streams them unchanged
// (notice code 5). SuppressLog takes at most one row per 4000 ms. A writer
// holding the global lock has its row copied and added once it lets the
// lock go.

#include <cstdint>

#include "foundation/core/QelString.h"
#include "service/loglists/LogListHost.h"
#include "service/loglists/LogWindow.h"

struct CDnsLogRow {
    int64_t time = 0;
    int32_t UserId = -1; // -2 in a server-list note
    uint32_t SourceIp = 0, DestinIp = 0;
    int32_t Id = -1;
    int32_t Code = -1; // the flags word; 256 marks a request
    int32_t Section = -1;
    int32_t n = -1;
    int32_t qtype = -1, qclass = -1;
    // -1 none, 0 question, 1 name pointer, 2 name server, 3 address, 4
    // alias, 5 start of authority, 6 another type or class, 7 server list
    int32_t msg = -1;
    CQelString Name, Name2, Name3;
    uint32_t Ips[4] = {};
};

class CDnsLogListData : public CZtLogWindow<CDnsLogRow> {
public:
    using CData = CDnsLogRow;
    // False when the SuppressLog limit dropped the row.
    bool AddRec(const CData& row);

private:
    struct CDeferred {
        CDnsLogListData* m_pList;
        CData m_Row;
    };
    static void AddDeferred(CDeferred& deferred);
    void Add(const CData& row);

    CZtLogLimit m_Limit;
};
