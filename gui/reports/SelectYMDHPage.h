#pragma once
// CSelectYMDHPage: steps 3 to 7 of the traffic report wizard, one page per
// level (years, months, days, hours, the journal's periods). It asks the
// service for the selected users' traffic within its span grouped by its
// unit, shows the table, goes one level finer from a row, exports the
// table as text or a workbook, and opens the two top reports of a row.

#include <cstdint>

#include <QLabel>
#include <QPointer>

#include "gui/framework/PSOD_Page.h"
#include "gui/framework/QelMultiLineList.h"
#include "gui/reports/SelectYMDHListData.h"
#include "gui/shell/GuiLinkCommands.h"

class CTrafficReportSheet;
class QLabel;

class CSelectYMDHPage : public PSOD_Page, public IQelListOwner {
public:
    enum : int32_t { eTemplateId = 156, eIdList = 1016 };
    enum : int32_t {
        eCmdNext = 1000,
        eCmdText = 1001,
        eCmdTop30 = 1002,
        eCmdComma = 1003,
        eCmdCommaZero = 1004,
        eCmdExcel = 1005,
        eCmdTop50 = 1006
    };

    CSelectYMDHPage(CTrafficReportSheet* sheet, char mode);
    ~CSelectYMDHPage() override;

    char Mode() const { return m_Data.Mode(); }
    // The span, clamped to the period of step 1.
    void SetSpan(int64_t start, int64_t end);
    int64_t SpanStart() const { return m_nStart; }
    int64_t SpanEnd() const { return m_nEnd; }

    void OnInitDialog() override;
    int OnSetActive() override;
    int OnKillActive() override;
    int OnWizardNext() override;
    int OnWizardBack() override;
    void OnHelp() override;

    CGuiCommand BuildCommand() const;
    void RequestTraffic();
    void OnTrafficReply();
    // The page's reply: its records, the rows over the span.
    void ReadReply(const CQelXmlNode& root);
    void UpdateWizardButtons();

    // 0 aligned, 1 comma-separated, 2 with zero traffic; an empty name
    // opens the chooser. True when the file was written.
    bool ExportText(int mode, const QString& name);
    bool ExportExcel(const QString& name);
    void OpenTop30Report();
    void OpenTop50HttpReport();
    // The span of the selected period row for the top reports; false when
    // no period row is selected.
    bool SelectedRowSpan(int64_t* start, int64_t* end) const;
    // The menu of the row under the cursor.
    std::vector<struct CZtMenuItem> MenuForRow(int row) const;
    void DoCommand(int32_t command);

    CSelectYMDHListData& Data() { return m_Data; }
    CQelMultiLineList* List() const { return m_pList.data(); }
    // Whether a request waits for its reply (the page shows a busy cursor).
    bool Waiting() const { return m_bWaiting; }
    // The posted reply of request number `request` (a request that was
    // cancelled or sent again since is dropped).
    void OnTrafficReply(uint32_t request, CGuiReplyWait::EResult result, const CQelXmlDocument& reply);

    int OnListNotify(CQelMultiLineList* list, int code) override;
    void OnListCommand(CQelMultiLineList* list, int code) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool IsPeriodRow(int row) const;
    void OnContextMenu();
    void SetWaiting(bool waiting);
    QString Heading() const;

    CTrafficReportSheet* m_pReport;
    CSelectYMDHListData m_Data;
    int64_t m_nStart = 0, m_nEnd = 0;
    uint32_t m_nRequest = 0;
    bool m_bInitialised = false, m_bRefresh = false, m_bWaiting = false;
    // the page's window owns them: gone when the window is destroyed
    QPointer<CQelMultiLineList> m_pList;
    QPointer<QLabel> m_pLabel;
};
