#pragma once
// CTopTrafficDlg: what the two top-traffic reports share. A modal dialog
// that sends one command for the wizard's journal, selected users and a
// span, takes the reply when the link posts it (a busy cursor meanwhile),
// shows the reply as a tree of read-only rows under two heading rows (the
// users and the span), and exports the rows to a workbook. CTop30TrafficDlg and
// CTop30HttpTrafficDlg give the command, the columns and the rows.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QDialog>
#include <QPointer>
#include <QPushButton>

#include "foundation/core/QelXmlDocument.h"
#include "gui/framework/OptionsListData.h"
#include "gui/framework/QelMultiLineList.h"
#include "gui/shell/GuiLinkCommands.h"

class CTrafficReportSheet;
class QPushButton;

// One row's record as the report parsed it.
class CTopRecord {
public:
    virtual ~CTopRecord() = default;
    virtual std::string Text(int column) const = 0;
    // The columns a cell spans (first cell) or its offset back (covered cell).
    virtual void Span(int column, int* columns, int* rows) const = 0;
};

// A list row: the shared record.
struct CTopReportRow : public COptionsListDataItem {
    std::shared_ptr<const CTopRecord> m_pRecord;
    CQelString GetText(int, int column) override;
    void GetSpan(int, int column, int* columns, int* rows) override;
};

// A text row (headings and groups): its text in column 0 across all five.
class CTopTextRecord : public CTopRecord {
public:
    explicit CTopTextRecord(std::string text) : m_Text(std::move(text)) {}
    std::string Text(int column) const override { return column == 0 ? m_Text : std::string(); }
    void Span(int column, int* columns, int* rows) const override;

private:
    std::string m_Text;
};

class CTopReportListData : public COptionsListData<CTopReportRow> {
public:
    HTreeItem* Add(HTreeItem* parent, std::shared_ptr<const CTopRecord> record);
    const CTopRecord* Record(int row) const;
    void Clear();
    std::string CellText(int row, int column);
    // Whether the row is a top-level row (a heading or a group).
    bool IsTopLevel(int row);
};

struct CTopReportKind {
    int32_t templateId;
    QSize templateSize; // dialog units
    const char* caption;
    const char* title;
    const char* module;
    const char* command;
    const char* workbookTitle;
    const char* defaultName; // with the span's %1..%12
    int leadingRows;         // list rows above the workbook's column titles
};

class CTopTrafficDlg : public QDialog, public IQelListOwner {
public:
    using HTreeItem = CQelMLLDataInterface::HTreeItem;
    enum : int32_t { eIdList = 1016, eIdClose = 1020, eIdExport = 1021, eCmdExport = 1005 };

    CTopTrafficDlg(QWidget* parent, CTrafficReportSheet* sheet, int64_t start, int64_t end,
                   const CTopReportKind& kind);
    ~CTopTrafficDlg() override;

    // Builds the window and sends the request; its reply fills the rows later.
    void OnInitDialog();
    int DoModal();
    // Close, Enter: the dialog ends with 0.
    void OnOK() { done(0); }
    void reject() override { done(1); }

    // The command document of the request (Journal, StartTime, EndTime and a user per id).
    CGuiCommand BuildCommand() const;
    void RequestReport();
    // The posted reply of the request (eReply, or why none came).
    void OnPostedReply(uint32_t request, CGuiReplyWait::EResult result, const CQelXmlDocument& reply);
    // The reply for the pending request: the headings and the report's rows.
    void OnReply(const CQelXmlNode& root);
    // The workbook; an empty name opens the chooser. False with the message shown.
    bool ExportToExcel(const QString& name);
    // The workbook export to a given path, no chooser nor message.
    bool WriteWorkbook(const std::string& path, std::string* error);

    CTopReportListData& Data() { return m_Data; }
    CQelMultiLineList* List() const { return m_pList.data(); }
    QPushButton* CloseButton() const { return m_pClose.data(); }
    QPushButton* ExportButton() const { return m_pExport.data(); }
    const std::vector<int32_t>& Users() const { return m_Users; }
    // Whether the request waits for its reply (the dialog shows a busy cursor).
    bool Waiting() const { return m_bWaiting; }

    int OnListNotify(CQelMultiLineList* list, int code) override;

protected:
    // The report's columns (titles and widths).
    virtual void SetColumns() = 0;
    // The report's rows after the two headings.
    virtual void ReadRows(const CQelXmlNode& root) = 0;
    // Whether a column holds byte counts, which the workbook writes as sizes.
    virtual bool IsCountColumn(int column) const = 0;
    QString Tr(const char* english) const;
    std::string UserName(int32_t id) const;
    void resizeEvent(QResizeEvent* event) override;

    CTrafficReportSheet* m_pSheet;
    int64_t m_nStart, m_nEnd;
    const CTopReportKind& m_Kind;
    CTopReportListData m_Data;

private:
    void OnContextMenu();
    void SetWaiting(bool waiting);

    std::vector<int32_t> m_Users;
    uint32_t m_nRequest = 0;
    bool m_bWaiting = false;
    QPointer<CQelMultiLineList> m_pList;
    QPointer<QPushButton> m_pClose, m_pExport;
    bool m_bInitialised = false;
};

// What the reports show of a count: "%,D".
std::string ZtTopCount(int64_t value);
