#include "service/engine/tests/FakeDevice.h"

#include <string>

#include "foundation/core/QelLogging.h"

namespace {
std::mutex g_LogMutex;
std::vector<std::string> g_Lines;

int32_t Sink(CProtocolListData*, const CQelString& line) {
    std::lock_guard<std::mutex> g(g_LogMutex);
    g_Lines.emplace_back(line.View());
    return 1;
}
} // namespace

CLogCapture::CLogCapture() {
    Clear();
    QelSetLogSink(Sink);
}
CLogCapture::~CLogCapture() {
    QelSetLogSink(nullptr);
}
std::vector<std::string> CLogCapture::Lines() {
    std::lock_guard<std::mutex> g(g_LogMutex);
    return g_Lines;
}
bool CLogCapture::Has(const char* text) {
    std::lock_guard<std::mutex> g(g_LogMutex);
    for (const auto& l : g_Lines)
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}
void CLogCapture::Clear() {
    std::lock_guard<std::mutex> g(g_LogMutex);
    g_Lines.clear();
}
