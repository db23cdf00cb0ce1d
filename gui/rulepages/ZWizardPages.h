#pragma once
// The rules wizard's pages: CZWizardPage1 (the opening information and the
// closing text), CZWizardNicsSelectPage (steps 2 to 13: adapters or services
// moved from a list of candidates to the chosen list, with the step's check
// boxes or adapter choice) and CZWizardIPTVPage (step 14: three options).
// A page keeps its answer in members and list data, so that the generation
// reads it whether or not the page's window exists.

#include <cstdint>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include "foundation/core/QelString.h"
#include "foundation/core/QelXmlDocument.h"
#include "gui/framework/PSOD_Page.h"
#include "gui/framework/QelMLLData.h"
#include "gui/framework/QelMultiLineList.h"
#include "gui/rulepages/ZWizardAnswers.h"

class CZWizardSheet;

// One row of a selection list.
struct CSelectRow {
    CQelString name;
    CQelString mapped;
    CQelString third;
    int32_t sourceIndex = 0;
    int32_t orderKey = 0;
};

class CSelectListData12 : public CQelMLLData<CSelectRow> {
public:
    using CData = CSelectRow;
    enum : int32_t { eLeft = 0, eRight = 1 };
    CSelectListData12(int32_t side, int32_t step);

    void InsertRow(const CSelectRow& row, bool notify);
    void RemoveRow(int row, bool notify);
    int FindRow(const CQelString& name) const;
    bool GetRow(int row, CSelectRow* record) const;
    CQelString GetCellText(int row, int column) const;
    void SwapRows(int a, int b);
    void Clear();

    void DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) override;
    int GetFixedRowHeight(QPainter& dc) override;
    int PreTranslateMessage(QEvent* event) override;
    void OnTimerTick(int tick) override;
    void OnColumnResized(int final) override;

    // The cell editor of step 12's targets (right list, column 1).
    void BeginEdit(int row, int column);
    void EndEdit(bool cancel);
    QLineEdit* Editor() const { return m_pEditor; }
    bool HasCellEditor() const { return m_nSide == eRight && m_nStep == 12; }

private:
    int32_t m_nSide;
    int32_t m_nStep;
    QPointer<QLineEdit> m_pEditor;
    int m_nEditRow = -1;
    int m_nEditColumn = -1;
};

class CZWizardPage1 : public PSOD_Page {
public:
    enum : int32_t { eTemplateId = 164 };
    explicit CZWizardPage1(int32_t step);
    void OnInitDialog() override;
    int OnSetActive() override;
    int OnWizardFinish() override;
    int32_t Step() const { return m_nStep; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int32_t m_nStep;
    QPointer<QLabel> m_pLabel;
};

class CZWizardIPTVPage : public PSOD_Page {
public:
    enum : int32_t { eTemplateId = 182 };
    CZWizardIPTVPage(int32_t step, const char* key);
    void OnInitDialog() override;
    int OnSetActive() override;
    void SaveAnswers(CQelXmlDocument& doc) const;

    bool m_bIptv = false;
    bool m_bCaptivePortal = true;
    bool m_bSkyDns = false;
    QCheckBox* Box(int id) const;
    // The SkyDNS web site's link (control 1025); null before initialisation.
    QLabel* Link() const { return m_pLink; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int32_t m_nStep;
    CQelString m_Key;
    bool m_bInitialised = false;
    QPointer<QCheckBox> m_pIptv, m_pPortal, m_pSkyDns;
    QPointer<QLabel> m_pNote, m_pLink;
};

class CZWizardNicsSelectPage : public PSOD_Page, public IQelListOwner {
public:
    enum : int32_t { eTemplateId = 165 };
    enum : int {
        eIdLeft = 1016,
        eIdRight = 1023,
        eIdAdd = 1042,
        eIdRemove = 1043,
        eIdAddAll = 1022,
        eIdRemoveAll = 1024,
        eIdUp = 1020,
        eIdDown = 1021,
        eIdCheck1 = 1015,
        eIdCombo = 1014,
        eIdNat = 1017,
        eIdDnsRedir = 1019,
        eIdDnsNat = 1025
    };
    CZWizardNicsSelectPage(int32_t step, const char* key);
    ~CZWizardNicsSelectPage() override;

    void OnInitDialog() override;
    int OnSetActive() override;
    int OnWizardNext() override;
    int OnWizardBack() override;

    void RefreshLists();
    void FillAdapterCombo();
    void OnAdd();
    void OnRemove();
    void OnAddAll();
    void OnRemoveAll();
    void OnMoveUp();
    void OnMoveDown();
    // The page's answer as the generation reads it.
    CZWizardPageAnswer Answer() const;
    void SaveAnswers(CQelXmlDocument& doc) const;

    int32_t Step() const { return m_nStep; }
    const CQelString& Key() const { return m_Key; }
    CSelectListData12& Left() { return m_Left; }
    CSelectListData12& Right() { return m_Right; }
    CQelMultiLineList* LeftList() const { return m_pLeftList; }
    CQelMultiLineList* RightList() const { return m_pRightList; }
    QCheckBox* Box(int id) const;
    QComboBox* AdapterChoice() const { return m_pCombo; }
    // Step 6: who the services are for (items: logged-on users, everyone).
    QComboBox* UsersChoice() const { return m_pUsersCombo; }
    QPushButton* Button(int id) const;

    // The states of the check boxes and the adapter choice.
    bool m_bCheck1 = false;
    bool m_bNat = false;
    bool m_bDnsRedir = false;
    bool m_bDnsNat = true;
    CQelString m_Combo;
    CQelString m_Users = "All"; // step 6: the rules' Users, "All" or "None+All"

    int OnListNotify(CQelMultiLineList* list, int code) override;
    void OnListCommand(CQelMultiLineList* list, int code) override;

    // The step's picture and where it is drawn (empty when none).
    const QImage& Picture() const { return m_Picture; }
    QRect PictureRect() const { return m_rcPicture; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    CZWizardSheet* Sheet() const;
    void SetButtonsByRule();
    void Layout();
    std::vector<CQelString> Candidates() const;

    int32_t m_nStep;
    CQelString m_Key;
    CSelectListData12 m_Left;
    CSelectListData12 m_Right;
    bool m_bInitialised = false;
    bool m_bFirstActivation = true;
    bool m_bRefresh = false;
    QPointer<CQelMultiLineList> m_pLeftList, m_pRightList;
    QPointer<QPushButton> m_pAdd, m_pRemove, m_pAddAll, m_pRemoveAll, m_pUp, m_pDown;
    QPointer<QCheckBox> m_pCheck1, m_pNatBox, m_pDnsRedirBox, m_pDnsNatBox;
    QPointer<QComboBox> m_pCombo;
    QPointer<QComboBox> m_pUsersCombo;
    QImage m_Picture;
    QRect m_rcPicture;
};

// The diagram of a step's traffic direction (steps 6, 8, 10 to 13), else null.
QImage ZWizardStepPicture(int32_t step);
