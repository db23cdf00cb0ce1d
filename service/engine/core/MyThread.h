#pragma once
// CMyThread: the base of the service's own worker threads (the packet
// threads, the housekeeping thread). Owns the thread and a manual-reset stop
// event, runs the derived class's Run on the new thread, logs how the thread
// ended, and keeps a progress point that is printed when an exception
// escapes. Also the crash report: the fault filter that the threads' run
// functions use, which appends one report per fault to the exceptions file
// under the program's log folder.

#include <cstdint>

#include "platform/Event.h"
#include "platform/FaultGuard.h"
#include "platform/Thread.h"

class CMyThread {
public:
    static constexpr uint32_t kPointUnknown = 0xAA5555AA;

    CMyThread();
    virtual ~CMyThread();
    CMyThread(const CMyThread&) = delete;
    CMyThread& operator=(const CMyThread&) = delete;

    virtual uint32_t Run() { return 0; }
    // Sets the stop event and waits up to the time; true when the thread ended.
    virtual bool Stop(int32_t milliseconds);
    // Waits on the stop event; answers the wait result when the time ran out,
    // throws eExitThread when the event is set or the wait fails.
    virtual int32_t Sleep(int32_t milliseconds);

    bool Start();
    uint32_t ThreadId() const { return m_Thread.Id(); } // 0 before Start
    bool HasThread() const { return m_Thread.IsStarted(); }
    int32_t ExitCode() const { return m_ExitCode; }
    CPlatformEvent& StopEvent() { return m_StopEvent; }

    // The fault filter of the threads' run functions: writes the report and
    // answers 0, so that the fault ends the process.
    static int ExceptionFilter(const PlatformFaultRecord& record, const char* place, const void* baseAddress);
    // Appends the text to the exceptions file; false when it could not.
    static bool WriteExceptionReport(const char* text);
    // The report of a C++ exception that ended a thread's body.
    static void ReportException(const char* place, const char* what, uint32_t point);

    CMyThread* next = nullptr; // list links
    CMyThread* prev = nullptr;
    volatile uint32_t m_Point = kPointUnknown;

protected:
    static void Run0(void* self);

    CPlatformThread m_Thread;
    CPlatformEvent m_StopEvent{true, false};
    int32_t m_ExitCode = -1;
};
