#pragma once
// What the service host's tests share: the log lines written, a fake clock
// in UTC, a scratch program folder, and a main object on a socket thread
// that is never started (the test calls its timers itself).

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/core/QelLogging.h"
#include "foundation/net/QelSockThread.h"
#include "foundation/net/QelSocketsLibrary.h"
#include "foundation/net/ZTNotify.h"
#include "platform/Clock.h"
#include "service/config/Config.h"
#include "service/engine/dnsdhcp/DnsResponder.h"
#include "service/host/HostLinks.h"
#include "service/host/ZTSheetEmulator.h"
#include "tests/support/LogLines.h"
#include "tests/support/ScratchFolder.h"

using CHostLog = CZtLogLines;

// An engine that is up (or not) without a driver.
class CFakeEngine : public IZtHostEngine {
public:
    int Start() override {
        m_Steps += "start;";
        m_DnsDirectoryAtStart = ZeDnsDirectory();
        return m_StartResult;
    }
    void Cleanup() override { m_Steps += "cleanup;"; }
    bool IsFirewallUp() override { return m_FirewallUp; }
    CQelString DriverVersion() override { return "2.00-74"; }
    bool IsPassThrough() override { return false; }
    int m_StartResult = 0;
    bool m_FirewallUp = true;
    std::string m_Steps;
    IZeDnsDirectory* m_DnsDirectoryAtStart = nullptr; // what the DNS responder reads of logons
};

class CHostTest : public ::testing::Test {
protected:
    // Friday 15 March 2024, 12:00:00 UTC.
    static constexpr int64_t kNoon = 1710504000;

    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        m_Clock.m_Wall = kNoon;
        PlatformSetClock(&m_Clock);
        CHostLog::Start();
        ZtSetHostEngine(&m_Engine);
        m_Library = std::make_unique<CQelSocketsLibrary>(true);
        g_pQelSocketsLibrary = m_Library.get();
        m_PreviousHook = QelSetZTNotifyHook(&ZtQueueNotify);
    }
    void TearDown() override {
        delete m_Main;
        m_Main = nullptr;
        m_Thread.reset();
        ZtClearNotifyQueue();
        QelSetZTNotifyHook(m_PreviousHook);
        g_pConfig = nullptr;
        g_pQelSocketsLibrary = nullptr;
        m_Library.reset();
        ZtSetHostEngine(nullptr);
        PlatformSetClock(nullptr);
        QelSetLogSink(nullptr);
    }
    // The main object, its configuration text set when given.
    CZTSheetEmulator& Main(const std::string& config = std::string()) {
        m_Thread = std::make_unique<CQelSockThread>();
        m_Main = new CZTSheetEmulator(m_Thread.get());
        if (!config.empty()) {
            m_Main->m_ConfigText = config.c_str();
            m_Main->m_Doc.Parse(m_Main->m_ConfigText);
        }
        return *m_Main;
    }

    CScratchFolder m_Home{CScratchFolder::eHome | CScratchFolder::eRun, "zr-host"};
    CPlatformFakeClock m_Clock;
    CFakeEngine m_Engine;
    std::unique_ptr<CQelSocketsLibrary> m_Library;
    std::unique_ptr<CQelSockThread> m_Thread;
    CZTSheetEmulator* m_Main = nullptr;
    ZTNotifyHook m_PreviousHook = nullptr;
};
