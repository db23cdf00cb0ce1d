#pragma once
// What the list pages of the configuration (IP address lists, adapter lists,
// network protocols) share: the document they edit (the main sheet's unless
// one is given), one list filling the page, the focus on a mouse
// activation, their help topic, the refill on the sheet's news, and the
// right click that offers the menu of the row under the cursor.

#include <cstdint>
#include <vector>

#include <QPointer>

#include "foundation/core/QelXmlDocument.h"
#include "gui/framework/PSOD_Page.h"
#include "gui/framework/QelMultiLineList.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "gui/shell/ZTSheetPages.h"

class CListPageBase : public PSOD_Page, public IQelListOwner, public IZtSheetNews {
public:
    enum : int32_t { eIdList = 1016 };

    CListPageBase(int32_t templateId, const char* caption, const char* helpTopic, CQelXmlDocument* doc);
    ~CListPageBase() override;

    int OnSetActive() override { return 1; }
    int OnActivate(int code) override;
    void OnHelp() override;
    void OnDocumentListsChanged() override { FillList(); }
    int OnListNotify(CQelMultiLineList* list, int code) override;

    // Rebuilds the rows from the document.
    virtual void FillList() = 0;
    // The menu of a row (-1: below the rows); empty for none.
    virtual std::vector<CZtMenuItem> MenuForRow(int row) = 0;
    virtual void DoCommand(int32_t command, int row) = 0;
    // The right click: the row under the cursor is selected, its menu shown
    // and the command chosen carried out.
    void OnNMRclickList();

    CQelMultiLineList* List() const { return m_pList; }
    CQelXmlDocument* Document() const { return m_pDoc; }

protected:
    // Makes the page's list on the data, filling the page.
    void CreateList(CQelMLLDataInterface* data, bool tree, bool fixedFirstColumn);
    // The row under the cursor, -1 when none.
    int RowUnderCursor(int* column = nullptr) const;
    // The document, taken from the main sheet when none was given.
    CQelXmlDocument* Doc();
    // Whether a click below the rows still offers a menu.
    bool m_bMenuBelowRows = false;
    void resizeEvent(QResizeEvent* event) override;

    CQelXmlDocument* m_pDoc;
    bool m_bInitialised = false;
    QPointer<CQelMultiLineList> m_pList;

private:
    const char* m_pHelpTopic;
};
