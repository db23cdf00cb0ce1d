#include "gui/shell/GroupSplitterPage.h"

#include <QLabel>
#include <QResizeEvent>

#include "gui/framework/QelDrawHelpers.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/shell/ZTSheet.h"

namespace {

// The static text's place in the layout, in dialog units.
constexpr QSize kTextUnits(332, 35);

} // namespace

CGroupSplitterPage::CGroupSplitterPage(const CQelString& title, const CQelString& text)
    : PSOD_Page(kTemplateId, QelStringToCString(title)), m_Title(title), m_Text(text) {
    RegisterDialogTemplate(kTemplateId, QStringLiteral("Group splitter"), QSize(346, 108));
}

void CGroupSplitterPage::OnInitDialog() {
    m_pText = new QLabel(this);
    m_pText->setObjectName("1001");
    m_pText->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_pText->setWordWrap(true);
    const QSize size = DialogUnitsToPixels(kTextUnits, font());
    const QSize origin = DialogUnitsToPixels(QSize(7, 7), font());
    m_pText->setGeometry(origin.width(), origin.height(), size.width(), size.height());
    m_bInitialised = true;
    SetTitle(m_Title);
    m_pText->setText(QelStringToCString(m_Text));
    m_pText->show();
}

int CGroupSplitterPage::OnSetActive() {
    // every page of the main sheet sits just behind its page list
    if (m_pSheet != nullptr && m_pSheet->GetPageList() != nullptr)
        stackUnder(m_pSheet->GetPageList());
    return PSOD_Page::OnSetActive();
}

CQelString CGroupSplitterPage::HelpTopic() const {
    if (MainSheet == nullptr || m_pSheet != MainSheet)
        return CQelString("");
    if (this == MainSheet->m_pGroupNetworkInfo)
        return CQelString("#Network_info");
    if (this == MainSheet->m_pGroupLists)
        return CQelString("#Lists_group_page");
    if (this == MainSheet->m_pGroupVpn)
        return CQelString("#VPN_group_page");
    if (this == MainSheet->m_pGroupProtocols)
        return CQelString("#Logs");
    return CQelString("");
}

void CGroupSplitterPage::OnHelp() {
    const CQelString topic = HelpTopic();
    if (topic.Length() != 0)
        ShowHelpTopic(topic);
}

void CGroupSplitterPage::resizeEvent(QResizeEvent* event) {
    PSOD_Page::resizeEvent(event);
    if (!m_bInitialised || m_pText.isNull())
        return;
    // the text keeps its height and stays centred across the whole page
    const int h = m_pText->height();
    m_pText->setGeometry(0, (event->size().height() - h) / 2, event->size().width(), h);
}
