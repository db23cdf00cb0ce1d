#include "platform/Random.h"

#include <cerrno>
#include <sys/random.h>

bool PlatformRandomBytes(void* buf, size_t len) {
    auto* p = static_cast<unsigned char*>(buf);
    while (len > 0) {
        // getrandom returns at most 32 MiB per call and may be interrupted.
        ssize_t n = getrandom(p, len, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        len -= size_t(n);
    }
    return true;
}
