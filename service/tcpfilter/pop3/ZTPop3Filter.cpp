#include "service/tcpfilter/pop3/ZTPop3Filter.h"

int32_t CZTPop3Filter::Notify_Error2() {
    return EndUnlessWatched("CZTPop3Filter::Notify_Error()");
}
