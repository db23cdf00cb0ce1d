// The journal editor.

#include "gui/reports/JournalInfoDlg.h"

#include <cstdlib>
#include <cstring>

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "foundation/core/QelFile.h"
#include "gui/framework/QelDrawHelpers.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/reports/ReportTexts.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "gui/shell/RichEditMessageBox.h"

namespace {

const char* const kModule = "JournalInfoDlg";

QString Tr(const char* english) {
    return ZtReportTr(english, kModule);
}

// "%d": leading blanks, a sign, digits; false when there is no number.
bool ScanInt(const char* s, int32_t* value) {
    while (*s == ' ' || *s == '\t')
        ++s;
    const char* d = s + ((*s == '-' || *s == '+') ? 1 : 0);
    if (*d < '0' || *d > '9')
        return false;
    long long v = std::strtoll(s, nullptr, 10);
    v = std::max<long long>(std::min<long long>(v, INT32_MAX), INT32_MIN);
    *value = int32_t(v);
    return true;
}

} // namespace

int32_t ZtJournalPeriod(const CQelXmlNode& journal) {
    int32_t period = 60;
    if (!ScanInt(journal.GetAttribute("Period").CStr(), &period))
        period = 60;
    return period;
}

CJournalInfoDlg::CJournalInfoDlg(CQelXmlDocument& doc, const CQelXmlNode& journal, int32_t mode,
                                 QWidget* parent)
    : QDialog(parent), m_Doc(doc), m_Journal(journal), m_nMode(mode) {
    RegisterDialogTemplate(eTemplateId, QStringLiteral("Journal's info"), QSize(350, 86));
}

int CJournalInfoDlg::DoModal() {
    return ZtExecDialog(*this);
}

bool CJournalInfoDlg::IsUsableName(const CQelString& name) {
    // the service's own rule for a journal's folder name
    return name.Length() > 0 && CQelFile::ConfiguredNameFault(name, false).Length() == 0;
}

void CJournalInfoDlg::OnInitDialog() {
    setWindowTitle(m_nMode == eModeModify ? Tr("Modifying journal's settings") : Tr("Creating journal..."));
    auto* grid = new QGridLayout(this);
    m_pName = new QLineEdit(this);
    m_pInterval = new QComboBox(this);
    m_pInterval->setEditable(true);
    m_pBilling = new QComboBox(this);
    grid->addWidget(new QLabel(Tr("Journal's name"), this), 0, 0);
    grid->addWidget(m_pName, 0, 1);
    grid->addWidget(new QLabel(Tr("Interval, minutes"), this), 1, 0);
    grid->addWidget(m_pInterval, 1, 1);
    grid->addWidget(new QLabel(Tr("Billing scheme"), this), 2, 0);
    grid->addWidget(m_pBilling, 2, 1);
    m_pOk = nullptr;
    m_pCancel = nullptr;
    QHBoxLayout* row = ZtOkCancelRow(this, m_pOk, m_pCancel);
    m_pOk->setText(Tr("OK"));
    m_pCancel->setText(Tr("Cancel"));
    grid->addLayout(row, 3, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    resize(DialogUnitsToPixels(QSize(350, 86), font()));
    for (const char* v : {"1", "2", "3", "5", "7", "10", "15", "20", "30", "60"})
        m_pInterval->addItem(QString::fromLatin1(v));
    m_pInterval->setCurrentIndex(3);
    m_pBilling->addItem(Tr("Free"));
    const CQelXmlNode costs = m_Doc.GetRootElement().FindChild("TrafficCost");
    if (!costs.IsNull())
        for (CQelXmlNode e = costs.FindChild("Entry"); !e.IsNull(); e = e.NextWithSameName())
            m_pBilling->addItem(QelStringToCString(e.GetAttribute("Name")));
    m_pBilling->setCurrentIndex(0);
    if (m_nMode == eModeModify) {
        m_pName->setText(QelStringToCString(m_Journal.GetAttribute("Name")));
        m_pName->setReadOnly(true);
        m_pInterval->setEditText(QString::number(std::max(1, ZtJournalPeriod(m_Journal) / 60)));
        const QString scheme = QelStringToCString(m_Journal.GetAttribute("BillingScheme"));
        for (int i = 1; i < m_pBilling->count(); ++i)
            if (m_pBilling->itemText(i) == scheme) {
                m_pBilling->setCurrentIndex(i);
                break;
            }
        m_pInterval->setFocus();
    } else {
        m_pName->setFocus();
    }
}

void CJournalInfoDlg::OnOK() {
    const CQelString name = CStringToQelString(m_pName->text());
    int32_t minutes = 1;
    if (!ScanInt(m_pInterval->currentText().toUtf8().constData(), &minutes))
        minutes = 1;
    int64_t seconds = int64_t(minutes) * 60;
    if (seconds < 57)
        seconds = 60;
    if (seconds > INT32_MAX)
        seconds = INT32_MAX / 60 * 60;
    const CQelString period = CQelString::Format("%D", seconds);
    if (m_nMode == eModeModify) {
        m_Journal.SetAttribute("Period", period);
    } else {
        const CQelXmlNode journals = m_Doc.GetRootElement().FindChild("Journals");
        if (!journals.IsNull() &&
            !journals.FindChildByAttribute(CQelString("Journal"), CQelString("Name"), name).IsNull()) {
            ZtReportMessage(this, Tr("Journal name \"%1\" is already used.\nSpecify the other journal name.")
                                      .arg(QelStringToCString(name)));
            return;
        }
        if (!IsUsableName(name)) {
            ZtReportMessage(this,
                            Tr("Can't create journal \"%1\".\nBe shure that \"%1\" is valid folder name")
                                .arg(QelStringToCString(name)));
            return;
        }
        m_Journal.SetAttribute("Name", name);
        m_Journal.SetAttribute("Period", period);
    }
    if (m_pBilling->currentIndex() <= 0)
        m_Journal.RemoveAttribute("BillingScheme");
    else
        m_Journal.SetAttribute("BillingScheme", CStringToQelString(m_pBilling->currentText()));
    done(0);
}
