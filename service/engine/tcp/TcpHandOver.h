#pragma once
// The engine's side of the hand-over of intercepted TCP connections to the
// filter threads of the TCP interception (service/tcpfilter):
//  - DoTcpConnect gives an admitted connection to the least loaded filter
//    thread (CZtFilterHost), or closes it with a logged error number;
//  - CZeTcpEngine is the engine as the filters see it (IZtTcpEngine): the
//    kept SYN released toward the filter listener or answered with a reset,
//    the record's lists, the listener's look-up of a waiting connection;
//  - ZeInstallTcpPath installs all of it before the engine starts: the TCP
//    handler of the frame path, the filter servers of the firewall object
//    (ports 10001 and 10002) and the connection records' hooks.

#include <cstdint>

struct CTcpHashData;
class CZtFilterHost;
class IZtTcpEngine;

// The entry found for the connection's frame; global lock held. Failures
// end in state 4 with the connection's count released.
void DoTcpConnect(const CTcpHashData& entry);

// The engine as the filters see it.
IZtTcpEngine& ZeTcpEngine();

// The filter host while the filter servers run (global lock), else null.
CZtFilterHost* ZeFilterHost();

// Registers the TCP handler, the filter servers and the record hooks.
void ZeInstallTcpPath();
