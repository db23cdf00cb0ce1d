#pragma once
// CUserInfoDlg: the modal dialog in which a user account (one "User" element
// of "UsersLists") is added or changed. It gives a new user its number from
// "LastId" when it opens, checks the login name and the VPN client address,
// and on OK writes every control into the element. A typed password is left
// in "Password" without "PassHashType" and "PassSalt": the service digests
// it when the configuration is applied, so the GUI never needs the
// service's key. Its live panel shows the account as the service sees it
// (balance, minimum, connections in use, the logged-on addresses, refreshed
// every 100 ms), and for a user the service knows, "Add", "Set" and
// "Logout" go to the service at once.

#include <cstdint>

#include <QDialog>
#include <QTimer>

#include "foundation/core/QelXmlDocument.h"
#include "foundation/core/QelXmlNode.h"
#include "gui/framework/QelMLLData.h"
#include "gui/framework/QelMultiLineList.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// One logged-on address of the live panel's list.
struct CUserLoggedIpRow {
    uint32_t m_nIp = 0;
    int32_t m_nDt = 0;
    uint32_t m_nLastActivity = 0;
};

// The list of the user's logged-on addresses: "Ip", "Logon", "Idle".
class CUserInfoLoggedIpListData : public CQelMLLData<CUserLoggedIpRow> {
public:
    CUserInfoLoggedIpListData();
    void DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) override;
    int GetFixedRowHeight(QPainter& dc) override;
    QString CellText(int row, int column);
    void Store(int row, const CUserLoggedIpRow& record) { SetRecord(row, record); }
};

// The idle time of a tick difference in milliseconds: "%d:%02d", whole
// minutes (never wrapped into hours), then seconds.
QString ZtIdleText(uint32_t idleMs);

class CUserInfoDlg : public QDialog, public IQelListOwner {
public:
    enum : int32_t { eTemplateId = 140, eCmdLogout = 1000 };
    // The password field's stand-in for the stored password.
    static constexpr const char* kPasswordPlaceholder = "***************************";

    // doc: the document the user belongs to; existing: 1 edit, 0 add.
    CUserInfoDlg(CQelXmlDocument& doc, const CQelXmlNode& user, int existing, QWidget* parent = nullptr);
    ~CUserInfoDlg() override;

    // 0 when OK saved the form into the element, 1 when cancelled.
    int DoModal();
    void OnInitDialog();
    void OnOK();
    void OnCancel() { done(1); }
    void reject() override { OnCancel(); }
    void OnBnClickedVpnClient();
    // "Add" and "Set" of the live panel.
    void OnBnClickedButton1();
    void OnBnClickedButton2();
    // One refresh of the live panel (the 100 ms timer).
    void OnTimer();
    void FillList();
    // The address list's context menu on the row (the cursor's row when -1).
    void OnNMRclickList(int row = -1);
    int OnListNotify(CQelMultiLineList* list, int code) override;

    CUserInfoLoggedIpListData& IpData() { return m_IpData; }
    CQelMultiLineList* IpList() const { return m_pIpList; }
    const CQelXmlNode& Element() const { return m_User; }

    // the form's controls, by their role
    QLabel* m_pId;
    QLineEdit *m_pLogin, *m_pPassword, *m_pFullName;
    QCheckBox *m_pSecure, *m_pDisabled, *m_pRelogon;
    QComboBox *m_pFixedIp, *m_pAllowedIp;
    QCheckBox* m_pIdleBox;
    QLineEdit* m_pIdle;
    QLineEdit *m_pBalance, *m_pAddAmount, *m_pMinimum, *m_pSetAmount;
    QPushButton *m_pAdd, *m_pSet;
    QCheckBox* m_pBatchBox;
    QLineEdit* m_pBatch;
    QCheckBox* m_pConnBox;
    QLineEdit* m_pConn;
    QCheckBox *m_pVpnBox, *m_pSecondary;
    QLineEdit *m_pVpnIp, *m_pMac, *m_pComment;
    QLabel* m_pUsed;

private:
    void GiveNewNumber();
    void FillListChoice(QComboBox* box, const char* first, const char* attribute);
    bool Refuse(const QString& text);
    // The proposal for a VPN client address; 0 when none is free.
    uint32_t ProposeVpnAddress();

    CQelXmlDocument& m_Doc;
    CQelXmlNode m_User;
    int m_nExisting;
    QTimer m_Timer;
    CUserInfoLoggedIpListData m_IpData;
    CQelMultiLineList* m_pIpList;
    QPushButton *m_pOk, *m_pCancel;
    QLabel* m_pLabels[16] = {};
};
