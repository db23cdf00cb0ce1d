#pragma once
// Winsock error numbers: their names as the system writes them in its
// messages, the system's text for each, and the mapping of the Linux socket
// layer's errno values and resolver failures onto them. The socket classes
// set the thread's Winsock last error through QelWsaSetLastErrorFromErrno
// after a failed call, so the rest of the system sees the Winsock numbers.

#include <cstdint>
#include <string>

constexpr int32_t kQelWsaEWouldBlock = 10035;
constexpr int32_t kQelWsaNoData = 11004;
// The library's own number for a connection closed by the peer.
constexpr int32_t kQelWsaClosedByPeer = 9999;

// The constant's name ("WSAECONNREFUSED"), or null when the number has none.
const char* QelWinsockErrorName(int32_t code);

// The system's text for a Winsock number; empty when it has none.
std::string QelWinsockSystemText(int32_t code);

// errno of a failed socket call as a Winsock number (0 for 0).
int32_t QelErrnoToWsa(int err);
// The errno that a Winsock number stands for; 0 when none.
int QelWsaToErrno(int32_t code);

// Sets the thread's Winsock last error from errno.
void QelWsaSetLastErrorFromErrno(int err);
