#include "foundation/net/ZTNotify.h"

#include <atomic>

namespace {
std::atomic<ZTNotifyHook> g_ZTNotifyHook{nullptr};
}

ZTNotifyHook QelSetZTNotifyHook(ZTNotifyHook hook) {
    return g_ZTNotifyHook.exchange(hook);
}

void PostZTNotify(int32_t code, const CQelString& text) {
    if (ZTNotifyHook hook = g_ZTNotifyHook.load())
        hook(code, text);
}
