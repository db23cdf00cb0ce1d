#pragma once
// The service body: reports the service running, starts the packet engine,
// makes the main object (and the GUI link server when one is built in) on
// one socket thread, waits for the stop request in slices of 10 s and takes
// everything down in a fixed order: the main object's end, the socket
// thread, the engine's clean-up. Without the service manager (the
// "/noservice" switch) SIGTERM and SIGINT are the stop request.

#include <cstdint>

// Service states as the service manager knows them.
enum : uint32_t {
    eServiceStopped = 1,
    eServiceStartPending = 2,
    eServiceStopPending = 3,
    eServiceRunning = 4,
};

// The body; returns when the service has stopped.
void RunService();
// The stop control: stop pending, then the stop event.
void ServiceCtrlHandler(uint32_t control);
// Sets the stop event (the main object does it when it ends); harmless
// outside the body.
void ZtSignalServiceStop();
// The last reported state, and how many reports were made.
uint32_t ZtServiceState();
// In "/noservice" mode: a thread turns SIGTERM, SIGINT and SIGHUP into the
// stop control. Call before any other thread starts.
void ZtStopOnSignals();
