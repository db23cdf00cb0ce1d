#include "gui/userpages/TrafficCostDlg.h"

#include <cstdio>
#include <cstring>

#include <QCheckBox>
#include <QCursor>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "gui/framework/MessageBoxText.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/rulepages/ListPageCells.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "gui/rulepages/ListPagesSheet.h"
#include "gui/shell/GuiConfigRefs.h"
#include "gui/userpages/UserPagesShared.h"

const char* const kZtWeekDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

namespace {

const char* const kModule = "trafficcostdlg";

QString Tr(const char* english) {
    return ZtTr(english, kModule);
}

std::string Std(const CQelString& s) {
    return std::string(s.CStr() != nullptr ? s.CStr() : "", size_t(s.Length() > 0 ? s.Length() : 0));
}

CQelString Cost(const CQelString& text) {
    double v = 0;
    if (!ZtParseAmount(text, v))
        v = 0;
    return ZtFormatAmount(v, 6);
}

// "%u.%u.%u" at the text: day and month keep their defaults where they do
// not scan; false for the year when it does not.
bool ScanDate(const char* text, unsigned& day, unsigned& month, unsigned& year) {
    unsigned d = day, m = month, y = 0;
    const int n = std::sscanf(text, "%u.%u.%u", &d, &m, &y);
    if (n >= 1)
        day = d;
    if (n >= 2)
        month = m;
    if (n >= 3) {
        year = y;
        return true;
    }
    return false;
}

} // namespace

// ---- the records list

CTrafficCostListData::CTrafficCostListData() {
    SetSize(4, 0);
    const char* titles[4] = {"Dates", "Times", "In", "Out"};
    const int widths[4] = {200, 120, 80, 80};
    for (int c = 0; c < 4; ++c) {
        SetColumnTitle(c, CStringToQelString(Tr(titles[c])));
        SetColumnWidth(c, widths[c]);
    }
}

CTrafficCostRecord CTrafficCostListData::NewRecord() {
    return CTrafficCostRecord{CQelString("Sun,Mon,Tue,Wed,Thu,Fri,Sat"), CQelString("00:00:00-23:59:59"),
                              ZtFormatAmount(0, 6), ZtFormatAmount(0, 6)};
}

void CTrafficCostListData::AppendRecord(const CTrafficCostRecord& record) {
    SetRecord(m_nRows, record);
    ChangeRowCount(m_nRows, 1, true);
}

void CTrafficCostListData::InsertRow(int position) {
    if (position < 0 || position > m_nRows)
        position = m_nRows;
    for (int r = m_nRows - 1; r >= position; --r) {
        CTrafficCostRecord moved;
        GetRecord(r, &moved);
        SetRecord(r + 1, moved);
    }
    SetRecord(position, NewRecord());
    ChangeRowCount(position, 1, true);
    SetCurSel(position, false);
    NotifyChanged();
}

void CTrafficCostListData::RemoveRow(int row) {
    if (row < 0 || row >= m_nRows)
        return;
    for (int r = row; r + 1 < m_nRows; ++r) {
        CTrafficCostRecord moved;
        GetRecord(r + 1, &moved);
        SetRecord(r, moved);
    }
    m_Rows.Remove(m_nRows - 1, nullptr);
    ChangeRowCount(row, -1, true);
    NotifyChanged();
}

void CTrafficCostListData::MoveUp() {
    const int row = GetCurSel();
    if (row <= 0 || row >= m_nRows)
        return;
    CTrafficCostRecord a, b;
    GetRecord(row, &a);
    GetRecord(row - 1, &b);
    SetRecord(row - 1, a);
    SetRecord(row, b);
    SetCurSel(row - 1, true);
    Redraw();
    NotifyChanged();
}

void CTrafficCostListData::MoveDown() {
    const int row = GetCurSel();
    if (row < 0 || row + 1 >= m_nRows)
        return;
    CTrafficCostRecord a, b;
    GetRecord(row, &a);
    GetRecord(row + 1, &b);
    SetRecord(row + 1, a);
    SetRecord(row, b);
    SetCurSel(row + 1, true);
    Redraw();
    NotifyChanged();
}

QString CTrafficCostListData::CellText(int row, int column) {
    CTrafficCostRecord r;
    if (!GetRecord(row, &r))
        return QString();
    const CQelString* texts[4] = {&r.m_Dates, &r.m_Times, &r.m_In, &r.m_Out};
    return column >= 0 && column < 4 ? QelStringToCString(*texts[column]) : QString();
}

void CTrafficCostListData::DrawCell(QPainter& dc, QRect cell, int row, int column, bool) {
    ZtDrawListCellText(dc, cell, CellText(row, column));
}

int CTrafficCostListData::GetFixedRowHeight(QPainter& dc) {
    return ZtListRowHeight(dc);
}

// ---- the dialog

CTrafficCostDlg::CTrafficCostDlg(CQelXmlDocument& doc, const CQelXmlNode& entry, int32_t mode,
                                 QWidget* parent)
    : QDialog(parent), m_Doc(doc), m_Entry(entry), m_nMode(mode) {
    m_pNameLabel = new QLabel(this);
    m_pName = new QLineEdit(this);
    m_pList = new CQelMultiLineList(this, 1023);
    m_pList->SetOwner(this);
    m_pList->setMinimumSize(500, 160);
    m_pUp = new QPushButton(this);
    m_pDown = new QPushButton(this);
    m_pGroup = new QGroupBox(this);
    for (QRadioButton*& r : m_pModes)
        r = new QRadioButton(m_pGroup);
    m_pDate1 = new QDateEdit(m_pGroup);
    m_pDate2 = new QDateEdit(m_pGroup);
    m_pDate1->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    m_pDate2->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    m_pAllYears = new QCheckBox(m_pGroup);
    m_pTime1 = new QTimeEdit(m_pGroup);
    m_pTime2 = new QTimeEdit(m_pGroup);
    m_pTime1->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    m_pTime2->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    for (QCheckBox*& d : m_pDays)
        d = new QCheckBox(m_pGroup);
    m_pInLabel = new QLabel(m_pGroup);
    m_pOutLabel = new QLabel(m_pGroup);
    m_pIn = new QLineEdit(m_pGroup);
    m_pOut = new QLineEdit(m_pGroup);
    m_pApplyRecord = new QPushButton(m_pGroup);

    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(m_pNameLabel);
    nameRow->addWidget(m_pName, 1);
    auto* moves = new QVBoxLayout;
    moves->addWidget(m_pUp);
    moves->addStretch(1);
    moves->addWidget(m_pDown);
    auto* listRow = new QHBoxLayout;
    listRow->addWidget(m_pList, 1);
    listRow->addLayout(moves);

    auto* g = new QGridLayout(m_pGroup);
    auto* radios = new QHBoxLayout;
    for (QRadioButton* r : m_pModes)
        radios->addWidget(r);
    g->addLayout(radios, 0, 0, 1, 4);
    g->addWidget(m_pDate1, 1, 0);
    g->addWidget(m_pDate2, 1, 1);
    g->addWidget(m_pAllYears, 1, 2, 1, 2);
    auto* days = new QHBoxLayout;
    for (QCheckBox* d : m_pDays)
        days->addWidget(d);
    g->addLayout(days, 2, 0, 1, 4);
    g->addWidget(m_pTime1, 3, 0);
    g->addWidget(m_pTime2, 3, 1);
    g->addWidget(m_pInLabel, 4, 0);
    g->addWidget(m_pIn, 4, 1);
    g->addWidget(m_pOutLabel, 5, 0);
    g->addWidget(m_pOut, 5, 1);
    g->addWidget(m_pApplyRecord, 5, 3);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(nameRow);
    layout->addLayout(listRow, 1);
    layout->addWidget(m_pGroup);
    layout->addLayout(ZtOkCancelRow(this, m_pOk, m_pCancel));

    connect(m_pUp, &QPushButton::clicked, this, [this] { m_Records.MoveUp(); });
    connect(m_pDown, &QPushButton::clicked, this, [this] { m_Records.MoveDown(); });
    connect(m_pModes[0], &QRadioButton::clicked, this, [this] { OnDateMode(); });
    connect(m_pModes[1], &QRadioButton::clicked, this, [this] { OnDateRangeMode(); });
    connect(m_pModes[2], &QRadioButton::clicked, this, [this] { OnDaysOfWeekMode(); });
    connect(m_pApplyRecord, &QPushButton::clicked, this, [this] { OnApplyRecord(); });
}

CTrafficCostDlg::~CTrafficCostDlg() {
    m_pList->DetachData();
}

int CTrafficCostDlg::DoModal() {
    return ZtExecDialog(*this);
}

void CTrafficCostDlg::OnInitDialog() {
    m_pUp->setIcon(QIcon(ZtArrowPicture(true)));
    m_pDown->setIcon(QIcon(ZtArrowPicture(false)));
    if (ZtArrowPicture(true).isNull()) {
        m_pUp->setText(QStringLiteral("\u25B2"));
        m_pDown->setText(QStringLiteral("\u25BC"));
    }
    setWindowTitle(Tr(m_nMode == eModeEdit ? "Billing info" : "Adding billing entry..."));
    m_pName->setText(QelStringToCString(m_Entry.GetAttribute(CQelString("Name"))));
    m_pNameLabel->setText(Tr("Entry name"));
    m_pGroup->setTitle(Tr("Record info"));
    m_pModes[0]->setText(Tr("Date"));
    m_pModes[1]->setText(Tr("Date range"));
    m_pModes[2]->setText(Tr("Days of week"));
    m_pAllYears->setText(Tr("For all years"));
    for (int i = 0; i < 7; ++i)
        m_pDays[i]->setText(Tr(kZtWeekDayNames[i]));
    m_pInLabel->setText(Tr("Incoming traffic, cost per MB"));
    m_pOutLabel->setText(Tr("Outgoing traffic, cost per MB"));
    m_pApplyRecord->setText(Tr("Apply"));
    m_pOk->setText(Tr("OK"));
    m_pCancel->setText(Tr("Cancel"));
    m_pModes[2]->setChecked(true);
    m_pAllYears->setChecked(true);
    const int year = QDate::currentDate().year();
    m_pDate1->setDate(QDate(year, 1, 1));
    m_pDate2->setDate(QDate(year, 12, 31));
    m_pTime1->setTime(QTime(0, 0, 0));
    m_pTime2->setTime(QTime(23, 59, 59));
    m_pIn->setText(QStringLiteral("0.00"));
    m_pOut->setText(QStringLiteral("0.00"));
    if (m_nMode == eModeEdit)
        for (CQelXmlNode item = m_Entry.FindChild(CQelString("Item")); !item.IsNull();
             item = item.NextWithSameName())
            m_Records.AppendRecord(CTrafficCostRecord{
                item.GetAttribute(CQelString("Dates")), item.GetAttribute(CQelString("Times")),
                item.GetAttribute(CQelString("In")), item.GetAttribute(CQelString("Out"))});
    OnDaysOfWeekMode();
    m_pList->SetData(&m_Records);
    OnRecordSelected();
}

void CTrafficCostDlg::OnDateMode() {
    m_pDate1->setVisible(true);
    m_pAllYears->setVisible(true);
    m_pDate2->setVisible(false);
    for (QCheckBox* d : m_pDays)
        d->setVisible(false);
}

void CTrafficCostDlg::OnDateRangeMode() {
    m_pDate1->setVisible(true);
    m_pDate2->setVisible(true);
    m_pAllYears->setVisible(true);
    for (QCheckBox* d : m_pDays)
        d->setVisible(false);
}

void CTrafficCostDlg::OnDaysOfWeekMode() {
    m_pDate1->setVisible(false);
    m_pDate2->setVisible(false);
    m_pAllYears->setVisible(false);
    for (QCheckBox* d : m_pDays)
        d->setVisible(true);
}

void CTrafficCostDlg::SelectMode(EDateMode mode) {
    for (int i = 0; i < 3; ++i)
        m_pModes[i]->setChecked(i == mode);
}

CTrafficCostDlg::EDateMode CTrafficCostDlg::Mode() const {
    if (m_pModes[0]->isChecked())
        return eDate;
    if (m_pModes[1]->isChecked())
        return eDateRange;
    return eDaysOfWeek;
}

void CTrafficCostDlg::OnRecordSelected() {
    const int row = m_Records.GetCurSel();
    CTrafficCostRecord r;
    if (row < 0 || !m_Records.GetRecord(row, &r)) {
        m_pApplyRecord->setEnabled(false);
        return;
    }
    m_pApplyRecord->setEnabled(true);
    const std::string dates = Std(r.m_Dates);
    if (dates.empty() || dates[0] < '0' || dates[0] > '9') {
        OnDaysOfWeekMode();
        for (int i = 0; i < 7; ++i)
            m_pDays[i]->setChecked(dates.find(kZtWeekDayNames[i]) != std::string::npos);
        SelectMode(eDaysOfWeek);
    } else {
        unsigned d1 = 1, m1 = 1, y1 = 0;
        const bool year1 = ScanDate(dates.c_str(), d1, m1, y1);
        if (!year1)
            y1 = unsigned(QDate::currentDate().year());
        m_pAllYears->setChecked(!year1);
        unsigned d2 = d1, m2 = m1, y2 = y1;
        EDateMode mode = eDate;
        const size_t hyphen = dates.find('-');
        if (hyphen != std::string::npos) {
            unsigned y = 0;
            const bool year2 = ScanDate(dates.c_str() + hyphen + 1, d2, m2, y);
            y2 = year1 && year2 ? y : y1;
            mode = eDateRange;
        }
        const QDate first{static_cast<int>(y1), static_cast<int>(m1), static_cast<int>(d1)};
        const QDate second{static_cast<int>(y2), static_cast<int>(m2), static_cast<int>(d2)};
        if (!first.isValid() || !second.isValid() || first > second) {
            m_pDate1->setDate(QDate::currentDate());
            m_pDate2->setDate(QDate::currentDate());
        } else {
            m_pDate1->setDate(first);
            m_pDate2->setDate(second);
        }
        if (mode == eDate)
            OnDateMode();
        else
            OnDateRangeMode();
        SelectMode(mode);
    }
    unsigned t[6] = {0, 0, 0, 23, 59, 59};
    std::sscanf(Std(r.m_Times).c_str(), "%u:%u:%u-%u:%u:%u", &t[0], &t[1], &t[2], &t[3], &t[4], &t[5]);
    const QTime start{static_cast<int>(t[0]), static_cast<int>(t[1]), static_cast<int>(t[2])};
    const QTime end{static_cast<int>(t[3]), static_cast<int>(t[4]), static_cast<int>(t[5])};
    if (!start.isValid() || !end.isValid() || start > end) {
        m_pTime1->setTime(QTime(0, 0, 0));
        m_pTime2->setTime(QTime(23, 59, 59));
    } else {
        m_pTime1->setTime(start);
        m_pTime2->setTime(end);
    }
    m_pIn->setText(QelStringToCString(Cost(r.m_In)));
    m_pOut->setText(QelStringToCString(Cost(r.m_Out)));
}

void CTrafficCostDlg::OnApplyRecord() {
    const int row = m_Records.GetCurSel();
    CTrafficCostRecord r;
    if (row < 0 || !m_Records.GetRecord(row, &r))
        return;
    auto refuse = [this](const char* text) {
        ShowMessageBox(this, CMessageBoxText(CStringToQelString(Tr(text))), CMessageBoxText(""), MB_OK);
    };
    const QDate a = m_pDate1->date(), b = m_pDate2->date();
    const bool all = m_pAllYears->isChecked();
    QString dates;
    switch (Mode()) {
    case eDate:
        dates = all ? QString::asprintf("%02d.%02d", a.day(), a.month())
                    : QString::asprintf("%02d.%02d.%04d", a.day(), a.month(), a.year());
        break;
    case eDateRange:
        if (a > b) {
            refuse("First date is later than second date");
            return;
        }
        dates = all ? QString::asprintf("%02d.%02d-%02d.%02d", a.day(), a.month(), b.day(), b.month())
                    : QString::asprintf("%02d.%02d.%04d-%02d.%02d.%04d", a.day(), a.month(), a.year(),
                                        b.day(), b.month(), b.year());
        break;
    case eDaysOfWeek:
        for (int i = 0; i < 7; ++i)
            if (m_pDays[i]->isChecked())
                dates += QStringLiteral(",") + QString::fromLatin1(kZtWeekDayNames[i]);
        dates = dates.mid(1);
        break;
    }
    const QTime s = m_pTime1->time(), e = m_pTime2->time();
    if (s > e) {
        refuse("Start time is grater than the end time");
        return;
    }
    // a cost that does not read is refused: stored as 0 it would make the
    // traffic free
    double in = 0, out = 0;
    if (!ZtParseAmount(m_pIn->text(), in)) {
        ZtRefuseAmount(this, m_pIn->text(), kModule);
        return;
    }
    if (!ZtParseAmount(m_pOut->text(), out)) {
        ZtRefuseAmount(this, m_pOut->text(), kModule);
        return;
    }
    r.m_Dates = CStringToQelString(dates);
    r.m_Times = CStringToQelString(QString::asprintf("%02d:%02d:%02d-%02d:%02d:%02d", s.hour(), s.minute(),
                                                     s.second(), e.hour(), e.minute(), e.second()));
    r.m_In = ZtFormatAmount(in, 6);
    r.m_Out = ZtFormatAmount(out, 6);
    m_Records.Store(row, r);
    m_Records.Redraw();
    m_Records.NotifyChanged();
    OnRecordSelected();
}

void CTrafficCostDlg::OnNMRclickList(int row) {
    if (row >= m_Records.GetRowCount())
        row = -1;
    std::vector<CZtMenuItem> menu;
    if (row < 0) {
        menu.push_back(CZtMenuItem{eCmdAppend, Tr("&Add record")});
    } else {
        m_Records.SetCurSel(row, false);
        OnRecordSelected();
        menu = {CZtMenuItem{eCmdInsert, Tr("&Insert")}, CZtMenuItem{eCmdAppend, Tr("&Append")},
                CZtMenuItem{0, QString()}, CZtMenuItem{eCmdRemove, Tr("&Remove")}};
    }
    switch (ZtTrackPopupMenu(this, menu)) {
    case eCmdInsert:
        m_Records.InsertRow(row);
        break;
    case eCmdAppend:
        m_Records.InsertRow(-1);
        break;
    case eCmdRemove:
        m_Records.RemoveRow(row);
        break;
    default:
        return;
    }
    OnRecordSelected();
}

int CTrafficCostDlg::OnListNotify(CQelMultiLineList* list, int code) {
    if (list != m_pList || code != NM_RCLICK)
        return 0;
    OnNMRclickList(m_pList->HitTest(m_pList->mapFromGlobal(QCursor::pos()), nullptr, nullptr, nullptr));
    return 1;
}

void CTrafficCostDlg::OnListCommand(CQelMultiLineList* list, int code) {
    if (list == m_pList && code == 1)
        OnRecordSelected();
}

void CTrafficCostDlg::OnOK() {
    const CQelString name = CStringToQelString(m_pName->text());
    const CQelXmlNode costs = m_Doc.GetRootElement().FindChild(CQelString("TrafficCost"));
    if (!costs.FindChildByAttribute(CQelString("Entry"), CQelString("Name"), name, m_Entry).IsNull()) {
        ShowMessageBox(this,
                       CMessageBoxText(CStringToQelString(ZtTr1(
                           "Entry name \"%1\" already used.\nSpecify the other entry name.", kModule, name))),
                       CMessageBoxText(""), MB_OK);
        return;
    }
    const CQelString old = m_Entry.GetAttribute(CQelString("Name"));
    std::vector<CQelXmlNode> items;
    for (CQelXmlNode i = m_Entry.FindChild(CQelString("Item")); !i.IsNull(); i = i.NextWithSameName())
        items.push_back(i);
    for (CQelXmlNode& i : items)
        i.Remove();
    m_Entry.SetAttribute(CQelString("Name"), name);
    for (int row = 0; row < m_Records.GetRowCount(); ++row) {
        CTrafficCostRecord r;
        m_Records.GetRecord(row, &r);
        CQelXmlNode item = m_Doc.CreateElement(CQelString("Item"));
        item.SetAttribute(CQelString("Dates"), r.m_Dates);
        item.SetAttribute(CQelString("Times"), r.m_Times);
        item.SetAttribute(CQelString("In"), r.m_In);
        item.SetAttribute(CQelString("Out"), r.m_Out);
        m_Entry.AppendChild(item);
    }
    if (m_nMode == eModeEdit)
        RenameBillingSchemeInJournals(m_Doc, old, name);
    done(0);
}
