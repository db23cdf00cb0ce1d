#pragma once
// ConsolePrint: the relay server's one console routine. Every console text of
// the relay goes through it: the library formatter makes the text, and one
// write puts it on standard output (UTF-8, the console's own encoding here).
// Tests replace the output by a sink of their own.

#include <cstdint>
#include <functional>

#include "foundation/core/QelFormat.h"
#include "foundation/core/QelString.h"

// Writes the text to standard output (or the installed sink) in one write;
// the bytes written, 0 when there is no output.
int32_t ConsoleWrite(const CQelString& text);

template <typename... A>
int32_t ConsolePrint(CQelFormatString<std::type_identity_t<A>...> format, const A&... args) {
    return ConsoleWrite(CQelString::Format(format, args...));
}

// A sink that receives every console text in place of standard output; an
// empty function restores standard output. Tests install it before any
// socket thread runs.
void ConsoleSetSink(std::function<void(const CQelString&)> sink);
