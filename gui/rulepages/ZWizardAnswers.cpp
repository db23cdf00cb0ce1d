// The rules wizard's answer record and its Wizard/Page/Item form.

#include "gui/rulepages/ZWizardAnswers.h"

#include <cstring>

const char* const g_zWizardSelectKeys[CZWizardAnswers::eSelectPages] = {
    "Lan",    "Inet",    "Sat",  "SatVpn",   "Lan2Inet", "Lan2InetSpecific", "Fw2Inet", "Fw2InetSpecific",
    "Lan2Fw", "Inet2Fw", "Maps", "LanRoutes"};
const char* const g_zWizardOptionsKey = "IpTv";

namespace {

CQelString S(const char* text) {
    return CQelString(text);
}

bool IsTrue(const CQelXmlNode& node, const char* name) {
    return node.GetAttribute(S(name)) == S("true");
}

bool HasCheck1(int32_t step) {
    return step == 3 || step == 6 || step == 8 || step == 13;
}

// Finds Wizard under the root, creating it when asked; null when absent.
CQelXmlNode WizardElement(CQelXmlDocument& doc, bool create) {
    CQelXmlNode root = doc.GetRootElement();
    if (root.IsNull())
        return CQelXmlNode();
    CQelXmlNode wizard = root.FindChild(S("Wizard"));
    if (wizard.IsNull() && create) {
        wizard = doc.CreateElement(S("Wizard"));
        root.AppendChild(wizard);
    }
    return wizard;
}

// Removes the Page of the key and appends a new, empty one.
CQelXmlNode FreshPage(CQelXmlDocument& doc, CQelXmlNode& wizard, const char* key) {
    CQelXmlNode old = wizard.FindChildByAttribute(S("Page"), S("Name"), S(key));
    if (!old.IsNull())
        old.Remove();
    CQelXmlNode page = doc.CreateElement(S("Page"));
    page.SetAttribute(S("Name"), S(key));
    wizard.AppendChild(page);
    return page;
}

} // namespace

CZWizardAnswers::CZWizardAnswers() {
    for (int32_t i = 0; i < eSelectPages; ++i) {
        m_pages[i].key = S(g_zWizardSelectKeys[i]);
        m_pages[i].step = eFirstSelectStep + i;
    }
}

CZWizardPageAnswer* CZWizardAnswers::Step(int32_t step) {
    return step < eFirstSelectStep || step > eLastSelectStep ? nullptr : &m_pages[step - eFirstSelectStep];
}

const CZWizardPageAnswer* CZWizardAnswers::Step(int32_t step) const {
    return const_cast<CZWizardAnswers*>(this)->Step(step);
}

CZWizardPageAnswer* CZWizardAnswers::Key(const char* key) {
    for (CZWizardPageAnswer& p : m_pages)
        if (p.key == S(key))
            return &p;
    return nullptr;
}

void CZWizardAnswers::Load(const CQelXmlDocument& doc) {
    CQelXmlDocument shared(doc);
    CQelXmlNode wizard = WizardElement(shared, false);
    if (wizard.IsNull())
        return;
    for (CZWizardPageAnswer& p : m_pages) {
        CQelXmlNode page = wizard.FindChildByAttribute(S("Page"), S("Name"), p.key);
        if (page.IsNull())
            continue;
        p.rows.clear();
        for (CQelXmlNode item = page.FindChild(S("Item")); !item.IsNull(); item = item.NextWithSameName())
            p.rows.push_back({item.GetAttribute(S("Value")), item.GetAttribute(S("Param1")),
                              item.GetAttribute(S("Param2"))});
        if (HasCheck1(p.step)) {
            p.check1 = IsTrue(page, "Check1");
            p.natBox = IsTrue(page, p.step == 13 ? "Nat" : "NAT");
        }
        if (p.step == 7 || p.step == 9)
            p.combo = page.GetAttribute(S("Combo"));
        if (p.step == 6)
            p.users = page.GetAttribute(S("Users"));
        if (p.step == 13) {
            p.dnsRedir = IsTrue(page, "DnsRedir");
            p.dnsNat = page.GetAttribute(S("DnsNAT")) != S("false");
        }
    }
    CQelXmlNode options = wizard.FindChildByAttribute(S("Page"), S("Name"), S(g_zWizardOptionsKey));
    if (!options.IsNull()) {
        m_iptv = IsTrue(options, "IPTV");
        m_captivePortal = IsTrue(options, "CaptivePortal");
        m_skyDns = IsTrue(options, "SkyDNS");
    }
}

void CZWizardAnswers::Save(CQelXmlDocument& doc) const {
    CQelXmlNode wizard = WizardElement(doc, true);
    if (wizard.IsNull())
        return;
    const CQelString yes = S("true"), no = S("false");
    for (const CZWizardPageAnswer& p : m_pages) {
        CQelXmlNode page = FreshPage(doc, wizard, p.key.CStr());
        for (const CZWizardRow& r : p.rows) {
            CQelXmlNode item = doc.CreateElement(S("Item"));
            item.SetAttribute(S("Value"), r.value);
            if (r.param1.Length() > 0)
                item.SetAttribute(S("Param1"), r.param1);
            if (r.param2.Length() > 0)
                item.SetAttribute(S("Param2"), r.param2);
            page.AppendChild(item);
        }
        if (HasCheck1(p.step)) {
            if (p.check1)
                page.SetAttribute(S("Check1"), yes);
            page.SetAttribute(S("NAT"), p.natBox ? yes : no);
        }
        if ((p.step == 7 || p.step == 9) && p.combo.Length() > 0)
            page.SetAttribute(S("Combo"), p.combo);
        // the default, logged-on users, is no attribute: older answers read the same
        if (p.step == 6 && p.users.Length() > 0 && p.users != S("All"))
            page.SetAttribute(S("Users"), p.users);
        if (p.step == 13) {
            if (p.natBox)
                page.SetAttribute(S("Nat"), yes);
            page.SetAttribute(S("DnsRedir"), p.dnsRedir ? yes : no);
            page.SetAttribute(S("DnsNAT"), p.dnsNat ? yes : no);
        }
    }
    CQelXmlNode options = FreshPage(doc, wizard, g_zWizardOptionsKey);
    options.SetAttribute(S("IPTV"), m_iptv ? yes : no);
    options.SetAttribute(S("CaptivePortal"), m_captivePortal ? yes : no);
    options.SetAttribute(S("SkyDNS"), m_skyDns ? yes : no);
}
