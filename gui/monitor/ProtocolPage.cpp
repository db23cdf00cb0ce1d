// The common log page.

#include "gui/monitor/ProtocolPage.h"

#include <QFileInfo>
#include <QFontDatabase>

#include "foundation/core/QelXmlDocument.h"
#include "gui/framework/QelDrawHelpers.h"
#include "gui/monitor/MonitorHooks.h"
#include "gui/monitor/ProtocolMasksList.h"
#include "gui/shell/GuiSharedData.h"

CProtocolPage::CProtocolPage(CProtocolListData* data)
    : CZtLogPage(eTemplateId, data, "ProtocolPage", "Common", "#Common_log", "Protocol %1 %2.txt"),
      m_pCommon(data) {
    RegisterDialogTemplate(eTemplateId, QStringLiteral("Common"), QSize(236, 134));
    CGuiDataLock hold("CProtocolPage::CProtocolPage()");
    data->Masks().SetFile(ZtMonitorProgramPath("configs/ExcludeMasks.txt"), 1000);
}

CProtocolPage::~CProtocolPage() {
    CGuiDataLock hold("CProtocolPage::OnDestroy()");
    if (m_pCommon->GetFont() == &m_Font)
        m_pCommon->SetFont(nullptr);
}

void CProtocolPage::InitData() {
    m_pCommon->SetColumnTitles();
    m_pCommon->SetColumnWidth(CProtocolListData::eColText, 1100);
    if (m_pCommon->GetFont() == nullptr) {
        m_Font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        m_Font.setPointSize(font().pointSize() > 0 ? font().pointSize() : 9);
        m_pCommon->SetFont(&m_Font);
    }
}

CQelString CProtocolPage::MaskText(int row, int /*column*/) {
    return row >= 0 ? m_pCommon->GetCellText(row, CProtocolListData::eColText) : CQelString();
}

std::vector<CZtMenuItem> CProtocolPage::MenuItems(int row, int /*column*/) {
    // the common log copies the line, not a cell
    std::vector<CZtMenuItem> items = CZtLogPage::MenuItems(-1, -1);
    items.insert(items.begin(), {{eCmdCopyLine, Tr("Copy line to clipboard")}, {0, {}}});
    if (m_pData->Masks().GetFileName().Length() > 0) {
        const CQelString text = MaskText(row, 1);
        if (row >= 0 && text.Length() > 0) {
            const QString shown = QString::fromUtf8(text.View().data(), text.Length()).left(32);
            items.push_back({eCmdAddMask, Tr("Add mask %1...").replace(QStringLiteral("%1"), shown)});
        }
    }
    items.push_back({0, {}});
    items.push_back(
        {eCmdRelativeTime,
         Tr("Relative time") + (m_pCommon->IsRelativeTime() ? QStringLiteral(" \u2713") : QString())});
    // a developer's machine (the marker file in the current folder) gets the test entry
    if (QFileInfo::exists(QStringLiteral("developer_machine.txt"))) {
        items.push_back({0, {}});
        items.push_back({eCmdDeveloperTest, Tr("Developer's test \u21161")});
    }
    return items;
}

bool CProtocolPage::SendDeveloperTest() {
    CQelXmlDocument doc("GuiCommands");
    CQelXmlNode root = doc.CreateElement("GuiCommands");
    CQelXmlNode tests = doc.CreateElement("Developer_s_tests");
    CQelXmlNode test = doc.CreateElement("Test");
    test.SetAttribute("No", CQelString("1"));
    doc.AppendChild(root);
    root.AppendChild(tests);
    tests.AppendChild(test);
    return g_ZtMonitorSend != nullptr && g_ZtMonitorSend(102, doc.Write());
}

void CProtocolPage::DoCommand(int32_t command, int row, int column) {
    switch (command) {
    case eCmdCopyLine: {
        const int sel = m_pData->GetCurSel();
        if (sel >= 0)
            Copy(m_pCommon->GetCellText(sel, CProtocolListData::eColText));
        break;
    }
    case eCmdRelativeTime:
        m_pCommon->SetRelativeTime(!m_pCommon->IsRelativeTime());
        break;
    case eCmdDeveloperTest:
        SendDeveloperTest();
        break;
    default:
        CZtLogPage::DoCommand(command, row, column);
        break;
    }
}
