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
#include "tests/support/LogLines.h"
#include "tests/support/ScratchFolder.h"

using CLogLines = CZtLogLines;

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
