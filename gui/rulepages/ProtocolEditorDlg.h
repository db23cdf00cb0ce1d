#pragma once
// CNetProtocolInfoDlg: the modal dialog that edits one protocol definition
// (a `Protocol` of NetworkProtocols). Its fields follow the type (TCP, UDP,
// ICMP, IP), it offers the filters and their data sets the configuration
// holds and a colour list; OK refuses a name another definition uses, else
// rewrites the element's attributes and, in edit mode, renames the
// definition in the rules.

#include <cstdint>
#include <map>

#include <QComboBox>
#include <QDialog>

#include "foundation/core/QelXmlDocument.h"
#include "foundation/core/QelXmlNode.h"
#include "gui/framework/QelDrawHelpers.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The colour list: every entry carries a key into the list's own items,
// which hold the entry's text and colour; each entry is painted in its colour.
class CMyODColorComboBox : public QComboBox {
public:
    struct CItem {
        int32_t key = 0;
        CQelString text;
        QelColor color = 0;
    };
    explicit CMyODColorComboBox(QWidget* parent = nullptr) : QComboBox(parent) {}

    int AddColor(const CQelString& text, QelColor color);
    int InsertColor(int index, const CQelString& text, QelColor color);
    bool GetColorItem(int index, CQelString* text, QelColor* color) const;
    // The built-in colours, then each other colour the definitions use, the
    // current one chosen, and "Add custom" last.
    void FillColors(const CQelXmlNode& firstProtocol, const CQelXmlNode& edited);

private:
    std::map<int32_t, CItem> m_Items;
    int32_t m_nNextKey = 0;
};

class CNetProtocolInfoDlg : public QDialog {
public:
    enum : int32_t { eModeAdd = 0, eModeEdit = 1 };
    enum : int32_t { eTemplateId = 142 };

    CNetProtocolInfoDlg(CQelXmlDocument& doc, const CQelXmlNode& element, int32_t mode,
                        QWidget* parent = nullptr);

    // 0 when OK wrote the element, 1 when cancelled.
    int DoModal();
    void OnInitDialog();
    void OnSelchangeProtocol();
    void OnSelchangeSourcePorts();
    void OnSelchangeFilter();
    void OnSelchangeColor();
    void OnOK();
    void OnCancel() { done(1); }
    void reject() override { OnCancel(); }

    QLineEdit* NameEdit() const { return m_pName; }
    QComboBox* TypeList() const { return m_pType; }
    QComboBox* SourceList() const { return m_pSource; }
    QComboBox* DestinationList() const { return m_pDestination; }
    QCheckBox* BidirectionalBox() const { return m_pBidirectional; }
    QCheckBox* BroadcastBox() const { return m_pBroadcast; }
    QComboBox* FilterList() const { return m_pFilter; }
    QComboBox* FilterDataList() const { return m_pFilterData; }
    CMyODColorComboBox* ColorList() const { return m_pColor; }
    QLabel* SourceLabel() const { return m_pSourceLabel; }
    QLabel* DestinationLabel() const { return m_pDestinationLabel; }

private:
    CQelXmlNode Root() const { return m_Doc.GetRootElement(); }

    CQelXmlDocument& m_Doc;
    CQelXmlNode m_Element;
    int32_t m_nMode;
    QLabel* m_pNameLabel;
    QLineEdit* m_pName;
    QLabel* m_pTypeLabel;
    QComboBox* m_pType;
    QLabel* m_pSourceLabel;
    QComboBox* m_pSource;
    QLabel* m_pDestinationLabel;
    QComboBox* m_pDestination;
    QCheckBox* m_pBidirectional;
    QCheckBox* m_pBroadcast;
    QLabel* m_pFilterLabel;
    QComboBox* m_pFilter;
    QLabel* m_pFilterDataLabel;
    QComboBox* m_pFilterData;
    QLabel* m_pColorLabel;
    CMyODColorComboBox* m_pColor;
    QPushButton* m_pOk;
    QPushButton* m_pCancel;
};
