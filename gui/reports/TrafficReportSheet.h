#pragma once
// CTrafficReportSheet: the traffic report wizard of one journal: step 1 the
// period, step 2 the users, steps 3 to 7 the traffic tables by year, month,
// day, hour and journal period. It lends its pages the journal's name, the
// users' names (from the configuration document when the wizard starts)
// and the period and users chosen so far.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/core/QelString.h"
#include "foundation/core/QelXmlDocument.h"
#include "gui/framework/PSOD_Sheet.h"

class CSelectDateAndTimePage;
class CSelectUsersPage;
class CSelectYMDHPage;

class CTrafficReportSheet : public PSOD_Sheet {
public:
    enum : int32_t { eTemplateId = 153 };

    // doc: the configuration document whose users name the ids.
    CTrafficReportSheet(const CQelString& journal, CQelXmlDocument* doc, QWidget* parent = nullptr);
    ~CTrafficReportSheet() override;

    bool OnInitDialog() override;

    CQelString GetJournalName() const { return m_Journal; }
    // The configured name, or "User Id=%1" (false) for an id without one.
    bool GetUserName(int32_t id, CQelString& name) const;
    std::string UserName(int32_t id) const;
    // Fills the name map from the document's users (and -1 "Anonymous").
    void BuildUserNames();

    CSelectDateAndTimePage* PeriodPage() const { return m_pPeriod; }
    CSelectUsersPage* UsersPage() const { return m_pUsers; }
    // The table page of the mode ('y', 'm', 'd', 'h', '.'); null for another letter.
    CSelectYMDHPage* TablePage(char mode) const;
    CSelectYMDHPage* TablePageAt(int index) const { return m_pTables[index]; }
    // The period of step 1 as its Next stored it.
    int64_t PeriodStart() const;
    int64_t PeriodEnd() const;
    // The selected users of step 2, in the order of its list.
    const std::vector<int32_t>& SelectedIds() const;

private:
    CQelString m_Journal;
    CQelXmlDocument* m_pDoc;
    std::map<int32_t, CQelString> m_Names;
    CSelectDateAndTimePage* m_pPeriod;
    CSelectUsersPage* m_pUsers;
    CSelectYMDHPage* m_pTables[5];
    bool m_bPagesAdded = false;
};

// Runs the wizard for the journal on the main sheet's document (the
// journals page's Report command and double click).
void ZtRunTrafficReport(QWidget* parent, const CQelString& journal, CQelXmlDocument* doc);
// Replaces the wizard's modal run (tests); null restores it.
using ZtTrafficReportRunner = void (*)(CTrafficReportSheet& sheet);
extern ZtTrafficReportRunner g_ZtTrafficReportRunner;
