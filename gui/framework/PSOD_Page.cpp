#include "gui/framework/PSOD_Page.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QPointer>
#include <vector>

#include "gui/framework/PSOD_Sheet.h"
#include "gui/framework/QelDrawHelpers.h"
#include "gui/framework/QelGuiStrings.h"

PSOD_Page::PSOD_Page(int32_t templateId, const QString& title) : QDialog(nullptr), m_nTemplateId(templateId) {
    m_strTitle = title.isNull() ? GetDialogTemplateCaption(templateId) : title;
    setWindowFlags(Qt::Widget);
    hide();
}

PSOD_Page::~PSOD_Page() {
    if (m_pSheet != nullptr)
        m_pSheet->ForgetPage(this);
}

int PSOD_Page::OnApply() {
    m_nModified = 0;
    return 1;
}

void PSOD_Page::SetModified(int modified) {
    m_nModified = modified != 0 ? 1 : 0;
    if (m_pSheet != nullptr)
        m_pSheet->SetModified(m_nModified, this);
}

QSize PSOD_Page::GetTemplateSize() const {
    return GetDialogTemplateSize(m_nTemplateId);
}

void PSOD_Page::SetTitle(const QString& title, bool force) {
    if (title == m_strTitle && !force)
        return;
    m_strTitle = title;
    if (m_pSheet != nullptr && m_pSheet->IsInitialised())
        m_pSheet->OnPageTitleChanged(this);
}

void PSOD_Page::SetTitle(const CQelString& title, bool force) {
    SetTitle(QelStringToCString(title), force);
}

void PSOD_Page::PostSetModified(int flag) {
    QCoreApplication::postEvent(this, new CPSODSetModifiedEvent(flag != 0 ? 1 : 0));
}

void PSOD_Page::GetImages(int* treeImage, int* selectedImage, int* titleImage) const {
    if (treeImage != nullptr)
        *treeImage = m_nTreeImage;
    if (selectedImage != nullptr)
        *selectedImage = m_nTreeSelectedImage;
    if (titleImage != nullptr)
        *titleImage = m_nTitleImage;
}

bool PSOD_Page::CreatePage(const QRect& rect, QWidget* parent) {
    if (m_bCreated)
        return true;
    setParent(parent, Qt::Widget);
    hide();
    m_bCreated = true;
    OnInitDialog();
    setGeometry(rect);
    return true;
}

void PSOD_Page::DestroyPage() {
    if (!m_bCreated)
        return;
    hide();
    // The page's list of children changes with every child deleted, and a
    // child may take others with it (a group box its radios), so the widgets
    // are taken first and each deleted only while it lives.
    std::vector<QPointer<QWidget>> widgets;
    for (QObject* child : children())
        if (child->isWidgetType())
            widgets.emplace_back(static_cast<QWidget*>(child));
    for (QPointer<QWidget>& widget : widgets)
        delete widget.data();
    if (layout() != nullptr)
        delete layout();
    m_bCreated = false;
}

bool PSOD_Page::event(QEvent* event) {
    if (event->type() == QEvent::Type(WM_PSOD_SET_MODIFIED)) {
        SetModified(static_cast<CPSODSetModifiedEvent*>(event)->m_nFlag);
        return true;
    }
    return QDialog::event(event);
}

void PSOD_Page::keyPressEvent(QKeyEvent* event) {
    // Enter and Escape belong to the sheet, which closes on them.
    event->ignore();
}
