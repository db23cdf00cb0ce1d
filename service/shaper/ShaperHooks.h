#pragma once
// The shaper conditions' links to the configuration store, installed by the
// service's start-up: the store makes its "Shaper" conditions through
// ZtCreateShaperCondition, and the conditions' rule functions read the
// store's per-rule connection counters (those of g_pConfig, none without a
// store). The expression context is put on the shaper trees at the same time.

#include "foundation/net/QelShaperTrees.h"

class ShaperArithmetics;

// Installs both hooks and the expression context on trees (idempotent);
// answers the context, null when the trees carry a user object of another kind.
ShaperArithmetics* ZtInstallShaperHooks(CQelShaperTrees& trees);
