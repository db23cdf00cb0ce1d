#include "foundation/net/QelHostName.h"

#include <unistd.h>

const char* QelGetHostName() {
    // One buffer per thread: callers on other threads cannot overwrite it.
    thread_local char name[1024];
    if (gethostname(name, sizeof name - 1) != 0)
        name[0] = 0;
    name[sizeof name - 1] = 0;
    if (name[0] == 0)
        return "<unknown>";
    return name;
}
