#include "gui/settingspages/CronTabInfoDlg.h"

#include <QGridLayout>
#include <QVBoxLayout>

#include "gui/framework/QelGuiStrings.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "service/config/TrString.h"

namespace {

const char* const kModule = "crontabinfodlg";

QString TrQ(const char* text) {
    return QString::fromUtf8(TrString(text, kModule));
}

const char* const kAttributes[5] = {"Minute", "Hour", "DayOfMonth", "Month", "DayOfWeek"};
const char* const kLabels[6] = {"Minute", "Hour", "Day", "Month", "Day of week", "Task"};
const char* const kTaskTexts[3] = {"Batch set user balances", "Check for updates",
                                   "Insert user balances into disk config file"};

} // namespace

const char* const CCronTabInfoDlg::kTasks[3] = {"BatchSetBalances", "CheckForUpdates",
                                                "InsertBalancesIntoConfigFile"};

CCronTabInfoDlg::CCronTabInfoDlg(const CQelXmlNode& item, int editing, QWidget* parent)
    : QDialog(parent), m_Item(item), m_nEditing(editing) {
    auto* grid = new QGridLayout;
    for (int i = 0; i < 6; ++i) {
        m_pLabels[i] = new QLabel(this);
        grid->addWidget(m_pLabels[i], 0, i);
    }
    for (int i = 0; i < 5; ++i) {
        m_pFields[i] = new QLineEdit(this);
        m_pFields[i]->setMinimumWidth(60);
        grid->addWidget(m_pFields[i], 1, i);
    }
    m_pTask = new QComboBox(this);
    m_pTask->setMinimumWidth(300);
    grid->addWidget(m_pTask, 1, 5);
    m_pAtStartup = new QCheckBox(this);
    m_pDisable = new QCheckBox(this);
    m_pNote = new QLabel(this);
    m_pExample = new QLabel(this);
    auto* texts = new QGridLayout;
    texts->addWidget(m_pNote, 0, 0);
    texts->addWidget(m_pExample, 0, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(m_pAtStartup);
    layout->addWidget(m_pDisable);
    layout->addLayout(texts);
    layout->addLayout(ZtOkCancelRow(this, m_pOk, m_pCancel));
}

int CCronTabInfoDlg::DoModal() {
    return ZtExecDialog(*this);
}

void CCronTabInfoDlg::OnInitDialog() {
    setWindowTitle(TrQ(m_nEditing != 0 ? "CronTab info" : "Adding CronTab..."));
    for (int i = 0; i < 6; ++i)
        m_pLabels[i]->setText(TrQ(kLabels[i]));
    m_pAtStartup->setText(TrQ("Start task at startup if its previous start time was in inactive program"));
    m_pDisable->setText(TrQ("Disable"));
    m_pNote->setText(
        TrQ("Note:\n\nMinute is from 0 to 59\nHour is from 0 to 23\nDay is from 1 to 31\nMonth is "
            "from 1 to 12\nDay of week is from 0 to 7 (0 and 7 are Sunday)"));
    m_pExample->setText(
        TrQ("Example:\n\n5  *  *  *  *  - in 5 minute every hour\n*/5  *  *  *  *  - every 5 "
            "minute every hour\n0  0  *  *  1  - every Monday at 0:00\n0  0  *  *  6,7  - every "
            "Saturday and Sunday at 0:00\n0  1-23/2  *  *  *  - every odd hour"));
    m_pOk->setText(TrQ("OK"));
    m_pCancel->setText(TrQ("Cancel"));
    m_pTask->clear();
    for (const char* t : kTaskTexts)
        m_pTask->addItem(TrQ(t));
    if (m_nEditing != 0) {
        for (int i = 0; i < 5; ++i)
            m_pFields[i]->setText(QelStringToCString(m_Item.GetAttribute(kAttributes[i])));
        const CQelString task = m_Item.GetAttribute("Task");
        m_pTask->setCurrentIndex(task == kTasks[1] ? 1 : task == kTasks[2] ? 2 : 0);
        m_pAtStartup->setChecked(m_Item.GetAttribute("AtStartupIfInactive") == "true");
        m_pDisable->setChecked(m_Item.GetAttribute("Disable") == "true");
    } else {
        const char* const start[5] = {"0", "0", "1", "*", "*"};
        for (int i = 0; i < 5; ++i)
            m_pFields[i]->setText(QString::fromLatin1(start[i]));
        m_pTask->setCurrentIndex(0);
        m_pAtStartup->setChecked(true);
        m_pDisable->setChecked(false);
    }
}

void CCronTabInfoDlg::SaveItem() {
    if (m_Item.IsNull())
        return;
    for (int i = 0; i < 5; ++i)
        m_Item.SetAttribute(kAttributes[i], CStringToQelString(m_pFields[i]->text()));
    const int task = m_pTask->currentIndex();
    m_Item.SetAttribute("Task", task >= 0 && task < 3 ? CQelString(kTasks[task]) : CQelString(""));
    if (m_pAtStartup->isChecked())
        m_Item.SetAttribute("AtStartupIfInactive", "true");
    else
        m_Item.RemoveAttribute("AtStartupIfInactive");
    if (m_pDisable->isChecked())
        m_Item.SetAttribute("Disable", "true");
    else
        m_Item.RemoveAttribute("Disable");
}

void CCronTabInfoDlg::OnOK() {
    SaveItem();
    done(0);
}

void CCronTabInfoDlg::OnCancel() {
    done(1);
}
