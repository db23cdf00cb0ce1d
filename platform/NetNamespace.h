#pragma once
// Stands for keeping the real network adapters out of the host stack's sight,
// which a Windows intermediate driver gets from the binding model. The daemon
// moves its lower interfaces into a network namespace of its own, where
// nothing is configured. Namespaces here are per thread: entering one changes
// only the calling thread, so the frame threads' sockets are made while the
// thread is inside the namespace they belong to and keep working afterwards.

#include <string>

// The calling thread's current namespace, as a descriptor; -1 on failure.
int PlatformNetnsCurrent();
// A new, empty namespace; the calling thread stays where it was. -1 with
// *error set on failure.
int PlatformNetnsCreate(std::string* error);
// Moves the calling thread into the namespace; false on failure.
bool PlatformNetnsEnter(int nsFd);
void PlatformNetnsClose(int nsFd);

// Enters a namespace for a scope and returns to the previous one after.
class CPlatformNetnsScope {
public:
    explicit CPlatformNetnsScope(int nsFd);
    ~CPlatformNetnsScope();
    CPlatformNetnsScope(const CPlatformNetnsScope&) = delete;
    CPlatformNetnsScope& operator=(const CPlatformNetnsScope&) = delete;
    bool IsOk() const { return m_Ok; }

private:
    int m_Previous;
    bool m_Ok;
};
