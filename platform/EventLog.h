#pragma once
// Stands for the Windows event log: every event goes to syslog (facility
// daemon) under the ident of its source, information events at LOG_INFO and
// error events at LOG_ERR, with the event id and category in the text.
// A process may install one copy sink (tests, the foreground log) that sees
// every event too.

#include <cstdint>
#include <string>

enum EPlatformEventType : int32_t { ePlatformEventError = 1, ePlatformEventInformation = 4 };

using PlatformEventSink = void (*)(const std::string& source, int32_t type, uint32_t eventId,
                                   const std::string& text);

// Writes one event; false when the text is empty or the source has no name.
bool PlatformReportEvent(const std::string& source, int32_t type, int32_t category, uint32_t eventId,
                         const std::string& text);
// Installs the copy sink (null removes it); answers the previous one.
PlatformEventSink PlatformSetEventSink(PlatformEventSink sink);
