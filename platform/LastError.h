#pragma once
// Stands for the thread's last-error values and the system's error texts:
// GetLastError/SetLastError (the thread's errno here), WSAGetLastError and
// WSASetLastError (a thread-local Winsock error number that the socket layer
// sets from errno or a resolver failure), and FormatMessage for system
// errors (strerror_r, gai_strerror). Winsock numbers keep their Windows
// values; PlatformResolverErrorToWsa maps getaddrinfo failures onto them.

#include <cstdint>
#include <string>

int32_t PlatformGetLastError();
void PlatformSetLastError(int32_t code);

int32_t PlatformWsaGetLastError();
void PlatformWsaSetLastError(int32_t code);

// The system's text for an error number; empty when it has none.
std::string PlatformErrnoText(int32_t err);

// A getaddrinfo result (EAI_...) as a Winsock error number (0 for success);
// the system's text of a resolver Winsock number (11001 to 11004), empty for
// any other.
int32_t PlatformResolverErrorToWsa(int eai);
std::string PlatformResolverErrorText(int32_t wsaCode);
