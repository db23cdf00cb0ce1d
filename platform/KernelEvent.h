#pragma once
// Stands for the kernel event objects that a driver receives from user mode
// and signals (ObReferenceObjectByHandle, KeSetEvent, ObDereferenceObject).
// An event is an eventfd: taking a reference duplicates the descriptor the
// caller handed over, signalling adds 1 to its counter without waiting, and
// releasing closes the duplicate. Nothing here waits on or resets an event;
// that is the receiver's business.

// A reference of its own to the event behind fd; -1 when fd is not an
// eventfd (or cannot be duplicated).
int PlatformKernelEventReference(int fd);
// Signals the event; a full counter or a closed peer is ignored.
void PlatformKernelEventSet(int ref);
// Drops a reference taken above; -1 is ignored.
void PlatformKernelEventRelease(int ref);
