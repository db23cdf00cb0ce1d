#pragma once
// The computer's host name.

// The host name, "<unknown>" when the system gives an empty one. The text is
// in a buffer of the calling thread, valid until that thread's next call.
const char* QelGetHostName();
