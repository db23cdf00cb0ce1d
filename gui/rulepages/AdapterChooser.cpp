#include "gui/rulepages/AdapterChooser.h"

#include <cstdio>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/core/QelIp.h"
#include "gui/framework/QelDrawHelpers.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/framework/QelGuiXml.h"
#include "gui/rulepages/ListPageCells.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "gui/shell/GuiAdapterInfo.h"
#include "gui/shell/GuiSharedData.h"

namespace {
const char* const kModule = "EditAdaptersListRecord";

QString MacText(const uint8_t mac[6]) {
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return QString::fromLatin1(text);
}
} // namespace

std::vector<CAdapterChoice> ZtCurrentAdapters() {
    std::vector<CAdapterChoice> out;
    CGuiDataLock hold("ZtCurrentAdapters()");
    for (const CMibIINicInfo& nic : GuiAdapterList) {
        CAdapterChoice choice;
        choice.name = nic.m_Name;
        choice.ip = nic.m_nIp;
        choice.mask = nic.m_nMask;
        for (int i = 0; i < 6; ++i)
            choice.mac[i] = nic.m_Mac[i];
        choice.status = nic.m_nStatus;
        choice.wan = nic.m_bWan != 0;
        choice.number = nic.m_nAdapterNumber;
        out.push_back(choice);
    }
    return out;
}

// ---- the rows

CAdapterChoiceListData::CAdapterChoiceListData() {
    SetSize(6, 0);
    SetColumn(0, CStringToQelString(ZtTr("Adapter/Phonebook entry name", kModule)), 200);
    SetColumn(1, CStringToQelString(ZtTr("IP address", kModule)), 110);
    SetColumn(2, CStringToQelString(ZtTr("Mask", kModule)), 110);
    SetColumn(3, CStringToQelString(ZtTr("MAC address", kModule)), 130);
    SetColumn(4, CStringToQelString(ZtTr("Link speed", kModule)), 90);
    SetColumn(5, CStringToQelString(ZtTr("MTU", kModule)), 60);
}

int CAdapterChoiceListData::CopyRowsFrom(const std::vector<CAdapterChoice>& adapters,
                                         const CQelString& name) {
    RemoveAllRows(false);
    int found = -1;
    int row = 0;
    for (const CAdapterChoice& adapter : adapters) {
        SetRecord(row, adapter);
        if (adapter.name == name)
            found = row;
        ++row;
    }
    ChangeRowCount(0, row, true);
    return found;
}

CQelString CAdapterChoiceListData::RowName(int row) const {
    CAdapterChoice record;
    return GetRecord(row, &record) ? record.name : CQelString("");
}

bool CAdapterChoiceListData::ReadLiveValues(CZeltraneApiSml& driver) {
    if (!driver.IsOpen())
        return false;
    QEL_MLL_LOCK(holder, this);
    for (int row = 0; row < m_nRows; ++row) {
        CAdapterChoice* record = LookupRecord(row);
        ZTAdapterInfo info{};
        if (record == nullptr || record->number < 0 || driver.GetAdapterInfo(record->number, &info) == 0)
            continue;
        record->linkSpeed = info.m_LinkSpeed;
        record->mtu = info.m_MaxFrameSize;
    }
    return true;
}

void CAdapterChoiceListData::DrawCell(QPainter& dc, QRect cell, int row, int column, bool) {
    CAdapterChoice record;
    if (!GetRecord(row, &record))
        return;
    QString text;
    switch (column) {
    case 0:
        text = QelStringToCString(record.name);
        break;
    case 1:
        text = record.wan && record.ip == 0 ? QString() : QString::fromLatin1(QelIpToStaticString(record.ip));
        break;
    case 2:
        text = record.wan && record.mask == 0 ? QString()
                                              : QString::fromLatin1(QelIpToStaticString(record.mask));
        break;
    case 3:
        text = record.wan ? QString() : MacText(record.mac);
        break;
    case 4:
        // The driver counts in units of 100 bit/s.
        if (record.linkSpeed != 0)
            text = ZtTr1("%1 Mbit/s", kModule, QString::number(record.linkSpeed / 10000.0, 'f', 1));
        break;
    case 5:
        if (record.mtu != 0)
            text = QString::number(record.mtu);
        break;
    default:
        break;
    }
    ZtDrawListCellText(dc, cell, text);
}

int CAdapterChoiceListData::GetFixedRowHeight(QPainter& dc) {
    return ZtListRowHeight(dc);
}

// ---- the dialog

CEditAdaptersListRecord::CEditAdaptersListRecord(CZTSheet* sheet, const CQelXmlNode& element, int32_t mode,
                                                 QWidget* parent)
    : QDialog(parent), m_pSheet(sheet), m_Element(element), m_nMode(mode) {
    m_pLabel = new QLabel(this);
    m_pList = new CQelMultiLineList(this, eIdList);
    m_pList->setMinimumSize(DialogUnitsToPixels(QSize(280, 120), font()));
    QHBoxLayout* buttons = ZtOkCancelRow(this, m_pOk, m_pCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pLabel);
    layout->addWidget(m_pList, 1);
    layout->addLayout(buttons);
    connect(&m_Timer, &QTimer::timeout, this, [this] {
        if (m_pDriver != nullptr)
            m_Data.ReadLiveValues(*m_pDriver);
        m_pList->Invalidate(false);
    });
}

CEditAdaptersListRecord::~CEditAdaptersListRecord() = default;

void CEditAdaptersListRecord::OnInitDialog() {
    setWindowTitle(ZtTr(m_nMode == eModeEdit ? "Edit element" : "Create element", kModule));
    m_pLabel->setText(ZtTr("Choose adapter", kModule));
    m_pOk->setText(ZtTr("OK", kModule));
    m_pCancel->setText(ZtTr("Cancel", kModule));
    if (!m_bAdaptersGiven)
        m_Adapters = ZtCurrentAdapters();
    if (m_pDriver == nullptr)
        m_pDriver = std::make_unique<CZeltraneApiSml>();
    const int found = m_Data.CopyRowsFrom(m_Adapters, m_Element.GetAttribute(CQelString("Name")));
    m_Data.ReadLiveValues(*m_pDriver);
    m_pList->SetData(&m_Data);
    m_pList->MeasureRows();
    m_pList->SetCurSel(0, true);
    m_pList->SetCurSel(found, true);
    m_Timer.start(eTimerMs);
}

void CEditAdaptersListRecord::OnOK() {
    const int row = m_pList->GetCurSel();
    if (row < 0 || row >= m_Data.GetRowCount()) {
        done(1);
        return;
    }
    QelXmlRemoveAllAttributes(m_Element);
    QelXmlSetName(m_Element, CQelString("Adapter"));
    m_Element.SetAttribute(CQelString("Name"), m_Data.RowName(row));
    done(0);
}

void CEditAdaptersListRecord::done(int result) {
    m_Timer.stop();
    m_pDriver.reset();
    QDialog::done(result);
}

int CEditAdaptersListRecord::DoModal() {
    return ZtExecDialog(*this);
}

bool ZtChooseAdapterName(CZTSheet* sheet, CQelString& name, QWidget* parent) {
    CQelXmlNode element(CQelXmlNode::eKindElement, CQelString("Adapter"));
    element.SetAttribute(CQelString("Name"), name);
    CEditAdaptersListRecord dialog(sheet, element, CEditAdaptersListRecord::eModeEdit, parent);
    if (ZtRunDialog(dialog) != 0)
        return false;
    name = element.GetAttribute(CQelString("Name"));
    return true;
}
