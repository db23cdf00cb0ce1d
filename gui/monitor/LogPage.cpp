// The log pages' shared window, menu and commands.

#include "gui/monitor/LogPage.h"

#include <ctime>

#include <QCursor>
#include <QResizeEvent>

#include "foundation/core/QelDateTime.h"
#include "foundation/core/XVRKError.h"
#include "gui/framework/EditLineDlg.h"
#include "gui/framework/MessageBoxText.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/framework/QelPageList.h"
#include "gui/monitor/ProtocolMasksListDlg.h"
#include "gui/rulepages/ListPagesSheet.h"
#include "gui/shell/QelNTClipboard.h"
#include "gui/shell/ShellHelpers.h"
#include "service/config/TrString.h"

CZtLogPage::CZtLogPage(int32_t templateId, CZtLogListBase* data, const char* module, const char* title,
                       const char* help, const char* saveName)
    : PSOD_Page(templateId, QString::fromUtf8(TrString(title, module))), m_pData(data), m_pModule(module),
      m_pTitle(title), m_pHelp(help), m_pSaveName(saveName) {}

CZtLogPage::~CZtLogPage() {
    if (m_pList != nullptr) {
        QEL_MLL_LOCK(hold, m_pData);
        m_pList->DetachData();
    }
}

QString CZtLogPage::Tr(const char* text) const {
    return QString::fromUtf8(TrString(text, m_pModule));
}

void CZtLogPage::OnInitDialog() {
    m_bInitialised = true;
    SetTitle(Tr(m_pTitle));
    m_pList = new CQelMultiLineList(this, eIdList);
    m_pList->SetOwner(this);
    {
        QEL_MLL_LOCK(hold, m_pData);
        InitData();
        m_pList->SetData(m_pData);
    }
    resizeEvent(nullptr);
    FitColumns();
    const int rows = m_pData->GetRowCount();
    m_pList->SetCurSel(rows - 1, true);
}

void CZtLogPage::resizeEvent(QResizeEvent* event) {
    if (event != nullptr)
        PSOD_Page::resizeEvent(event);
    if (m_bInitialised)
        ZtFitListToPage(this, m_pList);
}

int CZtLogPage::OnSetActive() {
    FitColumns();
    return 1;
}

// The first showing that finds rows fits the columns to them; later ones
// keep the widths, the user's among them.
void CZtLogPage::FitColumns() {
    if (m_pList == nullptr || m_bColumnsFitted)
        return;
    QEL_MLL_LOCK(hold, m_pData);
    const int count = m_pData->GetRowCount();
    ZtFitColumns(*m_pData, m_pList->RowFont(), 50,
                 [this, count](int r, int c) { return m_pData->GetCellText(count - 1 - r, c); });
    m_bColumnsFitted = count > 0;
}

int CZtLogPage::OnActivate(int code) {
    return ZtFocusListOnActivate(code, m_pList);
}

void CZtLogPage::OnHelp() {
    ZtShowHelp(m_pHelp);
}

int CZtLogPage::OnListNotify(CQelMultiLineList* list, int code) {
    if (list != m_pList)
        return 0;
    return ZtQueueRightClick(this, list, code, [this](int row, int column) { OnContextMenu(row, column); });
}

CQelString CZtLogPage::MaskText(int row, int column) {
    return row >= 0 && column >= 0 ? m_pData->GetCellText(row, column) : CQelString();
}

std::vector<CZtMenuItem> CZtLogPage::MenuItems(int row, int column) {
    std::vector<CZtMenuItem> items;
    if (row >= 0 && column >= 0)
        items.push_back({eCmdCopyCell, Tr("Copy cell text to clipboard")}), items.push_back({0, {}});
    items.push_back({eCmdSave, Tr("Save to file")});
    items.push_back({0, {}});
    items.push_back({eCmdFindUp, Tr("Find text up...")});
    items.push_back({eCmdFindDown, Tr("Find text down...")});
    items.push_back({0, {}});
    items.push_back({eCmdFindPrev, Tr("Find text prev\tShift-F3")});
    items.push_back({eCmdFindNext, Tr("Find text next\tF3")});
    if (m_pData->Masks().GetFileName().Length() > 0) {
        items.push_back({0, {}});
        items.push_back({eCmdMasks, Tr("Add/remove mask")});
        const CQelString text = MaskText(row, column);
        if (row >= 0 && text.Length() > 0) {
            const QString shown = QString::fromUtf8(text.View().data(), text.Length()).left(32);
            items.push_back({eCmdAddMask, Tr("Add mask %1...").replace(QStringLiteral("%1"), shown)});
        }
    }
    return items;
}

void CZtLogPage::OnContextMenu(int row, int column) {
    if (row >= m_pData->GetRowCount())
        row = -1;
    if (row >= 0) {
        QEL_MLL_LOCK(hold, m_pData);
        if (m_pList != nullptr)
            m_pList->SetCurSel(row, false);
        else
            m_pData->SetCurSel(row, false);
    }
    const int32_t command = ZtTrackPopupMenu(this, MenuItems(row, column));
    if (command != 0)
        DoCommand(command, row, column);
}

void CZtLogPage::Copy(const CQelString& text) {
    CQelNTClipboard clipboard;
    if (!clipboard.SetText(QString::fromUtf8(text.View().data(), text.Length())))
        ShowMessageBox(this, CMessageBoxText(TrString("Can not set text to clipboard", m_pModule)),
                       CMessageBoxText(), MB_OK);
}

void CZtLogPage::SaveToFile() {
    const int64_t now = int64_t(std::time(nullptr));
    CQelString name = CQelString::FormatPositional("%s%s", CQelString(TrString(m_pSaveName, m_pModule)),
                                                   QelFormatDate(now, 0), QelFormatTime(now));
    name.ReplaceChar(':', '_');
    static const char kFilter[] = "All files (*.*)\0*.*\0Text files (*.txt)\0*.txt\0";
    g_FileChooserFilter = CQelString(kFilter, int32_t(sizeof kFilter - 1));
    g_FileChooserWriteTitle = CQelString(TrString("Choose output file name", m_pModule));
    CQelString path;
    if (!ChooseFileName(path, 'w', name, 2))
        return;
    try {
        m_pData->SaveToFile(path);
    } catch (const XVRKLastError& error) {
        ShowMessageBox(this,
                       CMessageBoxText(CQelString::FormatPositional(
                           "%s", CQelString(TrString("Error: %1", m_pModule)), CQelString(error.GetMsg()))),
                       CMessageBoxText(), MB_OK);
    } catch (...) {
        ShowMessageBox(this, CMessageBoxText(TrString("Unknown error", m_pModule)), CMessageBoxText(), MB_OK);
    }
}

void CZtLogPage::DoCommand(int32_t command, int row, int column) {
    switch (command) {
    case eCmdCopyCell: {
        const int sel = m_pData->GetCurSel();
        if (sel >= 0)
            Copy(m_pData->GetCellText(sel, column));
        break;
    }
    case eCmdSave:
        SaveToFile();
        break;
    case eCmdFindUp:
    case eCmdFindDown: {
        const bool up = command == eCmdFindUp;
        const char* text = up ? "Enter the text to find it up" : "Enter the text to find it down";
        CEditLineDlg dialog(this);
        dialog.m_CaptionText = CQelString(TrString(text, m_pModule));
        dialog.m_PromptText = CQelString("\n\n") + CQelString(TrString(text, m_pModule));
        dialog.m_ValueText = m_pData->GetFindText();
        const bool ok = ZtRunDialog(dialog) == 0;
        if (m_pList != nullptr)
            m_pList->setFocus();
        if (ok) {
            m_pData->SetFindText(dialog.m_ValueText);
            m_pData->Find(up ? -1 : 1, 0);
        }
        break;
    }
    case eCmdFindPrev:
        m_pData->Find(-1, -1);
        break;
    case eCmdFindNext:
        m_pData->Find(1, 1);
        break;
    case eCmdMasks:
    case eCmdAddMask: {
        const CQelString mask =
            command == eCmdAddMask ? CQelString("-") + MaskText(row, column) : CQelString();
        CProtocolMasksListDlg dialog(&m_pData->Masks(), mask, this);
        ZtRunDialog(dialog);
        break;
    }
    default:
        break;
    }
}
