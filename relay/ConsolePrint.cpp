#include "relay/ConsolePrint.h"

#include <cerrno>
#include <mutex>
#include <unistd.h>

namespace {
std::mutex g_SinkLock;
std::function<void(const CQelString&)> g_Sink;
} // namespace

void ConsoleSetSink(std::function<void(const CQelString&)> sink) {
    std::lock_guard<std::mutex> hold(g_SinkLock);
    g_Sink = std::move(sink);
}

int32_t ConsoleWrite(const CQelString& text) {
    {
        std::lock_guard<std::mutex> hold(g_SinkLock);
        if (g_Sink) {
            g_Sink(text);
            return text.Length();
        }
    }
    // One write per text, so that lines of different threads do not mix.
    ssize_t n;
    do
        n = ::write(STDOUT_FILENO, text.CStr(), size_t(text.Length()));
    while (n < 0 && errno == EINTR);
    return n > 0 ? int32_t(n) : 0;
}
