#pragma once
// CShapersPage: the page of the main sheet that edits the traffic-shaper
// tree of the configuration (ShapersLists: named shapers nested to any
// depth, per-user levels and the conditions of a shaper) and the macro
// definitions of the condition expressions (ShapersMacros), as an option
// grid in tree mode. Every change is made in the document at once; names
// are kept unique among siblings, and a rename or removal keeps the rules'
// shaper references (DefaultShaper, a protocol's Shaper, a condition's
// JumpTo) in step. Condition cells are edited in an edit box whose button
// opens the expression help, a menu that inserts the language's functions,
// arguments, operators, units and the rule names at the caret.

#include <string>
#include <vector>

#include <QPointer>

#include "foundation/core/QelXmlDocument.h"
#include "gui/framework/OptionsListData.h"
#include "gui/framework/PSOD_Page.h"
#include "gui/framework/QelMultiLineList.h"

class QComboBox;
class QLineEdit;
struct CZtMenuItem;

class CShapersPage : public PSOD_Page, public IQelListOwner {
public:
    enum : int32_t { eTemplateId = 158, eIdList = 1016 };
    enum : int32_t { eColName = 0, eColSWeight = 1, eColRWeight = 2, eColSMax = 3, eColRMax = 4 };
    enum : int32_t {
        eCmdAddShaper = 1000,
        eCmdAddSubshaper = 1001,
        eCmdAddDefaultUser = 1002,
        eCmdAddAnonymous = 1003,
        eCmdAddUser = 1004,
        eCmdAddJump = 1005,
        eCmdAddConnLimit = 1006,
        eCmdAddShaperConnLimit = 1007,
        eCmdAddRecursiveLimit = 1008,
        eCmdAddParentLimit = 1009,
        eCmdAddMacro = 1100,
        eCmdEditMacro = 1101,
        eCmdRemoveMacro = 1102,
        eCmdEdit = 2000,
        eCmdUp = 2001,
        eCmdDown = 2002,
        eCmdRemove = 3000
    };
    // Numbers of the expression help's items.
    enum : int32_t {
        eHelpFunction = 1000,
        eHelpArgument = 1200,
        eHelpOperator = 2100,
        eHelpUnit = 3000,
        eHelpRuleConnections = 4000,
        eHelpRuleUsersCount = 5000
    };

    class _ListData;

    // One row: the element it shows (none for "All shapers") and its kind.
    class CData : public COptionsListDataItem {
    public:
        enum : int32_t { eAll, eMacros, eMacro, eShaper };
        int32_t m_nKind = eAll;
        CQelXmlNode m_Node;
        _ListData* m_pOwner = nullptr;

        CQelString GetText(int row, int column) override;
        void GetSpan(int row, int column, int* columns, int* rows) override;
        int GetEditKind(int row, int column) override;
        void OnEditorButton(int row, int column, Ceb* editor) override;
        void InitEditor(int row, int column, QWidget* editor) override;
        void FillCombo(int row, int column, QComboBox* combo) override;
        void SetEditorText(int row, int column, QWidget* editor) override;
        void CommitText(int row, int column, QLineEdit* edit) override;
        void CommitCombo(int row, int column, QComboBox* combo) override;

        std::string Type() const;
        bool IsCondition() const { return m_nKind == eShaper && Type() == "Condition"; }
        bool IsJump() const;
    };

    // The option grid's rows, the jump-target list and the keys of the editors.
    class _ListData : public COptionsListData<CData> {
    public:
        explicit _ListData(CShapersPage* page);
        ~_ListData() override;

        struct JumpTarget {
            std::string display, stored;
        };
        // The targets a condition of the shaper may jump to, in the menu's
        // order; OwnIndex is the shaper's own entry (-1 when none).
        void BuildJumpTargets(const CQelXmlNode& ownShaper);
        const std::vector<JumpTarget>& JumpTargets() const { return m_Jumps; }
        int OwnIndex() const { return m_nOwnJump; }

        CData Row(int row) const;
        int RowOfNode(const CQelXmlNode& node) const;
        HTreeItem* AddNode(HTreeItem* parent, const CQelXmlNode& element, int32_t kind, bool redraw);
        void RemoveAllRows();

        int PreTranslateMessage(QEvent* event) override;
        void OnColumnClick(int column) override;

        CShapersPage* m_pPage;
        int m_nLastHeaderColumn = -1;

    private:
        void VisitJumps(const CQelXmlNode& element, const std::string& display, const std::string& stored,
                        const CQelXmlNode& own);
        // Tab (+1) or Shift+Tab (-1) from the open editor.
        void TabFrom(int direction);

        std::vector<JumpTarget> m_Jumps;
        int m_nOwnJump = -1;
    };

    // The document is the main sheet's configuration unless one is given.
    explicit CShapersPage(CQelXmlDocument* doc = nullptr);
    ~CShapersPage() override;

    void OnInitDialog() override;
    int OnActivate(int code) override;
    void OnHelp() override;
    int OnListNotify(CQelMultiLineList* list, int code) override;

    // Refills the rows from the document; expanded rows stay expanded.
    void FillList();
    // The menu of a right click on the row and column (-1: beyond the last column).
    std::vector<CZtMenuItem> MenuItems(int row, int column);
    void OnContextMenu(int row, int column);
    void DoCommand(int32_t command, int row, int column);
    // Opens the editor of a cell (double-click, "Edit").
    bool EditCell(int row, int column);
    void OnDoubleClick(int row, int column);
    // Gives the shaper a new name unless a sibling has it; the references follow.
    bool RenameShaper(CQelXmlNode shaper, const CQelString& name);
    // Sorts every level below the two top rows (a click on the Name header).
    void SortAll();
    // The expression help of the condition cell's editor: shows the menu and
    // inserts the chosen item's text at the caret.
    void ShowExpressionHelp(int column, QLineEdit* edit);
    // The menu's items, and the text an item number inserts ("" for none).
    std::vector<CZtMenuItem> ExpressionHelpItems(int column) const;
    std::string ExpressionHelpText(int32_t number) const;

    _ListData& Data() { return m_Data; }
    CQelMultiLineList* List() const { return m_pList; }
    CQelXmlDocument* Document() const { return m_pDoc; }
    CQelXmlNode Section(const char* name) const;

    // The texts of the expression help (also for tests).
    static const std::vector<std::pair<std::string, std::string>>& HelpFunctions();
    static const std::vector<std::pair<std::string, std::string>>& HelpOperators();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void AddChild(int row, int kind);
    void AddShaper();
    void AddMacro();
    void RemoveRow(int row);
    void Move(int row, bool up);
    void SortLevel(const CQelXmlNode& parent);
    void OpenAfterFill(const CQelXmlNode& node, int column);
    std::vector<std::string> RuleNames() const;

    CQelXmlDocument* m_pDoc;
    bool m_bInitialised = false;
    QPointer<CQelMultiLineList> m_pList;
    _ListData m_Data;
};

// The stored shaper path of a "General" or "User" Shaper element: the steps
// from the top level joined by 0x01, a user level as 0x02.
std::string ZtShaperPath(const CQelXmlNode& shaper);
// True when the path equals base or lies below it.
bool ZtShaperPathAtOrBelow(const std::string& path, const std::string& base);
// A shaper limit as shown: "-1" Unlimited, "-2" Unchanged (translated).
std::string ZtShaperSpeedText(const std::string& stored);
