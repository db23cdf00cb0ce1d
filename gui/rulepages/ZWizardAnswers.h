#pragma once
// The rules wizard's answers: what each selection page and the options page
// hold when Finish is pressed, and their persisted form, the document's
// Wizard/Page/Item elements, which the next run of the wizard starts from.

#include <cstdint>
#include <vector>

#include "foundation/core/QelString.h"
#include "foundation/core/QelXmlDocument.h"

// One chosen row: the adapter's or service's name, the mapped value (a port
// map's target) and a third value kept as it was loaded.
struct CZWizardRow {
    CQelString value;
    CQelString param1;
    CQelString param2;
};

// The answer of one selection page (steps 2 to 13).
struct CZWizardPageAnswer {
    CQelString key;
    int32_t step = 0;
    std::vector<CZWizardRow> rows;
    bool check1 = false;   // steps 3, 6, 8 and 13: the page's check box 1015
    bool natBox = false;   // the NAT box (steps 3, 6, 8 and 13)
    bool dnsRedir = false; // step 13: redirect DNS requests to the provider's server
    bool dnsNat = true;    // step 13: DNS redirects with NAT
    CQelString combo;      // steps 7 and 9: the chosen adapter, empty when none
    // step 6: who the services from the LANs to the Internet are for, as a
    // rule's Users attribute: "All" (logged-on users, the default when
    // empty) or "None+All" (everyone, logged on or not)
    CQelString users;
};

class CZWizardAnswers {
public:
    enum : int32_t { eFirstSelectStep = 2, eLastSelectStep = 13, eSelectPages = 12, eOptionsStep = 14 };

    CZWizardAnswers();

    // The selection page of a step (2 to 13) or of a key; null when there is none.
    CZWizardPageAnswer* Step(int32_t step);
    const CZWizardPageAnswer* Step(int32_t step) const;
    CZWizardPageAnswer* Key(const char* key);
    const CZWizardPageAnswer& Page(int32_t step) const { return m_pages[step - eFirstSelectStep]; }

    // The additional options page.
    bool m_iptv = false;
    bool m_captivePortal = false;
    bool m_skyDns = false;

    // Reads the saved answers of the document's Wizard element (missing pages
    // and attributes keep their defaults). Unlike the pages, no candidate list
    // filters the items: every saved item is taken, and the NAT boxes of steps
    // 3, 6 and 8 are read back too, so a load and a save lose nothing.
    void Load(const CQelXmlDocument& doc);
    // Writes every page's answer into Wizard (created when missing), each
    // replacing its Page element: the selection pages in step order, then the
    // options page.
    void Save(CQelXmlDocument& doc) const;

private:
    CZWizardPageAnswer m_pages[eSelectPages];
};

// The keys of steps 2 to 13, in step order, and of the options page.
extern const char* const g_zWizardSelectKeys[CZWizardAnswers::eSelectPages];
extern const char* const g_zWizardOptionsKey;
