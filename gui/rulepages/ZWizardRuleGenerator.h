#pragma once
// The rules wizard's Finish: turns the answers into configuration. It makes
// sure of the address lists, protocols and journals the generated rules name,
// rebuilds the wizard's adapter lists, replaces the whole rule list with the
// generated rules and saves the answers into the Wizard element.
//
// The rule list, in order:
//  1. the disabled header rule; 2.-12. the fixed rules, the IPTV and DNS
//     filtering options and the LANs' DNS redirect;
//  13. the captive portal for the firewall, per Internet group;
//  14./15. the firewall's and the LANs' specific routes;
//  16.-19. the rules between the LANs and the firewall;
//  20.-23. per Internet group: Internet to firewall, firewall to Internet,
//     LANs to Internet (captive portal first), port maps;
//  24. the disabled NetBIOS broadcasts; 25. the LAN routes.

#include <cstdint>

#include "foundation/core/QelString.h"
#include "foundation/core/QelXmlDocument.h"
#include "gui/rulepages/ZWizardAnswers.h"
#include "gui/rulepages/ZWizardDefinitions.h"

// What the generation takes from outside its answers.
struct CZWizardEnvironment {
    int64_t now = 0;           // seconds since 1970, shown in local time in the header rule
    bool sampleHeader = false; // the developers' marker file asks for the sample header name
    ZWizardTranslate tr = ZWizardUntranslated;
    CQelString dnsFilterIp = CQelString("193.58.251.251"); // the DNS filtering service
};

// Whether the developers' marker file at the path asks for the sample header:
// its second byte is 's'. Only the first two bytes are read.
bool ZWizardSampleMarker(const CQelString& path);

// The environment of a real Finish: the current time, the marker file
// "developer_machine.txt" in the current folder, the texts translated by the
// loaded language file.
CZWizardEnvironment ZWizardCurrentEnvironment();

// Rewrites the document from the answers. Missing sections receive nothing;
// no section is created (except Wizard, which the answers' save makes).
void ZWizardGenerateRules(const CZWizardAnswers& answers, CQelXmlDocument& doc,
                          const CZWizardEnvironment& env);
