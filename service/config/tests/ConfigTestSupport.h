#pragma once
// What the configuration tests share: a scratch program folder, a fake clock
// in a fixed time zone (Europe/Berlin, which has daylight saving), the log
// lines the store writes, and a store built from a document text.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/core/QelLogging.h"
#include "platform/Clock.h"
#include "service/config/Config.h"
#include "service/config/ConfigHooks.h"
#include "service/config/ResolvConf.h"
#include "tests/support/ScratchFolder.h"

class CLogLines {
public:
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }
    static std::mutex& Lock() {
        static std::mutex lock;
        return lock;
    }
    static int32_t Sink(CProtocolListData*, const CQelString& line) {
        std::lock_guard<std::mutex> hold(Lock());
        Lines().emplace_back(line.View());
        return 0;
    }
    static void Start() {
        std::lock_guard<std::mutex> hold(Lock());
        Lines().clear();
        QelSetLogSink(&Sink);
    }
    static std::string All() {
        std::lock_guard<std::mutex> hold(Lock());
        std::string all;
        for (const std::string& l : Lines())
            all += l;
        return all;
    }
    static int Count(const std::string& part) {
        std::lock_guard<std::mutex> hold(Lock());
        int n = 0;
        for (const std::string& l : Lines())
            n += l.find(part) != std::string::npos;
        return n;
    }
};

class CConfigTest : public ::testing::Test {
protected:
    // Wednesday 13 March 2024, 12:00:00 in Berlin (CET).
    static constexpr int64_t kNoon = 1710327600;

    void SetUp() override {
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        m_Clock.m_Wall = kNoon;
        PlatformSetClock(&m_Clock);
        CLogLines::Start();
        ZtSetResolvConfPath(CQelString(m_Home.File("resolv.conf").c_str()));
        ZtConfigHooks() = CZtConfigHooks();
    }
    void TearDown() override {
        g_pConfig = nullptr;
        ZtConfigHooks() = CZtConfigHooks();
        PlatformSetClock(nullptr);
        QelSetLogSink(nullptr);
    }

    // A store with the document applied on purpose.
    std::unique_ptr<CConfig> Apply(const std::string& text) {
        auto config = std::make_unique<CConfig>();
        EXPECT_TRUE(config->SetConfig(CQelString(text.c_str()), nullptr, true));
        return config;
    }

    void WriteFile(const std::string& relative, const std::string& bytes) {
        FILE* f = std::fopen(m_Home.File(relative).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }

    CScratchFolder m_Home{CScratchFolder::eHome, "zc-config"};
    CPlatformFakeClock m_Clock;
};
