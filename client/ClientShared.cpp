// The state the client's dialog shares with its session's socket thread.
#include "client/ClientShared.h"

std::recursive_mutex g_ClientLock;
IZTClientDialog* g_pClientDlg = nullptr;
std::atomic<uint32_t> g_KeepAliveSequence{0};

namespace {
std::string g_StatusText;
}

void SetStatusText(const std::string& text) {
    std::lock_guard<std::recursive_mutex> hold(g_ClientLock);
    g_StatusText = text;
}

std::string StatusText() {
    std::lock_guard<std::recursive_mutex> hold(g_ClientLock);
    return g_StatusText;
}

void PostAuthMessage(int32_t code) {
    std::lock_guard<std::recursive_mutex> hold(g_ClientLock);
    if (g_pClientDlg)
        g_pClientDlg->PostAuthMessage(code);
}
