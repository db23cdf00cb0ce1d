#include "service/host/Service.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "foundation/core/QelFile.h"
#include "foundation/core/XVRKError.h"
#include "platform/EventLog.h"
#include "platform/LastError.h"
#include "platform/Paths.h"
#include "platform/ServiceControl.h"
#include "platform/ServiceStartPipe.h"
#include "service/engine/frame/PassThrough.h"
#include "service/host/GuiServerLinks.h"
#include "service/host/HostLog.h"
#include "service/host/ServiceBody.h"
#include "service/host/ServiceSkeleton.h"

CQelString g_ServiceName, g_ServiceDisplayName, g_EventMessageFile, g_ServiceDescription;

namespace {

CPlatformInstanceLock g_Instance;

// ZTSvc's names; the unit keeps the firewall service's confinement.
CZtServiceSkeleton& Skeleton() {
    static CZtServiceSkeleton skeleton(
        {"ZTSvc", "Zeltrane firewall service", "ZTSvc64Event.dll", "Orvenco Zeltrane firewall service", ""});
    return skeleton;
}

std::string Name() {
    return std::string(g_ServiceName.CStr());
}

} // namespace

void ZtSetServiceBinary(const std::string& path) {
    Skeleton().SetBinary(path);
}

void ZtSetServiceWaitScale(int32_t percent) {
    Skeleton().SetWaitScale(percent);
}

void FillServiceIdentity() {
    g_ServiceName = "ZTSvc";
    g_ServiceDisplayName = "Zeltrane firewall service";
    g_EventMessageFile = "ZTSvc64Event.dll";
    g_ServiceDescription = "Orvenco Zeltrane firewall service";
}

void ReportEventText(int32_t type, int32_t category, uint32_t eventId, const CQelString& text) {
    // The two insertion strings: the fixed "ZTSvc" and the message.
    PlatformReportEvent(g_ServiceName.Length() ? Name() : std::string("ZTSvc"), type, category, eventId,
                        std::string("ZTSvc: ") + text.CStr());
    HostLog(type == ePlatformEventError ? 1 : 0, "Event: %S\n", text);
}

void LogInfoEvent(const CQelString& text) {
    ReportEventText(ePlatformEventInformation, 1, 0x40000101u, text);
}

void LogErrorEvent(const CQelString& text) {
    ReportEventText(ePlatformEventError, 3, 0xC0000103u, text);
}

int32_t ServiceMessageBox(void*, const CQelString& text, const CQelString& caption, uint32_t) {
    return ZtServiceMessageBox(text, caption);
}

int32_t AddWindowsFirewallException(const CQelString& imagePath, const CQelString& name) {
    HostLog(0, "Firewall exception: %S (%S) needs no entry, the packet engine is the host's firewall\n", name,
            imagePath);
    return 1;
}

bool StartHelperService(const CQelString& command, const CQelString& connectionName) {
    // The helper takes the request and answers at once; the work goes on in
    // the helper, whose records say how it went.
    if (PlatformServiceStartWithArgs("ZTSvcHlp", {command.CStr(), connectionName.CStr()}, false, 2000))
        return true;
    int32_t error = PlatformGetLastError();
    HostLog(1, "StartService(ZTSvcHlp, %S %S) failed: %d %s\n", command, connectionName, error,
            error == kPlatformServiceBusy              ? "the helper is busy"
            : error == kPlatformServiceBadArguments    ? "refused"
            : error == kPlatformServiceNoAdapter       ? "no such adapter"
            : error == ENOENT || error == ECONNREFUSED ? "the helper does not run"
                                                       : PlatformErrnoText(error).c_str());
    return false;
}

bool StartHelperServiceRenew(const CQelString& connectionName) {
    return StartHelperService("/renew2", connectionName);
}

void InstallService(int32_t startType) {
    Skeleton().Install(startType);
    // the GUI link's secret, for root and the administrators' group
    ZtEnsureGuiLinkSecret();
}

void UninstallService() {
    Skeleton().Uninstall();
}

void StopInstalledService() {
    Skeleton().Stop();
}

void StartInstalledService() {
    Skeleton().Start();
}

namespace {

// One switch's work inside the error handling of the entry.
int RunSwitch(void (*work)()) {
    FillServiceIdentity();
    return Skeleton().RunSwitch(work);
}

int Install(const std::vector<std::string>& words, size_t& next) {
    FillServiceIdentity();
    return Skeleton().InstallSwitch(words, next, [] {
        FillServiceIdentity();
        InstallService(2);
    });
}

int NoService() {
    FillServiceIdentity();
    // A copy run by hand stops the installed service first; the process that
    // the service manager runs is that service and goes on.
    if (!PlatformServiceIsManagerRun(Name())) {
        try {
            StopInstalledService();
        } catch (...) {
        }
    }
    FillServiceIdentity();
    if (!g_Instance.Take(PlatformServicePidPath(Name()))) {
        LogErrorEvent("ZTSvc is running already: a second copy does not start");
        ServiceMessageBox(
            nullptr, "ZTSvc is running already (" + CQelString(PlatformServicePidPath(Name()).c_str()) + ")",
            "Error", 0);
        return 1;
    }
    ZtStopOnSignals();
    RunService();
    g_Instance.Release();
    return 0;
}

} // namespace

int ZtServiceMain(int argc, char** argv) {
    ZeSetCommandLine(argc, argv);
    std::string path = PlatformExecutablePath();
    int32_t firewall = AddWindowsFirewallException(path.c_str(), "Zeltrane firewall - service");
    std::vector<std::string> words;
    for (int i = 1; i < argc; i++)
        words.emplace_back(argv[i]);
    for (size_t i = 0; i < words.size();) {
        std::string w = words[i++];
        for (char& c : w)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (w == "/test") {
            ServiceMessageBox(nullptr,
                              CQelString::Format("AddWindowsFirewallException() returns %d (%s)\n", firewall,
                                                 firewall == 1 ? "OK" : "Failure"),
                              "Test", 0);
            return 0;
        }
        if (w == "/install")
            return Install(words, i);
        if (w == "/uninstall")
            return RunSwitch(UninstallService);
        if (w == "/stop")
            return RunSwitch(StopInstalledService);
        if (w == "/start")
            return RunSwitch(StartInstalledService);
        if (w == "/noservice")
            return NoService();
    }
    // No switch: a Windows service hands its thread to the service manager.
    // Here the service manager runs the program with "/noservice", so the
    // hand-over fails as it does for a program not started by the manager.
    FillServiceIdentity();
    LogErrorEvent("StartServiceCtrlDispatcher(): The service process could not connect to the service "
                  "controller. Run ZTSvc /noservice, or install it with ZTSvc /install.");
    return 0;
}
