// The traffic report wizard's sheet.

#include "gui/reports/TrafficReportSheet.h"

#include <cstdlib>

#include <QPushButton>

#include "gui/framework/QelDrawHelpers.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/reports/ReportTexts.h"
#include "gui/reports/SelectDateAndTimePage.h"
#include "gui/reports/SelectUsersPage.h"
#include "gui/reports/SelectYMDHPage.h"

namespace {

const char* const kModule = "TrafficReportSheet";

QString Tr(const char* english) {
    return ZtReportTr(english, kModule);
}

const char kModes[5] = {'y', 'm', 'd', 'h', '.'};

} // namespace

ZtTrafficReportRunner g_ZtTrafficReportRunner = nullptr;

CTrafficReportSheet::CTrafficReportSheet(const CQelString& journal, CQelXmlDocument* doc, QWidget* parent)
    : PSOD_Sheet(parent), m_Journal(journal), m_pDoc(doc) {
    RegisterDialogTemplate(eTemplateId, QStringLiteral("Traffic report sheet"), QSize(348, 215));
    m_pPeriod = new CSelectDateAndTimePage(this);
    m_pUsers = new CSelectUsersPage(this);
    for (int i = 0; i < 5; ++i)
        m_pTables[i] = new CSelectYMDHPage(this, kModes[i]);
    m_szMinPage = QSize(500, 300);
    setMinimumSize(300, 200);
}

CTrafficReportSheet::~CTrafficReportSheet() {
    // once added, the pages are the sheet's, which deletes them (when it
    // closes or with itself); pages never added go here
    if (m_bPagesAdded)
        return;
    PSOD_Page* pages[7] = {m_pPeriod,    m_pUsers,     m_pTables[0], m_pTables[1],
                           m_pTables[2], m_pTables[3], m_pTables[4]};
    for (int i = 6; i >= 0; --i)
        delete pages[i];
}

void CTrafficReportSheet::BuildUserNames() {
    m_Names.clear();
    if (m_pDoc != nullptr) {
        const CQelXmlNode lists = m_pDoc->GetRootElement().FindChild("UsersLists");
        // every User element under the lists, at any depth below them
        std::vector<CQelXmlNode> stack;
        for (CQelXmlNode c = lists.IsNull() ? CQelXmlNode() : lists.GetFirstChild(); !c.IsNull();
             c = c.GetNextSibling())
            stack.push_back(c);
        std::vector<CQelXmlNode> ordered;
        // depth-first, in document order
        std::vector<CQelXmlNode> work(stack.rbegin(), stack.rend());
        while (!work.empty()) {
            CQelXmlNode n = work.back();
            work.pop_back();
            if (n.GetName() == "User") {
                ordered.push_back(n);
                continue;
            }
            std::vector<CQelXmlNode> children;
            for (CQelXmlNode c = n.GetFirstChild(); !c.IsNull(); c = c.GetNextSibling())
                children.push_back(c);
            work.insert(work.end(), children.rbegin(), children.rend());
        }
        for (const CQelXmlNode& u : ordered) {
            const CQelString id = u.GetAttribute("Id");
            const char* s = id.CStr();
            const char* d = s + ((*s == '-' || *s == '+') ? 1 : 0);
            if (*d < '0' || *d > '9')
                continue;
            m_Names.emplace(int32_t(std::strtol(s, nullptr, 10)), u.GetAttribute("Login"));
        }
    }
    m_Names.emplace(-1, CStringToQelString(Tr("Anonymous")));
}

bool CTrafficReportSheet::OnInitDialog() {
    BuildUserNames();
    PSOD_Page* pages[7] = {m_pPeriod,    m_pUsers,     m_pTables[0], m_pTables[1],
                           m_pTables[2], m_pTables[3], m_pTables[4]};
    for (PSOD_Page* p : pages) {
        p->m_nPageFlags |= ePSOD_PageOwned;
        AddPage(p);
    }
    m_bPagesAdded = true;
    SetWizardMode(true);
    const bool ok = PSOD_Sheet::OnInitDialog();
    SetActivePage(m_pPeriod, -1);
    setWindowTitle(Tr("Traffic report sheet"));
    const struct {
        int32_t id;
        const char* text;
    } buttons[] = {{ePSOD_IdHelp, "Help"}, {ePSOD_IdFinish, "Finish"}, {ePSOD_IdNext, "Next"},
                   {ePSOD_IdBack, "Back"}, {ePSOD_IdCancel, "Cancel"}, {ePSOD_IdApply, "Apply"},
                   {ePSOD_IdOK, "OK"}};
    for (const auto& b : buttons)
        if (QPushButton* button = GetButton(b.id))
            button->setText(Tr(b.text));
    return ok;
}

bool CTrafficReportSheet::GetUserName(int32_t id, CQelString& name) const {
    const auto it = m_Names.find(id);
    if (it != m_Names.end()) {
        name = it->second;
        return true;
    }
    name = CStringToQelString(Tr("User Id=%1").arg(id));
    return false;
}

std::string CTrafficReportSheet::UserName(int32_t id) const {
    CQelString name;
    GetUserName(id, name);
    return name.CStr();
}

CSelectYMDHPage* CTrafficReportSheet::TablePage(char mode) const {
    for (int i = 0; i < 5; ++i)
        if (kModes[i] == mode)
            return m_pTables[i];
    return nullptr;
}

int64_t CTrafficReportSheet::PeriodStart() const {
    return m_pPeriod->GetStartTime();
}

int64_t CTrafficReportSheet::PeriodEnd() const {
    return m_pPeriod->GetEndTime();
}

const std::vector<int32_t>& CTrafficReportSheet::SelectedIds() const {
    return m_pUsers->SelectedIds();
}

void ZtRunTrafficReport(QWidget* parent, const CQelString& journal, CQelXmlDocument* doc) {
    CTrafficReportSheet sheet(journal, doc, parent);
    if (g_ZtTrafficReportRunner != nullptr) {
        g_ZtTrafficReportRunner(sheet);
        return;
    }
    sheet.DoModal();
}
