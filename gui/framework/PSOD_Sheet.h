#pragma once
// The sheet every window with pages is built on: a dialog owning a tree of
// pages, showing one at a time in its page area, optionally with a page list
// on the left (the multi-line list in tree mode), a title band above the page
// and a row of buttons below it, as a settings sheet (OK, Apply, Cancel,
// Help) or a wizard (Back, Next, Finish, Cancel, Help). The sheet asks the
// pages before switching, tells them when they become active, enables Apply
// from their modified flags and applies them in turn.
//
// Life: constructed (options set, pages added and linked, the first page may
// be chosen), initialising (inside OnInitDialog activation calls return 1
// and do nothing), initialised (one page active) until the sheet closes,
// which removes every page. Dialog results: 0 confirmed (OK, Finish), 1
// cancelled.

#include <cstdint>
#include <vector>

#include <QDialog>
#include <QPixmap>
#include <QPointer>
#include <QSize>

#include "foundation/core/QelDList.h"
#include "gui/framework/OptionsListData.h"
#include "gui/framework/PSOD_Page.h"
#include "gui/framework/QelMultiLineList.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

enum : int32_t {
    ePSOD_TreeImages = 0x1,
    ePSOD_TitleBand = 0x4,
    ePSOD_Buttons = 0x8,
    ePSOD_ShowOK = 0x10,
    ePSOD_ShowApply = 0x20,
    ePSOD_ShowCancel = 0x40,
    ePSOD_ShowHelp = 0x80,
    ePSOD_Wizard = 0x1000,
};

// Button identifiers; the wizard's exceed 16 bits, their commands carry the low 16.
enum : int32_t {
    ePSOD_IdOK = 1,
    ePSOD_IdCancel = 2,
    ePSOD_IdHelp = 9,
    ePSOD_IdApply = 12321,
    ePSOD_IdFinish = 74560,
    ePSOD_IdNext = 74561,
    ePSOD_IdBack = 74562,
};

class PSOD_Sheet : public QDialog, public IQelListOwner {
public:
    // One row of the page list: the page's title and the page.
    struct CData : public COptionsListDataItem {
        CQelString m_Title;
        PSOD_Page* m_pPage = nullptr;
        CQelString GetText(int, int column) override { return column == 0 ? m_Title : CQelString(""); }
    };

    explicit PSOD_Sheet(QWidget* parent = nullptr);
    ~PSOD_Sheet() override;

    virtual bool OnInitDialog();
    virtual int OnApply();
    virtual void DrawTitle(QPainter& dc, int flags);
    virtual void OnPageActivated(int /*code*/) {}

    bool AddPage(PSOD_Page* page, PSOD_Page* parent = nullptr);
    bool SetActivePage(PSOD_Page* page, int code);
    PSOD_Page* GetActivePage() const;
    void RemovePage(PSOD_Page* page);
    void SetModified(int modified, PSOD_Page* page = nullptr);
    bool IsModified() const;
    void SetWizardMode(bool on);
    void SetWizardButtons(int mask);
    void UpdateButtons();
    QRect GetTitleRect() const;
    QRect GetPageRect() const { return m_rcPage; }
    void OnPageTitleChanged(PSOD_Page* page);
    void RebuildPageList();
    bool IsInitialised() const { return m_bInitialised; }
    // The commands of the buttons (low 16 bits of their identifiers).
    void OnCommand(int id);
    void OnWizardNext();
    void OnWizardBack();
    void OnWizardFinish();
    QPushButton* GetButton(int32_t id) const;
    CQelMultiLineList* GetPageList() const { return m_pList; }
    QTreeWidget* GetPageTree() const { return m_pTree; }
    COptionsListData<CData>& GetPageData() { return m_PageData; }
    // The OK (Exit) and Cancel buttons' commands: the defaults end the sheet
    // with 0 and 1; a sheet that must ask first overrides them.
    virtual void OnOK();
    virtual void OnCancel();
    // The status line at the bottom left, beside the buttons: what the sheet
    // last did or waits for; empty hides it.
    void SetStatusText(const QString& text);
    QString StatusText() const;
    QLabel* GetStatusLine() const { return m_pStatus; }
    // Runs the sheet modally: 0 confirmed, 1 cancelled.
    int DoModal();
    void done(int result) override;
    void reject() override { OnCommand(ePSOD_IdCancel); }
    void accept() override { OnCommand(ePSOD_IdOK); }
    // A page being destroyed leaves the sheet first.
    void ForgetPage(PSOD_Page* page);

    // IQelListOwner: the page list's selection change activates its page.
    void OnListCommand(CQelMultiLineList* list, int code) override;

    // Settings a derived sheet sets before OnInitDialog.
    int32_t m_nListId = 0;
    int32_t m_nTreeId = 0;
    int32_t m_nFlags = 0xFD;
    QSize m_szMinPage{300, 200};
    int m_nListWidth = 0;
    int m_nListHeight = 0;
    int m_nWizardButtons = 7;
    // The image lists, empty unless a derived sheet fills them: images drawn
    // in the title band before a page's title, and the tree view's item icons.
    std::vector<QPixmap> m_TitleImages;
    std::vector<QPixmap> m_TreeImages;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    virtual void OnDestroy();
    virtual void CreateButtons();

private:
    // The page tree's width that shows every page's title whole: the
    // widest title at its depth, with its icon, margins, frame and a
    // vertical scroll bar.
    void FitPageListColumn();
    int TreeWidthForTitles() const;
    // The same for the page list (without its scroll bar).
    int ListWidthForTitles() const;
    bool InPageList(PSOD_Page* page) const;
    bool PlacePage(PSOD_Page* page);
    bool AddPageRow(PSOD_Page* page);
    void RemovePageRow(PSOD_Page* page);
    void AddRows(PSOD_Page* parent);
    PSOD_Page* SiblingAfter(PSOD_Page* page, bool forward) const;
    bool ButtonShown(int32_t id) const;
    PSOD_Page* PageOfRow(int row);
    bool AddTreeItem(PSOD_Page* page);
    void AddTreeItems(PSOD_Page* parent);
    void OnTreeSelection(QTreeWidgetItem* current, QTreeWidgetItem* previous);

    CQelDList<PSOD_Page> m_Pages;
    PSOD_Page* m_pActive = nullptr;
    PSOD_Page* m_pRequested = nullptr;
    bool m_bInitialising = false;
    bool m_bInitialised = false;
    bool m_bDestroyed = false;
    int m_nActivating = 0;
    int m_nModified = 0;
    struct Button {
        int32_t id;
        QPushButton* button;
    };
    std::vector<Button> m_Buttons;
    CQelMultiLineList* m_pList = nullptr;
    QTreeWidget* m_pTree = nullptr;
    int m_nTreeInput = -1; // 1 mouse, 0 keyboard, -1 neither: how the tree's selection last changed
    COptionsListData<CData> m_PageData;
    QFont m_buttonFont;
    int m_nButtonHeight = 0;
    int m_nTitleHeight = 0;
    QRect m_rcPage;
    QLabel* m_pStatus = nullptr;
    void PlaceStatusLine();
};
