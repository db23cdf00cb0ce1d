#include "service/host/HostLinks.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <memory>
#include <string>
#include <vector>

#include "foundation/core/QelDateTime.h"
#include "foundation/core/QelFile.h"
#include "foundation/core/QelLogging.h"
#include "driver/BindingList.h"
#include "driver/ZtDriverHost.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/SystemInfo.h"
#include "service/config/Config.h"
#include "service/config/ConfigValues.h"
#include "service/engine/core/Cleaner.h"
#include "service/records/base/DropCounters.h"
#include "service/engine/core/Engine.h"
#include "service/engine/core/Firewall.h"
#include "service/engine/tcp/TcpHandOver.h"
#include "service/engine/core/FirewallParts.h"
#include "service/engine/driver/HostedDriver.h"
#include "service/engine/driver/ZeltraneApi.h"
#include "service/loglists/LogLists.h"
#include "service/host/AccountsLinks.h"
#include "service/host/AutoDialRasThread.h"
#include "service/host/LogListLinks.h"
#include "service/host/HostLog.h"
#include "service/host/WebLinks.h"

namespace {

// The packet engine itself, with the driver hosted in this process when the
// program folder holds its binding list ("Bindings.txt"; the lower
// interfaces go to the namespace ZELTRANE_DRIVER_NETNS, default "zeltrane").
// Without the list the engine opens the standalone driver's socket.
class CEngineLink : public IZtHostEngine {
public:
    int Start() override {
        std::string list = PlatformProgramFolder() + "/" + kZtBindingListFile;
        if (CQelFile::IsFile(list.c_str())) {
            std::vector<CZtBindingEntry> entries;
            std::string error, warnings;
            CZtDriverHost::COptions options;
            if (const char* ns = std::getenv("ZELTRANE_DRIVER_NETNS"); ns && *ns)
                options.m_LowerNetns = ns;
            if (!ZtReadBindingList(list, entries, &error)) {
                HostLog(1, "Driver: %s\n", error.c_str());
                return -1;
            }
            m_Driver = std::make_unique<CZeHostedDriver>();
            if (!m_Driver->Start(entries, options, &error, &warnings)) {
                HostLog(1, "%sDriver: %s\n", warnings.c_str(), error.c_str());
                m_Driver.reset();
                return -1;
            }
            HostLog(5, "%sDriver hosted in the service: %d adapters bound, %d taken over\n", warnings.c_str(),
                    int32_t(m_Driver->Host().BoundCount()), int32_t(m_Driver->Host().AdoptedCount()));
        }
        return Main();
    }
    void Cleanup() override {
        MainCleanup();
        ZeDropReport(); // what the frame path lost, by reason, once its threads have ended
        if (m_Driver) {
            // and what the driver lost, one line per adapter
            std::string lost = m_Driver->Host().DropReport();
            for (size_t at = 0, end; (end = lost.find('\n', at)) != std::string::npos; at = end + 1)
                HostLog(0, "Driver: %s\n", lost.substr(at, end - at).c_str());
            HostLog(0, "Driver: stopping, the bindings persist\n");
            m_Driver->Stop();
            m_Driver.reset();
        }
    }
    bool IsFirewallUp() override { return g_pFirewall != nullptr; }
    CQelString DriverVersion() override {
        CQelString text;
        int32_t major = 0, minor = 0, build = 0, debug = 0;
        CZtGlobalHold hold("CEngineLink::DriverVersion()");
        if (g_pZeltraneApi && g_pZeltraneApi->GetVersion(&major, &minor, &build, &text, &debug))
            return text;
        return CQelString();
    }
    std::unique_ptr<CZeHostedDriver> m_Driver;
    void MoveFastPathTraffic() override {
        if (g_pZeltraneApi)
            CMyCleaner::MoveFastPathTraffic();
    }
    bool IsPassThrough() override {
        for (const std::string& a : PlatformCommandLineArgs())
            if (a.find("/PassThrough") != std::string::npos)
                return true;
        return false;
    }
};

CEngineLink g_EngineLink;
std::atomic<IZtHostEngine*> g_pEngine{&g_EngineLink};
std::atomic<IZtGuiLink*> g_pGuiLink{nullptr};
std::atomic<IZtLogons*> g_pLogons{nullptr};
std::atomic<ZtGuiServerMaker> g_GuiServerMaker{nullptr};

// The dial-up keeper as a part of the firewall object.
class CAutoDialPart : public IZeFirewallPart {
public:
    bool Start() override {
        m_Thread = std::make_unique<CQelAutoDialRasThread>();
        return m_Thread->Start();
    }
    void Stop() override {
        if (!m_Thread)
            return;
        m_Thread->Stop(0);
        m_Thread->m_WakeEvent.Set();
        m_Thread->Stop(100000);
        m_Thread.reset();
    }
    std::unique_ptr<CQelAutoDialRasThread> m_Thread;
};

// Every line goes to the common log, which the GUI link streams, and to the
// standard error stream (the journal under systemd).
int32_t StderrSink(CProtocolListData* list, const CQelString& line) {
    const int32_t row = (list ? *list : g_ProtocolLog).AddStringEx(line);
    std::string text = QelFormatTime(PlatformTimeNow()).CStr();
    text += ' ';
    text += line.View();
    QelWriteStderrLine(text);
    return row;
}

} // namespace

IZtHostEngine* ZtSetHostEngine(IZtHostEngine* engine) {
    return g_pEngine.exchange(engine ? engine : &g_EngineLink);
}

IZtHostEngine& ZtHostEngine() {
    return *g_pEngine.load();
}

IZtGuiLink* ZtSetGuiLink(IZtGuiLink* link) {
    return g_pGuiLink.exchange(link);
}

ZtGuiServerMaker ZtSetGuiServerMaker(ZtGuiServerMaker maker) {
    return g_GuiServerMaker.exchange(maker);
}

ZtGuiServerMaker ZtGuiServerMakerOf() {
    return g_GuiServerMaker.load();
}

IZtLogons* ZtSetLogons(IZtLogons* logons) {
    return g_pLogons.exchange(logons);
}

IZtLogons* ZtLogons() {
    return g_pLogons.load();
}

void ZtNotifyGui(uint32_t what) {
    if (IZtGuiLink* link = g_pGuiLink.load())
        link->NotifyAll(what);
}

void ZtNotifyGui(uint32_t what, int32_t value) {
    if (IZtGuiLink* link = g_pGuiLink.load())
        link->NotifyRow(what, value);
}

void ZtRegisterHostParts() {
    ZtInstallAccountsLinks();
    ZtInstallLogListLinks();
    ZeInstallTcpPath(); // the TCP path with its filter servers
    ZeRegisterFirewallPart(eZeAutoDial, [] { return std::unique_ptr<IZeFirewallPart>(new CAutoDialPart); });
    ZtInstallWebLinks();
}

void ZtInstallStderrLog() {
    QelSetLogSink(&StderrSink);
}

bool ZtChooseLogLevel(int argc, char** argv) {
    EQelLogLevel level = EQelLogLevel::eDecisions;
    std::string from = "the default";
    if (const char* env = std::getenv("ZELTRANE_LOG_LEVEL"); env && *env) {
        if (!QelParseLogLevel(env, &level)) {
            std::fprintf(stderr,
                         "ZTSvc: ZELTRANE_LOG_LEVEL=%s is not a log level (errors, decisions or details)\n",
                         env);
            return false;
        }
        from = "ZELTRANE_LOG_LEVEL";
    }
    constexpr std::string_view kSwitch = "/loglevel:";
    for (int i = 1; i < argc; i++) {
        std::string_view word = argv[i];
        std::string head(word.substr(0, kSwitch.size()));
        for (char& c : head)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (head != kSwitch)
            continue;
        if (!QelParseLogLevel(word.substr(kSwitch.size()), &level)) {
            std::fprintf(stderr, "ZTSvc: %s is not a log level (errors, decisions or details)\n", argv[i]);
            return false;
        }
        from = "/loglevel";
    }
    QelSetLogLevel(level);
    HostLog(0, "Log level: %s (%s)\n", QelLogLevelName(level), from.c_str());
    return true;
}
