#include "service/engine/core/MyThread.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "foundation/core/QelFileNames.h"
#include "foundation/core/QelLogging.h"
#include "foundation/net/QelThread.h"
#include "platform/ReportFile.h"
#include "platform/ThreadId.h"
#include "platform/Paths.h"
#include "service/records/base/EngineLog.h"

CMyThread::CMyThread() = default;

CMyThread::~CMyThread() {
    m_StopEvent.Set();
    if (m_Thread.IsStarted())
        m_Thread.WaitFinished(10000);
}

bool CMyThread::Start() {
    if (!m_Thread.Start(&CMyThread::Run0, this))
        return false;
    ZeLog(0, "Created new thread with Id = %x\n", ThreadId());
    return true;
}

void CMyThread::Run0(void* self) {
    auto* t = static_cast<CMyThread*>(self);
    int32_t code = -1;
    try {
        code = int32_t(t->Run());
    } catch (...) {
        CQelLogColorScope scope(1);
        if (t->m_Point == kPointUnknown)
            ZeLog(0, "catch(...) in CMyThread::Run0() for thread %x, point unknown\n", t->ThreadId());
        else
            ZeLog(0, "catch(...) in CMyThread::Run0() for thread %x, point = %d\n", t->ThreadId(),
                  int32_t(t->m_Point));
    }
    t->m_ExitCode = code;
    ZeLog(0, "Exiting thread with id=%x, code=%d\n", t->ThreadId(), code);
}

bool CMyThread::Stop(int32_t milliseconds) {
    m_StopEvent.Set();
    if (!m_Thread.IsStarted())
        return false;
    return m_Thread.WaitFinished(milliseconds);
}

int32_t CMyThread::Sleep(int32_t milliseconds) {
    int32_t r = m_StopEvent.Wait(milliseconds);
    if (r == kPlatformWaitTimeout)
        return r;
    throw eExitThread{};
}

namespace {

// How long a faulting thread waits for the log's last lines.
constexpr int32_t kFaultFlushMs = 500;

const char* DetailText(const PlatformFaultRecord& r, char* buffer, size_t size) {
    switch (r.m_Code) {
    case 0x80000002:
        return "EXCEPTION_DATATYPE_MISALIGNMENT";
    case 0x80000003:
        return "EXCEPTION_BREAKPOINT";
    case 0x80000004:
        return "EXCEPTION_SINGLE_STEP";
    case 0xC0000005:
        if (r.m_nParams < 2)
            return "EXCEPTION_ACCESS_VIOLATION, data pointer is unknown";
        snprintf(buffer, size, "EXCEPTION_ACCESS_VIOLATION for data at %p can not be %s",
                 reinterpret_cast<void*>(r.m_Params[1]), r.m_Params[0] == 0 ? "read" : "written");
        return buffer;
    case 0xC000001D:
        return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case 0xC000008E:
        return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
    case 0xC0000091:
        return "EXCEPTION_FLT_OVERFLOW";
    case 0xC0000093:
        return "EXCEPTION_FLT_UNDERFLOW";
    case 0xC0000094:
        return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case 0xC0000095:
        return "EXCEPTION_INT_OVERFLOW";
    case 0xC0000096:
        return "EXCEPTION_PRIV_INSTRUCTION";
    default:
        return "";
    }
}

void ReportText(char* out, size_t size, const char* place, const char* header, const char* detail) {
    struct tm t {};
    time_t now = time(nullptr);
    if (!localtime_r(&now, &t))
        memset(&t, 0, sizeof t);
    snprintf(out, size, "%2d.%02d.%d %02d:%02d:%02d: ZTSvc: %s: %s\r\n%s\r\n\r\n", t.tm_mday,
             t.tm_mon + (t.tm_year || t.tm_mon || t.tm_mday ? 1 : 0), t.tm_year ? t.tm_year + 1900 : 0,
             t.tm_hour, t.tm_min, t.tm_sec, place, header, detail);
}

} // namespace

int CMyThread::ExceptionFilter(const PlatformFaultRecord& r, const char* place, const void* base) {
    char header[200], detailBuffer[200], report[800];
    const void* filter = reinterpret_cast<const void*>(&CMyThread::ExceptionFilter);
    const char* b = static_cast<const char*>(base ? base : filter);
    snprintf(header, sizeof header,
             base ? "Exception code = %x, Address = %p ((somebaseaddr==%p)+%p)"
                  : "Exception code = %x, Address = %p ((ZTSEFilter==%p)+%p)",
             r.m_Code, r.m_Address, static_cast<const void*>(b),
             reinterpret_cast<void*>(static_cast<const char*>(r.m_Address) - b));
    ReportText(report, sizeof report, place, header, DetailText(r, detailBuffer, sizeof detailBuffer));
    WriteExceptionReport(report);
    // The log's last lines, which its writer may still be gathering, go out
    // before the process ends.
    QelFlushStderrLogAtFault(kFaultFlushMs);
    // The thread may hold the global lock or be half-way through a change of
    // the tables: nothing may run on after it. The process ends, the service
    // manager starts it again, and the persistent bindings keep the wire
    // closed meanwhile.
    return 0;
}

void CMyThread::ReportException(const char* place, const char* what, uint32_t point) {
    char header[300], report[800];
    if (point == kPointUnknown)
        snprintf(header, sizeof header, "C++ exception, point unknown");
    else
        snprintf(header, sizeof header, "C++ exception, point = %d", int32_t(point));
    ReportText(report, sizeof report, place, header, what ? what : "");
    WriteExceptionReport(report);
}

// The report goes only under the program's log folder: the folder and the
// file are opened without following symbolic links, and when the exceptions
// file cannot be opened so, the report goes to a fresh file of its own
// (created exclusively) beside it.
bool CMyThread::WriteExceptionReport(const char* text) {
    if (!text)
        return false;
    std::string folder = PlatformProgramFolder() + "/" + g_QelLogsFolder;
    size_t length = strlen(text);
    bool ok = PlatformAppendNoFollow(folder.c_str(), "exceptions.txt", text, length);
    if (!ok) {
        char name[80];
        snprintf(name, sizeof name, "exceptions-%ld-%u.txt", long(time(nullptr)), PlatformCurrentThreadId());
        ok = PlatformWriteNewNoFollow(folder.c_str(), name, text, length);
    }
    if (!ok)
        ZeLog(1, "%s", text); // nowhere to write: the event log of the service
    return ok;
}
