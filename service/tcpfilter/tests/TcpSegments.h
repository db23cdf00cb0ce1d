#pragma once
#include <cstdint>

// How many segments the connected TCP socket fd has received so far; -1
// when the kernel does not say.
int64_t ZtSegmentsIn(int fd);
