#pragma once
// The library-wide throw flag: clear when a program starts; the service sets
// it at start-up. While it is set, library routines whose own throw mode is 0
// throw the text "Memory allocation error" on failure instead of returning
// empty.

#include <atomic>

extern std::atomic<bool> g_QelThrowFlag;
