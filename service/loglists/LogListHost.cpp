#include "service/loglists/LogListHost.h"

#include <atomic>
#include <ctime>

#include "platform/Clock.h"

namespace {
constexpr int32_t kPendingLimit = 204800;
constexpr int32_t kPendingNotice = 65536;

IZtLogListHost g_DefaultHost;
std::atomic<IZtLogListHost*> g_pHost{&g_DefaultHost};
} // namespace

void IZtLogListHost::NotifyAll(int32_t, int32_t) {}
CQelString IZtLogListHost::GetUserName(int32_t) {
    return CQelString();
}
void IZtLogListHost::PostFileNotice() {}
bool IZtLogListHost::SuppressLog() {
    return false;
}
uint32_t IZtLogListHost::TickCount() {
    return PlatformTickCount();
}
int64_t IZtLogListHost::TimeNow() {
    return PlatformTimeNow();
}

void ZtSetLogListHost(IZtLogListHost* host) {
    g_pHost.store(host ? host : &g_DefaultHost);
}

IZtLogListHost& ZtLogListHost() {
    return *g_pHost.load();
}

bool CZtLogLimit::Accept() {
    IZtLogListHost& host = ZtLogListHost();
    if (!host.SuppressLog())
        return true;
    const uint32_t now = host.TickCount();
    if (int32_t(now - m_LastTick) < kSpacingMs)
        return false;
    m_LastTick = now;
    return true;
}

CQelString ZtLogFileTime(int64_t time) {
    std::tm tm{};
    const std::time_t t = std::time_t(time);
    if (!localtime_r(&t, &tm))
        return "00:00:00  0.00.0";
    return CQelString::Format("%02d:%02d:%02d %2d.%02d.%d", tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_mday,
                              tm.tm_mon + 1, tm.tm_year + 1900);
}

void ZtAppendPendingFileText(CQelString& pending, const CQelString& line) {
    const int32_t before = pending.Length();
    if (before >= kPendingLimit)
        return;
    pending += line;
    if (before < kPendingNotice && pending.Length() >= kPendingNotice)
        ZtLogListHost().PostFileNotice();
}

bool CZtPendingFileLines::Append(CQelString before, int32_t userId, CQelString after) {
    const int32_t had = m_nBytes;
    if (had >= kPendingLimit)
        return false;
    const int32_t bytes = before.Length() + after.Length();
    m_Lines.push_back(CLine{std::move(before), userId, std::move(after)});
    m_nBytes += bytes;
    return had < kPendingNotice && m_nBytes >= kPendingNotice;
}

std::vector<CZtPendingFileLines::CLine> CZtPendingFileLines::TakeLines() {
    std::vector<CLine> lines;
    lines.swap(m_Lines);
    m_nBytes = 0;
    return lines;
}

CQelString CZtPendingFileLines::Text(const std::vector<CLine>& lines) {
    std::map<int32_t, CQelString> names; // each user asked once
    CQelString text;
    for (const CLine& line : lines) {
        auto found = names.find(line.m_UserId);
        if (found == names.end())
            found = names.emplace(line.m_UserId, ZtLogListHost().GetUserName(line.m_UserId)).first;
        text += line.m_Before;
        text += found->second;
        text += line.m_After;
    }
    return text;
}
