#pragma once
// CProtocolPage: the common log page, the process-wide common log in a list
// with the Terminal-like fixed font; its menu copies a line, saves, finds,
// edits the exclude masks and switches the relative time; on a developer's
// machine it also sends the service's developer test.

#include <QFont>

#include "gui/monitor/LogPage.h"
#include "gui/monitor/ProtocolListData.h"

class CProtocolPage : public CZtLogPage {
public:
    enum : int32_t { eTemplateId = 133, eCmdDeveloperTest = 4023 };

    explicit CProtocolPage(CProtocolListData* data);
    ~CProtocolPage() override;

    std::vector<CZtMenuItem> MenuItems(int row, int column) override;
    void DoCommand(int32_t command, int row, int column) override;
    CQelString MaskText(int row, int column) override;
    // The developer's test command to the service (block 102); false when
    // it was not sent.
    bool SendDeveloperTest();

protected:
    void InitData() override;

private:
    CProtocolListData* m_pCommon;
    QFont m_Font;
};
