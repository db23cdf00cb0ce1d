#pragma once
// CEditRuleProtocols: the network protocols a rule names, each with its
// shaper and level, and the rule's default shaper: the defined protocols the
// rule does not name on the left, the rule's protocols on the right with the
// default row last. Shaper and level are edited in place by drop-down lists
// over the cells of the right-hand list.

#include <map>
#include <memory>

#include <QComboBox>
#include <QPointer>

#include "gui/rulepages/RuleEditorFrame.h"

class QPushButton;

struct CEditRuleProtocolsRow {
    CQelString m_Name;
    CQelString m_Shaper;      // the stored shaper reference
    bool m_bSecondary = true; // the level
};

class CEditRuleProtocolsListData : public CRuleRowsData<CEditRuleProtocolsRow> {
public:
    using CData = CEditRuleProtocolsRow;
    // The default row's name: the single byte 0x01.
    static const char kDefaultRowName = '\x01';

    CEditRuleProtocolsListData(bool withDefaultRow, const CQelString& firstTitle);
    ~CEditRuleProtocolsListData() override;

    void AddRow(const CData& record, bool notify);
    void RemoveRow(int row, bool notify);
    int FindRow(const CQelString& name);
    bool GetRow(int row, CData* record) const { return GetRecord(row, record); }
    bool IsDefaultRow(int row) const { return m_bWithDefault && row == m_nRows - 1; }
    // The rows that are protocols (all but the default row).
    int ProtocolRows() const { return m_bWithDefault ? m_nRows - 1 : m_nRows; }
    void SwapRows(int a, int b);

    // The in-place editors of the shaper (column 1) and level (column 2) cells.
    void BeginCellEdit(int row, int column);
    void EndCellEdit(bool cancel);
    QComboBox* CellEditor() const { return m_pEditor; }
    int EditRow() const { return m_nEditRow; }
    int EditColumn() const { return m_nEditColumn; }
    // The shaper choices of the open shaper editor: display text and stored reference.
    int ChoiceCount() const { return static_cast<int>(m_ChoiceText.size()); }
    CQelString ChoiceText(int item) const { return m_ChoiceText.at(item); }
    CQelString ChoiceReference(int item) const { return m_ChoiceRef.at(item); }

    void SetShapers(const CQelXmlNode& shapersLists) { m_Shapers = shapersLists; }

    void DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) override;
    int GetFixedRowHeight(QPainter& dc) override { return ChooserRowHeight(dc); }
    int PreTranslateMessage(QEvent* event) override;
    void OnColumnResized(int final) override;
    void OnTimerTick(int tick) override;

private:
    void AddChoice(const CQelString& text, const CQelString& reference);
    void AddShaperChoices(const CQelXmlNode& element, const std::string& display, const std::string& stored);
    void PlaceEditor(int extra);

    bool m_bWithDefault;
    CQelXmlNode m_Shapers;
    int m_nEditRow = -1;
    int m_nEditColumn = -1;
    QPointer<QComboBox> m_pEditor;
    bool m_bEditorBuilt = false;
    std::map<int, CQelString> m_ChoiceText, m_ChoiceRef;
};

class CEditRuleProtocols : public CRuleEditorFrame {
public:
    enum : int {
        eIdLabel = 1019,
        eIdSelected = 1016,
        eIdAvailable = 1018,
        eIdAdd = 1042,
        eIdRemove = 1043,
        eIdAddAll = 1022,
        eIdRemoveAll = 1023,
        eIdUp = 1020,
        eIdDown = 1021
    };
    enum : int { eCmdShaper = 1000, eCmdLevel = 1001, eCmdRemove = 2000 };

    CEditRuleProtocols(CZTSheet* sheet, const CQelXmlNode& rule, QWidget* parent = nullptr);
    ~CEditRuleProtocols() override;
    void OnOK() override;
    void OnAdd();
    void OnRemove();
    void OnAddAll();
    void OnRemoveAll();
    void OnMoveUp();
    void OnMoveDown();
    // The context menu's command on a row of the selected list.
    void OnContextCommand(int row, int command);
    CEditRuleProtocolsListData& Selected() { return *m_pSelected; }
    CEditRuleProtocolsListData& Available() { return *m_pAvailable; }

protected:
    void OnInitEditor() override;
    void OnListSelChanged(CQelMultiLineList* list) override;
    int OnListNotify(CQelMultiLineList* list, int code) override;

private:
    std::unique_ptr<CEditRuleProtocolsListData> m_pSelected, m_pAvailable;
    CQelMultiLineList* m_pSelectedList = nullptr;
    CQelMultiLineList* m_pAvailableList = nullptr;
};
