#pragma once
// XmlConfigVerifier: completes every configuration document before it is
// applied, so that its readers may take the top-level sections as present:
// the "xml" declaration (version 1.0, UTF-8), a root element, every section
// the service expects, the default protocol-filter entries, and no reference
// to an address list that does not exist. It keeps nothing between calls.

#include "foundation/core/QelXmlDocument.h"

class XmlConfigVerifier {
public:
    XmlConfigVerifier() = default;
    // Changes the document in place; throws XVRKError when a node cannot be
    // made (the steps already done stay in the document).
    void Verify(CQelXmlDocument& document);
};
