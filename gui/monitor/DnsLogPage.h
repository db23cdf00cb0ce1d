#pragma once
// CDnsLogPage: the DNS log page over the process-wide DNS log; while its
// window exists the main sheet names the users of the User column.

#include "gui/monitor/DnsLogListData.h"
#include "gui/monitor/LogPage.h"

class CDnsLogPage : public CZtLogPage {
public:
    enum : int32_t { eTemplateId = 177 };
    explicit CDnsLogPage(CDnsLogListData* data);
    ~CDnsLogPage() override;

protected:
    void InitData() override;
};

// The main sheet's user names for a view's User column (none without a sheet).
void ZtUseSheetUserNames(CZtLogListBase* data, bool on);
