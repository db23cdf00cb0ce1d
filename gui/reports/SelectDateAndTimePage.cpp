// Step 1 of the traffic report wizard: the period.

#include "gui/reports/SelectDateAndTimePage.h"

#include <ctime>

#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QResizeEvent>
#include <QTimeEdit>

#include "foundation/core/QelDateTime.h"
#include "gui/framework/QelDrawHelpers.h"
#include "gui/reports/ReportTexts.h"
#include "gui/reports/TrafficReportSheet.h"
#include "gui/rulepages/ListPagesSheet.h"
#include "gui/shell/RichEditMessageBox.h"
#include "platform/Clock.h"

namespace {

const char* const kModule = "SelectDateAndTimePage";

QString Tr(const char* english) {
    return ZtReportTr(english, kModule);
}

// The start of the unit that holds t; false when it cannot be had.
bool StartOf(int64_t t, char unit, int64_t* start) {
    if (!QelTimeRoundDown(t, unit))
        return false;
    *start = t;
    return true;
}

bool NextOf(int64_t t, char unit, int64_t* next) {
    if (!QelTimeNextUnit(t, unit))
        return false;
    *next = t;
    return true;
}

void Message(const char* text) {
    ZtReportMessage(nullptr, Tr(text));
}

} // namespace

CSelectDateAndTimePage::CSelectDateAndTimePage(CTrafficReportSheet* sheet)
    : PSOD_Page(eTemplateId, Tr("Step 1 - Select date and time interval")), m_pReport(sheet) {
    RegisterDialogTemplate(eTemplateId, QStringLiteral("Step 1 - Select date and time interval"),
                           QSize(394, 201));
}

bool CSelectDateAndTimePage::QuickRange(int choice, int64_t now, int64_t* start, int64_t* end) {
    char unit = kQelUnitDay;
    bool previous = false;
    switch (choice) {
    case eToday:
        break;
    case eYesterday:
        previous = true;
        break;
    case eThisMonth:
        unit = kQelUnitMonth;
        break;
    case ePreviousMonth:
        unit = kQelUnitMonth;
        previous = true;
        break;
    case eThisYear:
        unit = kQelUnitYear;
        break;
    case ePreviousYear:
        unit = kQelUnitYear;
        previous = true;
        break;
    default:
        return false;
    }
    int64_t current = 0;
    if (!StartOf(now, unit, &current))
        return false;
    if (previous) {
        // two hours before the current unit's start lie in the previous one
        if (!StartOf(current - 7200, unit, start))
            return false;
        *end = current - 1;
        return true;
    }
    int64_t next = 0;
    if (!NextOf(current, unit, &next))
        return false;
    *start = current;
    *end = next - 1;
    return true;
}

int64_t CSelectDateAndTimePage::ComposeLocal(const QDate& date, const QTime& time) {
    if (!date.isValid() || !time.isValid())
        return -1;
    std::tm tm{};
    tm.tm_year = date.year() - 1900;
    tm.tm_mon = date.month() - 1;
    tm.tm_mday = date.day();
    tm.tm_hour = time.hour();
    tm.tm_min = time.minute();
    tm.tm_sec = time.second();
    tm.tm_isdst = -1;
    return QelMakeLocalTime(&tm);
}

void CSelectDateAndTimePage::SetPickers(QDateEdit* date, QTimeEdit* time, int64_t t) {
    QelLocalTimeRec r;
    if (!r.Set(t)) {
        // no local reading: the pickers hold no valid value
        date->setDate(QDate());
        time->setTime(QTime());
        return;
    }
    date->setDate(QDate(r.m_Tm.tm_year + 1900, r.m_Tm.tm_mon + 1, r.m_Tm.tm_mday));
    time->setTime(QTime(r.m_Tm.tm_hour, r.m_Tm.tm_min, r.m_Tm.tm_sec));
}

void CSelectDateAndTimePage::OnInitDialog() {
    m_bInitialised = true;
    SetTitle(Tr("Step 1 - Select date and time interval"));
    // one child holds the controls and their layout, so that the page's
    // window goes with it in one piece
    m_pBody = new QWidget(this);
    m_pBody->setGeometry(rect());
    auto* grid = new QGridLayout(m_pBody);
    QWidget* body = m_pBody;
    m_pStartDate = new QDateEdit(body);
    m_pStartTime = new QTimeEdit(body);
    m_pEndDate = new QDateEdit(body);
    m_pEndTime = new QTimeEdit(body);
    for (QDateEdit* d : {m_pStartDate, m_pEndDate}) {
        d->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        d->setCalendarPopup(true);
        d->setAlignment(Qt::AlignRight);
    }
    for (QTimeEdit* t : {m_pStartTime, m_pEndTime})
        t->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    auto* startLabel = new QLabel(Tr("Start date and time"), body);
    auto* endLabel = new QLabel(Tr("End date and time"), body);
    startLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    endLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(startLabel, 0, 0);
    grid->addWidget(m_pStartDate, 0, 1);
    grid->addWidget(m_pStartTime, 0, 2);
    grid->addWidget(endLabel, 1, 0);
    grid->addWidget(m_pEndDate, 1, 1);
    grid->addWidget(m_pEndTime, 1, 2);
    auto* group = new QGroupBox(Tr("Date and time interval"), body);
    auto* radios = new QGridLayout(group);
    // the Custom radio's looked-up text is the resource's own misspelling
    static const char* const kTexts[7] = {"Today",     "Yesterday",     "This month", "Previous month",
                                          "This year", "Previous year", "Cusom"};
    for (int i = 0; i < 7; ++i) {
        m_pRadios[i] = new QRadioButton(
            i == 6 ? ZtReportTr(kTexts[i], kModule).replace(QStringLiteral("Cusom"), QStringLiteral("Custom"))
                   : Tr(kTexts[i]),
            group);
        radios->addWidget(m_pRadios[i], i / 3, i % 3);
        if (i < 6)
            QObject::connect(m_pRadios[i], &QRadioButton::clicked, this,
                             [this, i] { SelectQuick(i, PlatformTimeNow()); });
    }
    grid->addWidget(group, 2, 0, 1, 3);
    grid->setRowStretch(3, 1);
    grid->setColumnStretch(3, 1);
    for (QDateEdit* d : {m_pStartDate, m_pEndDate})
        QObject::connect(d, &QDateEdit::dateChanged, this, [this] { SelectCustom(); });
    for (QTimeEdit* t : {m_pStartTime, m_pEndTime})
        QObject::connect(t, &QTimeEdit::timeChanged, this, [this] { SelectCustom(); });
    SelectQuick(eThisMonth, PlatformTimeNow());
}

void CSelectDateAndTimePage::SelectQuick(int choice, int64_t now) {
    if (m_pStartDate == nullptr || m_pEndDate == nullptr || m_pStartTime == nullptr || m_pEndTime == nullptr)
        return;
    int64_t start = -1, end = -1;
    const bool ok = QuickRange(choice, now, &start, &end);
    m_bSetting = true;
    SetPickers(m_pStartDate, m_pStartTime, ok ? start : INT64_MIN);
    SetPickers(m_pEndDate, m_pEndTime, ok ? end : INT64_MIN);
    m_bSetting = false;
    for (int i = 0; i < 7; ++i)
        if (m_pRadios[i] != nullptr)
            m_pRadios[i]->setChecked(i == choice);
}

void CSelectDateAndTimePage::SelectCustom() {
    if (m_bSetting || m_pRadios[eCustom] == nullptr)
        return;
    m_pRadios[eCustom]->setChecked(true);
}

void CSelectDateAndTimePage::resizeEvent(QResizeEvent* event) {
    PSOD_Page::resizeEvent(event);
    if (m_pBody != nullptr)
        m_pBody->setGeometry(rect());
}

int CSelectDateAndTimePage::OnSetActive() {
    if (m_pSheet != nullptr)
        m_pSheet->SetWizardButtons(2);
    return 1;
}

int CSelectDateAndTimePage::OnWizardNext() {
    if (m_pStartDate == nullptr || m_pEndDate == nullptr || m_pStartTime == nullptr || m_pEndTime == nullptr)
        return -1;
    const int64_t start = ComposeLocal(m_pStartDate->date(), m_pStartTime->time());
    const int64_t end = ComposeLocal(m_pEndDate->date(), m_pEndTime->time());
    if (start != -1 && end != -1 && start > end) {
        Message("Start date+time is after then end date+time.");
        return -1;
    }
    if (start == -1 || end == -1) {
        Message("Error converting time.");
        return -1;
    }
    m_nStart = start;
    m_nEnd = end;
    return 0;
}

void CSelectDateAndTimePage::OnHelp() {
    ZtShowHelp("#Journals");
}
