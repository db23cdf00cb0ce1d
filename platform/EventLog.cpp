#include "platform/EventLog.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <syslog.h>

namespace {
std::atomic<PlatformEventSink> g_Sink{nullptr};
std::mutex g_SyslogLock; // openlog keeps the ident pointer: one source at a time
std::string g_Ident;
} // namespace

PlatformEventSink PlatformSetEventSink(PlatformEventSink sink) {
    return g_Sink.exchange(sink);
}

bool PlatformReportEvent(const std::string& source, int32_t type, int32_t category, uint32_t eventId,
                         const std::string& text) {
    if (source.empty() || text.empty())
        return false;
    {
        std::lock_guard<std::mutex> hold(g_SyslogLock);
        if (g_Ident != source) {
            g_Ident = source;
            openlog(g_Ident.c_str(), LOG_PID | LOG_NDELAY, LOG_DAEMON);
        }
        int priority = type == ePlatformEventError ? LOG_ERR : LOG_INFO;
        syslog(priority, "[event 0x%08X category %d] %s", unsigned(eventId), int(category), text.c_str());
    }
    if (PlatformEventSink sink = g_Sink.load())
        sink(source, type, eventId, text);
    return true;
}
