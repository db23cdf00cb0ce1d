#include "service/host/HostLinks.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

#include "foundation/core/QelLogging.h"
#include "platform/Clock.h"
#include "platform/SystemInfo.h"
#include "service/config/Config.h"
#include "service/config/ConfigValues.h"
#include "service/engine/Engine.h"
#include "service/engine/Firewall.h"
#include "service/engine/FirewallParts.h"
#include "service/engine/ZeltraneApi.h"
#include "service/host/AutoDialRasThread.h"
#include "service/host/HostLog.h"

namespace {

// The packet engine itself.
class CEngineLink : public IZtHostEngine {
public:
    int Start() override { return Main(); }
    void Cleanup() override { MainCleanup(); }
    bool IsFirewallUp() override { return g_pFirewall != nullptr; }
    CQelString DriverVersion() override { return CQelString(); }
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

// The configuration store as a part of the firewall object.
class CConfigStorePart : public IZeFirewallPart {
public:
    bool Start() override {
        auto* store = new CConfig();
        CZtGlobalHold hold("CConfigStorePart::Start()");
        g_pConfig = store;
        return true;
    }
    void Stop() override {
        CConfig* store;
        {
            CZtGlobalHold hold("CConfigStorePart::Stop()");
            store = g_pConfig;
            g_pConfig = nullptr;
        }
        delete store;
    }
};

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

std::mutex g_StderrLock;

int32_t StderrSink(CProtocolListData*, const CQelString& line) {
    std::lock_guard<std::mutex> hold(g_StderrLock);
    time_t t = time_t(PlatformTimeNow());
    struct tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    std::fprintf(stderr, "%s %.*s", stamp, int(line.Length()), line.CStr());
    if (line.LastChar() != '\n')
        std::fputc('\n', stderr);
    std::fflush(stderr);
    return 0;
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

void ZtNotifyGui(uint32_t what) {
    if (IZtGuiLink* link = g_pGuiLink.load())
        link->NotifyAll(what);
}

void ZtRegisterHostParts() {
    ZeRegisterFirewallPart(eZeConfigStore, [] { return std::unique_ptr<IZeFirewallPart>(new CConfigStorePart); });
    ZeRegisterFirewallPart(eZeAutoDial, [] { return std::unique_ptr<IZeFirewallPart>(new CAutoDialPart); });
}

void ZtInstallStderrLog() {
    QelSetLogSink(&StderrSink);
}
