#include "gui/rulepages/RuleEditorFrame.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/framework/QelGuiStrings.h"
#include "gui/framework/QelPaintRecorder.h"
#include "gui/rulepages/RuleDocument.h"
#include "gui/shell/GuiSharedData.h"
#include "service/config/TrString.h"

RuleEditorRunner g_RuleEditorRunner;

CRuleEditorFrame::CRuleEditorFrame(CZTSheet* sheet, const CQelXmlNode& rule, QWidget* parent,
                                   const char* module)
    : QDialog(parent), m_pSheet(sheet), m_Rule(rule), m_pModule(module) {}

CRuleEditorFrame::~CRuleEditorFrame() = default;

int CRuleEditorFrame::DoModal() {
    OnInitDialog();
    if (g_RuleEditorRunner)
        return g_RuleEditorRunner(*this);
    exec();
    return m_nEndCode < 0 ? eCancelled : m_nEndCode;
}

void CRuleEditorFrame::OnInitDialog() {
    const CQelString name = m_Rule.GetAttribute(CQelString("Name"));
    const CQelString title =
        CQelString::FormatPositional("%S", CQelString(TrString("Edit rule \"%1\"", m_pModule)), name);
    setWindowTitle(QelStringToCString(title));
    OnInitEditor();
    if (m_pOk != nullptr)
        m_pOk->setText(TrQ("OK"));
    if (m_pCancel != nullptr)
        m_pCancel->setText(TrQ("Cancel"));
}

void CRuleEditorFrame::EndDialog(int result) {
    m_nEndCode = result;
    done(result);
}

QWidget* CRuleEditorFrame::Control(int id) const {
    auto it = m_Controls.find(id);
    return it != m_Controls.end() ? it->second : nullptr;
}

CQelString CRuleEditorFrame::Tr(const char* text) const {
    return CQelString(TrString(text, m_pModule));
}

QString CRuleEditorFrame::TrQ(const char* text) const {
    return QString::fromUtf8(TrString(text, m_pModule));
}

CQelXmlNode CRuleEditorFrame::ConfigRoot() const {
    return RuleConfigRoot(m_Rule);
}

void CRuleEditorFrame::AddOkCancel(QBoxLayout* layout) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    m_pOk = Bind(eIdOK, new QPushButton(QStringLiteral("OK"), this));
    m_pCancel = Bind(eIdCancel, new QPushButton(QStringLiteral("Cancel"), this));
    m_pOk->setDefault(true);
    row->addWidget(m_pOk);
    row->addWidget(m_pCancel);
    layout->addLayout(row);
    connect(m_pOk, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(m_pCancel, &QPushButton::clicked, this, [this] { OnCancel(); });
}

QVBoxLayout* CRuleEditorFrame::BuildTransferButtons(const std::function<void()>& add,
                                                    const std::function<void()>& remove,
                                                    const std::function<void()>& addAll,
                                                    const std::function<void()>& removeAll) {
    const struct {
        int id;
        const char* text;
        const std::function<void()>& handler;
    } buttons[] = {
        {1042, "-->", add}, {1043, "<--", remove}, {1022, "-->>", addAll}, {1023, "<<--", removeAll}};
    auto* column = new QVBoxLayout;
    column->addStretch(1);
    for (const auto& b : buttons) {
        auto* button = Bind(b.id, new QPushButton(TrQ(b.text), this));
        connect(button, &QPushButton::clicked, this, b.handler);
        column->addWidget(button);
    }
    column->addStretch(1);
    return column;
}

void CRuleEditorFrame::OnListCommand(CQelMultiLineList* list, int code) {
    if (code == 1)
        OnListSelChanged(list);
}

void DrawChooserCellText(QPainter& dc, QRect cell, const QString& text, bool centred) {
    cell.setBottom(cell.bottom() - 2);
    const int flags = Qt::TextSingleLine | (centred ? Qt::AlignHCenter : Qt::AlignLeft);
    // centred by the text's height, laid out after the list's data lock
    if (cell.width() > 7)
        QelDrawCentredText(dc, cell.adjusted(5, 0, -2, 0), flags | Qt::AlignTop, text, QelTextCentring{2, 0});
}

int ChooserRowHeight(QPainter& dc) {
    return QelLineHeight(dc) + 4;
}

void FinishChooserFill(CQelMultiLineList* list, CQelMLLDataInterface* data, int chosen) {
    data->SetColumnWidth(0, list->width() - 20);
    list->SetCurSel(chosen, false);
    list->EnsureVisible(chosen);
    list->NotifyParent();
}

CRuleNodeListData::CRuleNodeListData(const char* nameAttribute, const CQelString& title,
                                     const CQelString& noneText)
    : m_pNameAttr(nameAttribute), m_NoneText(noneText) {
    SetSize(1, 0);
    SetColumnTitle(0, title);
}

CQelXmlNode CRuleNodeListData::GetRowNode(int row) {
    CRuleNodeRow record;
    return GetRecord(row, &record) ? record.m_Node : CQelXmlNode();
}

CQelString CRuleNodeListData::GetRowName(int row) {
    CQelXmlNode node = GetRowNode(row);
    if (node.IsNull())
        return m_NoneText;
    return node.GetAttribute(CQelString(m_pNameAttr));
}

int CRuleNodeListData::FindFirst(const CQelString& name) {
    for (int row = 0; row < m_nRows; ++row) {
        CQelXmlNode node = GetRowNode(row);
        if (!node.IsNull() && node.GetAttribute(CQelString(m_pNameAttr)).View() == name.View())
            return row;
    }
    return -1;
}

void CRuleChooserEditor::BuildChooser(QVBoxLayout* layout, const QString& label, CQelMLLDataInterface* data) {
    layout->addWidget(Bind(eIdLabel, new QLabel(label, this)));
    m_pList = Bind(eIdList, new CQelMultiLineList(this, eIdList));
    m_pList->setMinimumSize(260, 200);
    m_pList->resize(260, 200);
    m_pList->SetOwner(this);
    m_pList->SetData(data);
    layout->addWidget(m_pList, 1);
}

void CRuleChooserEditor::OnListSelChanged(CQelMultiLineList* list) {
    if (list == m_pList && m_pOk != nullptr)
        m_pOk->setEnabled(m_pList->GetCurSel() >= 0);
}

bool GetRuleLiveCounters(const char* holder, const CQelString& rule, int32_t* count, int32_t* lastAddition) {
    CGuiDataLock lock(holder);
    return GuiFirewallInfo.GetRuleLimit(rule, count, nullptr, lastAddition);
}

CRuleSelectNodeEditor::CRuleSelectNodeEditor(CZTSheet* sheet, const CQelXmlNode& rule, QWidget* parent,
                                             const char* module, std::unique_ptr<CRuleNodeListData> data,
                                             const CSpec& spec)
    : CRuleChooserEditor(sheet, rule, parent, module), m_pNodeData(std::move(data)), m_Spec(spec) {}

CRuleSelectNodeEditor::~CRuleSelectNodeEditor() {
    if (m_pList != nullptr)
        m_pList->DetachData();
}

void CRuleSelectNodeEditor::OnInitEditor() {
    bool stored = false;
    const CQelString current = m_Rule.GetAttribute(CQelString(m_Spec.attribute), &stored);
    auto* layout = new QVBoxLayout(this);
    BuildChooser(layout, TrQ(m_Spec.label), m_pNodeData.get());
    AddExtraControls(layout);
    AddOkCancel(layout);
    m_pNodeData->AppendNode(CQelXmlNode());
    for (const CQelXmlNode& node : ListsOf(ConfigRoot(), m_Spec.container, m_Spec.child))
        m_pNodeData->AppendNode(node);
    const int found = stored ? m_pNodeData->FindFirst(current) : -1;
    FinishChooserFill(m_pList, m_pNodeData.get(), found > 0 ? found : 0);
}

void CRuleSelectNodeEditor::OnOK() {
    const int row = m_pList->GetCurSel();
    WriteChoice(row > 0 ? m_pNodeData->GetRowNode(row) : CQelXmlNode());
    EndDialog(eWritten);
}

void CRuleSelectNodeEditor::WriteChoice(const CQelXmlNode& chosen) {
    if (chosen.IsNull())
        m_Rule.RemoveAttribute(CQelString(m_Spec.attribute));
    else
        m_Rule.SetAttribute(CQelString(m_Spec.attribute), chosen.GetAttribute(CQelString("Name")));
}
