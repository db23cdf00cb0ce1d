#include "gui/rulepages/ListPageBase.h"

#include <QCursor>

#include "gui/framework/QelDrawHelpers.h"
#include "gui/rulepages/ListPagesSheet.h"

CListPageBase::CListPageBase(int32_t templateId, const char* caption, const char* helpTopic,
                             CQelXmlDocument* doc)
    : PSOD_Page(templateId, QString::fromUtf8(caption)), m_pDoc(doc), m_pHelpTopic(helpTopic) {
    RegisterDialogTemplate(templateId, QString::fromUtf8(caption), QSize(320, 200));
}

CListPageBase::~CListPageBase() {
    if (m_pList != nullptr)
        m_pList->DetachData();
}

CQelXmlDocument* CListPageBase::Doc() {
    if (m_pDoc == nullptr)
        m_pDoc = ZtMainConfig();
    return m_pDoc;
}

void CListPageBase::CreateList(CQelMLLDataInterface* data, bool tree, bool fixedFirstColumn) {
    m_pList = new CQelMultiLineList(this, eIdList);
    m_pList->SetOwner(this);
    m_pList->SetTreeMode(tree);
    m_pList->SetFixedFirstColumn(fixedFirstColumn);
    m_pList->SetData(data);
    m_pList->SetStyleFlag(true);
    m_pList->setGeometry(rect());
    m_pList->show();
    m_bInitialised = true;
}

void CListPageBase::resizeEvent(QResizeEvent* event) {
    PSOD_Page::resizeEvent(event);
    if (m_bInitialised && m_pList != nullptr)
        m_pList->setGeometry(rect());
}

int CListPageBase::OnActivate(int code) {
    if (code == 1 && m_pList != nullptr)
        m_pList->setFocus();
    return 1;
}

void CListPageBase::OnHelp() {
    ZtShowHelp(m_pHelpTopic);
}

int CListPageBase::OnListNotify(CQelMultiLineList* list, int code) {
    if (list == m_pList && code == NM_RCLICK) {
        OnNMRclickList();
        return 1;
    }
    return 0;
}

int CListPageBase::RowUnderCursor(int* column) const {
    if (m_pList == nullptr || m_pList->GetData() == nullptr)
        return -1;
    const int row = m_pList->HitTest(m_pList->mapFromGlobal(QCursor::pos()), column, nullptr, nullptr);
    return row >= 0 && row < m_pList->GetData()->GetRowCount() ? row : -1;
}

void CListPageBase::OnNMRclickList() {
    const int row = RowUnderCursor();
    if (row < 0 && !m_bMenuBelowRows)
        return;
    if (row >= 0)
        m_pList->GetData()->SetCurSel(row, false);
    const std::vector<CZtMenuItem> menu = MenuForRow(row);
    if (menu.empty())
        return;
    const int32_t command = ZtTrackPopupMenu(this, menu);
    if (command != 0)
        DoCommand(command, row);
}
