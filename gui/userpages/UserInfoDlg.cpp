#include "gui/userpages/UserInfoDlg.h"

#include <algorithm>
#include <cstdio>

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "foundation/core/QelDateTime.h"
#include "foundation/core/QelIp.h"
#include "foundation/crypto/CryptRandom.h"
#include "gui/framework/MessageBoxText.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/rulepages/ListPageCells.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "gui/shell/GuiConfigRefs.h"
#include "gui/shell/GuiLinkCommands.h"
#include "gui/shell/GuiSharedData.h"
#include "gui/userpages/UserPagesShared.h"

namespace {

const char* const kModule = "userinfodlg";

QString Tr(const char* english) {
    return ZtTr(english, kModule);
}

QString AttrQ(const CQelXmlNode& node, const char* name) {
    return QelStringToCString(node.GetAttribute(CQelString(name)));
}

CQelString Q2Qel(const QString& text) {
    return CStringToQelString(text);
}

QString IpText(uint32_t ip) {
    return QString::fromLatin1(QelIpToStaticString(ip));
}

// The User of the document's UsersLists other than skip whose VpnUserIp is the address.
CQelXmlNode FindUserByVpnIp(const CQelXmlDocument& doc, uint32_t ip, const CQelXmlNode& skip) {
    const CQelXmlNode users = doc.GetRootElement().FindChild(CQelString("UsersLists"));
    for (CQelXmlNode u = users.FindChild(CQelString("User")); !u.IsNull(); u = u.NextWithSameName()) {
        if (!skip.IsNull() && u.GetId() == skip.GetId())
            continue;
        uint32_t address = 0;
        if (QelParseIp(u.GetAttribute(CQelString("VpnUserIp")), address) == 0 && address == ip)
            return u;
    }
    return CQelXmlNode();
}

// Sets the text only when it differs, so an unchanged value does not flicker.
template <class W> void SetTextIfChanged(W* w, const QString& text) {
    if (w->text() != text)
        w->setText(text);
}

} // namespace

// ---- the list of logged-on addresses

QString ZtIdleText(uint32_t idleMs) {
    return QString::asprintf("%d:%02d", int(idleMs / 60000), int(idleMs / 1000 % 60));
}

CUserInfoLoggedIpListData::CUserInfoLoggedIpListData() {
    SetSize(3, 0);
    SetColumnTitle(0, Q2Qel(Tr("Ip")));
    SetColumnTitle(1, Q2Qel(Tr("Logon")));
    SetColumnTitle(2, Q2Qel(Tr("Idle")));
}

QString CUserInfoLoggedIpListData::CellText(int row, int column) {
    CUserLoggedIpRow r;
    if (!GetRecord(row, &r))
        return QString();
    switch (column) {
    case 0:
        return IpText(r.m_nIp);
    case 1:
        return QelStringToCString(QelFormatDateTime(r.m_nDt, 2));
    case 2:
        return ZtIdleText(GuiTickCount() - r.m_nLastActivity);
    default:
        return QString();
    }
}

void CUserInfoLoggedIpListData::DrawCell(QPainter& dc, QRect cell, int row, int column, bool) {
    ZtDrawListCellText(dc, cell, CellText(row, column));
}

int CUserInfoLoggedIpListData::GetFixedRowHeight(QPainter& dc) {
    return ZtListRowHeight(dc);
}

// ---- the dialog

CUserInfoDlg::CUserInfoDlg(CQelXmlDocument& doc, const CQelXmlNode& user, int existing, QWidget* parent)
    : QDialog(parent), m_Doc(doc), m_User(user), m_nExisting(existing) {
    auto edit = [this] { return new QLineEdit(this); };
    auto box = [this] { return new QCheckBox(this); };
    m_pId = new QLabel(this);
    m_pLogin = edit();
    m_pPassword = edit();
    m_pPassword->setEchoMode(QLineEdit::Password);
    m_pFullName = edit();
    m_pSecure = box();
    m_pDisabled = box();
    m_pRelogon = box();
    m_pFixedIp = new QComboBox(this);
    m_pAllowedIp = new QComboBox(this);
    m_pIdleBox = box();
    m_pIdle = edit();
    m_pBalance = edit();
    m_pBalance->setReadOnly(true);
    m_pAddAmount = edit();
    m_pMinimum = edit();
    m_pMinimum->setReadOnly(true);
    m_pSetAmount = edit();
    m_pAdd = new QPushButton(this);
    m_pSet = new QPushButton(this);
    m_pBatchBox = box();
    m_pBatch = edit();
    m_pConnBox = box();
    m_pConn = edit();
    m_pVpnBox = box();
    m_pVpnIp = edit();
    m_pSecondary = box();
    m_pMac = edit();
    m_pComment = edit();
    m_pUsed = new QLabel(this);
    for (QLabel*& label : m_pLabels)
        label = new QLabel(this);
    m_pIpList = new CQelMultiLineList(this, 1016);
    m_pIpList->SetOwner(this);
    m_pIpList->setMinimumSize(300, 90);

    // the account on the left, the live panel and the limits on the right
    auto* form = new QGridLayout;
    int row = 0;
    auto put = [&](QLabel* label, QWidget* w, int column = 0) {
        if (label != nullptr)
            form->addWidget(label, row, column);
        form->addWidget(w, row, column + 1);
    };
    form->addWidget(m_pLabels[0], row, 0);
    form->addWidget(m_pId, row++, 1);
    put(m_pLabels[1], m_pLogin);
    ++row;
    put(m_pLabels[2], m_pPassword);
    ++row;
    put(m_pLabels[3], m_pFullName);
    ++row;
    form->addWidget(m_pSecure, row++, 1);
    form->addWidget(m_pDisabled, row++, 1);
    form->addWidget(m_pRelogon, row++, 1);
    put(m_pLabels[4], m_pFixedIp);
    ++row;
    put(m_pLabels[5], m_pAllowedIp);
    ++row;
    form->addWidget(m_pIdleBox, row, 0);
    auto* idle = new QHBoxLayout;
    idle->addWidget(m_pIdle);
    idle->addWidget(m_pLabels[6]);
    form->addLayout(idle, row++, 1);
    put(m_pLabels[7], m_pMac);
    ++row;
    put(m_pLabels[8], m_pComment);
    ++row;

    auto* live = new QGridLayout;
    int r = 0;
    live->addWidget(m_pLabels[9], r, 0);
    live->addWidget(m_pBalance, r, 1);
    live->addWidget(m_pAddAmount, r, 2);
    live->addWidget(m_pAdd, r++, 3);
    live->addWidget(m_pLabels[10], r, 0);
    live->addWidget(m_pMinimum, r, 1);
    live->addWidget(m_pSetAmount, r, 2);
    live->addWidget(m_pSet, r++, 3);
    live->addWidget(m_pBatchBox, r, 0, 1, 2);
    live->addWidget(m_pBatch, r++, 2, 1, 2);
    live->addWidget(m_pConnBox, r, 0, 1, 2);
    live->addWidget(m_pConn, r, 2);
    live->addWidget(m_pUsed, r++, 3);
    live->addWidget(m_pVpnBox, r, 0, 1, 2);
    live->addWidget(m_pVpnIp, r++, 2, 1, 2);
    live->addWidget(m_pSecondary, r++, 2, 1, 2);
    live->addWidget(m_pIpList, r++, 0, 1, 4);

    auto* columns = new QHBoxLayout;
    columns->addLayout(form, 1);
    columns->addLayout(live, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addLayout(ZtOkCancelRow(this, m_pOk, m_pCancel));

    connect(m_pVpnBox, &QCheckBox::clicked, this, [this] { OnBnClickedVpnClient(); });
    connect(m_pAdd, &QPushButton::clicked, this, [this] { OnBnClickedButton1(); });
    connect(m_pSet, &QPushButton::clicked, this, [this] { OnBnClickedButton2(); });
    connect(&m_Timer, &QTimer::timeout, this, [this] { OnTimer(); });
}

CUserInfoDlg::~CUserInfoDlg() {
    m_Timer.stop();
    m_pIpList->DetachData();
}

int CUserInfoDlg::DoModal() {
    return ZtExecDialog(*this);
}

void CUserInfoDlg::GiveNewNumber() {
    CQelXmlNode users = m_Doc.GetRootElement().FindChild(CQelString("UsersLists"));
    CQelXmlNode settings = users.FindChild(CQelString("Settings"));
    if (settings.IsNull())
        settings = m_Doc.CreateElement(CQelString("Settings"));
    int32_t last = -1;
    if (!XmlGetAttrInt(settings, "LastId", &last))
        last = -1;
    int32_t candidate = last + 1;
    while (
        !users.FindChildByAttribute(CQelString("User"), CQelString("Id"), CQelString::Format("%d", candidate))
             .IsNull())
        ++candidate;
    settings.Remove();
    settings.SetAttribute(CQelString("LastId"), CQelString::Format("%d", candidate));
    users.AppendChild(settings);
    m_User.SetAttribute(CQelString("Id"), CQelString::Format("%d", candidate));
}

void CUserInfoDlg::FillListChoice(QComboBox* choice, const char* first, const char* attribute) {
    choice->clear();
    choice->addItem(Tr(first));
    const CQelXmlNode lists = m_Doc.GetRootElement().FindChild(CQelString("IpAddressesLists"));
    for (CQelXmlNode l = lists.FindChild(CQelString("List")); !l.IsNull(); l = l.NextWithSameName())
        choice->addItem(AttrQ(l, "name"));
    choice->setCurrentIndex(0);
    bool found = false;
    const CQelString chosen = m_User.GetAttribute(CQelString(attribute), &found);
    if (!found)
        return;
    // the first list of that name after the "None"/"Any" entry
    for (int i = 1; i < choice->count(); ++i)
        if (choice->itemText(i) == QelStringToCString(chosen)) {
            choice->setCurrentIndex(i);
            break;
        }
}

void CUserInfoDlg::OnInitDialog() {
    setWindowTitle(Tr(m_nExisting ? "User's info" : "Adding user..."));
    const char* labels[] = {"Id =",    "Login name", "Password", "Full name", "Autologin Ip", "Allowed Ip",
                            "Minutes", "Fixed MAC:", "Comment",  "Balance",   "Minimum"};
    for (size_t i = 0; i < sizeof labels / sizeof labels[0]; ++i)
        m_pLabels[i]->setText(Tr(labels[i]));
    m_pSecure->setText(Tr("Secure login only"));
    m_pDisabled->setText(Tr("Disabled"));
    m_pRelogon->setText(Tr("Automatic relogon at restart"));
    m_pIdleBox->setText(Tr("Idle Time out"));
    m_pBatchBox->setText(Tr("Batch set balance"));
    m_pConnBox->setText(Tr("TCP connections limit"));
    m_pVpnBox->setText(Tr("VPN client"));
    m_pSecondary->setText(Tr("Secondary server"));
    m_pAdd->setText(Tr("Add"));
    m_pSet->setText(Tr("Set"));
    m_pOk->setText(Tr("OK"));
    m_pCancel->setText(Tr("Cancel"));

    m_pLogin->setText(AttrQ(m_User, "Login"));
    m_pFullName->setText(AttrQ(m_User, "FullName"));
    m_pPassword->setText(QString::fromLatin1(kPasswordPlaceholder));
    m_pSecure->setChecked(m_User.GetAttribute(CQelString("SecureLoginOnly")) == "true");
    m_pDisabled->setChecked(m_User.GetAttribute(CQelString("Disabled")) == "true");
    m_pRelogon->setChecked(m_User.GetAttribute(CQelString("AutomaticRelogon")) == "true");
    if (!m_nExisting)
        GiveNewNumber();
    m_pId->setText(AttrQ(m_User, "Id"));
    FillListChoice(m_pFixedIp, "None", "FixedIp");
    FillListChoice(m_pAllowedIp, "Any", "AllowedIp");
    const QString idle = AttrQ(m_User, "IdleTimeout");
    m_pIdleBox->setChecked(!idle.isEmpty());
    m_pIdle->setText(idle);
    m_pBalance->setText(AttrQ(m_User, "Balance"));
    m_pMinimum->setText(AttrQ(m_User, "MinimumBalance"));
    m_pAddAmount->clear();
    m_pSetAmount->clear();
    m_pComment->setText(AttrQ(m_User, "Comment"));
    m_pMac->setText(AttrQ(m_User, "Mac"));
    m_pBatchBox->setChecked(false);
    m_pBatch->clear();
    double batch = 0;
    if (ZtParseAmount(m_User.GetAttribute(CQelString("BatchSetBalanceValue")), batch)) {
        m_pBatch->setText(QelStringToCString(ZtFormatAmount(batch, 2)));
        m_pBatchBox->setChecked(true);
    }
    int32_t limit = 2147483647;
    if (!XmlGetAttrInt(m_User, "ConnLimit", &limit))
        limit = 2147483647;
    m_pConnBox->setChecked(limit != 2147483647);
    m_pConn->setText(limit != 2147483647 ? QString::number(limit) : QString());
    const QString vpn = AttrQ(m_User, "VpnUserIp");
    m_pVpnBox->setChecked(!vpn.isEmpty());
    m_pVpnIp->setText(vpn);
    m_pVpnIp->setReadOnly(vpn.isEmpty());
    m_pSecondary->setEnabled(!vpn.isEmpty());
    m_pSecondary->setChecked(m_User.GetAttribute(CQelString("SecondaryVpnServer")) == "true");

    // columns of the address list: 8/21, 9/21 and the rest of the width
    m_IpData.SetSize(3, 0);
    m_pIpList->SetData(&m_IpData);
    // the layout has not placed the list yet: its width is at least its minimum
    const int w = std::max(m_pIpList->width(), m_pIpList->minimumWidth()) -
                  style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    m_IpData.SetColumnWidth(0, w * 8 / 21);
    m_IpData.SetColumnWidth(1, w * 9 / 21);
    m_IpData.SetColumnWidth(2, w - w * 8 / 21 - w * 9 / 21);
    FillList();
    OnTimer();
    m_Timer.start(100);
}

bool CUserInfoDlg::Refuse(const QString& text) {
    ShowMessageBox(this, CMessageBoxText(Q2Qel(text)), CMessageBoxText(""), MB_OK);
    return false;
}

uint32_t CUserInfoDlg::ProposeVpnAddress() {
    uint32_t first = 0, last = 0;
    GuiVpnClientRange(first, last);
    uint32_t ip = 0;
    if (QelParseIp(Q2Qel(m_pVpnIp->text()), ip) != 0 || ip < first || ip > last)
        ip = 0;
    if (ip == 0) {
        int32_t id = 0;
        if (!XmlGetAttrInt(m_User, "Id", &id))
            id = 0;
        ip = first + uint32_t(id) - 1;
    }
    if (ip >= first && ip <= last && FindUserByVpnIp(m_Doc, ip, m_User).IsNull())
        return ip;
    const uint32_t count = last - first + 1;
    for (int attempt = 0; attempt < 10000; ++attempt) {
        uint32_t random = 0;
        QelGenRandom(&random, sizeof random);
        const uint32_t candidate = first + random % count;
        if (FindUserByVpnIp(m_Doc, candidate, m_User).IsNull())
            return candidate;
    }
    return 0;
}

void CUserInfoDlg::OnBnClickedVpnClient() {
    const bool on = m_pVpnBox->isChecked();
    m_pVpnIp->setReadOnly(!on);
    m_pSecondary->setEnabled(on);
    if (on)
        m_pVpnIp->setText(IpText(ProposeVpnAddress()));
}

void CUserInfoDlg::OnOK() {
    const QString login = m_pLogin->text();
    // an account without a name cannot log on and cannot be named in a rule
    if (login.isEmpty()) {
        Refuse(Tr("Enter the login name."));
        return;
    }
    const CQelXmlNode users = m_Doc.GetRootElement().FindChild(CQelString("UsersLists"));
    if (!users.FindChildByAttribute(CQelString("User"), CQelString("Login"), Q2Qel(login), m_User).IsNull()) {
        Refuse(ZtTr1("Login name \"%1\" is already used.\nSpecify the other user name.", kModule, login));
        return;
    }
    const CQelString oldName = m_User.GetAttribute(CQelString("Login"));
    uint32_t vpnIp = 0;
    if (m_pVpnBox->isChecked()) {
        uint32_t first = 0, last = 0;
        GuiVpnClientRange(first, last);
        if (QelParseIp(Q2Qel(m_pVpnIp->text()), vpnIp) != 0)
            vpnIp = 0;
        if (vpnIp < first || vpnIp > last) {
            QString text = Tr("Enter valid VPN client IP address in range %1-%2");
            Refuse(text.replace(QStringLiteral("%1"), IpText(first))
                       .replace(QStringLiteral("%2"), IpText(last)));
            return;
        }
        const CQelXmlNode other = FindUserByVpnIp(m_Doc, vpnIp, m_User);
        if (!other.IsNull()) {
            QString text = Tr("VPN client IP address %1 is alredy used by user %2");
            Refuse(text.replace(QStringLiteral("%1"), IpText(vpnIp))
                       .replace(QStringLiteral("%2"), AttrQ(other, "Login")));
            return;
        }
    }
    // an amount that does not read must be mended: stored as nothing it
    // would silently drop the user from the batch
    double batch = 0;
    const bool batchOn = m_pBatchBox->isChecked() && !m_pBatch->text().trimmed().isEmpty();
    if (batchOn && !ZtParseAmount(m_pBatch->text(), batch)) {
        ZtRefuseAmount(this, m_pBatch->text(), kModule);
        return;
    }

    auto set = [this](const char* name, const QString& value) {
        m_User.SetAttribute(CQelString(name), Q2Qel(value));
    };
    auto flag = [&set](const char* name, QCheckBox* b) { set(name, b->isChecked() ? "true" : "false"); };
    auto remove = [this](const char* name) { m_User.RemoveAttribute(CQelString(name)); };
    if (m_pVpnBox->isChecked()) {
        set("VpnUserIp", IpText(vpnIp));
        if (m_pSecondary->isChecked())
            set("SecondaryVpnServer", "true");
        else
            remove("SecondaryVpnServer");
    } else {
        remove("VpnUserIp");
        remove("SecondaryVpnServer");
    }
    set("Login", login);
    if (m_pPassword->text() != QString::fromLatin1(kPasswordPlaceholder)) {
        // the service digests a plain password when the configuration is
        // applied; the text travels only over the enciphered link
        set("Password", m_pPassword->text());
        remove("PassHashType");
        remove("PassSalt");
    }
    set("FullName", m_pFullName->text());
    flag("Disabled", m_pDisabled);
    flag("AutomaticRelogon", m_pRelogon);
    if (m_pFixedIp->currentIndex() > 0)
        set("FixedIp", m_pFixedIp->currentText());
    else
        remove("FixedIp");
    if (m_pAllowedIp->currentIndex() > 0)
        set("AllowedIp", m_pAllowedIp->currentText());
    else
        remove("AllowedIp");
    set("IdleTimeout", m_pIdleBox->isChecked() ? m_pIdle->text() : QString());
    set("Balance", m_pBalance->text());
    set("MinimumBalance", m_pMinimum->text());
    if (batchOn) {
        const QString text = QelStringToCString(ZtFormatAmount(batch, 2));
        m_pBatch->setText(text);
        set("BatchSetBalanceValue", text);
    } else {
        remove("BatchSetBalanceValue");
    }
    remove("ConnLimit");
    if (m_pConnBox->isChecked()) {
        int32_t limit = 2147483647;
        if (std::sscanf(m_pConn->text().toUtf8().constData(), "%d", &limit) != 1)
            limit = 2147483647;
        if (limit != 2147483647)
            set("ConnLimit", QString::number(limit));
    }
    set("Mac", m_pMac->text());
    set("Comment", m_pComment->text());
    flag("SecureLoginOnly", m_pSecure);
    if (m_nExisting)
        RenameUserInRules(m_Doc, oldName, Q2Qel(login));
    done(0);
}

// ---- the live panel

void CUserInfoDlg::OnBnClickedButton1() {
    double amount = 0;
    if (!ZtParseAmount(m_pAddAmount->text(), amount)) {
        ZtRefuseAmount(this, m_pAddAmount->text(), kModule);
        return;
    }
    if (m_nExisting) {
        CGuiCommand command("AddBalance");
        command.Set("UserId", CQelString::Format("%d", ZtUserId(m_User)));
        command.Set("Value", ZtFormatAmount(amount, 6));
        ZtSendUserCommand(command);
        return;
    }
    double balance = 0;
    if (!ZtParseAmount(m_pBalance->text(), balance))
        balance = 0;
    m_pBalance->setText(QelStringToCString(ZtFormatAmount(balance + amount, 2)));
}

void CUserInfoDlg::OnBnClickedButton2() {
    double amount = 0;
    if (!ZtParseAmount(m_pSetAmount->text(), amount)) {
        ZtRefuseAmount(this, m_pSetAmount->text(), kModule);
        return;
    }
    if (m_nExisting) {
        CGuiCommand command("SetMinimumBalance");
        command.Set("UserId", CQelString::Format("%d", ZtUserId(m_User)));
        command.Set("Value", ZtFormatAmount(amount, 6));
        ZtSendUserCommand(command);
        return;
    }
    m_pMinimum->setText(QelStringToCString(ZtFormatAmount(amount, 2)));
}

void CUserInfoDlg::OnTimer() {
    const int32_t id = ZtUserId(m_User);
    double balance = 0, minimum = 0;
    int32_t count = 0, limit = 0;
    bool found = false, counted = false;
    {
        CGuiDataLock hold("CUserInfoDlg::OnTimer(1)");
        found = GuiGetBalances(id, &balance, &minimum);
        counted = GuiGetConnLimit(id, &count, &limit);
    }
    auto shown = [](QLineEdit* e) {
        const QString t = e->text().left(255);
        return t.isEmpty() ? QStringLiteral("0.00") : t;
    };
    SetTextIfChanged(m_pBalance, found ? QelStringToCString(ZtFormatAmount(balance, 2)) : shown(m_pBalance));
    SetTextIfChanged(m_pMinimum, found ? QelStringToCString(ZtFormatAmount(minimum, 2)) : shown(m_pMinimum));
    SetTextIfChanged(m_pUsed,
                     counted && count != 0 ? ZtTr1("Used: %1", kModule, QString::number(count)) : QString());
    FillList();
}

void CUserInfoDlg::FillList() {
    const int32_t id = ZtUserId(m_User);
    int selected = m_IpData.GetCurSel();
    CUserLoggedIpRow noted;
    const bool hadSelection = selected >= 0 && m_IpData.GetRecord(selected, &noted);
    int rows = 0;
    {
        CGuiDataLock hold("CUserInfoDlg::FillList()");
        for (const CLogonIp& l : GuiLogonIps) {
            if (l.m_nUserId != id)
                continue;
            CUserLoggedIpRow r;
            r.m_nIp = l.m_nIp;
            r.m_nDt = l.m_nDt;
            r.m_nLastActivity = l.m_nLastActivity;
            if (hadSelection && r.m_nIp == noted.m_nIp)
                selected = rows;
            m_IpData.Store(rows++, r);
        }
    }
    m_IpData.SetRowCount(rows);
    m_IpData.SetCurSel(selected < rows ? selected : -1, false);
    m_IpData.Redraw();
}

int CUserInfoDlg::OnListNotify(CQelMultiLineList* list, int code) {
    if (list == m_pIpList && code == NM_RCLICK) {
        OnNMRclickList();
        return 1;
    }
    return 0;
}

void CUserInfoDlg::OnNMRclickList(int row) {
    if (row < 0)
        row = m_pIpList->HitTest(m_pIpList->mapFromGlobal(QCursor::pos()), nullptr, nullptr, nullptr);
    CUserLoggedIpRow r;
    if (row < 0 || !m_IpData.GetRecord(row, &r))
        return;
    m_IpData.SetCurSel(row, false);
    const int32_t command =
        ZtTrackPopupMenu(this, {CZtMenuItem{eCmdLogout, ZtTr1("Logout %1", kModule, IpText(r.m_nIp))}});
    if (command != eCmdLogout)
        return;
    CGuiCommand logout("LogoutByIp");
    logout.Set("Ip", CQelString(QelIpToStaticString(r.m_nIp)));
    ZtSendUserCommand(logout);
}
