#pragma once
// One pass of a connection's shaper conditions, run by the shaper thread
// once a second (under the global lock) for every connection attached to a
// shaper that carries conditions. The conditions are evaluated in list order
// with the shaper expression context; each true one sets speed limits
// (its own, those of every connection of its shapers, of their subtrees, or
// the speed of their parents), moves the connection to another shaper pair
// (which ends the pass), or stops the pass with break. Errors are logged
// through the context's windows and make their condition false.
//
// The TCP filter base calls it from its shaper hook:
//   ApplyShaperConditions(*this, node, shaperThread)
// with the connection behind IZtShaperConnection.

#include "foundation/net/QelShaperTrees.h"
#include "service/shaper/ShaperArithmetics.h"
#include "service/shaper/ZtShaperConnection.h"

class CQelTcpShaper;

// ctx may be null (no context: a non-blank condition is a logged failure);
// trees may be null (no moves).
void ApplyShaperConditions(IZtShaperConnection& connection, CQelTcpShaper* shaper, ShaperArithmetics* ctx,
                           CQelShaperTrees* trees);
// The same with the context riding on the trees.
void ApplyShaperConditions(IZtShaperConnection& connection, CQelTcpShaper* shaper, CQelShaperTrees& trees);

// Cache size of the condition texts.
constexpr int32_t kShaperConditionCacheSize = 10000;
