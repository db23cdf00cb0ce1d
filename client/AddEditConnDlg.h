#pragma once
// CAddEditConnDlg: edits one `Connection` element ("Add connection" or
// "Edit connection settings"): Name, Address, Port (shown as 10000 when the
// element has none; an empty field removes it), Gateway and Startup page.
// OK stores the fields and ends with 0, Cancel with 1.

#include <QDialog>

#include "foundation/core/QelXmlNode.h"

class QLineEdit;

class CAddEditConnDlg : public QDialog {
public:
    enum : int { eIdName = 1000, eIdAddress = 1001, eIdPort = 1002, eIdGateway = 1003, eIdStartPage = 1009 };
    CAddEditConnDlg(QWidget* parent, const CQelXmlElement& connection, bool edit);
    int DoModal();
    void OnOK();
    QLineEdit* Field(int id) const;

private:
    CQelXmlElement m_Connection;
    QLineEdit* m_pFields[5] = {};
};
