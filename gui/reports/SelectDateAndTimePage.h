#pragma once
// CSelectDateAndTimePage: step 1 of the traffic report wizard, the period:
// start and end (inclusive) from date and time pickers, with quick choices
// for today, yesterday, this and the previous month and year.

#include <cstdint>

#include <QDateEdit>
#include <QDateTime>
#include <QPointer>
#include <QRadioButton>
#include <QTimeEdit>

#include "gui/framework/PSOD_Page.h"

class CTrafficReportSheet;
class QDateEdit;
class QGroupBox;
class QLabel;
class QRadioButton;
class QTimeEdit;

class CSelectDateAndTimePage : public PSOD_Page {
public:
    enum : int32_t { eTemplateId = 154 };
    enum EQuick : int {
        eToday = 0,
        eYesterday,
        eThisMonth,
        ePreviousMonth,
        eThisYear,
        ePreviousYear,
        eCustom
    };

    explicit CSelectDateAndTimePage(CTrafficReportSheet* sheet);

    void OnInitDialog() override;
    int OnSetActive() override;
    int OnWizardNext() override;
    void OnHelp() override;

    // The range of a quick choice at the time now; false when a start
    // cannot be found.
    static bool QuickRange(int choice, int64_t now, int64_t* start, int64_t* end);
    // Sets the pickers from a quick choice at the time now (the radio's handler).
    void SelectQuick(int choice, int64_t now);
    // A picker changed: the Custom radio is checked.
    void SelectCustom();
    // The local date and time as a time value; -1 when it is not one.
    static int64_t ComposeLocal(const QDate& date, const QTime& time);

    int64_t GetStartTime() const { return m_nStart; }
    int64_t GetEndTime() const { return m_nEnd; }

    // the page's window owns them: gone when the window is destroyed
    QPointer<QDateEdit> m_pStartDate, m_pEndDate;
    QPointer<QTimeEdit> m_pStartTime, m_pEndTime;
    QPointer<QRadioButton> m_pRadios[7];
    QPointer<QWidget> m_pBody;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void SetPickers(QDateEdit* date, QTimeEdit* time, int64_t t);

    CTrafficReportSheet* m_pReport;
    int64_t m_nStart = 0, m_nEnd = 0;
    bool m_bInitialised = false;
    bool m_bSetting = false;
};
