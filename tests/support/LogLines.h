#pragma once
// The service log lines that a test's code writes, caught through the log
// sink: Start clears them and installs the sink; All joins them and Count
// counts those holding a text.

#include <mutex>
#include <string>
#include <vector>

#include "foundation/core/QelLogging.h"

class CZtLogLines {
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
