#pragma once
// Stands for structured exception handling around a thread's body (__try /
// __except with a filter): a fault signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL)
// raised on the guarded thread becomes an exception record with the Windows
// exception code, handed to the filter. A filter answering 1 handles it: the
// body is abandoned (its stack is left without destructors, as the handler
// of a structured exception leaves it) and PlatformRunGuarded answers true.
// Answering 0 passes it on: the signal's default action ends the process
// (also for a fault signal that was sent rather than raised by a fault).
// Faults on unguarded threads keep their default action.

#include <cstdint>

struct PlatformFaultRecord {
    uint32_t m_Code = 0;             // 0xC0000005 access violation, 0xC0000094 divide by zero, ...
    const void* m_Address = nullptr; // the faulting instruction
    uint32_t m_nParams = 0;          // access violation: 2 (0 read / 1 write, the data address)
    uintptr_t m_Params[2] = {};
};

using PlatformFaultFilter = int (*)(const PlatformFaultRecord& record, void* context);

// Runs body(arg) on the calling thread under the filter; true when a fault
// was handled (the body did not return).
bool PlatformRunGuarded(void (*body)(void*), void* arg, PlatformFaultFilter filter, void* context);
