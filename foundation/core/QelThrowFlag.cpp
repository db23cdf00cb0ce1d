#include "foundation/core/QelThrowFlag.h"

std::atomic<bool> g_QelThrowFlag{false};
