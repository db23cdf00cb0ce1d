#pragma once
// The rules wizard's fixed texts: its page titles, the protocol definitions it
// adds to the configuration when it opens, and the lookups both use.

#include <cstdint>
#include <functional>

#include "foundation/core/QelString.h"
#include "foundation/core/QelXmlDocument.h"

// The module under which the wizard's texts are translated.
extern const char* const g_zWizardTrModule;

// A text's translation; the English text when there is none.
using ZWizardTranslate = std::function<CQelString(const char* english)>;
CQelString ZWizardUntranslated(const char* english);

// The page title of a step (1 to 15), translated; steps 14 and 15 carry their
// number in the text. Empty for other steps.
CQelString ZWizardPageTitle(int32_t step, const ZWizardTranslate& tr);

// One protocol definition; null attributes are not written.
struct CZWizardProtocolDef {
    const char* name;
    const char* type;
    const char* sourcePorts;
    const char* destinationPorts;
    const char* filter;
    const char* filterData;
    const char* broadcast;
    const char* bidirectional;
};

// The built-in definitions, in the order they are added.
extern const CZWizardProtocolDef g_zWizardBuiltInProtocols[15];
// The definition of a name among the built-in ones and the IGMP protocol the
// generation adds; null when there is none.
const CZWizardProtocolDef* ZWizardProtocolDef(const char* name);

// Appends the definition to NetworkProtocols unless a Protocol of that Name is
// there already; answers whether it was added.
bool ZWizardAddProtocol(CQelXmlDocument& doc, CQelXmlNode& protocols, const CZWizardProtocolDef& def);
// What the wizard does when it opens: every built-in definition that is absent
// is added. A document without NetworkProtocols is left alone. Answers how many
// were added.
int32_t ZWizardAddBuiltInProtocols(CQelXmlDocument& doc);
