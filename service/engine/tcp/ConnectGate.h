#pragma once
// The gate of the server-side connects that the filter threads make without
// the global lock. A filter thread enters it before the connect of a
// server-facing socket and leaves it once the record's server side is in the
// TCP tables, best after the global lock's release (waking a waiting pass is
// a system call); the TCP path passes it before it looks up a SYN of the
// gateway's own stack. That SYN exists only once its connect has begun, so a
// pass made for it waits for the connect's side to be in the tables instead
// of taking the SYN for a connection of the gateway's own. The gate is taken
// before the global lock, never while holding it.

// The filter thread's side: enter without the global lock; leave (with or
// without it) after the server side was added or the connect failed.
void ZeConnectGateEnter();
void ZeConnectGateLeave();
// The TCP path's side, without the global lock: waits for the connects in
// progress, if any, to have added their server sides.
void ZeConnectGatePass();
