#pragma once
// The sockets library's message output: a callback that the program installs
// to receive the library's diagnostic lines (the shaper tree dump). Without
// one, messages are dropped. The callback may be called from any thread, one
// call at a time.

#include "foundation/core/QelString.h"

using QelMessageOutputFn = void (*)(void* context, const CQelString& text);

// Installs the callback (null removes it).
void QelSetMessageOutput(QelMessageOutputFn fn, void* context);
bool QelHasMessageOutput();
// Passes one text to the installed callback, if any.
void QelMessageOutput(const CQelString& text);
