#pragma once
// CGroupSplitterPage: the page behind a group row of the main sheet's page
// tree ("Network info", "Lists", "VPN", "Protocols"): one line of text,
// centred across the page, and its group's help topic.

#include <QLabel>
#include <QPointer>
#include <QString>

#include "foundation/core/QelString.h"
#include "gui/framework/PSOD_Page.h"

class CGroupSplitterPage : public PSOD_Page {
public:
    // The layout of the page (its caption and size in dialog units).
    static constexpr int32_t kTemplateId = 159;

    CGroupSplitterPage(const CQelString& title, const CQelString& text);

    void OnInitDialog() override;
    int OnSetActive() override;
    void OnHelp() override;
    // The help topic of the group this page stands for in the main sheet;
    // empty for a page that is not one of its groups.
    CQelString HelpTopic() const;
    QLabel* TextControl() const { return m_pText; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool m_bInitialised = false;
    CQelString m_Title;
    CQelString m_Text;
    QPointer<QLabel> m_pText; // the page's window owns it
};
