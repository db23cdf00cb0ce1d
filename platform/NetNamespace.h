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

// A named namespace outlives the process that made it: it is bound to
// "/run/netns/<name>" (where `ip netns` keeps its own), so what it holds
// stays out of the host's sight until it is removed. Opens the namespace of
// that name, making it first when create is set and there is none; -1 with
// *error set on failure (no such namespace, a bad name, no rights).
int PlatformNetnsOpenNamed(const std::string& name, bool create, std::string* error);
// Removes the name; the namespace itself goes once nothing holds it (its
// remaining interfaces are then destroyed or given to the first namespace).
bool PlatformNetnsRemoveNamed(const std::string& name);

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
