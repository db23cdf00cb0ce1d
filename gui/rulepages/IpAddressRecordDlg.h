#pragma once
// CEditIpAddressRecord: the modal dialog in which one entry of an IP address
// list is created or changed. The kind is chosen with a radio button (the
// firewall itself, an address, a subnet, a range, a DNS name, another list
// to include); OK checks the kind's fields and rewrites the element in place
// (its name, its attributes, and for a DNS name its resolved addresses).

#include <cstdint>

#include <QDialog>

#include "foundation/core/QelXmlDocument.h"
#include "foundation/core/QelXmlNode.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

class CEditIpAddressRecord : public QDialog {
public:
    enum : int32_t { eModeAdd = 0, eModeEdit = 1 };
    enum Kind : int32_t { eFirewall = 0, eIp, eSubnet, eRange, eName, eInclude, eKinds };
    enum : int {
        eIdAddress = 1002,
        eIdGroup = 1003,
        eIdFirstRadio = 1004,
        eIdNetwork = 1010,
        eIdMask = 1011,
        eIdFrom = 1012,
        eIdTo = 1013,
        eIdLists = 1014,
        eIdResolve = 1015,
        eIdHost = 1016
    };

    CEditIpAddressRecord(CQelXmlDocument& doc, const CQelXmlNode& element, int32_t mode,
                         QWidget* parent = nullptr);

    // 0 when the element was written, 1 when cancelled.
    int DoModal();
    void OnInitDialog();
    void SelectKind(int32_t kind);
    void OnOK();
    void OnCancel() { done(1); }
    void reject() override { OnCancel(); }
    // Leaving the subnet's address or mask field keeps the other in line.
    void OnNetworkKillFocus();
    void OnMaskKillFocus();

    int32_t Kind() const { return m_nKind; }
    QLineEdit* Field(int id) const;
    QCheckBox* ResolveBox() const { return m_pResolve; }
    QComboBox* ListChoice() const { return m_pLists; }
    QRadioButton* Radio(int32_t kind) const { return m_pRadio[kind]; }

private:
    bool Refuse(const char* message);
    void ResolveInto(const CQelString& host);

    CQelXmlDocument& m_Doc;
    CQelXmlNode m_Element;
    int32_t m_nMode;
    int32_t m_nKind = eFirewall;
    QGroupBox* m_pGroup;
    QRadioButton* m_pRadio[eKinds];
    QLineEdit* m_pAddress;
    QLineEdit* m_pNetwork;
    QLineEdit* m_pMask;
    QLineEdit* m_pFrom;
    QLineEdit* m_pTo;
    QLineEdit* m_pHost;
    QCheckBox* m_pResolve;
    QComboBox* m_pLists;
    QPushButton* m_pOk;
    QPushButton* m_pCancel;
};

// The text of a Mask entry's address: the address, with "/" and the prefix
// length when the mask is a valid address of leading ones.
CQelString ZtSubnetText(const CQelString& value, const CQelString& mask);
