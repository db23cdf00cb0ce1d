#include "foundation/core/QelMemoryAccessLog.h"

#include <cstdio>
#include <string>

#include "foundation/core/QelDiagnostics.h"

void QelLogMemoryAccessError(const void* pointer, int32_t length, const char* checkName,
                             const char* sourceFile, int sourceLine) {
    constexpr const char* kFormat = ": %s: memory access error at ptr=%p, len=%d, SrcFile=%s, SrcLine=%d\n";
    const char* check = checkName ? checkName : "(null)";
    const char* file = sourceFile ? sourceFile : "(null)";
    int size = std::snprintf(nullptr, 0, kFormat, check, pointer, int(length), file, sourceLine);
    if (size < 0)
        return;
    std::string line = QelDiagnosticStamp();
    size_t stampLength = line.size();
    line.resize(stampLength + size_t(size) + 1);
    std::snprintf(line.data() + stampLength, size_t(size) + 1, kFormat, check, pointer, int(length), file,
                  sourceLine);
    line.resize(stampLength + size_t(size));
    QelAppendLogFile("memory_access.txt", line);
}
