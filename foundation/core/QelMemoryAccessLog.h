#pragma once
// The library's memory-access log, "<program folder>/logs/memory_access.txt":
// bad-pointer checks (the formatter's, for texts and byte ranges it is handed)
// report one line each there and go on.

#include <cstdint>

// Appends "dd.mm.yyyy hh:mm:ss: <check>: memory access error at ptr=..., len=...,
// SrcFile=..., SrcLine=..." (local time). Creates the logs folder when it is
// missing; does nothing when the file cannot be opened. A null check name or
// source file is written as "(null)".
void QelLogMemoryAccessError(const void* pointer, int32_t length, const char* checkName,
                             const char* sourceFile, int sourceLine);
