#pragma once
// What the seven rule editors share: the modal dialog frame that holds the
// sheet and the rule (a handle sharing the element with the configuration
// document), titles itself after the rule, translates its texts under the
// editor's module name, binds its controls by identifier and ends with 0
// (written) or 1 (cancelled); and the chooser lists' drawing and row height.
// The modal run goes through a replaceable runner, so tests drive an editor
// without a modal loop.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <QDialog>
#include <QPainter>

#include "foundation/core/QelString.h"
#include "foundation/core/QelXmlNode.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/framework/QelMLLData.h"
#include "gui/framework/QelMultiLineList.h"

class CZTSheet;
class QPushButton;

class CRuleEditorFrame : public QDialog, public IQelListOwner {
public:
    // Ends of an editor: written, or cancelled with nothing written.
    enum : int { eWritten = 0, eCancelled = 1 };
    enum : int { eIdOK = 1, eIdCancel = 2 };

    CRuleEditorFrame(CZTSheet* sheet, const CQelXmlNode& rule, QWidget* parent, const char* module);
    ~CRuleEditorFrame() override;

    // Builds the window's content from the document, then runs the dialog
    // through the runner; 0 when the rule was written, 1 when cancelled.
    int DoModal();
    // The title, the editor's own part (OnInitEditor) and the OK and Cancel texts.
    void OnInitDialog();
    // Reads the controls, writes the rule and ends with 0; an editor may
    // refuse and stay open.
    virtual void OnOK() { EndDialog(eWritten); }
    void OnCancel() { EndDialog(eCancelled); }
    void reject() override { OnCancel(); }

    void EndDialog(int result);
    // The end code once the dialog ended, -1 while it runs.
    int EndCode() const { return m_nEndCode; }

    // The control bound to the identifier, or null.
    QWidget* Control(int id) const;
    template <class T> T* Ctl(int id) const { return dynamic_cast<T*>(Control(id)); }

    CZTSheet* m_pSheet;
    CQelXmlNode m_Rule;

protected:
    virtual void OnInitEditor() = 0;
    // The translation of a fixed text under the editor's module.
    CQelString Tr(const char* text) const;
    QString TrQ(const char* text) const;
    // Binds a control to its identifier.
    template <class T> T* Bind(int id, T* control) {
        m_Controls[id] = control;
        return control;
    }
    // The document root element (ZeltraneConfig) that holds the rule; the
    // main sheet's document when the rule is attached nowhere.
    CQelXmlNode ConfigRoot() const;
    // The OK and Cancel buttons in a row at the bottom of the given layout.
    QPushButton* m_pOk = nullptr;
    QPushButton* m_pCancel = nullptr;
    void AddOkCancel(class QBoxLayout* layout);
    // The column of the four transfer buttons between a two-list editor's
    // lists: "-->" (1042), "<--" (1043), "-->>" (1022) and "<<--" (1023).
    class QVBoxLayout* BuildTransferButtons(const std::function<void()>& add,
                                            const std::function<void()>& remove,
                                            const std::function<void()>& addAll,
                                            const std::function<void()>& removeAll);
    // List commands: the selection-change notification of a chooser list.
    void OnListCommand(CQelMultiLineList* list, int code) override;
    virtual void OnListSelChanged(CQelMultiLineList* /*list*/) {}

private:
    const char* m_pModule;
    std::map<int, QWidget*> m_Controls;
    int m_nEndCode = -1;
};

// The runner of the editors' modal step: the default runs the dialog's own
// event loop; tests replace it to set controls and press OK or Cancel.
using RuleEditorRunner = std::function<int(CRuleEditorFrame& editor)>;
extern RuleEditorRunner g_RuleEditorRunner;

// The drawing of a chooser list's cell text: 2 pixels off the bottom, the
// text vertically centred, 5 pixels in from the left and 2 from the right;
// a cell 7 pixels wide or less stays empty. centred adds horizontal centring.
void DrawChooserCellText(QPainter& dc, QRect cell, const QString& text, bool centred = false);
// "Wg" measured in the painter's font plus 4 pixels.
int ChooserRowHeight(QPainter& dc);
// After filling a chooser: column 0 as wide as the control less 20 pixels,
// the chosen row (or none, -1) selected, scrolled into view and notified.
void FinishChooserFill(CQelMultiLineList* list, CQelMLLDataInterface* data, int chosen);

// Row records that move: inserting a record at a row moves the later ones
// down, removing one moves them up; rows stay numbered without gaps.
template <class T> class CRuleRowsData : public CQelMLLData<T> {
public:
    // Stores the record at the row (0..count), the later records moving down.
    void InsertRecordAt(int at, const T& record) {
        QEL_MLL_LOCK(holder, this);
        for (int row = this->m_nRows; row > at; --row) {
            T moved{};
            this->GetRecord(row - 1, &moved);
            this->SetRecord(row, moved);
        }
        this->SetRecord(at, record);
        this->ChangeRowCount(at, 1, true);
    }
    // Drops the row's record, the later records moving up; false for no such row.
    bool RemoveRecordAt(int row) {
        QEL_MLL_LOCK(holder, this);
        if (row < 0 || row >= this->m_nRows)
            return false;
        for (int r = row; r + 1 < this->m_nRows; ++r) {
            T next{};
            this->GetRecord(r + 1, &next);
            this->SetRecord(r, next);
        }
        this->m_Rows.Remove(this->m_nRows - 1, nullptr);
        this->ChangeRowCount(row, -1, true);
        return true;
    }
    // RemoveRecordAt for a list whose selection stays on the same row number
    // while a row remains there; notify posts the change notification.
    void RemoveKeepingSelection(int row, bool notify) {
        const int selected = this->GetCurSel();
        if (!RemoveRecordAt(row))
            return;
        if (selected == row)
            this->SetCurSel(row < this->m_nRows ? row : -1, false);
        if (notify && this->m_pList != nullptr)
            this->m_pList->NotifyParent();
    }
};

// A one-column chooser over records of type T, whose text GetRowName gives.
template <class T> class CRuleChooserListData : public CRuleRowsData<T> {
public:
    virtual CQelString GetRowName(int row) = 0;
    int GetFixedRowHeight(QPainter& dc) override { return ChooserRowHeight(dc); }
    void DrawCell(QPainter& dc, QRect cell, int row, int /*column*/, bool /*selected*/) override {
        DrawChooserCellText(dc, cell, QelStringToCString(GetRowName(row)));
    }
    void AppendRecord(const T& record) {
        this->SetRecord(this->m_nRows, record);
        this->ChangeRowCount(this->m_nRows, 1, true);
    }
};

// A chooser row that names one element of the document (null for "none").
struct CRuleNodeRow {
    CRuleNodeRow() = default;
    explicit CRuleNodeRow(const CQelXmlNode& node) : m_Node(node) {}
    CQelXmlNode m_Node;
};

// A one-column chooser whose rows name elements of the document by one
// attribute; a row without an element shows the none text.
class CRuleNodeListData : public CRuleChooserListData<CRuleNodeRow> {
public:
    CRuleNodeListData(const char* nameAttribute, const CQelString& title, const CQelString& noneText);
    CQelXmlNode GetRowNode(int row);
    CQelString GetRowName(int row) override;
    void AppendNode(const CQelXmlNode& node) { AppendRecord(CRuleNodeRow{node}); }
    // The first row whose name equals the text byte for byte, -1 when none.
    int FindFirst(const CQelString& name);
    void SetNameAttribute(const char* nameAttribute) { m_pNameAttr = nameAttribute; }

private:
    const char* m_pNameAttr;
    CQelString m_NoneText;
};

// A chooser editor's frame: a label, the chooser list (control 1016) and OK
// enabled only while a row is selected.
class CRuleChooserEditor : public CRuleEditorFrame {
public:
    enum : int { eIdLabel = 1019, eIdList = 1016 };
    using CRuleEditorFrame::CRuleEditorFrame;
    CQelMultiLineList* List() const { return m_pList; }

protected:
    // Builds the label and list into the layout and attaches the data.
    void BuildChooser(class QVBoxLayout* layout, const QString& label, CQelMLLDataInterface* data);
    void OnListSelChanged(CQelMultiLineList* list) override;
    CQelMultiLineList* m_pList = nullptr;
};

// A chooser of the one element that a rule attribute names: row 0 stands
// for none, then each child of the container under the document root; the
// stored value's first row (byte for byte) is chosen, else row 0. OK writes
// the chosen element's Name, or removes the attribute for row 0.
class CRuleSelectNodeEditor : public CRuleChooserEditor {
public:
    struct CSpec {
        const char* attribute; // the rule's attribute
        const char* container; // the root's element holding the choices
        const char* child;     // the choices' element name
        const char* label;     // the label's text (translated)
    };
    CRuleSelectNodeEditor(CZTSheet* sheet, const CQelXmlNode& rule, QWidget* parent, const char* module,
                          std::unique_ptr<CRuleNodeListData> data, const CSpec& spec);
    ~CRuleSelectNodeEditor() override;
    void OnOK() override;

protected:
    void OnInitEditor() override;
    // Controls of the editor's own below the list.
    virtual void AddExtraControls(class QVBoxLayout* /*layout*/) {}
    // Writes the choice: the element, or null for none.
    virtual void WriteChoice(const CQelXmlNode& chosen);
    CRuleNodeListData& NodeData() { return *m_pNodeData; }

private:
    std::unique_ptr<CRuleNodeListData> m_pNodeData;
    CSpec m_Spec;
};

// The rule's live counters from the service's report, read under
// GuiDataLock held by the named holder: false when the rule is unknown.
bool GetRuleLiveCounters(const char* holder, const CQelString& rule, int32_t* count, int32_t* lastAddition);
