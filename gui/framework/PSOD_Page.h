#pragma once
// One page of a PSOD_Sheet: a child dialog that the sheet shows in its page
// area, asks before switching (OnKillActive, OnSetActive), tells when it has
// become active (OnActivate with the code 1 mouse, 0 keyboard, -1 program),
// and applies (OnApply). A page reports a change of its data with SetModified,
// or with PostSetModified from inside a list's lock or another handler, which
// reaches SetModified through the page's event queue.

#include <cstdint>

#include <QDialog>
#include <QEvent>
#include <QString>

#include "foundation/core/QelDList.h"
#include "foundation/core/QelString.h"
#include "gui/framework/QelMLLDataInterface.h"

class PSOD_Sheet;
class QTreeWidgetItem;

enum : int32_t { ePSOD_PageTransient = 1, ePSOD_PageOwned = 2 };
// The page's deferred change of its modified flag.
inline constexpr int WM_PSOD_SET_MODIFIED = 12023;

class PSOD_Page : public QDialog, public CQelDLink {
public:
    // A page built from the dialog layout registered under templateId; its
    // title is the given one, else the layout's caption.
    explicit PSOD_Page(int32_t templateId, const QString& title = QString());
    ~PSOD_Page() override;

    virtual int OnApply();
    virtual int OnWizardNext() { return 0; }
    virtual int OnWizardBack() { return 0; }
    virtual int OnWizardFinish() { return 0; }
    virtual void SetModified(int modified);
    virtual int OnSetActive() { return 1; }
    virtual int OnKillActive() { return 1; }
    virtual int OnActivate(int /*code*/) { return 0; }
    virtual void OnHelp() {}
    // Builds the page's widgets when its window is created.
    virtual void OnInitDialog() {}
    // The size of the page's layout; the sheet's page area is the largest.
    virtual QSize GetTemplateSize() const;

    void SetTitle(const QString& title, bool force = false);
    void SetTitle(const CQelString& title, bool force = false);
    QString GetTitle() const { return m_strTitle; }
    int IsModified() const { return m_nModified; }
    void PostSetModified(int flag);
    void GetImages(int* treeImage, int* selectedImage, int* titleImage) const;
    // Creates the page's window (hidden) as a child of the parent at the rectangle.
    bool CreatePage(const QRect& rect, QWidget* parent);
    // Destroys the page's window: its widgets go, the object stays.
    void DestroyPage();
    bool HasWindow() const { return m_bCreated; }

    // A page never ends itself as a dialog.
    void accept() override {}
    void reject() override {}

    PSOD_Sheet* m_pSheet = nullptr;
    int32_t m_nPageFlags = 0;
    int m_nTreeImage = 0;
    int m_nTreeSelectedImage = 0;
    int m_nTitleImage = -1;
    PSOD_Page* m_pParentPage = nullptr;
    CQelMLLDataInterface::HTreeItem* m_pRow = nullptr;
    // The page's item when the sheet's page list is a tree view.
    QTreeWidgetItem* m_hTreeItem = nullptr;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int32_t m_nTemplateId;
    QString m_strTitle;
    int m_nModified = 0;
    bool m_bCreated = false;
};

// The posted change of a page's modified flag.
class CPSODSetModifiedEvent : public QEvent {
public:
    explicit CPSODSetModifiedEvent(int flag) : QEvent(QEvent::Type(WM_PSOD_SET_MODIFIED)), m_nFlag(flag) {}
    int m_nFlag;
};
