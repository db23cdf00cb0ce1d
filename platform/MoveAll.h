#pragma once
// The loop of the file calls that move bytes: call(done) moves some of what
// is left after done bytes and answers the count, 0 at the end, or -1.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Calls until count bytes are moved, the file ends or an error other than an
// interruption comes; the bytes moved, or -1 when the first call failed.
template <typename Call> int64_t PlatformMoveAll(size_t count, Call call) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = call(done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return done > 0 ? int64_t(done) : -1;
        if (n == 0)
            break;
        done += size_t(n);
    }
    return int64_t(done);
}
