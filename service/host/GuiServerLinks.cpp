#include "service/host/GuiServerLinks.h"

#include <string>

#include "foundation/core/QelLogging.h"
#include "foundation/core/XVRKError.h"
#include "foundation/net/QelSockThread.h"
#include "foundation/net/ZTNotify.h"
#include "service/guilink/server/GuiServer.h"
#include "service/guilink/server/GuiServerHost.h"
#include "service/guilink/wire/GuiLinkSecret.h"
#include "service/host/HostLinks.h"
#include "service/host/HostLog.h"
#include "service/host/ZTSheetEmulator.h"

namespace {

// The main object as the GUI link server reads it (global lock held).
class CMainObjectView : public IZtGuiServerHost {
public:
    bool HasMainObject() override { return g_pZTSheetEmulator != nullptr; }
    CQelString ConfigText() override {
        return g_pZTSheetEmulator ? g_pZTSheetEmulator->m_ConfigText : CQelString();
    }
    void SetNewConfig(const CQelString& text) override {
        if (!g_pZTSheetEmulator)
            return;
        g_pZTSheetEmulator->m_ConfigText = text;
        PostZTNotify(32, CQelString());
    }
    CQelString DialogsText() override {
        return g_pZTSheetEmulator ? g_pZTSheetEmulator->m_DialogsText : CQelString();
    }
    CQelString RelayStatusText() override {
        return g_pZTSheetEmulator ? g_pZTSheetEmulator->m_RelayStatusText : CQelString();
    }
};

// The server as the service body and the main object see it. The server
// lives on the main socket thread and ends there: this view reaches it only
// through the global server slot.
class CGuiLinkView : public IZtGuiLink {
public:
    void NotifyAll(uint32_t what) override { CGuiServer::NotifyAll(what, 0); }
    void NotifyRow(uint32_t what, int32_t value) override { CGuiServer::NotifyAll(what, value); }
    void EndSoon() override {
        CQelGlobalHold hold("CGuiLinkView::EndSoon()");
        if (g_pGuiServer)
            g_pGuiServer->EndSoon();
    }
};

CMainObjectView g_MainObjectView;
CGuiLinkSecret g_Secret;

IZtGuiLink* MakeGuiServer(CQelSockThread* thread, int32_t port) {
    if (!ZtEnsureGuiLinkSecret())
        return nullptr;
    ZtSetGuiServerHost(&g_MainObjectView);
    try {
        new CGuiServer(thread->GetSockets(), &g_pGuiServer, port, g_Secret);
    } catch (const XVRKError& e) {
        HostLog(1, "GUI link server: %s\n", e.GetMsg() ? e.GetMsg() : "cannot listen");
        return nullptr;
    } catch (...) {
        HostLog(1, "GUI link server: cannot listen on port %d\n", port);
        return nullptr;
    }
    HostLog(0, "GUI link server: listening on 127.0.0.1:%d\n", port);
    auto* view = new CGuiLinkView;
    ZtSetGuiLink(view);
    return view;
}

} // namespace

bool ZtEnsureGuiLinkSecret() {
    if (g_Secret.IsSet())
        return true;
    std::string note, error;
    const std::string path = CGuiLinkSecret::FilePath();
    if (!g_Secret.LoadOrCreate(path, &note, &error)) {
        HostLog(1, "GUI link server: no link secret: %s\n", error.c_str());
        return false;
    }
    if (!note.empty())
        HostLog(0, "GUI link server: %s\n", note.c_str());
    return true;
}

void ZtInstallGuiServer() {
    ZtSetGuiServerMaker(&MakeGuiServer);
}
