#include "gui/framework/EditLineDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/framework/QelDrawHelpers.h"
#include "gui/framework/QelGuiStrings.h"

CEditLineDlg::CEditLineDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Enter string"));
    m_pPrompt = new QLabel(this);
    m_pPrompt->setWordWrap(true);
    m_pPrompt->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    m_pPrompt->setMinimumSize(DialogUnitsToPixels(QSize(220, 40), font()));
    m_pValue = new QLineEdit(this);
    m_pOk = new QPushButton(QStringLiteral("OK"), this);
    m_pCancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_pOk->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_pOk);
    buttons->addWidget(m_pCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pPrompt);
    layout->addWidget(m_pValue);
    layout->addLayout(buttons);
    connect(m_pOk, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(m_pCancel, &QPushButton::clicked, this, [this] { OnCancel(); });
}

void CEditLineDlg::OnInitDialog() {
    m_strPrompt = QelStringToCString(m_PromptText);
    m_strValue = QelStringToCString(m_ValueText);
    setWindowTitle(QelStringToCString(m_CaptionText));
    m_pPrompt->setText(m_strPrompt);
    m_pValue->setText(m_strValue);
    m_pValue->selectAll();
    m_pValue->setFocus();
}

void CEditLineDlg::OnOK() {
    m_strPrompt = m_pPrompt->text();
    m_strValue = m_pValue->text();
    m_PromptText = CStringToQelString(m_strPrompt);
    m_ValueText = CStringToQelString(m_strValue);
    done(0);
}

void CEditLineDlg::OnCancel() {
    done(1);
}

int CEditLineDlg::DoModal() {
    OnInitDialog();
    setResult(1);
    exec();
    return result() == 0 ? 0 : 1;
}
