#include "gui/userpages/TimeTableRecEditDlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/framework/QelGuiStrings.h"
#include "gui/rulepages/ListPageCells.h"
#include "gui/rulepages/ListPagesHooks.h"

namespace {

const char* const kModule = "timetablereceditdlg";

QString Tr(const char* english) {
    return ZtTr(english, kModule);
}

} // namespace

const char* const CTimeTableRecEditDlg::kAttributes[eFields] = {"Second", "Minute", "Mour",
                                                                "Day",    "Month",  "DayOfWeek"};

CTimeTableRecEditDlg::CTimeTableRecEditDlg(const CQelXmlNode& element, int32_t mode, QWidget* parent)
    : QDialog(parent), m_Element(element), m_nMode(mode) {
    auto* grid = new QGridLayout;
    for (int i = 0; i < eFields; ++i) {
        m_pLabels[i] = new QLabel(this);
        m_pFields[i] = new QLineEdit(this);
        m_pFields[i]->setMinimumWidth(70);
        grid->addWidget(m_pLabels[i], 0, i);
        grid->addWidget(m_pFields[i], 1, i);
    }
    m_pNote = new QLabel(this);
    m_pExample = new QLabel(this);
    m_pNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_pExample->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* texts = new QHBoxLayout;
    texts->addWidget(m_pNote, 1);
    texts->addWidget(m_pExample, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(texts);
    layout->addLayout(ZtOkCancelRow(this, m_pOk, m_pCancel));
}

int CTimeTableRecEditDlg::DoModal() {
    return ZtExecDialog(*this);
}

void CTimeTableRecEditDlg::OnInitDialog() {
    setWindowTitle(Tr(m_nMode == eModeEdit ? "Time table record" : "Adding Time table record..."));
    const char* labels[eFields] = {"Second", "Minute", "Hour", "Day", "Month", "Day of week"};
    for (int i = 0; i < eFields; ++i)
        m_pLabels[i]->setText(Tr(labels[i]));
    m_pOk->setText(Tr("OK"));
    m_pCancel->setText(Tr("Cancel"));
    m_pNote->setText(
        Tr("Note:\n\nSecond is from 0 to 59\nMinute is from 0 to 59\nHour is from 0 to 23\nDay is from 1 "
           "to 31\nMonth is from 1 to 12\nDay of week is from 0 to 7 (0 and 7 are Sunday)"));
    m_pExample->setText(Tr("Example:\n\n"
                           "*  5  *  *  *  *  - minute 5 of every hour\n"
                           "*  */5  *  *  *  *  - every fifth minute\n"
                           "*  *  0-1  *  *  1  - Mondays, hours 0 and 1\n"
                           "*  *  *  *  *  6,7  - Saturdays and Sundays\n"
                           "*  *  1-23/2  *  *  *  - every odd hour\n"
                           "*  *  0-7,22-23  *  *  *  - 0:00:00 to 7:59:59 and 22:00:00 to 23:59:59"));
    for (int i = 0; i < eFields; ++i)
        m_pFields[i]->setText(m_nMode == eModeEdit
                                  ? QelStringToCString(m_Element.GetAttribute(CQelString(kAttributes[i])))
                                  : QStringLiteral("*"));
}

void CTimeTableRecEditDlg::OnOK() {
    for (int i = 0; i < eFields; ++i)
        m_Element.SetAttribute(CQelString(kAttributes[i]), CStringToQelString(m_pFields[i]->text()));
    done(0);
}
