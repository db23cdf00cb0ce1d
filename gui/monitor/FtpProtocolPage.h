#pragma once
// CFtpProtocolPage: the FTP log page over the process-wide FTP log.

#include "gui/monitor/FtpProtocolListData.h"
#include "gui/monitor/LogPage.h"

class CFtpProtocolPage : public CZtLogPage {
public:
    enum : int32_t { eTemplateId = 161 };
    explicit CFtpProtocolPage(CFtpProtocolListData* data);
    ~CFtpProtocolPage() override;

protected:
    void InitData() override;
};
