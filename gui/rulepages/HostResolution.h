#pragma once
// Resolving DNS names of the IP address lists. The lookups run on a worker
// thread while the user-interface thread keeps running and shows a progress
// dialog (which can cancel the wait), so a slow resolver never freezes the
// window. The answers are then laid onto the names' `Ip` children: existing
// children take the addresses in order, missing ones are appended, and
// children left over are marked with the side value "Remove" for the page
// to take away.

#include <cstdint>
#include <vector>

#include "foundation/core/QelString.h"
#include "foundation/core/QelXmlDocument.h"
#include "foundation/core/QelXmlNode.h"

class QWidget;

struct CZtResolveResult {
    bool resolved = false;
    std::vector<uint32_t> addresses;
};

// Resolves the names through g_ZtHostResolverHook (else the system's
// resolver) on a worker; one result per name, in order. A cancelled wait
// gives unresolved results for the names not done.
std::vector<CZtResolveResult> ZtResolveHosts(QWidget* parent, const std::vector<CQelString>& hosts);

// Lays the addresses onto the `Name` element's `Ip` children, as above.
void ZtApplyResolvedAddresses(CQelXmlDocument& doc, CQelXmlNode& name,
                              const std::vector<uint32_t>& addresses);

// The progress dialog of the running resolution, null when none runs (for tests).
QWidget* ZtResolveProgressWindow();
