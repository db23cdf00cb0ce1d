#include "foundation/net/SocketsOutput.h"

#include <mutex>

namespace {
std::mutex g_OutputMutex;
QelMessageOutputFn g_OutputFn = nullptr;
void* g_OutputContext = nullptr;
} // namespace

void QelSetMessageOutput(QelMessageOutputFn fn, void* context) {
    std::lock_guard<std::mutex> lock(g_OutputMutex);
    g_OutputFn = fn;
    g_OutputContext = context;
}

bool QelHasMessageOutput() {
    std::lock_guard<std::mutex> lock(g_OutputMutex);
    return g_OutputFn != nullptr;
}

void QelMessageOutput(const CQelString& text) {
    std::lock_guard<std::mutex> lock(g_OutputMutex);
    if (g_OutputFn)
        g_OutputFn(g_OutputContext, text);
}
