#include "service/host/ServiceBody.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "foundation/core/QelFile.h"
#include "foundation/core/QelLockHolds.h"
#include "foundation/core/QelThrowFlag.h"
#include "foundation/core/QelWin32Lock.h"
#include "foundation/core/QelWin32Locker.h"
#include "foundation/net/QelSockThread.h"
#include "foundation/net/QelSocketsLibrary.h"
#include "foundation/net/ZTNotify.h"
#include "platform/Event.h"
#include "platform/StopSignal.h"
#include "service/config/ConfigValues.h"
#include "service/host/GuiCommandLinks.h"
#include "service/host/HostLinks.h"
#include "service/host/HostLog.h"
#include "service/host/Housekeeping.h"
#include "service/host/Service.h"
#include "service/host/VpnLinks.h"
#include "service/host/ZTSheetEmulator.h"
#include "service/host/GuiStateLinks.h"
#include "service/host/ZtDnsLogons.h"
#include "service/httpcache/ConfigHttpCaches.h"
#include "service/shaper/ShaperHooks.h"

namespace {

std::atomic<uint32_t> g_State{eServiceStopped};
std::atomic<uint32_t> g_CheckPoint{1};
std::mutex g_StopLock;
CPlatformEvent* g_pStopEvent = nullptr;

void ReportServiceStatus(uint32_t state, uint32_t /*exitCode*/, uint32_t /*waitHint*/) {
    g_State = state;
    if (state != eServiceRunning && state != eServiceStopped)
        g_CheckPoint++;
    // No service manager status handle on this system: systemd learns the
    // state from the process itself.
}

} // namespace

uint32_t ZtServiceState() {
    return g_State;
}

void ZtSignalServiceStop() {
    std::lock_guard<std::mutex> hold(g_StopLock);
    if (g_pStopEvent)
        g_pStopEvent->Set();
}

void ServiceCtrlHandler(uint32_t control) {
    if (control == 1) { // SERVICE_CONTROL_STOP
        g_State = eServiceStopPending;
        g_CheckPoint++;
        HostLog(0, "Service: stop requested\n");
        ZtSignalServiceStop();
        return;
    }
    ReportServiceStatus(g_State, 0, 0);
}

void ZtStopOnSignals() {
    PlatformBlockStopSignals();
    std::thread([] {
        for (;;) {
            int sig = PlatformWaitStopSignal();
            HostLog(0, "Service: signal %d received\n", sig);
            ServiceCtrlHandler(1);
        }
    }).detach();
}

void RunService() {
    // The library's lock diagnostics and trace texts go to the service log.
    g_QelLockErrorHook = [](const char* text) { HostLog(0, "%s\n", text); };
    g_QelTraceHook = [](CQelString text) {
        HostLog(0, "%S", text);
        return 0;
    };
    CPlatformEvent stopEvent(true, false);
    {
        std::lock_guard<std::mutex> hold(g_StopLock);
        g_pStopEvent = &stopEvent;
    }
    // A stop that came while the process was starting is kept.
    if (g_State == eServiceStopPending)
        stopEvent.Set();
    ReportServiceStatus(eServiceRunning, 0, 0);
    LogInfoEvent("Zeltrane 1.9.6 service is starting, initializing...");
    HostLog(5, "Zeltrane service, version 1.9.6\n");
    g_QelThrowFlag = true;
    CQelFile::chdir(CQelFile::GetExeDirectory());
    // A kill during a save leaves the save's temporary copy beside the file.
    if (int32_t stale = CQelFile::RemoveStaleSaves(CQelFile::GetExeDirectory()))
        HostLog(0, "Service: removed %d temporary copies left by an interrupted save\n", stale);

    auto* library = new CQelSocketsLibrary(true);
    g_pQelSocketsLibrary = library;
    ZTNotifyHook previousHook = QelSetZTNotifyHook(&ZtQueueNotify);
    ZtRegisterHostParts();
    // the subsystems' links to the configuration store, before the engine makes it
    ZtInstallShaperHooks(library->ShaperThread());
    ZtInstallConfigHttpCaches();
    ZtInstallHousekeepingDuties();
    ZtInstallDnsLogons();
    ZtInstallGuiCommandLinks();
    ZtInstallGuiStateSources();
    ZtInstallVpnLinks();

    HostLog(0, "Service: starting the packet engine\n");
    int rc = ZtHostEngine().Start();
    if (rc != 0) {
        LogErrorEvent(
            CQelString::Format("Zeltrane firewall is not ready to run, error = %d.\nCheck if other copy "
                               "of program Zeltrane was started before this copy.",
                               rc));
        HostLog(0, "\n");
        {
            CQelLogColorScope colour(0x0000FF, 0x00FFFF);
            HostLog(0, "Zeltrane firewall is not ready to run.\nCheck if other copy of program Zeltrane was "
                       "started before this copy.\nNow you are viewing error log.\n");
        }
        HostLog(0, "\n");
    } else {
        CQelSockThread* thread = nullptr;
        try {
            thread = new CQelSockThread();
            HostLog(0, "Service: creating the main object\n");
            try {
                new CZTSheetEmulator(thread);
            } catch (...) {
                // the main object could not be made: said below
            }
            IZtGuiLink* gui = nullptr;
            bool guiBuilt = ZtGuiServerMakerOf() != nullptr;
            if (guiBuilt)
                gui = ZtGuiServerMakerOf()(thread, 10010);
            else
                HostLog(3, "GUI link server: not built\n");
            thread->IncKeepRunning();
            if (g_pZTSheetEmulator && (gui || !guiBuilt) && thread->Start()) {
                LogInfoEvent("Main thread is started");
                while (stopEvent.Wait(10000) == kPlatformWaitTimeout) {
                }
                HostLog(0, "Service: ending the main object\n");
                CZtGlobalHold hold("RunService()");
                if (gui)
                    gui->EndSoon();
                if (g_pZTSheetEmulator)
                    g_pZTSheetEmulator->m_Timer[0].SetTimer(1, 2);
                thread->DecKeepRunning();
            } else {
                if (guiBuilt && !gui)
                    LogErrorEvent("Can't create GUI server");
                if (!g_pZTSheetEmulator)
                    LogErrorEvent("Main object is NULL");
                thread->DecKeepRunning();
                delete gui;
                ZtSetGuiLink(nullptr);
                delete g_pZTSheetEmulator;
            }
            HostLog(0, "Service: stopping the main socket thread\n");
            delete thread;
            // the server ended with its thread; its view goes after it
            if (gui && ZtSetGuiLink(nullptr) == gui)
                delete gui;
        } catch (...) {
        }
        ZtClearNotifyQueue();
    }
    HostLog(0, "Service: cleaning up the packet engine\n");
    ZtHostEngine().Cleanup();
    ZtRemoveHousekeepingDuties();
    ZtRemoveDnsLogons();
    // How long each holder kept the global lock over the whole run.
    for (const std::string& line : QelLockHoldReport())
        HostLog(0, "%s\n", line.c_str());
    QelSetZTNotifyHook(previousHook);
    g_pQelSocketsLibrary = nullptr;
    delete library;
    {
        std::lock_guard<std::mutex> hold(g_StopLock);
        g_pStopEvent = nullptr;
    }
    g_QelThrowFlag = false;
    g_QelLockErrorHook = nullptr;
    g_QelTraceHook = nullptr;
    LogInfoEvent("Service is stopped");
    HostLog(0, "Service is stopped\n");
    ReportServiceStatus(eServiceStopped, 0, 0);
}
