// The dialog that adds or edits a connection.
#include "client/AddEditConnDlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>

#include "client/ClientTexts.h"
#include "gui/framework/QelGuiStrings.h"

namespace {
const char* const kModule = "AddEditConnDlg";
const int kIds[5] = {CAddEditConnDlg::eIdName, CAddEditConnDlg::eIdAddress, CAddEditConnDlg::eIdPort,
                     CAddEditConnDlg::eIdGateway, CAddEditConnDlg::eIdStartPage};
const char* const kLabels[5] = {"Name", "Address", "Port", "Gateway", "Startup page"};
const char* const kAttributes[5] = {"Name", "Address", "Port", "Gateway", "StartupPage"};

QString Tr(const char* text) {
    return QString::fromStdString(ZTTr(text, kModule));
}
} // namespace

CAddEditConnDlg::CAddEditConnDlg(QWidget* parent, const CQelXmlElement& connection, bool edit)
    : QDialog(parent), m_Connection(connection) {
    setWindowTitle(Tr(edit ? "Edit connection settings" : "Add connection"));
    auto* form = new QFormLayout(this);
    for (int i = 0; i < 5; i++) {
        m_pFields[i] = new QLineEdit(this);
        m_pFields[i]->setObjectName(QString::number(kIds[i]));
        m_pFields[i]->setMinimumWidth(280);
        bool found = false;
        const CQelString value = connection.GetAttribute(CQelString(kAttributes[i]), &found);
        m_pFields[i]->setText(i == 2 && !found ? QStringLiteral("10000") : QelStringToCString(value));
        form->addRow(Tr(kLabels[i]), m_pFields[i]);
    }
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(Tr("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(Tr("Cancel"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { done(1); });
    form->addRow(buttons);
}

QLineEdit* CAddEditConnDlg::Field(int id) const {
    for (int i = 0; i < 5; i++)
        if (kIds[i] == id)
            return m_pFields[i];
    return nullptr;
}

void CAddEditConnDlg::OnOK() {
    for (int i = 0; i < 5; i++) {
        const CQelString value = CStringToQelString(m_pFields[i]->text().trimmed());
        if (i == 2) {
            m_Connection.RemoveAttribute(CQelString("Port"));
            if (value.Length() > 0)
                m_Connection.SetAttribute(CQelString("Port"), value);
            continue;
        }
        m_Connection.SetAttribute(CQelString(kAttributes[i]), value.Length() ? value : CQelString(""));
    }
    done(0);
}

int CAddEditConnDlg::DoModal() {
    return exec();
}
