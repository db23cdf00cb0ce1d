#pragma once
// CHttpProtocolPage: the HTTP log page over the process-wide HTTP log; its
// one-second timer runs the tracking pass and repaints when the pinned rows
// changed. Its menu also copies the row's URL.

#include <QTimer>

#include "gui/monitor/HttpProtocolListData.h"
#include "gui/monitor/LogPage.h"

class CHttpProtocolPage : public CZtLogPage {
public:
    enum : int32_t { eTemplateId = 160, eCmdCopyUrl = 1021, eTimerMs = 1000 };
    explicit CHttpProtocolPage(CHttpProtocolListData* data);
    ~CHttpProtocolPage() override;

    void OnInitDialog() override;
    std::vector<CZtMenuItem> MenuItems(int row, int column) override;
    void DoCommand(int32_t command, int row, int column) override;
    // Right of the last column the mask proposed is the row's progress line.
    CQelString MaskText(int row, int column) override;
    // One tick of the page's timer: the tracking pass.
    void OnTimer();
    bool TimerRunning() const { return m_Timer.isActive(); }

protected:
    void InitData() override;

private:
    CHttpProtocolListData* m_pHttp;
    QTimer m_Timer;
};
